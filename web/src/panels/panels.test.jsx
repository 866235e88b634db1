import { useState } from 'react';
import { afterEach, describe, expect, test, vi } from 'vitest';
import { makeStore } from '../frame/store.js';
import { render as renderIn, unmountAll } from '../testing/render.jsx';
import { AccessExtras } from './AccessPanel.jsx';
import { cloudStatusLine, HouseholdPanel, pauseHint } from './HouseholdPanel.jsx';
import { PairingForm } from './PairingForm.jsx';
import { PermissionsPanel, permissionBadge } from './PermissionsPanel.jsx';
import { PrivacyPanel, receivedLevelLabel } from './PrivacyPanel.jsx';
import { click, settle, typeInto } from './typing.js';

afterEach(unmountAll);
// Whole flows over many renders: a generous bound for a busy machine.
vi.setConfig({ testTimeout: 60000 });
const render = (element) => renderIn(element, makeStore(null), '/settings/access');

const TOKEN = 'dt-never-shown';
const openGate = () => vi.fn((action, reason, setError) => Promise.resolve().then(action).catch((e) => (setError ?? (() => {}))(String(e?.message ?? e))));

function pairingFakes({ claim } = {}) {
  const client = { claim: vi.fn(claim ?? (async () => ({ seatId: 'seat-9', deviceToken: TOKEN, gardenName: 'The Garden' }))) };
  const api = { seatSet: vi.fn(async () => undefined), cloudSyncNow: vi.fn(async () => ({})) };
  return { client, api, reload: vi.fn(async () => undefined) };
}

describe('the pairing form', () => {
  test('edits keep letters and digits, show two groups, and withdraw the consent', () => {
    const f = pairingFakes();
    const view = render(<PairingForm {...f} address="http://127.0.0.1:9" connected guarded={openGate()} />);
    typeInto(view.byId('settings-pairing-code'), 'ab-cd ef12 99');
    expect(view.byId('settings-pairing-code').value).toBe('ABCD EF12');
    typeInto(view.byId('settings-pairing-name'), 'Study');
    click(view.byId('settings-household-consent'));
    expect(view.byId('settings-household-consent').checked).toBe(true);
    expect(view.byId('settings-pairing-connect').disabled).toBe(false);
    typeInto(view.byId('settings-pairing-code'), 'ABCD EF13');
    expect(view.byId('settings-household-consent').checked).toBe(false);
    expect(view.byId('settings-pairing-connect').disabled).toBe(true);
  });

  test.each([
    { desc: 'a 7-character code', code: 'ABCDEF1', name: 'Study', connected: true },
    { desc: 'a blank name', code: 'ABCDEF12', name: '   ', connected: true },
    { desc: 'no Duvire', code: 'ABCDEF12', name: 'Study', connected: false },
  ])('Connect stays disabled with $desc', ({ code, name, connected }) => {
    const f = pairingFakes();
    const view = render(<PairingForm {...f} connected={connected} guarded={openGate()} />);
    typeInto(view.byId('settings-pairing-code'), code);
    typeInto(view.byId('settings-pairing-name'), name);
    click(view.byId('settings-household-consent'));
    expect(view.byId('settings-pairing-connect').disabled).toBe(true);
  });

  test('connecting claims, stores the seat, syncs, reloads and clears the code; the token never reaches the page', async () => {
    const f = pairingFakes();
    const guarded = openGate();
    const view = render(<PairingForm {...f} address="http://127.0.0.1:9" connected guarded={guarded} />);
    typeInto(view.byId('settings-pairing-code'), 'abcdef12');
    typeInto(view.byId('settings-pairing-name'), ' Study ');
    click(view.byId('settings-household-consent'));
    click(view.byId('settings-pairing-connect'));
    await settle();
    expect(guarded).toHaveBeenCalledWith(expect.any(Function), 'Handing Omba on this device to a household', expect.any(Function));
    expect(f.client.claim).toHaveBeenCalledWith('http://127.0.0.1:9', 'ABCDEF12', 'Study');
    expect(f.api.seatSet).toHaveBeenCalledWith({ convex_url: 'http://127.0.0.1:9', seat_id: 'seat-9', device_token: TOKEN, garden_name: 'The Garden' });
    expect(f.reload).toHaveBeenCalled();
    expect(view.byId('settings-pairing-code').value).toBe('');
    expect(view.byId('settings-household-consent').checked).toBe(false);
    expect(view.byId('settings-pairing-name').value).toBe(' Study ');
    expect(view.host.innerHTML).not.toContain(TOKEN);
  });

  test('a refused claim shows the backend’s own words and stores nothing', async () => {
    const f = pairingFakes({ claim: async () => Promise.reject(new Error('Pairing code has expired')) });
    const view = render(<PairingForm {...f} connected guarded={openGate()} />);
    typeInto(view.byId('settings-pairing-code'), 'ABCDEF12');
    typeInto(view.byId('settings-pairing-name'), 'Study');
    click(view.byId('settings-household-consent'));
    click(view.byId('settings-pairing-connect'));
    await settle();
    expect(view.host.querySelector('[role="alert"]').textContent).toBe('Pairing code has expired');
    expect(f.api.seatSet).not.toHaveBeenCalled();
    expect(view.byId('settings-pairing-connect').disabled).toBe(false);
  });
});

