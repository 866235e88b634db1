// node --test: Home's pause on a Duvire handed to a household (the seat set
// with duvire_seat_set against the household backend's stand-in): a policy
// that forbids local pauses leaves only its sentence; one that allows them
// pauses at once, without the gate.
import { spawn } from 'node:child_process';
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import path from 'node:path';
import readline from 'node:readline';

import { command, haveApp } from './app_harness.mjs';
import { control, waitUntil } from './ui_harness.mjs';
import { endHome, homeSettings, openHome, shots, startDecider, startHome, waitForText } from './ui_home_support.mjs';

const TOKEN = 'tok-household-5b1e';
const GARDEN = 'The Okafors';

async function startHousehold() {
  const script = path.join(process.env.OMBA_SOURCE_DIR, 'household', 'tests', 'household_server.py');
  const child = spawn('/usr/bin/python3', [script], { stdio: ['pipe', 'pipe', 'inherit'] });
  const lines = readline.createInterface({ input: child.stdout });
  const port = await new Promise((resolve, reject) => {
    lines.once('line', (line) => resolve(Number(line.trim().split(/\s+/).pop())));
    child.once('exit', (code) => reject(new Error(`the household stand-in ended (${code}) before it listened`)));
  });
  const ended = new Promise((resolve) => child.once('exit', resolve));
  const url = `http://127.0.0.1:${port}`;
  return {
    url,
    async setup(body) {
      const response = await fetch(`${url}/__control/setup`, { method: 'POST', headers: { 'Content-Type': 'application/json' }, body: JSON.stringify(body) });
      assert.equal(response.status, 200);
    },
    async stop() {
      child.stdin.end();
      child.kill('SIGINT');
      await ended;
    },
  };
}

const policy = (allowLocalPause, version) => ({ replies: { 'seats:getPolicy': { policy: { allowLocalPause }, policyVersion: version } } });

let decider;
let household;
let home;
let view;
before(async () => {
  if (!haveApp) return;
  decider = await startDecider(200);
  household = await startHousehold();
  await household.setup({ seats: { 'seat-1': TOKEN }, ...policy(false, 3) });
  home = await startHome(homeSettings(decider));
  await command(home.app, 'duvire_seat_set', { seat: { convex_url: household.url, seat_id: 'seat-1', device_token: TOKEN, garden_name: GARDEN } });
  await waitUntil(async () => (await command(home.app, 'cloud_status')).policy_version === 3, 'the first household sync');
  view = await openHome(home.app);
});
after(() => endHome({ view, home, others: [household, decider] }));

const page = () => view.page;

test('a household policy that forbids local pauses: its sentence and no button', { skip: !haveApp }, async () => {
  await waitForText(page(), 'pause-managed', `Only ${GARDEN} can pause Omba on this device.`);
  assert.equal(await page().getByTestId('pause-15').count(), 0);
  assert.equal(await page().getByTestId('monitor-pause').count(), 0);
  assert.match(await page().getByTestId('chrome-governance').textContent(), new RegExp(`Managed by ${GARDEN}`));
  await page().screenshot({ path: path.join(shots, 'home-household.png') });
});

test('a policy that allows them: one button that pauses without the gate', { skip: !haveApp }, async () => {
  await household.setup(policy(true, 4));
  await command(home.app, 'cloud_sync_now');
  await page().getByTestId('pause-15').waitFor();
  assert.equal(await page().getByTestId('pause-15').textContent(), 'Pause for 15 minutes');
  await page().getByTestId('pause-15').click();
  await waitForText(page(), 'monitor-health', 'Paused');
  assert.equal(await page().getByTestId('access-gate').count(), 0);
  const pauses = (await control(home.app, 'commands')).filter((name) => name === 'monitor_pause');
  assert.equal(pauses.length, 1);
  assert.equal(await page().getByTestId('control-error').textContent(), '');
  assert.deepEqual(view.seen.errors, []);
  assert.ok(!view.seen.console.some((line) => line.includes(TOKEN)), 'the device token never reaches the console');
});
