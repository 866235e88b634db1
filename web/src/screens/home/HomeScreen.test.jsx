import { act } from 'react';
import { Route, Routes } from 'react-router';
import { afterEach, describe, expect, test, vi } from 'vitest';
import { takeTokenForTests } from '../../frame/bridge.js';
import { accessLoaded, duvireConfigLoaded, episodeResolved, makeStore, monitorLoaded } from '../../frame/store.js';
import { render, unmountAll } from '../../testing/render.jsx';
import { settle } from '../../testing/settle.js';
import { HomeScreen } from './HomeScreen.jsx';

afterEach(unmountAll);


const watching = (extra = {}) => ({ running: true, paused: false, judge_ready: true, permissions: { accessibility: true, screen: true }, judge: { at_ms: 0 }, ...extra });
const config = (extra = {}) => ({ setup_complete: true, judge_configured: true, decider: { provider: 'openai' }, protection: { level: 'standard' }, ...extra });
const selfGate = (extra = {}) => ({ governance: 'self', protected: true, unlocked: false, settings: { password_enabled: true }, has_password: true, ...extra });

function fakeApi(overrides = {}) {
  return {
    monitorStatus: vi.fn(async () => watching()),
    monitorStart: vi.fn(async () => undefined),
    monitorResume: vi.fn(async () => undefined),
    monitorPause: vi.fn(async () => undefined),
    accessUnlock: vi.fn(async () => selfGate({ unlocked: true, unlocked_until_ms: Date.now() + 60000 })),
    judgeLog: vi.fn(async () => []),
    judgeLogClear: vi.fn(async () => undefined),
    monitorPreviewSet: vi.fn(async () => undefined),
    monitorCurrentFrame: vi.fn(async () => ({ enabled: false, available: false })),
    ...overrides,
  };
}

function mount({ monitor = watching(), duvire = config(), access = selfGate(), rows = [], api = fakeApi(), inShell = true, listen = async () => () => {} } = {}) {
  const store = makeStore(null);
  if (monitor) store.dispatch(monitorLoaded(monitor));
  if (duvire) store.dispatch(duvireConfigLoaded(duvire));
  if (access) store.dispatch(accessLoaded(access));
  for (const row of rows) store.dispatch(episodeResolved(row));
  const view = render(
    <Routes>
      <Route path="/monitor" element={<HomeScreen api={api} inShell={inShell} listen={listen} />} />
      <Route path="/settings/decider" element={<p data-testid="at-decider">decider</p>} />
    </Routes>,
    store,
    '/monitor',
  );
  return { view, store, api };
}