function AccessHost(props) {
  const [error, setError] = useState(null);
  return <AccessExtras controlError={error} setControlError={setError} {...props} />;
}

describe('the access section', () => {
  const api = () => ({ monitorStop: vi.fn(async () => undefined), monitorStart: vi.fn(async () => Promise.reject('Finish setup before starting Omba.')), uninstall: vi.fn(async () => ({ removed: true, davidudu: false, next: 'Omba stopped. Move Omba Duvire to the Trash (or uninstall it) to finish.' })) });

  test('without the Duvire: no removal row and watching cannot start', () => {
    const view = render(<AccessHost api={api()} platform="macos" connected={false} monitor={null} guarded={openGate()} />);
    expect(view.byId('removal-row')).toBeNull();
    expect(view.byId('watching-start').disabled).toBe(true);
    expect(view.byId('pairing-disclosure')).not.toBeNull();
  });

  test('the removal row is for macOS only', () => {
    const view = render(<AccessHost api={api()} platform="web" connected monitor={null} guarded={openGate()} />);
    expect(view.byId('removal-row')).toBeNull();
  });

  test('watching: Stop goes through the gate; stopped: a failed Start shows the Duvire’s sentence', async () => {
    const a = api();
    const guarded = openGate();
    const watching = render(<AccessHost api={a} platform="macos" connected monitor={{ running: true }} guarded={guarded} />);
    expect(watching.host.textContent).toContain('Omba is watching');
    click(watching.byId('watching-stop'));
    await settle();
    expect(guarded).toHaveBeenCalledWith(expect.any(Function), 'Stopping Omba');
    expect(a.monitorStop).toHaveBeenCalled();
    const stopped = render(<AccessHost api={a} platform="macos" connected monitor={{ running: false }} guarded={guarded} />);
    click(stopped.byId('watching-start'));
    await settle();
    expect(stopped.host.querySelector('[role="alert"]').textContent).toBe('Finish setup before starting Omba.');
  });

  test('removal through the gate leaves its note and Remove… disabled', async () => {
    const a = api();
    const guarded = openGate();
    const view = render(<AccessHost api={a} platform="macos" connected monitor={{ running: true }} guarded={guarded} />);
    click(view.byId('removal-open'));
    click(view.byId('removal-confirm'));
    expect(view.byId('removal-sheet')).toBeNull();
    await settle();
    expect(guarded).toHaveBeenCalledWith(expect.any(Function), 'Removing Omba from this computer', undefined, { unlockFor: 'uninstall' });
    expect(view.byId('removal-note').textContent).toBe('Omba stopped. Move Omba Duvire to the Trash (or uninstall it) to finish.');
    expect(view.byId('removal-open').disabled).toBe(true);
  });

  test('Keep Omba closes the sheet and removes nothing', () => {
    const a = api();
    const view = render(<AccessHost api={a} platform="macos" connected monitor={null} guarded={openGate()} />);
    click(view.byId('removal-open'));
    click(view.byId('removal-keep'));
    expect(view.byId('removal-sheet')).toBeNull();
    expect(a.uninstall).not.toHaveBeenCalled();
  });
});

