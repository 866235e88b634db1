import { act } from 'react';
import { afterEach, describe, expect, test, vi } from 'vitest';
import { makeStore } from '../../frame/store.js';
import { render, unmountAll } from '../../testing/render.jsx';
import { click, settle, typeInto } from '../../panels/typing.js';
import { SetupWizard } from './SetupWizard.jsx';

vi.mock('../../frame/engine.js', () => ({
  armEngine: vi.fn(async (intention, strictness, api) => {
    await api.engineCreate({ intention, strictness });
    return { intention, strictness };
  }),
  ensureEngine: vi.fn(async (intention, strictness) => ({ intention, strictness })),
  pactFromIntention: vi.fn(async (intention, strictness) => ({ intention, strictness })),
}));

afterEach(unmountAll);
// Whole flows over many renders: a generous bound for a busy machine.
vi.setConfig({ testTimeout: 60000 });

const TOKEN = 'dt-kept-out-of-the-page';

// A Duvire in memory: the configuration it holds and every call in order.
function fakeDuvire(start = {}, over = {}) {
  let config = { setup_complete: false, governance: 'self', intention: '', strictness: 'firm', protection: { level: 'standard' }, decider: { provider: 'vintora', configured: false }, access: {}, ...start };
  const calls = [];
  const record = (name, impl) =>
    vi.fn(async (...args) => {
      calls.push([name, ...args]);
      if (over[name]) return over[name](...args);
      return impl(...args);
    });
  const api = {
    configGet: record('configGet', () => config),
    configSet: record('configSet', (patch) => {
      config = { ...config, ...patch, judge_configured: true };
      return config;
    }),
    passwordSet: record('passwordSet', (current, next) => {
      config = { ...config, has_password: next !== '' };
    }),
    accessSentenceSet: record('accessSentenceSet', () => undefined),
    accessSettingsSet: record('accessSettingsSet', (settings) => {
      config = { ...config, access: settings };
      return {};
    }),
    seatSet: record('seatSet', (seat) => {
      config = { ...config, governance: 'cloud', seat: { convex_url: seat.convex_url, seat_id: seat.seat_id, garden_name: seat.garden_name, paired: true } };
    }),
    cloudSyncNow: record('cloudSyncNow', () => ({})),
    monitorStart: record('monitorStart', () => ({ running: true })),
    monitorStatus: record('monitorStatus', () => ({ running: true, judge_ready: true, judge: { answered: false }, permissions: { accessibility: true, screen: true } })),
    sensingPermissions: record('sensingPermissions', () => ({ accessibility: true, screen: true })),
    requestSensingPermissions: record('requestSensingPermissions', () => null),
    engineCreate: record('engineCreate', () => undefined),
    decideTest: record('decideTest', () => ({ ok: true, latency_ms: 40 })),
    mirelAvailable: record('mirelAvailable', () => true),
    installLocalModel: record('installLocalModel', () => undefined),
    appPlatform: record('appPlatform', () => 'macos'),
  };
  return { api, calls, config: () => config };
}

async function mount(duvire, client) {
  const store = makeStore(null);
  const view = render(<SetupWizard api={duvire.api} client={client} platform="macos" address="http://127.0.0.1:9" />, store, '/setup');
  await settle();
  return view;
}

const step = (view) => view.byId('screen-setup').dataset.step;
const errorOf = (view) => view.byId('setup-error')?.textContent ?? null;

async function next(view) {
  click(view.byId('setup-next'));
  await settle();
}

