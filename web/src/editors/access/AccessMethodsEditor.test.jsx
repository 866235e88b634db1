import { act, useState } from 'react';
import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest';
import { makeDuvireApi } from '../../frame/api.js';
import { makeStore } from '../../frame/store.js';
import { render, typeInto, unmountAll } from '../../testing/render.jsx';
import { AccessMethodsEditor } from './AccessMethodsEditor.jsx';
import { countWords, parseTime, settingsFromStatus, wholeAtLeastOne } from './methods.js';

afterEach(() => {
  unmountAll();
  vi.useRealTimers();
});

const status = (extra = {}) => ({
  governance: 'self',
  protected: true,
  unlocked: true,
  session_ms: 900000,
  settings: { password_enabled: true, sentence_enabled: false, delayed_enabled: false, delay_mins: 120, window_mins: 5, scheduled_enabled: false, schedules: [] },
  has_password: false,
  has_sentence: false,
  sentence_words: null,
  delayed: { enabled: false, requested_at_ms: null, opens_at_ms: null, expires_at_ms: null, window_open: false },
  scheduled: { enabled: false, open: false, next_start_ms: null, next_end_ms: null },
  ...extra,
});

// A command client whose every invoke is logged and answered by `answers`.
function fakeApi(answers = {}) {
  const log = [];
  const invoke = async (name, args) => {
    log.push({ name, args });
    const answer = answers[name];
    if (answer instanceof Error) throw answer.message;
    return typeof answer === 'function' ? answer(args) : answer;
  };
  return { api: makeDuvireApi(invoke, async () => () => {}), log };
}

let setStatus;
function Host({ start, api, onChanged }) {
  const [value, setValue] = useState(start);
  setStatus = setValue;
  return (
    <AccessMethodsEditor
      status={value}
      api={api}
      onChanged={(next) => {
        onChanged?.(next);
        setValue(next);
      }}
    />
  );
}

const flush = () => act(async () => {});


function mount(start = status(), answers = {}, onChanged) {
  const { api, log } = fakeApi({ access_status: start, ...answers });
  const view = render(<Host start={start} api={api} onChanged={onChanged} />, makeStore(null), '/settings/access');
  return { view, log, api };
}

describe('the editor’s helpers', () => {
  test('countWords', () => {
    for (const [text, n] of [['', 0], ['   ', 0], ['one', 1], ['  a  b\tc\nd ', 4]]) expect(countWords(text), JSON.stringify(text)).toBe(n);
  });

  test('the number-field rule', () => {
    const rows = [
      { desc: 'zero', text: '0', want: 1 },
      { desc: 'empty', text: '', want: 1 },
      { desc: 'not a number', text: 'abc', want: 1 },
      { desc: 'negative', text: '-5', want: 1 },
      { desc: 'a value', text: '45', want: 45 },
      { desc: 'beyond the offered bound', text: '50000', want: 50000 },
    ];
    for (const row of rows) expect(wholeAtLeastOne(row.text), row.desc).toBe(row.want);
  });

  test('a time field reads a missing part as 0', () => {
    expect(parseTime('07:45')).toEqual({ hour: 7, minute: 45 });
    expect(parseTime('18')).toEqual({ hour: 18, minute: 0 });
    expect(parseTime('')).toEqual({ hour: 0, minute: 0 });
  });

  test('a status with more than twenty rows keeps every row', () => {
    const rows = Array.from({ length: 25 }, (_, i) => ({ weekday: i % 7, hour: 1, minute: 2, duration_mins: 3 }));
    expect(settingsFromStatus({ settings: { schedules: rows } }).schedules).toHaveLength(25);
  });
});

describe('validation sends nothing', () => {
  const rows = [
    { desc: 'a three-character password', password: 'abc', confirm: 'abc', text: 'At least 4 characters.', card: 'access-password' },
    { desc: 'a confirmation that differs', password: 'abcd', confirm: 'abce', text: "Passwords don't match.", card: 'access-password' },
    { desc: 'a three-word sentence', sentence: 'keep my word', again: 'keep my word', text: 'At least 4 words.', card: 'access-sentence' },
    { desc: 'sentences that differ', sentence: 'I keep my word', again: 'I keep my ward', text: "The two sentences don't match.", card: 'access-sentence' },
  ];
  for (const row of rows) {
    test(row.desc, async () => {
      const { view, log } = mount();
      if (row.card === 'access-password') {
        typeInto(view.byId('access-password'), row.password);
        typeInto(view.byId('access-password-confirm'), row.confirm);
      } else {
        typeInto(view.byId('access-sentence'), row.sentence);
        typeInto(view.byId('access-sentence-again'), row.again);
      }
      act(() => view.byId(`${row.card}-save`).click());
      await flush();
      expect(view.byId(`${row.card}-message`).textContent, row.desc).toBe(row.text);
      expect(log, row.desc).toEqual([]);
    });
  }
});

