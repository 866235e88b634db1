// The Lockdown panel over a real Duvire: hidden without a Davidudu even at
// the level "lockdown"; with a development Davidudu (`run --dev` only)
// that reports Lockdown not ready, disabled with its reason; on a machine
// of the Davidudu's stand-in tools where it is ready, applied with the
// login password, which then appears in no log; with Lockdown on, turned
// off through the gate, behind a gate password by an unlock made for the
// turn-off itself; and the removal of Omba, likewise behind a gate
// password, taken by the Davidudu. Nothing leaves loopback.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';

import { command, haveApp, makeMachine, startApp } from './app_harness.mjs';
import { control, openInterface, waitUntil } from './ui_harness.mjs';

const shots = process.env.OMBA_SCREENSHOT_DIR ?? fs.mkdtempSync(path.join(os.tmpdir(), 'omba-web-shots-'));
fs.mkdirSync(shots, { recursive: true });
const sourceDir = process.env.OMBA_SOURCE_DIR ?? '';
// The Davidudu this build made, beside omba-app (or the one named).
const beside = process.env.OMBA_APP ? path.join(path.dirname(process.env.OMBA_APP), 'omba-davidudu') : '';
const davidudu = process.env.OMBA_DAVIDUDU_PROGRAM ?? (beside && fs.existsSync(beside) ? beside : undefined);
const LOGIN_PASSWORD = 'login-pw-ynq83';

// The tools a Lockdown plan runs, each the platform's stand-in tool.
const TOOLS = ['networksetup', 'pfctl', 'scutil', 'route', 'ipconfig', 'launchctl', 'dscacheutil', 'killall', 'chflags', 'bash', 'dscl', 'dseditgroup', 'sysadminctl', 'security', 'chmod', 'csrutil', 'defaults', 'fdesetup'];
const PERSON = { name: 'nobody', uid: 65534 };

const SETTINGS = { setup_complete: true, intention: 'No gambling or betting.', strictness: 'firm' };

/**
 * A development Davidudu under `machine.root`; with `ready` a machine of
 * stand-in tools whose console user is an administrator.
 */
async function startDavidudu(machine, { ready, on = false }) {
  const root = path.join(machine.root, 'davidudu');
  const fakes = path.join(machine.root, 'davidudu-machine');
  fs.mkdirSync(root);
  const args = ['run', '--dev', '--root', root, '--no-dns', '--no-seat'];
  if (ready) {
    fs.mkdirSync(path.join(fakes, 'bin'), { recursive: true });
    fs.mkdirSync(path.join(fakes, 'state'));
    for (const tool of TOOLS) fs.symlinkSync(path.join(sourceDir, 'davidudu/platform/tests/fakes/fake_tool.py'), path.join(fakes, 'bin', tool));
    const consoleFile = path.join(fakes, 'console');
    fs.writeFileSync(consoleFile, '');
    if (process.getuid() === 0) fs.chownSync(consoleFile, PERSON.uid, PERSON.uid);
    const person = os.userInfo().uid === 0 ? PERSON.name : os.userInfo().username;
    const uid = fs.statSync(consoleFile).uid;
    // With Lockdown on, the hidden account holds the administrator's role instead of the person.
    const users = { root: { uid: 0, password: 'root-pw', token: false }, [person]: { uid, password: LOGIN_PASSWORD, token: true } };
    if (on) users._ombaduvire = { uid: 499, password: 'duvire-pw', token: true };
    const state = {
      users,
      groups: { admin: { members: on ? ['root', '_ombaduvire'] : ['root', person] }, _lpadmin: { members: [] }, _developer: { members: [] } },
      rights: {},
      acl: { '/Applications': [] },
      guest: false,
      sip: true,
      filevault: 'FileVault is Off.',
    };
    fs.writeFileSync(path.join(fakes, 'state', 'state.json'), JSON.stringify(state));
    args.push('--tools', path.join(fakes, 'bin'), '--console', consoleFile);
    if (on) {
      // What a finished Lockdown leaves in the Davidudu's state: its marker and the hidden account's key.
      const stateDir = path.join(root, 'Library', 'Application Support', 'Omba', 'state');
      fs.mkdirSync(stateDir, { recursive: true });
      fs.writeFileSync(path.join(stateDir, 'lockdown.json'), '{}', { mode: 0o600 });
      fs.writeFileSync(path.join(stateDir, 'duvire.key'), 'duvire-pw\n', { mode: 0o600 });
    }
  } else {
    args.push('--console', path.join(fakes, 'no-console'));
  }
  const child = spawn(davidudu, args, { stdio: ['ignore', 'pipe', 'pipe'] });
  let output = '';
  child.stdout.on('data', (chunk) => {
    output += chunk;
  });
  child.stderr.on('data', (chunk) => {
    output += chunk;
  });
  const ended = new Promise((resolve) => child.once('exit', resolve));
  await waitUntil(() => output.includes('listening on '), 'the development Davidudu listening');
  return {
    socket: path.join(root, 'var/run/omba-davidudu.sock'),
    output: () => output,
    async stop() {
      if (child.exitCode === null && child.signalCode === null) child.kill('SIGTERM');
      await ended;
    },
  };
}