describe('the wizard inside the shell', () => {
  test('Next with no choice says so and the counter is hidden', async () => {
    const view = await mount(fakeDuvire());
    expect(view.byId('setup-step-dots')).toBeNull();
    expect(view.host.textContent).toContain('Private beta');
    await next(view);
    expect(errorOf(view)).toBe('Choose who this is for.');
    expect(step(view)).toBe('who');
  });

  test('a self-managed setup with a password, end to end', async () => {
    const duvire = fakeDuvire();
    const view = await mount(duvire);
    click(view.byId('setup-who-self'));
    expect(view.byId('setup-step-dots').getAttribute('aria-label')).toBe('Step 1 of 6');
    await next(view);
    expect(step(view)).toBe('guidelines');
    expect(view.byId('setup-title').textContent).toBe('Choose your guidelines');
    await next(view);
    expect(step(view)).toBe('firmness');
    click(view.byId('firmness-strict'));
    click(view.byId('setup-method-password'));
    typeInto(view.byId('setup-password'), '   ');
    await next(view);
    expect(errorOf(view)).toBe('Type the password.');
    typeInto(view.byId('setup-password'), 'kept by a friend');
    await next(view);
    expect(step(view)).toBe('protection');
    click(view.byId('protection-level-strict'));
    await next(view);
    expect(step(view)).toBe('decider');
    await next(view);
    expect(errorOf(view)).toBe('Paste the decision model’s key to continue.');
    expect(duvire.calls.filter((c) => c[0] === 'configSet')).toEqual([]);
    typeInto(view.byId('decider-key'), 'vk-test-key');
    await next(view);
    expect(step(view)).toBe('permissions');
    const names = duvire.calls.map((c) => c[0]).filter((n) => !['sensingPermissions', 'mirelAvailable', 'appPlatform'].includes(n));
    expect(names).toEqual(['configGet', 'configGet', 'configSet', 'passwordSet', 'accessSettingsSet', 'configGet']);
    expect(duvire.config()).toMatchObject({ strictness: 'strict', protection: { level: 'strict' }, decider: { provider: 'vintora', api_key: 'vk-test-key' } });
    expect(duvire.calls.find((c) => c[0] === 'passwordSet')).toEqual(['passwordSet', null, 'kept by a friend']);
    expect(view.byId('setup-review-summary').textContent).toBe('Strict protection · strict response');
    expect(view.byId('setup-start').disabled).toBe(true);
    click(view.byId('setup-terms'));
    click(view.byId('setup-monitoring-consent'));
    await settle();
    expect(view.byId('permission-screen-badge').textContent).toBe('Granted');
    expect(view.byId('setup-start').disabled).toBe(false);
    click(view.byId('setup-start'));
    await settle();
    expect(step(view)).toBe('done');
    expect(view.byId('setup-title').textContent).toBe('Setup complete');
    expect(duvire.config().setup_complete).toBe(true);
    expect(duvire.calls.filter((c) => c[0] === 'engineCreate')).toHaveLength(1);
    expect(duvire.calls.filter((c) => c[0] === 'monitorStart')).toHaveLength(1);
    expect(view.store.getState().ui.onboarded).toBe(true);
    expect(view.byId('setup-done-status').textContent).toContain('Waiting for a screen check');
    expect(view.byId('setup-done-where').textContent).toBe('You’ll find it in the menu bar. To pause or stop, enter the password held by your trusted person.');
    expect(view.host.innerHTML).not.toContain('kept by a friend');
  });

  test('after the save the password is gone from the page; a step back may leave it empty', async () => {
    const duvire = fakeDuvire();
    const view = await mount(duvire);
    click(view.byId('setup-who-self'));
    await next(view);
    await next(view);
    click(view.byId('setup-method-password'));
    typeInto(view.byId('setup-password'), 'kept by a friend');
    await next(view);
    await next(view);
    typeInto(view.byId('decider-key'), 'vk-test-key');
    await next(view);
    expect(step(view)).toBe('permissions');
    for (const back of ['decider', 'protection', 'firmness']) {
      click(view.byId('setup-back'));
      await settle();
      expect(step(view)).toBe(back);
    }
    expect(view.byId('setup-password').value).toBe('');
    expect(view.host.textContent).toContain('Leave blank to keep your saved password.');
    await next(view);
    expect(step(view)).toBe('protection');
    expect(view.host.innerHTML).not.toContain('kept by a friend');
  });

  test('Start stays disabled while a permission is missing, even with both boxes ticked', async () => {
    const duvire = fakeDuvire({}, { sensingPermissions: () => ({ accessibility: true, screen: false }) });
    const resumed = { intention: 'No gambling or betting.', decider: { provider: 'vintora', configured: true, has_api_key: true }, access: { delayed_enabled: true, delay_mins: 15 } };
    Object.assign(duvire.config(), resumed);
    const view = await mount(duvire);
    expect(step(view)).toBe('permissions');
    click(view.byId('setup-terms'));
    click(view.byId('setup-monitoring-consent'));
    await settle();
    expect(view.byId('permission-screen-badge').textContent).toBe('Needed');
    expect(view.byId('setup-start').disabled).toBe(true);
    expect(view.host.textContent).toContain('Allow each permission marked Needed.');
  });

  test('going back from "permissions" clears the monitoring consent; the terms stay', async () => {
    const duvire = fakeDuvire({ intention: 'No gambling or betting.', decider: { provider: 'vintora', configured: true, has_api_key: true }, access: { delayed_enabled: true, delay_mins: 15 } });
    const view = await mount(duvire);
    click(view.byId('setup-terms'));
    click(view.byId('setup-monitoring-consent'));
    click(view.byId('setup-back'));
    await settle();
    expect(step(view)).toBe('decider');
    await next(view);
    expect(step(view)).toBe('permissions');
    expect(view.byId('setup-terms').checked).toBe(true);
    expect(view.byId('setup-monitoring-consent').checked).toBe(false);
  });

  test('a refusal during the save is shown in the step and the wizard stays', async () => {
    const duvire = fakeDuvire({ intention: 'No gambling or betting.', decider: { provider: 'vintora', configured: true, has_api_key: true }, access: { delayed_enabled: true, delay_mins: 15 } }, { accessSettingsSet: () => Promise.reject('locked: unlock settings first') });
    const view = await mount(duvire);
    click(view.byId('setup-back'));
    await settle();
    await next(view);
    expect(step(view)).toBe('decider');
    expect(errorOf(view)).toBe('unlock settings first');
  });
});

