// The household backend's stand-in (household/tests/household_server.py)
// for the interface's household suites: started on loopback, set up
// through its control path, and a run of the Duvire beside it that the
// suite's body drives; everything ends with the run.
import { spawn } from 'node:child_process';
import path from 'node:path';
import readline from 'node:readline';

import { makeMachine, reportFailure, startApp } from './app_harness.mjs';

const sourceDir = process.env.OMBA_SOURCE_DIR ?? '';

/** The stand-in on a port of its own: {url, setup(body), stop()}. */
export async function startBackend() {
  const child = spawn('/usr/bin/python3', [path.join(sourceDir, 'household/tests/household_server.py')], { stdio: ['ignore', 'pipe', 'inherit'] });
  const port = await new Promise((resolve, reject) => {
    readline.createInterface({ input: child.stdout }).once('line', (line) => resolve(Number(line)));
    child.once('exit', (code) => reject(new Error(`the household stand-in ended (${code})`)));
  });
  const url = `http://127.0.0.1:${port}`;
  const post = async (route, body) => (await fetch(`${url}/__control/${route}`, { method: 'POST', body: JSON.stringify(body ?? {}) })).json();
  return { url, setup: (body) => post('setup', body), revoke: (seat) => post('revoke', { seat }), stop: () => child.kill() };
}

/**
 * A machine, the stand-in and a Duvire started on the machine; `settings`
 * is written before the start. `body({machine, backend, app, track})`
 * runs the suite; `track(view)` has a page closed at the end.
 */
export async function withHouseholdRun({ settings } = {}, body) {
  const machine = makeMachine();
  if (settings) machine.writeSettings(settings);
  const backend = await startBackend();
  const views = [];
  let app = null;
  try {
    app = await startApp(machine);
    await body({ machine, backend, app, track: (view) => (views.push(view), view) });
  } catch (error) {
    await reportFailure(app, views);
    throw error;
  } finally {
    for (const view of views) await view.close().catch(() => {});
    await app?.stop();
    backend.stop();
    machine.remove();
  }
}