/**
 * A Duvire on a machine of its own, with a development Davidudu when asked
 * for; `body` gets the run and `open(path)`, whose page is closed with it.
 */
async function withDaviduduRun({ withDavidudu = false, ready = false, on = false }, body) {
  const machine = makeMachine();
  machine.writeSettings(SETTINGS);
  let daemon = null;
  let app = null;
  let view = null;
  const open = async (path) => {
    view = await openInterface(app, { path, onboarded: true });
    return view;
  };
  try {
    if (withDavidudu) daemon = await startDavidudu(machine, { ready, on });
    app = await startApp(machine, daemon ? { env: { OMBA_DAVIDUDU_ENDPOINT: daemon.socket } } : {});
    await body({ machine, app, daemon, open });
  } finally {
    await view?.close();
    await app?.stop();
    await daemon?.stop();
    machine.remove();
  }
}

async function withLockdownRun(options, body) {
  await withDaviduduRun(options, async ({ app, daemon, open }) => {
    // The level is asked for through the Duvire, as Settings does (with a
    // Davidudu it keeps the governed settings).
    const config = await command(app, 'duvire_config_get');
    await command(app, 'duvire_config_set', { patch: { protection: { ...config.protection, level: 'lockdown' } } });
    const view = await open('/settings/protection');
    await waitUntil(async () => (await view.page.locator('[data-testid="protection-level-lockdown"][aria-checked="true"]').count()) === 1, 'the level "lockdown" shown');
    await body({ app, view, daemon, page: view.page });
  });
}

const panel = (page) => page.locator('[data-testid="lockdown-panel"]');

/** Waits for the turn-off's outcome and checks it went through to the Davidudu's plan. */
async function expectTurnedOff(page, daemon) {
  await waitUntil(async () => (await page.locator('[data-testid="lockdown-done"]').count()) === 1 || (await panel(page).locator('[role="alert"]').count()) > 0, 'the turn-off’s outcome', 200000);
  assert.equal(await panel(page).locator('[role="alert"]').count(), 0, await panel(page).textContent());
  assert.equal(await page.locator('[data-testid="lockdown-done"]').textContent(), 'Lockdown is off. Your account is an administrator again.');
  // A development run plays the plan without privileged actions, so its
  // marker stays and Lockdown still reads on; the plan itself ran through.
  assert.match(daemon.output(), /lockdown: done: duvire\.verify, .*, duvire\.delete, key\.remove\n/);
}

/** No secret in the Duvire's log, the Davidudu's, the console or the page. */
async function expectNowhere(secrets, { app, daemon, view, page }) {
  for (const secret of secrets) {
    assert.ok(!app.stderr().includes(secret), 'the Duvire’s log');
    assert.ok(!daemon.output().includes(secret), 'the Davidudu’s log');
    assert.ok(!view.seen.console.some((line) => line.includes(secret)), 'the console');
    assert.ok(!(await page.content()).includes(secret), 'the page');
  }
}

test('without a Davidudu the panel is hidden, even at the level "lockdown"', { skip: !haveApp, timeout: 120000 }, async () => {
  await withLockdownRun({}, async ({ app, page }) => {
    const status = await command(app, 'lockdown_status');
    assert.equal(status.available, false);
    // The panel asks for its status once; two monitor polls after that ask,
    // its answer (given at once without a Davidudu) has long been shown.
    await waitUntil(async () => {
      const names = await control(app, 'commands');
      const asked = names.lastIndexOf('lockdown_status');
      return asked >= 0 && names.slice(asked).filter((name) => name === 'monitor_status').length >= 2;
    }, 'the panel’s status read and two polls after it');
    assert.equal(await panel(page).count(), 0);
  });
});