describe('the household section', () => {
  test.each([
    { desc: 'never synced', cloud: {}, want: 'Not updated yet' },
    { desc: 'synced with a version', cloud: { last_sync_ms: 1_000_000 - 120_000, policy_version: 7 }, want: 'Last update 2 min ago · profile version 7' },
    { desc: 'synced without a version', cloud: { last_sync_ms: 1_000_000 }, want: 'Last update just now' },
  ])('the sync line when $desc', ({ cloud, want }) => {
    expect(cloudStatusLine(cloud, 1_000_000)).toBe(want);
  });

  test.each([
    { allow: true, want: 'You can pause Omba for 15 minutes from Home. To disconnect, someone in The Garden removes this device in the Omba Portal.' },
    { allow: false, want: 'Only The Garden can pause or stop Omba on this device. To disconnect, someone in The Garden removes this device in the Omba Portal.' },
  ])('the pause hint with local pauses $allow', ({ allow, want }) => {
    expect(pauseHint('The Garden', allow)).toBe(want);
  });

  test('a revoked seat reads Removed; Check for updates syncs and reloads', async () => {
    const api = { cloudSyncNow: vi.fn(async () => ({})) };
    const reload = vi.fn(async () => undefined);
    const view = render(<HouseholdPanel api={api} connected household="The Garden" config={{ data_collection: 'screenshots', capture_keystrokes: true }} cloud={{ revoked_at_ms: 5, last_error: 'device removed' }} reload={reload} controlError={null} setControlError={() => {}} />);
    expect(view.byId('household-state').textContent).toBe('Removed');
    expect(view.host.textContent).toContain('device removed');
    expect(view.byId('household-sharing').textContent).toContain('What was typed, with local filtering that can miss sensitive details.');
    click(view.byId('household-check'));
    await settle();
    expect(api.cloudSyncNow).toHaveBeenCalled();
    expect(reload).toHaveBeenCalled();
  });

  test('a failed sync sets the control error', async () => {
    const api = { cloudSyncNow: vi.fn(async () => Promise.reject('no network')) };
    const setControlError = vi.fn();
    const view = render(<HouseholdPanel api={api} connected household="H" config={{}} cloud={{}} controlError={null} setControlError={setControlError} />);
    expect(view.byId('household-state').textContent).toBe('Connected');
    click(view.byId('household-check'));
    await settle();
    expect(setControlError).toHaveBeenLastCalledWith('no network');
  });
});