function claimClient(answer) {
  return { claim: vi.fn(answer ?? (async () => ({ seatId: 'seat-1', deviceToken: TOKEN, gardenName: 'The Garden' }))) };
}

describe('the household path', () => {
  async function toConnect(view) {
    click(view.byId('setup-who-household'));
    typeInto(view.byId('pairing-code'), 'abcd-ef12');
    click(view.byId('setup-terms'));
    click(view.byId('household-consent'));
  }

  test('the checks come in order; editing the code withdraws the consent', async () => {
    const view = await mount(fakeDuvire(), claimClient());
    click(view.byId('setup-who-household'));
    expect(view.byId('setup-device-name').value).toBe('My Mac');
    expect(view.byId('setup-next').textContent).toBe('Connect →');
    await next(view);
    expect(errorOf(view)).toBe('Accept the beta terms before pairing.');
    click(view.byId('setup-terms'));
    await next(view);
    expect(errorOf(view)).toBe('Review household sharing before connecting.');
    click(view.byId('household-consent'));
    typeInto(view.byId('pairing-code'), 'ABCD');
    expect(view.byId('household-consent').checked).toBe(false);
    click(view.byId('household-consent'));
    await next(view);
    expect(errorOf(view)).toBe('Type the 8-character code from the Portal.');
  });

  test('an expired code gives its sentence and stores nothing', async () => {
    const duvire = fakeDuvire();
    const view = await mount(duvire, claimClient(async () => Promise.reject(new Error('Pairing code has expired'))));
    await toConnect(view);
    await next(view);
    expect(errorOf(view)).toBe('This code is invalid or expired. In the Portal, open Devices and get a new code for this device.');
    expect(duvire.api.seatSet).not.toHaveBeenCalled();
    expect(view.byId('household-consent').checked).toBe(true);
  });

  test('a good code stores the seat and shows the household; the token stays out of the page', async () => {
    const duvire = fakeDuvire();
    const client = claimClient();
    const view = await mount(duvire, client);
    await toConnect(view);
    await next(view);
    expect(client.claim).toHaveBeenCalledWith('http://127.0.0.1:9', 'ABCDEF12', 'My Mac');
    expect(duvire.api.seatSet).toHaveBeenCalledWith({ convex_url: 'http://127.0.0.1:9', seat_id: 'seat-1', device_token: TOKEN, garden_name: 'The Garden' });
    expect(step(view)).toBe('permissions');
    expect(view.host.textContent).toContain('Household setup');
    expect(view.byId('setup-review-sharing').textContent).toContain('The Garden can see');
    expect(view.host.innerHTML).not.toContain(TOKEN);
  });

  test('an on-device profile leads to "decider" and refuses Review setup until verified', async () => {
    const duvire = fakeDuvire();
    duvire.api.configGet.mockImplementation(async () => ({ ...duvire.config(), decider: { provider: 'local', model: 'mirel-1.5-0.8b', configured: true } }));
    const view = await mount(duvire, claimClient());
    await toConnect(view);
    await next(view);
    expect(step(view)).toBe('decider');
    expect(view.byId('setup-title').textContent).toBe('Keep checks on this device');
    expect(view.byId('setup-next').textContent).toBe('Review setup →');
    await next(view);
    expect(errorOf(view)).toBe('Download or verify the on-device model to continue.');
    expect(step(view)).toBe('decider');
    click(view.byId('model-verify'));
    await settle();
    await next(view);
    expect(step(view)).toBe('permissions');
    const patch = duvire.calls.filter((c) => c[0] === 'configSet').at(-1)[1];
    expect(patch).toEqual({ device_package: 'mirel-1.5-0.8b', battery_saver: false });
    expect(view.host.textContent).toContain('Household setup');
  });
});

