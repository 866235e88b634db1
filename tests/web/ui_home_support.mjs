// What the gate and Home suites share: the loopback decision host, a
// Duvire whose setup is done and whose decider is that service, its page
// opened on Home, and the screen's own waits.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';

import { command, desktop, makeMachine, startApp } from './app_harness.mjs';
import { startDeciderStub } from './host/decider_stub.mjs';
import { openInterface, waitUntil } from './ui_harness.mjs';

export const shots = process.env.OMBA_SCREENSHOT_DIR ?? fs.mkdtempSync(path.join(os.tmpdir(), 'omba-web-shots-'));
fs.mkdirSync(shots, { recursive: true });

export const PASSWORD = 'correct horse battery';

/**
 * Starts the loopback decision host answering every decision with `status`
 * (200: a quiet answer; 401, 402, 429: that refusal); answers it with the
 * endpoint the Duvire's settings name.
 */
export async function startDecider(status = 200) {
  const stub = await startDeciderStub(status);
  return { ...stub, endpoint: `http://127.0.0.1:${stub.port}/v1/` };
}

/** The settings of a Duvire set up with the decision service as its decider. */
export function homeSettings(decider, extra = {}) {
  return {
    version: 1,
    setup_complete: true,
    intention: 'Write the quarterly report; no social media.',
    strictness: 'firm',
    decider: { provider: 'vintora', model: 'vintora-1.1-decision', endpoint: decider.endpoint, api_key: 'dk-test-key', send_screenshot: false },
    ...extra,
  };
}

/** A page in front on the simulated desktop, so the monitor has a screen to check. */
async function putPage(app) {
  await desktop(app, '/screens', { screens: [{ frame: { x: 0, y: 0, width: 1440, height: 900 } }] });
  await desktop(app, '/frames', { displays: [{ id: 1, width: 1440, height: 900 }] });
  await desktop(app, '/front', { apps: [{ pid: 777, name: 'Safari', bundle_id: 'com.apple.Safari' }], frontmost: 777 });
  const nodes = [
    { role: 'AXWindow', title: 'Quarterly report draft', frame: { x: 0, y: 0, width: 1200, height: 800 }, children: [1, 2] },
    { role: 'AXWebArea', url: 'https://docs.example/report', children: [] },
    { role: 'AXStaticText', value: 'Revenue grew in the third quarter.', frame: { x: 10, y: 10, width: 400, height: 20 } },
  ];
  await desktop(app, '/tree', { pid: 777, nodes, focused: 0 });
}

/**
 * A Duvire on a machine of its own with the given settings, monitoring
 * running and a page in front on its desktop. With `gate` its gate is protected by PASSWORD, then given the
 * access settings `access` (when set) and closed. Answers {machine, app};
 * `stop` ends it and removes the machine.
 */
export async function startHome(settings, { gate = false, access = null, args = [] } = {}) {
  const machine = makeMachine();
  machine.writeSettings(settings);
  let app;
  try {
    app = await startApp(machine, { args });
    if (gate) {
      // A gate with no usable method guards nothing, so the first password needs no unlock.
      await command(app, 'duvire_password_set', { current: null, new: PASSWORD });
      if (access) {
        await command(app, 'access_unlock', { method: 'password', secret: PASSWORD });
        await command(app, 'access_settings_set', { settings: access });
      }
      await command(app, 'access_lock');
    }
    await waitUntil(async () => (await command(app, 'monitor_status')).running === true, 'monitoring at start');
    await putPage(app);
  } catch (error) {
    await app?.stop();
    machine.remove();
    throw error;
  }
  return {
    machine,
    app,
    async stop() {
      const ended = await app.stop();
      machine.remove();
      return ended;
    },
  };
}

/** Opens Home in Chromium, onboarded, and waits for the status card. */
export async function openHome(app, options = {}) {
  const view = await openInterface(app, { onboarded: true, path: '/monitor', ...options });
  await view.page.getByTestId('monitor-status').waitFor();
  return view;
}

/** Waits until the test id's text matches; a failure names the last text seen. */
export async function waitForText(page, id, pattern, what = `${id} to match ${pattern}`) {
  let last = null;
  try {
    await waitUntil(async () => {
      const element = page.getByTestId(id);
      if ((await element.count()) === 0) return false;
      last = (await element.first().textContent()) ?? '';
      return pattern instanceof RegExp ? pattern.test(last) : last.includes(pattern);
    }, what);
  } catch (error) {
    throw new Error(`${error.message}; last seen: ${JSON.stringify(last)}`);
  }
}

/**
 * Ends what a suite started: the page, then the Duvire, then the peers
 * (`others`, each with `stop`); the Duvire must have ended with status 0.
 */
export async function endHome({ view, home, others = [] }) {
  await view?.close();
  const ended = await home?.stop();
  for (const other of others) await other?.stop();
  if (ended) assert.equal(ended.code, 0, home.app.stderr());
}