describe('secrets', () => {
  beforeEach(() => {
    for (const level of ['log', 'info', 'warn', 'error', 'debug']) vi.spyOn(console, level);
  });

  test('a password is sent once, cleared, and the new status is handed back', async () => {
    const after = status({ has_password: true });
    const changed = [];
    const { view, log } = mount(status(), { duvire_password_set: null, access_status: after }, (next) => changed.push(next));
    const label = (id) => document.getElementById(view.byId(id).getAttribute('aria-labelledby')).textContent;
    expect([label('access-password'), label('access-password-confirm')]).toEqual(['Password', 'Confirm']);
    typeInto(view.byId('access-password'), 'hunter2!');
    typeInto(view.byId('access-password-confirm'), 'hunter2!');
    act(() => view.byId('access-password-save').click());
    await flush();
    expect(log.map((c) => c.name)).toEqual(['duvire_password_set', 'access_status']);
    expect(log[0].args).toEqual({ current: null, new: 'hunter2!' });
    expect(view.byId('access-password-message').textContent).toBe('Password saved.');
    expect(view.byId('access-password').value).toBe('');
    expect(view.byId('access-password-confirm').value).toBe('');
    expect(changed).toEqual([after]);
    expect(view.byId('access-password-save').textContent).toBe('Change password');
    expect(label('access-password')).toBe('New password');
    for (const level of ['log', 'info', 'warn', 'error', 'debug']) {
      expect(JSON.stringify(console[level].mock.calls)).not.toContain('hunter2!');
    }
    expect(view.host.innerHTML).not.toContain('hunter2!');
  });

  test('removing the password sends empty text without a confirmation', async () => {
    const { view, log } = mount(status({ has_password: true }), { duvire_password_set: null });
    act(() => view.byId('access-password-remove').click());
    await flush();
    expect(log[0]).toEqual({ name: 'duvire_password_set', args: { current: null, new: '' } });
    expect(view.byId('access-password-message').textContent).toBe('Password removed.');
  });

  test('a refused password shows the Duvire’s sentence without its prefix', async () => {
    const { view } = mount(status(), { duvire_password_set: new Error('locked: unlock settings first') });
    typeInto(view.byId('access-password'), 'abcd');
    typeInto(view.byId('access-password-confirm'), 'abcd');
    act(() => view.byId('access-password-save').click());
    await flush();
    expect(view.byId('access-password-message').textContent).toBe('unlock settings first');
  });

  test('a sentence repeated with other capitals and a trailing blank saves as typed', async () => {
    const after = status({ has_sentence: true, sentence_words: ['I', 'keep', 'my', 'word.'], settings: { ...status().settings, sentence_enabled: true } });
    const { view, log } = mount(status(), { access_sentence_set: after });
    typeInto(view.byId('access-sentence'), 'I keep my word.');
    typeInto(view.byId('access-sentence-again'), 'i KEEP my word. ');
    act(() => view.byId('access-sentence-save').click());
    await flush();
    expect(log).toEqual([{ name: 'access_sentence_set', args: { sentence: 'I keep my word.' } }]);
    expect(view.byId('access-sentence-message').textContent).toBe('Pass-sentence saved and enabled.');
    expect(view.byId('access-sentence').value).toBe('');
    expect(view.byId('access-sentence-enabled').checked).toBe(true);
  });

  test('a refused sentence sets the general error and the card’s message', async () => {
    const { view } = mount(status(), { access_sentence_set: new Error('pass-sentence must be at least 4 words') });
    typeInto(view.byId('access-sentence'), 'a b c d');
    typeInto(view.byId('access-sentence-again'), 'a b c d');
    act(() => view.byId('access-sentence-save').click());
    await flush();
    expect(view.byId('access-sentence-message').textContent).toBe('pass-sentence must be at least 4 words');
    expect(view.byId('access-methods').querySelectorAll('[role="alert"]')).toHaveLength(2);
  });

  test('a sentence toggle stays off and disabled while no sentence is set', () => {
    const { view } = mount();
    expect(view.byId('access-sentence-enabled').disabled).toBe(true);
  });
});