describe('the status card', () => {
  test.each([
    { desc: 'stopped: Start', monitor: watching({ running: false }), button: 'monitor-start', label: 'Omba is not watching' },
    { desc: 'paused: Resume now', monitor: watching({ paused: true }), button: 'monitor-resume', label: 'Paused' },
    { desc: 'a permission off: Fix opens the sheet', monitor: watching({ permissions: { accessibility: true, screen: false } }), button: 'fix-permissions', label: 'Can’t see the screen' },
    { desc: 'a refused key: Fix to the decision model', monitor: watching({ judge: { answered: false, code: 'invalid_api_key', error: 'HTTP 401' } }), button: 'fix-decider', label: 'Can’t reach the decision model' },
    { desc: 'busy model: no button', monitor: watching({ judge: { answered: false, code: 'rate_limited', error: 'slow' } }), button: null, label: 'Can’t reach the decision model', sentence: 'The decision model is busy. Omba asks again in a moment.' },
    { desc: 'out of quota: no button', monitor: watching({ judge: { answered: false, code: 'insufficient_quota', error: 'HTTP 402' } }), button: null, sentence: 'The decision model account is out of credit.' },
    { desc: 'watching: no button', monitor: watching(), button: null, label: 'Watching' },
  ])('$desc', ({ monitor, button, label, sentence }) => {
    const { view } = mount({ monitor });
    const health = view.byId('monitor-health');
    if (label) expect(health.textContent).toContain(label);
    if (sentence) expect(health.textContent).toContain(sentence);
    for (const id of ['monitor-start', 'monitor-resume', 'fix-permissions', 'fix-decider']) expect(view.byId(id) !== null, id).toBe(id === button);
  });

  test('Start runs the command, reloads the status once and shows the new health', async () => {
    const { view, api } = mount({ monitor: watching({ running: false }) });
    await act(async () => view.byId('monitor-start').click());
    await settle();
    expect(api.monitorStart).toHaveBeenCalledTimes(1);
    expect(api.monitorStatus).toHaveBeenCalledTimes(1);
    expect(view.byId('monitor-health').textContent).toContain('Watching');
  });

  test('a refused start shows its sentence in the control error line', async () => {
    const api = fakeApi({ monitorStart: vi.fn(() => Promise.reject('Finish setup before starting Omba.')) });
    const { view } = mount({ monitor: watching({ running: false }), api });
    await act(async () => view.byId('monitor-start').click());
    await settle();
    expect(view.byId('control-error').textContent).toBe('Finish setup before starting Omba.');
    expect(api.monitorStatus).not.toHaveBeenCalled();
  });

  test('Fix for the decider goes to its settings; Fix for permissions opens the sheet and Done closes it', async () => {
    const first = mount({ monitor: watching({ judge: { answered: false, code: 'invalid_api_key' } }) });
    act(() => first.view.byId('fix-decider').click());
    expect(first.view.byId('at-decider')).not.toBeNull();
    unmountAll();
    const { view } = mount({ monitor: watching({ permissions: { accessibility: false, screen: true } }) });
    act(() => view.byId('fix-permissions').click());
    expect(view.byId('permissions-sheet').textContent).toContain('Permissions');
    act(() => view.byId('permissions-done').click());
    expect(view.byId('permissions-sheet')).toBeNull();
  });

  test('the protection line shows the level and its reason', () => {
    const { view } = mount({ duvire: config({ protection: { level: 'lockdown' } }), monitor: watching({ protection: { items: [{ id: 'lockdown.admin', state: 'needs_setup', detail: 'Finish Lockdown.' }] } }) });
    expect(view.byId('protection-line').textContent).toBe('Lockdown asked · Strict in forceFinish Lockdown.');
  });
});

