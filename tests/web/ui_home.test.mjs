// node --test: Home over a real Duvire on the simulated desktop: a
// withheld Screen Recording and its fix through the permissions sheet, a
// stopped monitor started again, and the details: the step-in tests on the
// simulated overlay, the preview of the simulated frame and every check
// from the judge trace. Screenshots of Home in light and dark.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import path from 'node:path';

import { command, desktop, haveApp, trust } from './app_harness.mjs';
import { control, openInterface, waitUntil } from './ui_harness.mjs';
import { endHome, homeSettings, openHome, shots, startDecider, startHome, waitForText } from './ui_home_support.mjs';

let decider;
let home;
let view;
before(async () => {
  if (!haveApp) return;
  decider = await startDecider(200);
  // Screen pictures go to the decider every two seconds, so the preview has frames to show.
  const settings = homeSettings(decider);
  settings.decider.send_screenshot = true;
  settings.cadence = { text_check_ms: 1000, screen_check: true, screen_check_secs: 2 };
  home = await startHome(settings);
  view = await openHome(home.app);
});
after(() => endHome({ view, home, others: [decider] }));

const page = () => view.page;
const invoked = async (name) => (await control(home.app, 'commands')).filter((each) => each === name);
const windows = async () => (await desktop(home.app, '/windows')).windows;
const badgeOf = (row) => page().getByTestId(`${row}-badge`);

test('watching: the status, the doing line and screenshots in light and dark', { skip: !haveApp }, async () => {
  await waitForText(page(), 'monitor-health', 'Watching');
  await waitForText(page(), 'doing-line', /^Last checked .* · Nothing to do\.$/);
  // A new window title in front: the next signal names it in the doing line.
  const nodes = [
    { role: 'AXWindow', title: 'Quarterly report final', frame: { x: 0, y: 0, width: 1200, height: 800 }, children: [1] },
    { role: 'AXStaticText', value: 'Margins held in the fourth quarter.', frame: { x: 10, y: 10, width: 400, height: 20 } },
  ];
  await desktop(home.app, '/tree', { pid: 777, nodes, focused: 0 });
  await waitForText(page(), 'doing-line', /^Last checked .* · Safari — Quarterly report final · Nothing to do\.$/);
  assert.match(await page().getByTestId('protection-line').textContent(), /^Standard protection/);
  await page().screenshot({ path: path.join(shots, 'home-light.png'), fullPage: true });
  const dark = await openInterface(home.app, { onboarded: true, path: '/monitor', colorScheme: 'dark' });
  try {
    await waitForText(dark.page, 'monitor-health', 'Watching');
    await dark.page.screenshot({ path: path.join(shots, 'home-dark.png'), fullPage: true });
    assert.deepEqual(dark.seen.errors, []);
  } finally {
    await dark.close();
  }
});

test('Screen Recording withheld: "Can’t see the screen" with Fix; granting it turns the row to "Granted"', { skip: !haveApp }, async () => {
  await trust(home.app, { screenRecording: false, grantOnPrompt: false });
  await waitForText(page(), 'monitor-health', 'Can’t see the screen');
  assert.match(await page().getByTestId('monitor-health').textContent(), /Screen Recording is off\./);
  assert.equal(await page().getByTestId('doing-line').count(), 0);
  await page().getByTestId('fix-permissions').click();
  await page().getByTestId('permissions-sheet').waitFor();
  await waitUntil(async () => (await badgeOf('permission-screen').textContent()) === 'Needed', 'Screen Recording reads Needed');
  assert.equal(await badgeOf('permission-accessibility').textContent(), 'Granted');
  assert.match(await page().getByTestId('permissions-panel').textContent(), /Choose Ask macOS, then allow Omba Duvire in Privacy & Security\./);
  await page().getByTestId('permissions-ask').waitFor();
  await page().screenshot({ path: path.join(shots, 'home-permissions.png') });
  await trust(home.app, { screenRecording: true });
  await waitUntil(async () => (await badgeOf('permission-screen').textContent()) === 'Granted', 'Screen Recording reads Granted');
  await page().getByTestId('permissions-ask').waitFor({ state: 'detached' });
  assert.doesNotMatch(await page().getByTestId('permissions-panel').textContent(), /Choose Ask macOS/);
  await page().getByTestId('permissions-done').click();
  await page().getByTestId('permissions-sheet').waitFor({ state: 'detached' });
  await waitForText(page(), 'monitor-health', 'Watching');
});

