// The access and privacy controls of a self-governed Duvire whose gate is
// locked with a password: removal goes through the gate and leaves its
// note with "Remove…" disabled; the typing switch saves through the gate
// with its reason. The password appears in no log.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';

import { command, haveApp, makeMachine, startApp } from './app_harness.mjs';
import { openInterface, waitUntil } from './ui_harness.mjs';

const shots = process.env.OMBA_SCREENSHOT_DIR ?? fs.mkdtempSync(path.join(os.tmpdir(), 'omba-web-shots-'));
fs.mkdirSync(shots, { recursive: true });
const PASSWORD = 'gate-pw-kq29';

async function unlockInDialog(page, reason) {
  const gate = page.locator('[data-testid="access-gate"]');
  await gate.waitFor();
  assert.ok((await gate.textContent()).includes(reason), `the dialog names "${reason}": ${await gate.textContent()}`);
  await page.locator('[data-testid="gate-password"]').fill(PASSWORD);
  await page.locator('[data-testid="gate-submit"]').click();
  await gate.waitFor({ state: 'detached' });
}

test('removal and the typing switch go through the locked gate', { skip: !haveApp, timeout: 180000 }, async () => {
  const machine = makeMachine();
  machine.writeSettings({ setup_complete: true, intention: 'No gambling or betting.', strictness: 'firm' });
  let app = null;
  let view = null;
  try {
    app = await startApp(machine);
    await command(app, 'duvire_config_set', { patch: { capture_keystrokes: true } });
    await command(app, 'duvire_password_set', { current: null, new: PASSWORD });
    const status = await command(app, 'access_status');
    assert.equal(status.protected && !status.unlocked, true, JSON.stringify(status));
    view = await openInterface(app, { path: '/settings/access', onboarded: true });
    const { page } = view;
    const byId = (id) => page.locator(`[data-testid="${id}"]`);

    await byId('removal-open').click();
    await byId('removal-sheet').waitFor();
    await byId('removal-confirm').click();
    await unlockInDialog(page, 'Removing Omba from this computer');
    await waitUntil(async () => (await byId('removal-note').count()) === 1, 'the removal note');
    assert.equal(await byId('removal-note').textContent(), 'Omba stopped. Move Omba Duvire to the Trash (or uninstall it) to finish.');
    assert.equal(await byId('removal-open').isDisabled(), true);
    await page.screenshot({ path: path.join(shots, 'household-controls-removed.png'), fullPage: true });

    await command(app, 'access_lock');
    await waitUntil(async () => (await byId('access-unlock').count()) === 1, 'the page sees the gate locked again');
    await byId('privacy-typing').click();
    await unlockInDialog(page, 'Leaving out what is typed');
    await waitUntil(async () => (await command(app, 'duvire_config_get')).capture_keystrokes === false, 'typing capture saved off');
    await waitUntil(async () => !(await byId('privacy-typing').isChecked()), 'the switch off');

    assert.ok(!app.stderr().includes(PASSWORD), 'the Duvire’s log');
    assert.ok(!view.seen.console.some((line) => line.includes(PASSWORD)), 'the console');
    assert.deepEqual(view.seen.errors, []);
  } finally {
    await view?.close();
    await app?.stop();
    machine.remove();
  }
});