describe('on this device, images only', () => {
  test('five steps, the fixed intention, and the on-device decider saved with it', async () => {
    const duvire = fakeDuvire();
    const view = await mount(duvire);
    click(view.byId('setup-who-local'));
    await settle();
    click(view.byId('mode-images-only'));
    await settle();
    expect(view.byId('setup-step-dots').getAttribute('aria-label')).toBe('Step 1 of 5');
    await next(view);
    expect(step(view)).toBe('firmness');
    await next(view);
    await next(view);
    expect(step(view)).toBe('decider');
    click(view.byId('model-verify'));
    await settle();
    await next(view);
    expect(step(view)).toBe('permissions');
    expect(duvire.config()).toMatchObject({ intention: 'Help me step away from mature or graphic images.', decider: { provider: 'local', model: 'zureduzirad-ed-a1' } });
    expect(view.byId('setup-review').textContent).toContain('Screenshots are checked on this device. Written rules and search intent are outside this model’s scope.');
  });
});

describe('the preview', () => {
  test('nothing is asked of the Duvire; Finish preview reaches "Preview complete"', async () => {
    const store = makeStore(null);
    const view = render(<SetupWizard platform="web" />, store, '/setup');
    await settle();
    expect(view.host.textContent).toContain('Setup preview only. Monitoring requires the installed app.');
    click(view.byId('setup-who-self'));
    for (const expected of ['guidelines', 'firmness', 'protection', 'decider', 'permissions']) {
      await next(view);
      expect(step(view)).toBe(expected);
    }
    expect(view.byId('setup-terms')).toBeNull();
    expect(view.byId('setup-start').textContent).toBe('Finish preview');
    expect(view.host.textContent).toContain('In this preview there is nothing to grant.');
    await act(async () => view.byId('setup-start').click());
    await settle();
    expect(view.byId('setup-title').textContent).toBe('Preview complete');
    expect(view.host.textContent).toContain('Explore Home and Settings, or install Duvire from your beta invitation to start real checks.');
    expect(store.getState().ui.onboarded).toBe(true);
    expect(store.getState().pact.active).toMatchObject({ strictness: 'firm' });
  });
});
