import { afterEach, describe, expect, test, vi } from 'vitest';
import { makeStore } from '../../frame/store.js';
import { render, unmountAll } from '../../testing/render.jsx';
import { click, settle, typeInto } from '../../panels/typing.js';
import { LOCKDOWN_OFF_DONE, LOCKDOWN_ON_DONE, LockdownPanel } from './LockdownPanel.jsx';

afterEach(unmountAll);
// Whole flows over many renders: a generous bound for a busy machine.
vi.setConfig({ testTimeout: 60000 });

const NO_DAVIDUDU = { available: false, on: false, ready: false, reason: 'Lockdown needs Omba\u2019s davidudu, which the Omba installer sets up.', needs_password: true };
const NOT_READY = { available: true, on: false, ready: false, reason: 'FileVault is still encrypting.', needs_password: true };
const READY = { available: true, on: false, ready: true, reason: null, needs_password: true };
const ON = { available: true, on: true, ready: true, reason: null, needs_password: true };

function fakeApi(statuses, over = {}) {
  const queue = [...statuses];
  return {
    lockdownStatus: vi.fn(async () => (queue.length > 1 ? queue.shift() : queue[0])),
    lockdownApply: vi.fn(over.apply ?? (async () => undefined)),
    lockdownOff: vi.fn(over.off ?? (async () => undefined)),
  };
}

// The gate as Settings runs it: here always open, or a dialog that is closed.
const openGate = () => vi.fn((action, reason, setError) => Promise.resolve().then(action).catch((e) => setError(String(e.message ?? e))));
const closedGate = () => vi.fn(async () => undefined);

async function mount(props) {
  const view = render(<LockdownPanel guarded={openGate()} {...props} />, makeStore(null), '/settings/protection');
  await settle();
  return view;
}