test('a Davidudu reporting Lockdown not ready: disabled with its reason', { skip: !haveApp || !davidudu, timeout: 120000 }, async () => {
  await withLockdownRun({ withDavidudu: true, ready: false }, async ({ page }) => {
    await waitUntil(async () => (await panel(page).count()) === 1, 'the Lockdown panel');
    const reason = await page.locator('[data-testid="lockdown-reason"]').textContent();
    assert.match(reason, /^Lockdown can’t be turned on yet: .+/);
    assert.equal(await page.locator('[data-testid="lockdown-turn-on"]').isDisabled(), true);
    await page.screenshot({ path: path.join(shots, 'lockdown-not-ready.png'), fullPage: true });
  });
});

test('applying with the login password shows the done message and leaves it in no log', { skip: !haveApp || !davidudu, timeout: 180000 }, async () => {
  await withLockdownRun({ withDavidudu: true, ready: true }, async ({ app, view, daemon, page }) => {
    await waitUntil(async () => (await panel(page).count()) === 1 && (await page.locator('[data-testid="lockdown-turn-on"]').isEnabled()), 'Turn on Lockdown… enabled');
    await page.locator('[data-testid="lockdown-turn-on"]').click();
    assert.equal(await page.locator('[data-testid="lockdown-apply"]').isDisabled(), true, 'no password, no apply');
    await page.locator('[data-testid="lockdown-password"]').fill(LOGIN_PASSWORD);
    await page.screenshot({ path: path.join(shots, 'lockdown-sheet.png'), fullPage: true });
    await page.locator('[data-testid="lockdown-apply"]').click();
    await waitUntil(async () => (await page.locator('[data-testid="lockdown-done"]').count()) === 1, 'the done message', 200000);
    assert.equal(await page.locator('[data-testid="lockdown-done"]').textContent(), 'Lockdown is on. Sign out and back in for your account’s new role to take effect everywhere.');
    assert.equal(await page.locator('[data-testid="lockdown-sheet-on"]').count(), 0);
    await page.locator('[data-testid="lockdown-turn-on"]').click();
    assert.equal(await page.locator('[data-testid="lockdown-password"]').inputValue(), '', 'the field was cleared');
    assert.ok(!app.stderr().includes(LOGIN_PASSWORD), 'the Duvire’s log');
    assert.ok(!daemon.output().includes(LOGIN_PASSWORD), 'the Davidudu’s log');
    assert.ok(!view.seen.console.some((line) => line.includes(LOGIN_PASSWORD)), 'the console');
    assert.ok(!(await page.content()).includes(LOGIN_PASSWORD), 'the page');
  });
});

test('with Lockdown on, turning it off opens the gate first; closing it ends the turn-off quietly', { skip: !haveApp || !davidudu, timeout: 180000 }, async () => {
  const GATE_PASSWORD = 'gate-pw-off-5t';
  await withLockdownRun({ withDavidudu: true, ready: true, on: true }, async ({ app, view, daemon, page }) => {
    await command(app, 'duvire_password_set', { current: null, new: GATE_PASSWORD });
    await waitUntil(async () => (await page.locator('[data-testid="lockdown-turn-off"]').count()) === 1, 'Turn off… shown with Lockdown on');
    assert.match(await panel(page).textContent(), /Lockdown is on\. Your account is a standard user/);
    await page.locator('[data-testid="lockdown-turn-off"]').click();
    assert.equal(await page.locator('[data-testid="lockdown-off-confirm"]').isDisabled(), true, 'no password, no turn-off');
    await page.locator('[data-testid="lockdown-password"]').fill(LOGIN_PASSWORD);
    await page.locator('[data-testid="lockdown-off-confirm"]').click();
    const gate = page.locator('[data-testid="access-gate"]');
    await gate.waitFor();
    assert.ok((await gate.textContent()).includes('Turning Lockdown off'), await gate.textContent());
    await page.screenshot({ path: path.join(shots, 'lockdown-off-gate.png'), fullPage: true });
    await gate.getByRole('button', { name: 'Cancel' }).first().click();
    await gate.waitFor({ state: 'detached' });
    // Without the unlock nothing was turned off.
    assert.equal((await command(app, 'lockdown_status')).on, true);
    assert.equal(await page.locator('[data-testid="lockdown-turn-off"]').count(), 1);
    assert.equal(await page.locator('[data-testid="lockdown-done"]').count(), 0);
    assert.equal(await panel(page).locator('[role="alert"]').count(), 0);
    assert.equal(await page.locator('[data-testid="lockdown-sheet-off"]').count(), 0);
    for (const secret of [LOGIN_PASSWORD, GATE_PASSWORD]) {
      assert.ok(!app.stderr().includes(secret), 'the Duvire’s log');
      assert.ok(!daemon.output().includes(secret), 'the Davidudu’s log');
      assert.ok(!view.seen.console.some((line) => line.includes(secret)), 'the console');
    }
  });
});

