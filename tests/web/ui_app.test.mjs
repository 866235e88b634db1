// The interface over a real Duvire in test mode: a first start lands on
// setup, the page's commands reach the Duvire, the simulated desktop's
// permissions are the Duvire's, and SIGINT ends the run with status 0.
import { test } from 'node:test';
import assert from 'node:assert/strict';

import { command, haveApp, makeMachine, startApp, trust } from './app_harness.mjs';
import { openInterface, pathOf, waitUntil } from './ui_harness.mjs';

test('a first start on a fresh machine opens setup over the real bridge', { skip: !haveApp }, async () => {
  const machine = makeMachine();
  const app = await startApp(machine);
  let view;
  try {
    assert.equal(app.folder, machine.dir);
    assert.ok(app.desktopEndpoint, 'test mode serves the simulated desktop');
    view = await openInterface(app, { path: '/' });
    await waitUntil(async () => (await pathOf(view.page)) === '/setup', 'the setup route');

    await trust(app, { screenRecording: false });
    const withheld = await command(app, 'monitor_status');
    assert.equal(withheld.running, false);
    await trust(app, { accessibility: true, screenRecording: true });
    assert.deepEqual(view.seen.errors, []);
    assert.deepEqual(view.seen.offOrigin, []);
  } finally {
    await view?.close();
    const ended = await app.stop();
    machine.remove();
    assert.equal(ended.code, 0, app.stderr());
  }
});