describe('pausing', () => {
  test('a closed gate: the pause opens the dialog with its reason, the unlock pauses once and reloads', async () => {
    const { view, api } = mount();
    act(() => view.byId('monitor-pause').click());
    expect(view.byId('pause-sheet').textContent).toContain('Pausing goes through your gate.');
    await act(async () => view.byId('pause-30').click());
    expect(view.byId('pause-sheet')).toBeNull();
    expect(api.monitorPause).not.toHaveBeenCalled();
    expect(view.byId('access-gate').textContent).toContain('Pausing Omba for 30 minutes');
    const field = view.byId('gate-password');
    act(() => {
      Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value').set.call(field, 'secret');
      field.dispatchEvent(new Event('input', { bubbles: true }));
    });
    await act(async () => view.byId('gate-submit').click());
    await settle();
    expect(api.monitorPause.mock.calls).toEqual([[30]]);
    expect(api.monitorStatus).toHaveBeenCalledTimes(1);
    expect(view.byId('access-gate')).toBeNull();
    expect(view.byId('control-error').textContent).toBe('');
  });

  test('a cancelled gate shows nothing', async () => {
    const { view, api } = mount();
    act(() => view.byId('monitor-pause').click());
    await act(async () => view.byId('pause-15').click());
    await act(async () => view.byId('access-gate').querySelector('button[aria-label="Cancel"]').click());
    await settle();
    expect(api.monitorPause).not.toHaveBeenCalled();
    expect(view.byId('control-error').textContent).toBe('');
  });

  test('an open gate pauses at once; another refusal shows its text', async () => {
    const api = fakeApi({ monitorPause: vi.fn(() => Promise.reject('the Duvire is not open yet')) });
    const { view } = mount({ access: selfGate({ unlocked: true }), api });
    act(() => view.byId('monitor-pause').click());
    await act(async () => view.byId('pause-60').click());
    await settle();
    expect(api.monitorPause.mock.calls).toEqual([[60]]);
    expect(view.byId('access-gate')).toBeNull();
    expect(view.byId('control-error').textContent).toBe('the Duvire is not open yet');
  });

  test.each([
    { desc: 'the access status forbids', access: { governance: 'cloud', cloud: { garden_name: 'The Okafors', allow_local_pause: false } }, duvire: config({ cloud_policy: { allow_local_pause: true } }), managed: 'Only The Okafors can pause Omba on this device.' },
    { desc: 'the policy forbids, the seat names', access: { governance: 'cloud', cloud: {} }, duvire: config({ seat: { garden_name: 'Home' }, cloud_policy: { allow_local_pause: false } }), managed: 'Only Home can pause Omba on this device.' },
    { desc: 'no name anywhere', access: { governance: 'cloud' }, duvire: config(), managed: 'Only your household can pause Omba on this device.' },
  ])('household: $desc', ({ access, duvire, managed }) => {
    const { view } = mount({ access, duvire });
    expect(view.byId('pause-managed').textContent).toBe(managed);
    expect(view.byId('pause-15')).toBeNull();
    expect(view.byId('monitor-pause')).toBeNull();
  });

  test('household allowing local pauses: one button, no gate', async () => {
    const { view, api } = mount({ access: { governance: 'cloud', cloud: { allow_local_pause: true } } });
    expect(view.byId('pause-15').textContent).toBe('Pause for 15 minutes');
    await act(async () => view.byId('pause-15').click());
    await settle();
    expect(api.monitorPause.mock.calls).toEqual([[15]]);
    expect(view.byId('access-gate')).toBeNull();
    expect(api.monitorStatus).toHaveBeenCalledTimes(1);
  });

  test('no pause while stopped or paused', () => {
    for (const monitor of [watching({ running: false }), watching({ paused: true })]) {
      const { view } = mount({ monitor });
      expect(view.byId('monitor-pause')).toBeNull();
      unmountAll();
    }
  });
});