test('with Lockdown on and a gate that asks for nothing, the login password turns it off through the Davidudu', { skip: !haveApp || !davidudu, timeout: 240000 }, async () => {
  await withLockdownRun({ withDavidudu: true, ready: true, on: true }, async ({ app, view, daemon, page }) => {
    await waitUntil(async () => (await page.locator('[data-testid="lockdown-turn-off"]').count()) === 1, 'Turn off… shown with Lockdown on');
    await page.locator('[data-testid="lockdown-turn-off"]').click();
    await page.locator('[data-testid="lockdown-password"]').fill(LOGIN_PASSWORD);
    await page.locator('[data-testid="lockdown-off-confirm"]').click();
    await expectTurnedOff(page, daemon);
    assert.equal(await page.locator('[data-testid="access-gate"]').count(), 0, 'an open gate asks for nothing');
    await page.screenshot({ path: path.join(shots, 'lockdown-off-done.png'), fullPage: true });
    await expectNowhere([LOGIN_PASSWORD], { app, daemon, view, page });
  });
});

test('with Lockdown on behind a gate password, turning it off asks for the password once more, and it goes through', { skip: !haveApp || !davidudu, timeout: 240000 }, async () => {
  const GATE_PASSWORD = 'gate-pw-once-8w';
  await withLockdownRun({ withDavidudu: true, ready: true, on: true }, async ({ app, view, daemon, page }) => {
    await command(app, 'duvire_password_set', { current: null, new: GATE_PASSWORD });
    // The gate's window is open, yet it serves no one-shot action.
    await command(app, 'access_unlock', { method: 'password', secret: GATE_PASSWORD });
    await waitUntil(async () => (await page.locator('[data-testid="lockdown-turn-off"]').count()) === 1, 'Turn off… shown with Lockdown on');
    await page.locator('[data-testid="lockdown-turn-off"]').click();
    await page.locator('[data-testid="lockdown-password"]').fill(LOGIN_PASSWORD);
    await page.locator('[data-testid="lockdown-off-confirm"]').click();
    const gate = page.locator('[data-testid="access-gate"]');
    await gate.waitFor();
    assert.ok((await gate.textContent()).includes('Turning Lockdown off'), await gate.textContent());
    await gate.locator('[data-testid="gate-password"]').fill(GATE_PASSWORD);
    await gate.locator('[data-testid="gate-submit"]').click();
    await expectTurnedOff(page, daemon);
    assert.equal(await gate.count(), 0);
    await page.screenshot({ path: path.join(shots, 'lockdown-off-unlocked-for-it.png'), fullPage: true });
    await expectNowhere([LOGIN_PASSWORD, GATE_PASSWORD], { app, daemon, view, page });
  });
});

test('behind a gate password, removing Omba through the Davidudu asks for the password once more, and the Davidudu takes it', { skip: !haveApp || !davidudu, timeout: 240000 }, async () => {
  const GATE_PASSWORD = 'gate-pw-removal-3j';
  await withDaviduduRun({ withDavidudu: true, ready: false }, async ({ machine, app, daemon, open }) => {
    await command(app, 'duvire_password_set', { current: null, new: GATE_PASSWORD });
    // The gate's window is open, yet it serves no one-shot action.
    await command(app, 'access_unlock', { method: 'password', secret: GATE_PASSWORD });
    const view = await open('/settings/access');
    const { page } = view;
    const byId = (id) => page.locator(`[data-testid="${id}"]`);
    await byId('removal-open').click();
    await byId('removal-sheet').waitFor();
    await byId('removal-confirm').click();
    const gate = byId('access-gate');
    await gate.waitFor();
    assert.ok((await gate.textContent()).includes('Removing Omba from this computer'), await gate.textContent());
    await gate.locator('[data-testid="gate-password"]').fill(GATE_PASSWORD);
    await gate.locator('[data-testid="gate-submit"]').click();
    await waitUntil(async () => (await byId('removal-note').count()) === 1, 'the removal note', 200000);
    assert.equal(await byId('removal-note').textContent(), "Omba's protections are off; the davidudu is removing Omba from this Mac.");
    assert.equal(await gate.count(), 0);
    const stateDir = path.join(machine.root, 'davidudu', 'Library', 'Application Support', 'Omba', 'state');
    await waitUntil(() => fs.existsSync(path.join(stateDir, 'uninstall-accepted')), 'the Davidudu took the uninstall');
    for (const text of [app.stderr(), daemon.output(), ...view.seen.console]) assert.ok(!text.includes(GATE_PASSWORD));
  });
});
