// What the gate and Home suites share: a decision service on loopback, a
// Duvire whose setup is done and whose decider is that service, its page
// opened on Home, and the screen's own waits.
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import readline from 'node:readline';
import { fileURLToPath } from 'node:url';

import { command, makeMachine, startApp } from './app_harness.mjs';
import { openInterface, waitUntil } from './ui_harness.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
const python = '/usr/bin/python3';

export const shots = process.env.OMBA_SCREENSHOT_DIR ?? fs.mkdtempSync(path.join(os.tmpdir(), 'omba-web-shots-'));
fs.mkdirSync(shots, { recursive: true });

export const PASSWORD = 'correct horse battery';

/** Starts the loopback decision service; `answer` is "none", "401", "402" or "429". */
export async function startDecider(answer = 'none') {
  const child = spawn(python, [path.join(here, 'ui_home_decider.py')], { stdio: ['ignore', 'pipe', 'inherit'] });
  const lines = readline.createInterface({ input: child.stdout });
  const port = await new Promise((resolve, reject) => {
    lines.once('line', (line) => resolve(Number(line.replace(/^port /, ''))));
    child.once('exit', (code) => reject(new Error(`the decision service ended (${code}) before it listened`)));
  });
  const ended = new Promise((resolve) => child.once('exit', resolve));
  const call = async (method, route) => {
    const response = await fetch(`http://127.0.0.1:${port}${route}`, { method });
    return response.json();
  };
  const decider = {
    port,
    endpoint: `http://127.0.0.1:${port}/v1/`,
    setAnswer: (word) => call('POST', `/__answer/${word}`),
    calls: async () => (await call('GET', '/__calls')).calls,
    async stop() {
      child.kill('SIGINT');
      await ended;
    },
  };
  await decider.setAnswer(answer);
  return decider;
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
export async function putPage(app, { desktop }) {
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
 * A Duvire on a machine of its own with the given settings and monitoring
 * running. With `gate` its gate is protected by PASSWORD, then given the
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

/** The names of the commands the page and the suite invoked so far. */
export async function invoked(app, post) {
  const answer = await post(app, '/test-control/commands', {});
  return answer.body?.result;
}

/** Waits until the test id's text matches. */
export async function waitForText(page, id, pattern, what = `${id} to match ${pattern}`) {
  await waitUntil(async () => {
    const element = page.getByTestId(id);
    if ((await element.count()) === 0) return false;
    const text = await element.first().textContent();
    return pattern instanceof RegExp ? pattern.test(text ?? '') : (text ?? '').includes(pattern);
  }, what);
}
