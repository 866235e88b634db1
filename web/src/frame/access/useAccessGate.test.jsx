import { act } from 'react';
import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest';
import { accessLoaded, makeStore } from '../store.js';
import { render, unmountAll } from '../../testing/render.jsx';
import { fakeTimers, settle } from '../../testing/settle.js';
import { AccessGateProvider, useAccessGate } from './useAccessGate.jsx';
import { isCancelled } from './gate.js';

afterEach(() => {
  unmountAll();
  vi.useRealTimers();
});

const closed = (extra = {}) => ({
  governance: 'self',
  protected: true,
  unlocked: false,
  settings: { password_enabled: true, sentence_enabled: false },
  has_password: true,
  has_sentence: false,
  delayed: { enabled: false },
  schedule: { enabled: false },
  ...extra,
});
const open = (extra = {}) => closed({ unlocked: true, unlocked_until_ms: Date.now() + 60000, ...extra });

function typeInto(element, value) {
  const proto = element instanceof HTMLTextAreaElement ? HTMLTextAreaElement.prototype : HTMLInputElement.prototype;
  act(() => {
    Object.getOwnPropertyDescriptor(proto, 'value').set.call(element, value);
    element.dispatchEvent(new Event('input', { bubbles: true }));
  });
}


// A screen that hands its hook out to the test.
function Probe({ api, out }) {
  const hook = useAccessGate(api);
  out.hook = hook;
  return hook.gate;
}

function fakeApi(answers = {}) {
  const calls = [];
  const api = {
    accessUnlock: vi.fn(async (method, secret, action) => {
      calls.push(action === undefined ? ['unlock', method, secret] : ['unlock', method, secret, action]);
      if (answers.unlock) return answers.unlock(method, secret);
      return open();
    }),
    accessRequestDelay: vi.fn(async () => answers.request?.()),
    accessCancelDelay: vi.fn(async () => answers.cancel?.()),
  };
  return { api, calls };
}

function mount(access, api, { shared = false } = {}) {
  const store = makeStore(null);
  if (access) store.dispatch(accessLoaded(access));
  const out = {};
  const probe = <Probe api={api} out={out} />;
  const view = render(shared ? <AccessGateProvider api={api}>{probe}</AccessGateProvider> : probe, store);
  return { view, store, out };
}

function track(promise) {
  const state = { settled: false };
  promise.then(
    (value) => Object.assign(state, { settled: true, value }),
    (error) => Object.assign(state, { settled: true, error }),
  );
  return state;
}