describe('LockdownPanel', () => {
  test.each([
    { desc: 'no Davidudu, even at level lockdown', status: NO_DAVIDUDU, asked: true },
    { desc: 'a ready Davidudu but lockdown not asked', status: READY, asked: false },
    { desc: 'another platform', status: READY, asked: true, platform: 'web' },
    { desc: 'a status read that fails', status: null, asked: true, failing: true },
  ])('shows nothing with $desc', async ({ status, asked, platform, failing }) => {
    const api = fakeApi([status]);
    if (failing) api.lockdownStatus.mockRejectedValue(new Error('the Davidudu did not answer'));
    const view = await mount({ api, asked, platform });
    expect(view.host.textContent).toBe('');
  });

  test('not ready: the reason shows and Turn on is disabled', async () => {
    const view = await mount({ api: fakeApi([NOT_READY]), asked: true });
    expect(view.byId('lockdown-reason').textContent).toBe('Lockdown can’t be turned on yet: FileVault is still encrypting.');
    expect(view.byId('lockdown-turn-on').disabled).toBe(true);
  });

  test('applying sends the password once, clears it, shows the done message and reads the status again', async () => {
    const api = fakeApi([READY, ON]);
    const view = await mount({ api, asked: true });
    click(view.byId('lockdown-turn-on'));
    expect(view.byId('lockdown-apply').disabled).toBe(true);
    typeInto(view.byId('lockdown-password'), 'correct horse');
    expect(view.byId('lockdown-apply').disabled).toBe(false);
    click(view.byId('lockdown-apply'));
    await settle();
    expect(api.lockdownApply).toHaveBeenCalledTimes(1);
    expect(api.lockdownApply).toHaveBeenCalledWith('correct horse');
    expect(view.byId('lockdown-sheet-on')).toBeNull();
    expect(view.byId('lockdown-done').textContent).toBe(LOCKDOWN_ON_DONE);
    expect(api.lockdownStatus).toHaveBeenCalledTimes(2);
    expect(view.byId('lockdown-turn-off')).not.toBeNull();
    expect(view.host.innerHTML).not.toContain('correct horse');
  });

  test('a failed apply keeps the sheet open with the error there and in the panel, and drops the password', async () => {
    const api = fakeApi([READY], { apply: async () => Promise.reject('The admin transfer failed. Nothing was changed: every step was undone.') });
    const view = await mount({ api, asked: true });
    click(view.byId('lockdown-turn-on'));
    typeInto(view.byId('lockdown-password'), 'hunter2');
    click(view.byId('lockdown-apply'));
    await settle();
    const sheet = view.byId('lockdown-sheet-on');
    expect(sheet).not.toBeNull();
    expect(sheet.querySelector('[role="alert"]').textContent).toBe('The admin transfer failed. Nothing was changed: every step was undone.');
    expect(view.allById('lockdown-panel')[0].querySelectorAll('[role="alert"]')).toHaveLength(2);
    expect(view.byId('lockdown-password').value).toBe('');
    expect(view.host.innerHTML).not.toContain('hunter2');
  });

  test('a Davidudu that stays silent keeps only the sheet waiting', async () => {
    const api = fakeApi([READY], { apply: () => new Promise(() => {}) });
    const view = await mount({ api, asked: true });
    click(view.byId('lockdown-turn-on'));
    typeInto(view.byId('lockdown-password'), 'pw');
    click(view.byId('lockdown-apply'));
    await settle();
    expect(view.byId('lockdown-apply').disabled).toBe(true);
    expect(view.byId('lockdown-apply').querySelector('.animate-spin')).not.toBeNull();
    expect(view.byId('lockdown-not-now').disabled).toBe(true);
    expect(view.byId('lockdown-done')).toBeNull();
    expect(api.lockdownApply).toHaveBeenCalledTimes(1);
  });

  test('Not now closes and clears the password', async () => {
    const view = await mount({ api: fakeApi([READY]), asked: true });
    click(view.byId('lockdown-turn-on'));
    typeInto(view.byId('lockdown-password'), 'typed');
    click(view.byId('lockdown-not-now'));
    click(view.byId('lockdown-turn-on'));
    expect(view.byId('lockdown-password').value).toBe('');
  });

  test('a Davidudu that needs no password sends an empty text', async () => {
    const api = fakeApi([{ ...READY, needs_password: false }]);
    const view = await mount({ api, asked: true });
    click(view.byId('lockdown-turn-on'));
    expect(view.byId('lockdown-password')).toBeNull();
    click(view.byId('lockdown-apply'));
    await settle();
    expect(api.lockdownApply).toHaveBeenCalledWith('');
  });

  test('turning off goes through the gate with its reason, then shows the done message', async () => {
    const api = fakeApi([ON, READY]);
    const guarded = openGate();
    const view = await mount({ api, asked: true, guarded });
    click(view.byId('lockdown-turn-off'));
    expect(view.byId('lockdown-off-confirm').disabled).toBe(true);
    typeInto(view.byId('lockdown-password'), 'pw');
    click(view.byId('lockdown-off-confirm'));
    expect(view.byId('lockdown-sheet-off')).toBeNull();
    await settle();
    // Lockdown off is one-shot: the unlock is made for it.
    expect(guarded).toHaveBeenCalledWith(expect.any(Function), 'Turning Lockdown off', expect.any(Function), { unlockFor: 'break_glass' });
    expect(api.lockdownOff).toHaveBeenCalledWith('pw');
    expect(view.byId('lockdown-done').textContent).toBe(LOCKDOWN_OFF_DONE);
  });

  test('a closed gate dialog ends the turn-off without a message', async () => {
    const api = fakeApi([ON]);
    const view = await mount({ api, asked: true, guarded: closedGate() });
    click(view.byId('lockdown-turn-off'));
    typeInto(view.byId('lockdown-password'), 'pw');
    click(view.byId('lockdown-off-confirm'));
    await settle();
    expect(api.lockdownOff).not.toHaveBeenCalled();
    expect(view.byId('lockdown-done')).toBeNull();
  });

  test('on a managed device with Lockdown on there is no way off; the hint names the household', async () => {
    const view = await mount({ api: fakeApi([ON]), asked: false, householdName: 'The Garden' });
    expect(view.byId('lockdown-turn-off')).toBeNull();
    expect(view.host.textContent).toContain('Only The Garden can turn Lockdown off.');
  });
});