describe('the privacy section', () => {
  test.each([
    { on: true, reason: 'Including what is typed' },
    { on: false, reason: 'Leaving out what is typed' },
  ])('the typing switch saves {capture_keystrokes: $on} with its reason', ({ on, reason }) => {
    const save = vi.fn();
    const view = render(<PrivacyPanel config={{ capture_keystrokes: !on }} managed={false} connected save={save} saveState={{}} />);
    click(view.byId('privacy-typing'));
    expect(save).toHaveBeenCalledWith({ capture_keystrokes: on }, reason);
  });

  test.each([
    { desc: 'managed', managed: true, connected: true, busy: false },
    { desc: 'no Duvire', managed: false, connected: false, busy: false },
    { desc: 'saving', managed: false, connected: true, busy: true },
  ])('the switch is disabled when $desc', ({ managed, connected, busy }) => {
    const view = render(<PrivacyPanel config={{}} managed={managed} connected={connected} household="H" save={() => {}} saveState={{ busy }} />);
    expect(view.byId('privacy-typing').disabled).toBe(true);
  });

  test.each([
    { level: undefined, want: 'When Omba steps in' },
    { level: 'observations', want: 'Omba’s notes' },
    { level: 'screenshots', want: 'Screenshots' },
  ])('a managed device names what the household receives ($level)', ({ level, want }) => {
    expect(receivedLevelLabel(level)).toBe(want);
    const view = render(<PrivacyPanel config={{ data_collection: level }} managed connected household="The Garden" save={() => {}} saveState={{}} />);
    expect(view.byId('privacy-kept').textContent).toMatch(new RegExp(` The Garden receives: ${want}\\.$`));
  });

  test('the save error shows under the switch; the links lead to the reading list and the record', () => {
    const view = render(<PrivacyPanel config={{}} managed={false} connected save={() => {}} saveState={{ error: 'these settings are managed in the Omba portal' }} framePreview={() => <p data-testid="frame-preview" />} />);
    expect(view.host.querySelector('[role="alert"]').textContent).toBe('these settings are managed in the Omba portal');
    expect(view.byId('privacy-visibility').getAttribute('href')).toBe('/visibility');
    expect(view.byId('privacy-record').getAttribute('href')).toBe('/episodes/ledger');
    expect(view.byId('frame-preview')).not.toBeNull();
  });
});

describe('the permissions panel', () => {
  test.each([
    { granted: true, required: true, want: { tone: 'good', text: 'Granted' } },
    { granted: false, required: true, want: { tone: 'attention', text: 'Needed' } },
    { granted: false, required: false, want: { tone: 'neutral', text: 'Optional' } },
    { granted: undefined, required: true, want: { tone: 'neutral', text: 'Not reported' } },
  ])('badge of $granted (required $required)', ({ granted, required, want }) => {
    expect(permissionBadge(granted, required)).toEqual(want);
  });

  test('one missing permission: the hint and Ask show, ready is false; asking checks again', async () => {
    let perms = { accessibility: true, screen: false };
    const api = { sensingPermissions: vi.fn(async () => perms), requestSensingPermissions: vi.fn(async () => { perms = { accessibility: true, screen: true }; }) };
    const onReady = vi.fn();
    const view = render(<PermissionsPanel platform="macos" api={api} onReady={onReady} />);
    await settle();
    expect(view.byId('permission-accessibility-badge').textContent).toBe('Granted');
    expect(view.byId('permission-screen-badge').textContent).toBe('Needed');
    expect(onReady).toHaveBeenLastCalledWith(false);
    click(view.byId('permissions-ask'));
    await settle();
    expect(onReady).toHaveBeenLastCalledWith(true);
    expect(view.byId('permissions-ask')).toBeNull();
    expect(view.byId('permission-screen-badge').textContent).toBe('Granted');
  });

  test('a failed check reports not ready and shows its text', async () => {
    const api = { sensingPermissions: vi.fn(async () => Promise.reject('the Duvire is not open yet')) };
    const onReady = vi.fn();
    const view = render(<PermissionsPanel platform="macos" api={api} onReady={onReady} />);
    await settle();
    expect(onReady).toHaveBeenLastCalledWith(false);
    expect(view.host.querySelector('[role="alert"]').textContent).toBe('the Duvire is not open yet');
    expect(view.byId('permission-accessibility-badge').textContent).toBe('Not reported');
  });

  test.each([
    { platform: 'web', want: 'Permissions are asked for in the installed app. In this preview there is nothing to grant.' },
    { platform: null, want: 'Checking this device…' },
  ])('platform $platform shows only its hint and calls nothing', ({ platform, want }) => {
    const api = { sensingPermissions: vi.fn() };
    const onReady = vi.fn();
    const view = render(<PermissionsPanel platform={platform} api={api} onReady={onReady} />);
    expect(view.host.textContent).toBe(want);
    expect(api.sensingPermissions).not.toHaveBeenCalled();
    expect(onReady).not.toHaveBeenCalled();
  });
});