describe('the methods save', () => {
  test('a Wait of 0 stores 1 and the whole working copy is sent', async () => {
    const { view, log } = mount(status(), { access_settings_set: (args) => status({ settings: args.settings }) });
    act(() => view.byId('access-delayed-enabled').click());
    typeInto(view.byId('access-delay-mins'), '0');
    typeInto(view.byId('access-window-mins'), '');
    act(() => view.byId('access-save').click());
    await flush();
    expect(log).toEqual([
      {
        name: 'access_settings_set',
        args: { settings: { password_enabled: true, sentence_enabled: false, delayed_enabled: true, delay_mins: 1, window_mins: 1, scheduled_enabled: false, schedules: [] } },
      },
    ]);
    expect(view.host.textContent).toContain('Saved.');
    act(() => view.byId('access-scheduled-enabled').click());
    expect(view.host.textContent).not.toContain('Saved.');
  });

  test('twenty rows disable "Add window"; removing one enables it again', () => {
    const rows = Array.from({ length: 19 }, () => ({ weekday: 0, hour: 9, minute: 0, duration_mins: 30 }));
    const { view } = mount(status({ settings: { ...status().settings, schedules: rows } }));
    const add = view.byId('access-schedule-add');
    expect(add.disabled).toBe(false);
    act(() => add.click());
    expect(view.allById('access-schedule-row')).toHaveLength(20);
    expect(add.disabled).toBe(true);
    act(() => add.click());
    expect(view.allById('access-schedule-row')).toHaveLength(20);
    const remove = [...view.allById('access-schedule-row')[3].querySelectorAll('button')].find((b) => b.textContent === 'Remove');
    act(() => remove.click());
    expect(add.disabled).toBe(false);
    const last = view.allById('access-schedule-row').at(-1);
    expect(last.querySelector('select').value).toBe('-1');
    expect(last.querySelector('input[type="time"]').value).toBe('09:00');
  });

  test('a refresh with the same settings keeps edits; changed settings replace them', () => {
    const { view } = mount();
    act(() => view.byId('access-schedule-add').click());
    act(() => setStatus(status({ unlocked_until_ms: 5 })));
    expect(view.allById('access-schedule-row')).toHaveLength(1);
    act(() => setStatus(status({ settings: { ...status().settings, delay_mins: 60 } })));
    expect(view.allById('access-schedule-row')).toHaveLength(0);
    expect(view.byId('access-delay-mins').value).toBe('60');
  });

  test('disabled while the gate is locked', () => {
    const { api } = fakeApi();
    const view = render(<AccessMethodsEditor status={status()} api={api} disabled />, makeStore(null));
    for (const id of ['access-password', 'access-password-save', 'access-save', 'access-schedule-add', 'access-delay-mins']) expect(view.byId(id).disabled, id).toBe(true);
  });
});

describe('countdowns', () => {
  test('a pending request counts down, then the open window counts down', async () => {
    vi.useFakeTimers();
    const t0 = Date.UTC(2026, 11, 19, 12, 0, 0);
    vi.setSystemTime(t0);
    const pending = status({ delayed: { enabled: true, requested_at_ms: t0 - 1000, opens_at_ms: t0 + 899000, expires_at_ms: null, window_open: false } });
    const { view } = mount(pending);
    expect(view.byId('access-delayed-line').textContent).toBe('Access requested — opens in 14m 59s.');
    act(() => vi.advanceTimersByTime(1000));
    expect(view.byId('access-delayed-line').textContent).toBe('Access requested — opens in 14m 58s.');
    act(() => setStatus(status({ delayed: { enabled: true, requested_at_ms: t0, opens_at_ms: t0, expires_at_ms: t0 + 1000 + 299000, window_open: true } })));
    expect(view.byId('access-delayed-line').textContent).toBe('A requested window is open now (closes in 4m 59s).');
  });

  test('the scheduled line: open, next, none', () => {
    vi.useFakeTimers();
    const t0 = Date.UTC(2026, 11, 19, 12, 0, 0);
    vi.setSystemTime(t0);
    const { view } = mount(status({ scheduled: { enabled: true, open: true, next_start_ms: null, next_end_ms: t0 + 60000 } }));
    expect(view.byId('access-scheduled-line').textContent).toBe('A scheduled window is open now (closes in 1m 00s).');
    act(() => setStatus(status({ scheduled: { enabled: true, open: false, next_start_ms: t0 + 3600000, next_end_ms: null } })));
    expect(view.byId('access-scheduled-line').textContent).toBe('Next window opens in 1h 00m.');
    act(() => setStatus(status({ scheduled: { enabled: true, open: false, next_start_ms: null, next_end_ms: null } })));
    expect(view.byId('access-scheduled-line').textContent).toBe('No upcoming window.');
  });

  test('the status as the Duvire words it: `schedule`', () => {
    vi.useFakeTimers();
    const t0 = Date.UTC(2026, 11, 19, 12, 0, 0);
    vi.setSystemTime(t0);
    const answer = status({ schedule: { enabled: true, open: false, next_start_ms: t0 + 61000, next_end_ms: null } });
    delete answer.scheduled;
    const { view } = mount(answer);
    expect(view.byId('access-scheduled-line').textContent).toBe('Next window opens in 1m 01s.');
  });
});