describe('the rest of Home', () => {
  test('the doing line shows only while watching without a hold or a missing permission', () => {
    const now = Date.now();
    const cases = [
      { monitor: watching({ judge: { at_ms: now - 2000, route: 'act:none', by: 'decider' } }), shown: true },
      { monitor: watching({ holding: true }), shown: false },
      { monitor: watching({ paused: true }), shown: false },
      { monitor: watching({ permissions: { accessibility: false } }), shown: false },
    ];
    for (const each of cases) {
      const { view } = mount({ monitor: each.monitor });
      expect(view.byId('doing-line') !== null).toBe(each.shown);
      if (each.shown) expect(view.byId('doing-line').textContent).toBe('Last checked just now · Nothing to do.');
      unmountAll();
    }
  });

  test('recent decisions: ten rows at most, newest first, reasons as text', () => {
    const rows = Array.from({ length: 12 }, (_, i) => ({ episodeId: `e${i}`, startTime: Date.UTC(2026, 0, 1, 9, i), endTime: null, rung: 1, action: 'nudge', reason: i === 11 ? '<b>bold</b>' : '', app: i === 11 ? 'Safari' : undefined }));
    const { view } = mount({ rows });
    const shown = view.allById('decision-row');
    expect(shown).toHaveLength(10);
    expect(shown[0].textContent).toContain('<b>bold</b>');
    expect(shown[0].textContent).toContain(' · Safari');
    expect(shown[0].querySelector('b')).toBeNull();
    expect(shown[1].textContent).toContain('No reason was given.');
    expect(shown[1].textContent).toContain('Reminder');
  });

  test('no decisions: the empty state', () => {
    const { view } = mount();
    expect(view.byId('recent-decisions').textContent).toContain('Nothing yet');
    expect(view.byId('recent-decisions').textContent).toContain('When Omba steps in, it shows here with the reason it gave.');
  });

  test('without the bridge: the preview banner, "A preview" and no details', () => {
    const { view } = mount({ inShell: false });
    expect(view.byId('web-banner').textContent).toBe('A preview. Omba watches the screen only in the installed app on a Mac, PC or Android phone.');
    expect(view.byId('monitor-health').textContent).toContain('A preview');
    expect(view.byId('monitor-details')).toBeNull();
    expect(view.host.textContent).toContain('Details appear in the installed app.');
    expect(view.byId('monitor-pause')).toBeNull();
  });

  test('inside the shell with no status yet: Starting…, and the details closed at first', async () => {
    const { view, api } = mount({ monitor: null });
    expect(view.byId('monitor-health').textContent).toContain('Starting…');
    expect(view.byId('details-panel')).toBeNull();
    await act(async () => view.byId('monitor-details').querySelector('button').click());
    await settle();
    expect(view.byId('details-panel')).not.toBeNull();
    expect(api.judgeLog).toHaveBeenCalledWith(0, 200);
  });

  test('a status of nulls and odd members renders without an exception', () => {
    const { view } = mount({ monitor: { running: true, judge: null, permission_list: [null], protection: { items: 'x' }, showing: 5, last_signal_age_ms: null } });
    expect(view.byId('monitor-health')).not.toBeNull();
  });
});

describe('the last signal inside the shell', () => {
  // A page handed a token is inside the shell: the screen listens then.
  const enterShell = (token) => {
    const storage = new Map();
    takeTokenForTests(
      { hash: token ? `#token=${token}` : '', pathname: '/monitor', search: '' },
      { getItem: (k) => storage.get(k) ?? null, setItem: (k, v) => storage.set(k, v) },
      { state: null, replaceState: () => {} },
    );
  };
  afterEach(() => enterShell(''));

  test('the doing line names the app and title of the last signal, as text', async () => {
    enterShell('t0k3n');
    let deliver;
    let ended = 0;
    const listen = vi.fn(async (channel, callback) => {
      if (channel === 'monitor://signal') deliver = callback;
      return () => {
        ended += 1;
      };
    });
    const api = fakeApi({ appPlatform: vi.fn(async () => 'macos') });
    const { view } = mount({ monitor: watching({ last_signal_age_ms: 4000 }), api, listen });
    await settle();
    expect(listen).toHaveBeenCalledWith('monitor://signal', expect.any(Function));
    expect(view.byId('doing-line').textContent).toBe('Last checked just now.');
    await act(async () => deliver({ signal: { app: 'Safari', title: '<b>Feed</b>' }, judged: true }));
    expect(view.byId('doing-line').textContent).toBe('Last checked just now · Safari — <b>Feed</b>.');
    expect(view.byId('doing-line').querySelector('b')).toBeNull();
    await act(async () => deliver({ signal: null }));
    await act(async () => deliver('not an object'));
    expect(view.byId('doing-line').textContent).toBe('Last checked just now.');
    view.unmount();
    expect(ended).toBe(1);
  });

  test('a failed subscription only logs', async () => {
    enterShell('t0k3n');
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    const api = fakeApi({ appPlatform: vi.fn(async () => 'macos') });
    const { view } = mount({ api, listen: () => Promise.reject(new Error('no stream')) });
    await settle();
    expect(warn).toHaveBeenCalledWith('monitor signal subscription failed:', expect.any(Error));
    expect(view.byId('doing-line').textContent).toBe('Waiting for the first check.');
  });
});