test('a stopped monitor: "Start" leads to "Watching"', { skip: !haveApp }, async () => {
  await command(home.app, 'monitor_stop');
  await waitForText(page(), 'monitor-health', 'Omba is not watching');
  assert.equal(await page().getByTestId('monitor-pause').count(), 0);
  await page().getByTestId('monitor-start').click();
  await waitForText(page(), 'monitor-health', 'Watching');
  assert.equal((await invoked('monitor_start')).length, 1);
  assert.equal(await page().getByTestId('control-error').textContent(), '');
});

test('details: each step-in shows on the simulated desktop; a reminder lifts on its own, "Lift it" lifts a cover and an ended lock', { skip: !haveApp }, async () => {
  await page().getByTestId('monitor-details').getByRole('button').first().click();
  await page().getByTestId('details-panel').waitFor();
  const kinds = async () => (await windows()).map((w) => w.kind);
  await page().getByTestId('stepin-1').click();
  await waitUntil(async () => (await kinds()).includes('toast'), 'the reminder on the desktop');
  await desktop(home.app, '/clock', { advance_seconds: 6 });
  await waitUntil(async () => (await windows()).length === 0, 'the reminder gone by itself');

  await page().getByTestId('stepin-2').click();
  await waitUntil(async () => (await kinds()).includes('overlay'), 'the cover on the desktop');
  await page().getByTestId('stepin-release').click();
  await waitUntil(async () => (await windows()).length === 0, 'the cover lifted');

  await page().getByTestId('stepin-3').click();
  await waitUntil(async () => (await kinds()).includes('overlay'), 'the lock on the desktop');
  await desktop(home.app, '/clock', { advance_seconds: 16 });
  await page().getByTestId('stepin-release').click();
  await waitUntil(async () => (await windows()).length === 0, 'the lock lifted once it ended');

  assert.equal((await invoked('enforcement_test')).length, 3);
  assert.equal((await invoked('enforcement_release')).length, 2);
  assert.equal(await page().getByTestId('stepin-error').textContent(), '');
});

test('details: the preview shows the simulated frame; switching it off sends monitor_preview_set', { skip: !haveApp }, async () => {
  await page().getByTestId('preview-switch').check();
  await page().getByTestId('preview-image').waitFor({ timeout: 120000 });
  assert.match(await page().getByTestId('preview-image').getAttribute('src'), /^data:image\/jpeg;base64,[A-Za-z0-9+/]+=*$/);
  assert.equal(await page().getByTestId('preview-image').getAttribute('alt'), 'What Omba last saw');
  const before = (await invoked('monitor_preview_set')).length;
  await page().getByTestId('preview-switch').uncheck();
  await page().getByTestId('preview-image').waitFor({ state: 'detached' });
  await waitUntil(async () => (await invoked('monitor_preview_set')).length === before + 1, 'monitor_preview_set after the switch went off');
  const frame = await command(home.app, 'monitor_current_frame');
  assert.equal(frame.available, false);
});

test('details: "Every check" fills from the judge trace, and "Clear" empties it', { skip: !haveApp }, async () => {
  await waitUntil(async () => (await page().getByTestId('judge-step').count()) > 0, 'a check in the list');
  const trace = await command(home.app, 'judge_log', { since: 0, limit: 200 });
  const shown = Number(await page().getByTestId('judge-step').first().getAttribute('data-seq'));
  assert.ok(trace.some((step) => step.seq === shown), 'the newest row is a step of the trace');
  assert.equal(await page().getByTestId('judge-timeline-bar').count(), await page().getByTestId('judge-step').count());
  await page().getByTestId('judge-log-clear').click();
  // Checks go on every two seconds: once cleared the list holds only steps numbered after it.
  const seqs = () => page().evaluate(() => [...document.querySelectorAll('[data-testid="judge-step"]')].map((e) => Number(e.dataset.seq)));
  await waitUntil(async () => (await seqs()).every((seq) => seq > shown), 'the list emptied of the steps before the clear');
  assert.equal((await invoked('judge_log_clear')).length, 1);
  await page().getByTestId('details-panel').screenshot({ path: path.join(shots, 'home-details.png') });
  assert.deepEqual(view.seen.errors, []);
  assert.deepEqual(view.seen.offOrigin, []);
});
