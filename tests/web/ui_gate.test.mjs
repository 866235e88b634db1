// node --test: the access gate dialog over a real Duvire whose local gate is
// protected by a password and closed: Home's pause opens it with its
// reason, the Duvire's refusals show in it, an unlock runs the pause once
// and the header counts the session down; the pass-sentence guide and the
// timed method against the Duvire's own gate.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import path from 'node:path';

import { command, haveApp } from './app_harness.mjs';
import { control, waitUntil } from './ui_harness.mjs';
import { endHome, homeSettings, openHome, PASSWORD, shots, startDecider, startHome, waitForText } from './ui_home_support.mjs';

let decider;
let home;
let view;
before(async () => {
  if (!haveApp) return;
  decider = await startDecider(200);
  const access = { password_enabled: true, sentence_enabled: true, delayed_enabled: true, delay_mins: 1, window_mins: 5 };
  home = await startHome(homeSettings(decider), { gate: true, access });
  view = await openHome(home.app);
});
after(() => endHome({ view, home, others: [decider] }));

const page = () => view.page;
const pauses = async () => (await control(home.app, 'commands')).filter((name) => name === 'monitor_pause').length;

async function openGateFromPause(minutes = 15) {
  await page().getByTestId('monitor-pause').click();
  await page().getByTestId('pause-sheet').waitFor();
  await page().getByTestId(`pause-${minutes}`).click();
  await page().getByTestId('access-gate').waitFor();
}

test('the pause opens the dialog with its reason; a wrong password keeps it open with the Duvire\'s text', { skip: !haveApp }, async () => {
  await page().getByTestId('monitor-pause').waitFor();
  await openGateFromPause(15);
  const dialog = page().getByRole('dialog', { name: 'Unlock settings' });
  assert.match(await dialog.textContent(), /Pausing Omba for 15 minutes/);
  await page().getByTestId('gate-password').fill('not the password');
  await page().getByTestId('gate-submit').click();
  await waitForText(page(), 'gate-error', 'Wrong password.');
  assert.equal(await page().getByTestId('access-gate').count(), 1);
  assert.equal(await page().getByTestId('gate-password').inputValue(), '');
  assert.equal(await pauses(), 0);
  await page().screenshot({ path: path.join(shots, 'gate-dialog.png') });
});

test('the right password closes the dialog, pauses once and the header counts the session down; "Lock now" locks', { skip: !haveApp }, async () => {
  await page().getByTestId('gate-password').fill(PASSWORD);
  await page().getByTestId('gate-submit').click();
  await page().getByTestId('access-gate').waitFor({ state: 'detached' });
  await waitUntil(async () => (await pauses()) === 1, 'one monitor_pause');
  await waitForText(page(), 'chrome-governance', /^Unlocked · \d+m \d{2}s/);
  await waitForText(page(), 'monitor-health', 'Paused');
  assert.equal(await page().getByTestId('control-error').textContent(), '');
  await page().getByTestId('chrome-lock-now').click();
  await page().getByTestId('chrome-governance').waitFor({ state: 'detached' });
  const status = await command(home.app, 'access_status');
  assert.equal(status.unlocked, false);
  await page().getByTestId('monitor-resume').click();
  await waitForText(page(), 'monitor-health', 'Watching');
  assert.equal(await pauses(), 1);
});

test('Cancel closes the dialog and leaves no error', { skip: !haveApp }, async () => {
  await openGateFromPause(30);
  assert.match(await page().getByTestId('access-gate').textContent(), /Pausing Omba for 30 minutes/);
  await page().getByTestId('access-gate').getByRole('button', { name: 'Cancel' }).last().click();
  await page().getByTestId('access-gate').waitFor({ state: 'detached' });
  assert.equal(await page().getByTestId('control-error').textContent(), '');
  assert.equal(await pauses(), 1);
  assert.deepEqual(view.seen.errors, []);
});

test('the pass-sentence guide advances, marks a wrong word and Enter submits only when done', { skip: !haveApp }, async () => {
  // The sentence changes the gate's methods, so the gate must be open for it.
  await command(home.app, 'access_unlock', { method: 'password', secret: PASSWORD });
  await command(home.app, 'access_sentence_set', { sentence: 'Keep my word today' });
  await command(home.app, 'access_lock');
  await page().getByTestId('chrome-governance').waitFor({ state: 'detached' });
  await openGateFromPause(60);
  await page().getByTestId('gate-tab-sentence').click();
  const area = page().getByTestId('gate-sentence');
  const guide = page().getByTestId('sentence-guide');
  await waitForText(page(), 'sentence-next', 'Keep');
  await area.pressSequentially('keep my ');
  await waitForText(page(), 'sentence-next', 'word');
  assert.match(await guide.textContent(), /\+1 more/);
  await area.pressSequentially('wird ');
  await waitForText(page(), 'sentence-wrong', 'fix the word that doesn’t match');
  await area.press('Enter');
  assert.equal(await page().getByTestId('access-gate').count(), 1);
  assert.equal(await area.inputValue(), 'keep my wird ');
  await area.fill('Keep, my WORD today!');
  await waitForText(page(), 'sentence-done', '✓ Press Enter to unlock');
  await area.press('Enter');
  await page().getByTestId('access-gate').waitFor({ state: 'detached' });
  // The page may not have seen the lock yet and try the pause first (a
  // refusal that opens the same dialog), so the pause is read from the Duvire.
  const refused = () => page().getByTestId('control-error').textContent();
  await waitUntil(async () => (await command(home.app, 'monitor_status')).paused === true || (await refused()) !== '', 'the pause after the sentence');
  assert.equal(await refused(), '');
  await command(home.app, 'monitor_resume');
  await command(home.app, 'access_lock');
});

test('timed: "Request access" shows the request with its countdown; "Cancel request" takes it back', { skip: !haveApp }, async () => {
  await command(home.app, 'monitor_resume');
  await waitForText(page(), 'monitor-health', 'Watching');
  await openGateFromPause(15);
  await page().getByTestId('gate-tab-timed').click();
  assert.match(await page().getByTestId('gate-timed').textContent(), /Request access now, unlock in 1 min for 5 min\./);
  await page().getByTestId('gate-request-delay').click();
  await waitForText(page(), 'gate-timed', 'Access requested.');
  await waitForText(page(), 'gate-countdown', /^\d+s$|^1m 00s$/);
  assert.match(await page().getByTestId('gate-timed').textContent(), /Settings unlock for 5 min once the countdown ends\./);
  const requested = await command(home.app, 'access_status');
  assert.equal(typeof requested.delayed.requested_at_ms, 'number');
  await page().screenshot({ path: path.join(shots, 'gate-timed.png') });
  await page().getByTestId('gate-cancel-delay').click();
  await page().getByTestId('gate-request-delay').waitFor();
  const cancelled = await command(home.app, 'access_status');
  assert.equal(cancelled.delayed.requested_at_ms, null);
  await page().getByTestId('access-gate').getByRole('button', { name: 'Cancel' }).first().click();
  await page().getByTestId('access-gate').waitFor({ state: 'detached' });
  assert.deepEqual(view.seen.errors, []);
  assert.deepEqual(view.seen.offOrigin, []);
  assert.ok(!view.seen.console.some((line) => line.includes(PASSWORD)), 'the password never reaches the console');
});