describe('run', () => {
  test.each([{ shared: false }, { shared: true }])('a closed gate opens the dialog without a first try (shared $shared)', async ({ shared }) => {
    const { api, calls } = fakeApi();
    const { view, out } = mount(closed(), api, { shared });
    const action = vi.fn(async () => 'paused');
    let result;
    await act(async () => {
      result = track(out.hook.run(action, 'Pausing Omba for 15 minutes'));
    });
    expect(action).not.toHaveBeenCalled();
    expect(out.hook.locked).toBe(true);
    const dialog = view.byId('access-gate');
    expect(dialog.getAttribute('role')).toBe('dialog');
    expect(dialog.getAttribute('aria-label')).toBe('Unlock settings');
    expect(dialog.textContent).toContain('Pausing Omba for 15 minutes');
    typeInto(view.byId('gate-password'), 'hunter2 ');
    await act(async () => view.byId('gate-submit').click());
    await settle();
    expect(calls).toEqual([['unlock', 'password', 'hunter2 ']]);
    expect(action).toHaveBeenCalledTimes(1);
    expect(result).toEqual({ settled: true, value: 'paused' });
    expect(view.byId('access-gate')).toBeNull();
  });

  test('an open gate tries first; a "locked" refusal opens the dialog and the retry settles with its own outcome', async () => {
    const { api } = fakeApi();
    const { view, store, out } = mount(open(), api);
    const action = vi
      .fn()
      .mockRejectedValueOnce('locked: unlock settings first')
      .mockRejectedValueOnce('Finish setup before starting Omba.');
    let result;
    await act(async () => {
      result = track(out.hook.run(action, 'Changing the guidelines'));
    });
    await settle();
    expect(action).toHaveBeenCalledTimes(1);
    expect(view.byId('access-gate').textContent).toContain('Changing the guidelines');
    expect(result.settled).toBe(false);
    typeInto(view.byId('gate-password'), 'pw');
    await act(async () => view.byId('gate-submit').click());
    await settle();
    // The new status is in the store before the retry.
    expect(store.getState().ui.access.unlocked).toBe(true);
    expect(action).toHaveBeenCalledTimes(2);
    expect(result).toEqual({ settled: true, error: 'Finish setup before starting Omba.' });
  });

  test.each([
    { desc: 'a closed gate', access: closed(), unlockFor: 'break_glass', tries: 0 },
    { desc: 'a gate shown open whose window serves no one-shot action', access: open(), unlockFor: 'uninstall', tries: 1 },
  ])('unlockFor: $desc unlocks for that action and the action then runs once', async ({ access, unlockFor, tries }) => {
    const { api, calls } = fakeApi();
    const { view, out } = mount(access, api, { shared: true });
    const action = vi.fn(async () => 'done');
    if (tries) action.mockRejectedValueOnce('locked: unlock settings first');
    let result;
    await act(async () => {
      result = track(out.hook.run(action, 'Turning Lockdown off', { unlockFor }));
    });
    await settle();
    expect(action).toHaveBeenCalledTimes(tries);
    expect(view.byId('access-gate').textContent).toContain('Turning Lockdown off');
    typeInto(view.byId('gate-password'), 'pw');
    await act(async () => view.byId('gate-submit').click());
    await settle();
    expect(calls).toEqual([['unlock', 'password', 'pw', unlockFor]]);
    expect(action).toHaveBeenCalledTimes(tries + 1);
    expect(result).toEqual({ settled: true, value: 'done' });

    // The next request without the option unlocks for the window again.
    action.mockRejectedValueOnce('locked: unlock settings first');
    await act(async () => {
      result = track(out.hook.run(action, 'Pausing'));
    });
    await settle();
    typeInto(view.byId('gate-password'), 'pw');
    await act(async () => view.byId('gate-submit').click());
    await settle();
    expect(calls[1]).toEqual(['unlock', 'password', 'pw']);
    expect(result).toEqual({ settled: true, value: 'done' });
  });

  test('an open gate that lets the action through never shows the dialog', async () => {
    const { api } = fakeApi();
    const { view, out } = mount(open(), api);
    let result;
    await act(async () => {
      result = track(out.hook.run(async () => 42, 'x'));
    });
    await settle();
    expect(result.value).toBe(42);
    expect(view.byId('access-gate')).toBeNull();
  });

  test('"managed" and other refusals pass through unchanged and open nothing', async () => {
    const { api } = fakeApi();
    const { view, out } = mount(open(), api);
    for (const refusal of ['managed: pausing is not allowed by your garden\'s policy', new Error('boom')]) {
      let result;
      await act(async () => {
        result = track(out.hook.run(() => Promise.reject(refusal), 'x'));
      });
      await settle();
      expect(result.error).toBe(refusal);
      expect(view.byId('access-gate')).toBeNull();
    }
  });

  test('closing with ✕ or Cancel rejects with "cancelled"; Escape leaves it open', async () => {
    const { api } = fakeApi();
    const { view, out } = mount(closed(), api);
    for (const close of [() => view.host.querySelector('button[aria-label="Cancel"]'), () => [...view.host.querySelectorAll('button')].find((b) => b.textContent === 'Cancel')]) {
      let result;
      await act(async () => {
        result = track(out.hook.run(async () => 'x', 'r'));
      });
      act(() => view.byId('access-gate').dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', bubbles: true })));
      expect(view.byId('access-gate')).not.toBeNull();
      await act(async () => close().click());
      await settle();
      expect(isCancelled(result.error)).toBe(true);
      expect(result.error.message).toBe('cancelled');
      expect(view.byId('access-gate')).toBeNull();
    }
  });

  test('a wrong password shows the Duvire\'s text, clears the field and keeps the dialog; the secret is never logged', async () => {
    const logged = [];
    for (const level of ['log', 'info', 'warn', 'error', 'debug']) vi.spyOn(console, level).mockImplementation((...args) => logged.push(args.map(String).join(' ')));
    const { api } = fakeApi({ unlock: () => Promise.reject('Wrong password.') });
    const { view, out } = mount(closed(), api);
    await act(async () => {
      out.hook.run(async () => 'x', 'r').catch(() => {});
    });
    const field = view.byId('gate-password');
    typeInto(field, 'nope');
    await act(async () => view.byId('gate-submit').click());
    await settle();
    expect(view.byId('gate-error').textContent).toBe('Wrong password.');
    expect(view.byId('access-gate')).not.toBeNull();
    expect(view.byId('gate-password').value).toBe('');
    expect(view.byId('gate-submit').disabled).toBe(true);
    expect(view.host.innerHTML).not.toContain('nope');
    expect(logged.filter((line) => line.includes('nope'))).toEqual([]);
  });

  test('an unmounted screen takes its waiting request with it', async () => {
    const { api } = fakeApi();
    const { view, out } = mount(closed(), api);
    let result;
    await act(async () => {
      result = track(out.hook.run(async () => 'x', 'r'));
    });
    view.unmount();
    await settle();
    expect(isCancelled(result.error)).toBe(true);
  });

  test('managedBy names the household', () => {
    const { out } = mount({ governance: 'cloud', cloud: { garden_name: 'The Okafors' } }, fakeApi().api);
    expect(out.hook.managedBy).toBe('The Okafors');
    expect(out.hook.locked).toBe(false);
    const other = mount({ governance: 'cloud', cloud: null }, fakeApi().api);
    expect(other.out.hook.managedBy).toBe('your garden');
  });
});

describe('AccessGateDialog', () => {
  const openDialog = async (access, api = fakeApi().api) => {
    const mounted = mount(access, api);
    await act(async () => {
      mounted.out.hook.run(async () => 'x').catch(() => {});
    });
    return mounted;
  };

  test('no reason, no method: the default line, the empty body and only the close button', async () => {
    const { view } = await openDialog(closed({ has_password: false }));
    const dialog = view.byId('access-gate');
    expect(dialog.textContent).toContain('This change loosens the Duvire, so it needs your access method.');
    expect(dialog.textContent).toContain('No unlock method is available.');
    expect([...dialog.querySelectorAll('button')].map((b) => b.getAttribute('aria-label') ?? b.textContent)).toEqual(['Cancel']);
  });

  test('tabs show only with more than one method, in order, and a tab change clears the text', async () => {
    const both = closed({ settings: { password_enabled: true, sentence_enabled: true }, has_sentence: true, delayed: { enabled: true, delay_mins: 10, window_mins: 5 } });
    const { view } = await openDialog(both);
    expect(view.allById('gate-tab-password').length + view.allById('gate-tab-sentence').length + view.allById('gate-tab-timed').length).toBe(3);
    expect([...view.host.querySelectorAll('[role="tab"]')].map((t) => t.textContent)).toEqual(['Password', 'Sentence', 'Timed']);
    typeInto(view.byId('gate-password'), 'abc');
    act(() => view.byId('gate-tab-sentence').click());
    act(() => view.byId('gate-tab-password').click());
    expect(view.byId('gate-password').value).toBe('');
    unmountAll();
    const timedOnly = await openDialog(closed({ has_password: false, schedule: { enabled: true } }));
    expect(timedOnly.view.host.querySelector('[role="tab"]')).toBeNull();
    expect(timedOnly.view.byId('gate-timed').textContent).toContain('No scheduled window is coming up.');
  });

  test('a method that leaves the offer is replaced by the first one left', async () => {
    const both = closed({ settings: { password_enabled: true, sentence_enabled: true }, has_sentence: true });
    const { view, store } = await openDialog(both);
    act(() => view.byId('gate-tab-sentence').click());
    expect(view.byId('gate-sentence')).not.toBeNull();
    act(() => store.dispatch(accessLoaded({ ...both, has_sentence: false })));
    expect(view.byId('gate-sentence')).toBeNull();
    expect(view.byId('gate-password')).not.toBeNull();
  });

  test('the sentence guide leads word by word and Enter submits only when done', async () => {
    const { api, calls } = fakeApi();
    const access = closed({ settings: { sentence_enabled: true }, has_password: false, has_sentence: true, sentence_words: ['Keep', 'my', 'word.'] });
    const { view } = await openDialog(access, api);
    const area = view.byId('gate-sentence');
    expect(view.host.textContent).toContain('Say your sentence as you type it');
    expect(view.host.textContent).toContain('The next word appears as you go.');
    expect(area.getAttribute('autocapitalize')).toBe('off');
    expect(area.getAttribute('spellcheck')).toBe('false');
    expect(view.byId('sentence-next').textContent).toBe('Keep');
    expect(view.byId('sentence-guide').textContent).toContain('+2 more');
    const rows = [
      { typed: 'keep ', next: 'my', wrong: null },
      { typed: 'keep mx ', next: 'my', wrong: 'fix the word that doesn’t match' },
      { typed: 'keep mx', next: 'my', wrong: 'not this word' },
      { typed: 'keep my', next: 'word.', wrong: null },
    ];
    for (const row of rows) {
      typeInto(area, row.typed);
      expect(view.byId('sentence-next').textContent, row.typed).toBe(row.next);
      expect(view.byId('sentence-wrong')?.textContent ?? null, row.typed).toBe(row.wrong);
      expect(view.byId('gate-submit').disabled, row.typed).toBe(true);
      act(() => area.dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', bubbles: true, cancelable: true })));
      expect(calls, row.typed).toEqual([]);
    }
    typeInto(area, 'Keep, MY word!');
    expect(view.byId('sentence-done').textContent).toBe('✓ Press Enter to unlock');
    const shift = new KeyboardEvent('keydown', { key: 'Enter', shiftKey: true, bubbles: true, cancelable: true });
    act(() => area.dispatchEvent(shift));
    expect(shift.defaultPrevented).toBe(false);
    expect(calls).toEqual([]);
    await act(async () => area.dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', bubbles: true, cancelable: true })));
    await settle();
    expect(calls).toEqual([['unlock', 'sentence', 'Keep, MY word!']]);
  });

  test('without display words the sentence has no guide and Enter submits', async () => {
    const { api, calls } = fakeApi();
    const access = closed({ settings: { sentence_enabled: true }, has_password: false, has_sentence: true, sentence_words: null });
    const { view } = await openDialog(access, api);
    expect(view.host.textContent).toContain('Type your pass-sentence');
    expect(view.host.textContent).toContain('Word for word.');
    expect(view.byId('sentence-guide')).toBeNull();
    typeInto(view.byId('gate-sentence'), 'any words at all');
    await act(async () => view.byId('gate-sentence').dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', bubbles: true, cancelable: true })));
    await settle();
    expect(calls).toEqual([['unlock', 'sentence', 'any words at all']]);
  });
});

describe('the timed method', () => {
  const base = Date.UTC(2026, 0, 1, 12, 0, 0);
  beforeEach(() => {
    fakeTimers(true);
    vi.setSystemTime(base);
  });

  const timed = (delayed, schedule = { enabled: false }) => closed({ has_password: false, delayed, schedule });

  async function openTimed(access, api) {
    const mounted = mount(access, api);
    await act(async () => {
      mounted.out.hook.run(async () => 'x').catch(() => {});
    });
    return mounted;
  }

  test('a requested delay counts down every second and stops at 0s', async () => {
    const { view } = await openTimed(timed({ enabled: true, delay_mins: 10, window_mins: 60, requested_at_ms: base - 1000, opens_at_ms: base + 65000 }), fakeApi().api);
    expect(view.byId('gate-timed').textContent).toContain('Access requested.');
    expect(view.byId('gate-timed').textContent).toContain('Settings unlock for 1 hour once the countdown ends.');
    expect(view.byId('gate-countdown').textContent).toBe('1m 05s');
    act(() => vi.advanceTimersByTime(1000));
    expect(view.byId('gate-countdown').textContent).toBe('1m 04s');
    act(() => vi.advanceTimersByTime(70000));
    expect(view.byId('gate-countdown').textContent).toBe('0s');
  });

  test('"Request access" asks and stores the answer; "Cancel request" takes it back; the dialog stays', async () => {
    const requested = timed({ enabled: true, delay_mins: 10, window_mins: 5, requested_at_ms: base, opens_at_ms: base + 600000 });
    const idle = timed({ enabled: true, delay_mins: 10, window_mins: 5 });
    const { api } = fakeApi({ request: () => requested, cancel: () => idle });
    const { view, store } = await openTimed(idle, api);
    const text = view.byId('gate-timed').textContent;
    expect(text).toContain('Request access now, unlock in 10 min for 5 min.');
    expect(view.byId('gate-timed').querySelector('strong').textContent).toBe('10 min');
    await act(async () => view.byId('gate-request-delay').click());
    await settle();
    expect(api.accessRequestDelay).toHaveBeenCalledTimes(1);
    expect(store.getState().ui.access.delayed.requested_at_ms).toBe(base);
    expect(view.byId('gate-countdown').textContent).toBe('10m 00s');
    await act(async () => view.byId('gate-cancel-delay').click());
    await settle();
    expect(api.accessCancelDelay).toHaveBeenCalledTimes(1);
    expect(view.byId('gate-request-delay')).not.toBeNull();
    expect(view.byId('access-gate')).not.toBeNull();
  });

  test('an open window counts down to its close and "Unlock now" unlocks without a secret', async () => {
    const { api, calls } = fakeApi();
    const access = timed({ enabled: true, window_open: true, requested_at_ms: base - 10000, opens_at_ms: base - 5000, expires_at_ms: base + 3000 });
    const { view } = await openTimed(access, api);
    expect(view.byId('gate-timed').textContent).toContain('Your requested access window is open.');
    expect(view.byId('gate-timed').textContent).toContain('Closes in 3s.');
    act(() => vi.advanceTimersByTime(2000));
    expect(view.byId('gate-timed').textContent).toContain('Closes in 1s.');
    await act(async () => view.byId('gate-unlock-timed').click());
    await settle();
    expect(calls).toEqual([['unlock', 'timed', null]]);
  });

  test('"Unlock now" for a one-shot action sends the action with the timed unlock', async () => {
    const { api, calls } = fakeApi();
    const access = timed({ enabled: true, window_open: true, requested_at_ms: base - 10000, opens_at_ms: base - 5000, expires_at_ms: base + 3000 });
    const mounted = mount(access, api);
    await act(async () => {
      mounted.out.hook.run(async () => 'x', 'Removing Omba', { unlockFor: 'uninstall' }).catch(() => {});
    });
    await act(async () => mounted.view.byId('gate-unlock-timed').click());
    await settle();
    expect(calls).toEqual([['unlock', 'timed', null, 'uninstall']]);
  });

  test('schedules: an open one, one coming up, and none', async () => {
    const rows = [
      { desc: 'open', schedule: { enabled: true, open: true, next_end_ms: base + 120000 }, want: ['A scheduled access window is open.', 'Closes in 2m 00s.'] },
      { desc: 'coming up', schedule: { enabled: true, open: false, next_start_ms: base + 3600000 * 2 }, want: ['Next scheduled window opens in 2h 00m.'] },
      { desc: 'none', schedule: { enabled: true, open: false }, want: ['No scheduled window is coming up.'] },
    ];
    for (const row of rows) {
      const { view } = await openTimed(timed({ enabled: false }, row.schedule), fakeApi().api);
      for (const line of row.want) expect(view.byId('gate-timed').textContent, row.desc).toContain(line);
      unmountAll();
    }
  });
});
