// node --test: the fixture front end in Chromium, served by a real shell
// process. The page must load without a policy violation or a page error;
// what the policy forbids must be blocked, and the shell must answer only
// the operations the page is granted.

import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';

import { startShell, openPage, post } from './harness.mjs';

let shell;
let browser;
before(async () => {
  shell = await startShell({ testControl: true });
  browser = await openPage(shell);
});
after(async () => {
  await browser?.close();
  const ended = await shell.stop();
  assert.equal(ended.code, 0);
  assert.doesNotMatch(shell.stderr(), new RegExp(shell.token), 'the launch token is never logged');
});

test('the page loads cleanly and compiles its module while it downloads', async () => {
  assert.equal(browser.response.status(), 200);
  const loaded = await browser.page.evaluate(() => window.fixture.module);
  assert.deepEqual(loaded, { contentType: 'application/wasm', answer: 42 });
  assert.equal(await browser.page.title(), 'Omba Duvire');
  assert.equal(await browser.page.locator('h1').textContent(), 'Omba Duvire');
  // The banner strip's picture comes from the style sheet.
  await browser.page.waitForFunction(() =>
    performance.getEntriesByType('resource').some((entry) => entry.name.endsWith('/assets/fixture-banner.jpg')),
  );
  assert.deepEqual(browser.seen.violations, []);
  assert.deepEqual(browser.seen.errors, []);
  assert.deepEqual(browser.seen.offOrigin, []);
});

test('the token leaves the address bar and stays with the tab', async () => {
  assert.equal(await browser.page.evaluate(() => window.location.hash), '');
  assert.equal(await browser.page.evaluate(() => window.fixture.hasToken()), true);
  const requested = browser.seen.requests.filter((url) => url.includes(shell.token));
  assert.deepEqual(requested, [], 'the fragment is never sent');
});

test('an inline script is blocked', async () => {
  const before = browser.seen.violations.length;
  const ran = await browser.page.evaluate(async () => {
    const script = document.createElement('script');
    script.textContent = 'window.__inlineRan = true;';
    document.body.append(script);
    await new Promise((resolve) => setTimeout(resolve, 0));
    return window.__inlineRan === true;
  });
  assert.equal(ran, false);
  await waitFor(() => browser.seen.violations.length > before);
  const violation = browser.seen.violations.at(-1);
  assert.match(violation.directive, /^script-src/);
  browser.seen.violations.length = before;
});

test('a fetch to another origin is blocked by the policy', async () => {
  const before = browser.seen.violations.length;
  const outcome = await browser.page.evaluate(async () => {
    try {
      await fetch('http://127.0.0.2:9/elsewhere');
      return 'fetched';
    } catch (error) {
      return error.name;
    }
  });
  assert.equal(outcome, 'TypeError');
  await waitFor(() => browser.seen.violations.length > before);
  assert.equal(browser.seen.violations.at(-1).directive, 'connect-src');
  assert.deepEqual(browser.seen.offOrigin, [], 'the policy stopped it before any request');
  browser.seen.violations.length = before;
});

test('a window query is answered', async () => {
  const size = await browser.page.evaluate(() => window.fixture.shell('window:inner_size'));
  assert.deepEqual(size, { ok: true, result: { width: 1024, height: 720 } });
  const title = await browser.page.evaluate(() => window.fixture.shell('window:title'));
  assert.deepEqual(title, { ok: true, result: 'Omba Duvire' });
  const listen = await browser.page.evaluate(() => window.fixture.shell('event:listen', { event: 'duvire://navigate' }));
  assert.equal(listen.ok, true);
  const command = await browser.page.evaluate(() => window.fixture.shell('app_platform'));
  assert.deepEqual(command, { ok: true, result: 'macos' }, 'the application\'s own commands are reachable');
});

test('moving, tray, menu and emit operations are refused by name', async () => {
  for (const operation of ['window:set_size', 'window:set_position', 'window:show', 'tray:set_tooltip', 'menu:new', 'event:emit']) {
    const answer = await browser.page.evaluate((op) => window.fixture.shell(op, { width: 1, height: 1 }), operation);
    assert.deepEqual(answer, { ok: false, error: `${operation} not allowed on window "main"` }, operation);
  }
  const state = await control('window', { label: 'main' });
  assert.deepEqual(state.inner_size, { width: 1024, height: 720 }, 'nothing changed');
  assert.equal(state.visible, false);
});

test('test control: hidden at start, tray click on the event loop, close request to the handler', async () => {
  assert.equal((await control('window', { label: 'main' })).visible, false, '"main" is hidden at start');

  const trayBefore = await control('tray');
  assert.equal(trayBefore.tooltip, 'Omba Duvire');
  assert.equal(trayBefore.icon_width, 32);
  assert.deepEqual(trayBefore.menu[0], { kind: 'item', id: 'status', text: 'Starting…', enabled: false });
  assert.deepEqual(trayBefore.menu[1], { kind: 'separator' });

  await control('tray_click', { id: 'open' });
  await waitForAsync(async () => (await control('window', { label: 'main' })).visible === true);
  const trayAfter = await control('tray');
  assert.deepEqual(trayAfter.menu[0], { kind: 'item', id: 'status', text: 'Opened on the event loop', enabled: false });
  assert.equal(trayAfter.menu[2].enabled, false, 'the changed enabled state reads back');
  const refused = await post(shell, '/test-control/tray_click', { id: 'open' });
  assert.deepEqual(refused.body, { ok: false, error: 'menu item "open" is disabled' });

  await control('close', { label: 'main' });
  await waitForAsync(async () => (await control('window', { label: 'main' })).visible === false);
  assert.equal((await control('window', { label: 'main' })).label, 'main', 'the handler kept the window: closing only hides it');

  assert.deepEqual(await control('commands'), [
    'window:inner_size', 'window:title', 'event:listen', 'app_platform',
    'window:set_size', 'window:set_position', 'window:show', 'tray:set_tooltip', 'menu:new', 'event:emit',
  ], 'the names of invoked commands, without arguments');
});

test('an event emitted through test control reaches the page', async () => {
  const received = browser.page.evaluate(
    (token) =>
      new Promise((resolve, reject) => {
        const source = new EventSource(`/bridge/events?token=${token}`);
        source.addEventListener('duvire://navigate', (event) => {
          source.close();
          resolve(JSON.parse(event.data));
        });
        source.onopen = () => window.__streamOpen = true;
        source.onerror = () => reject(new Error('the event stream failed'));
      }),
    shell.token,
  );
  await browser.page.waitForFunction(() => window.__streamOpen === true);
  await control('emit', { event: 'duvire://navigate', payload: '/settings' });
  assert.equal(await received, '/settings');
});

test('no violation or page error beyond those provoked', () => {
  assert.deepEqual(browser.seen.violations, []);
  assert.deepEqual(browser.seen.errors, []);
  assert.deepEqual(browser.seen.offOrigin, []);
});

/** One test-control operation; answers its result and fails on its error. */
async function control(operation, args = {}) {
  const answer = await post(shell, `/test-control/${operation}`, args);
  assert.equal(answer.status, 200, `${operation}: ${JSON.stringify(answer.body)}`);
  assert.equal(answer.body.ok, true, `${operation}: ${answer.body.error}`);
  return answer.body.result;
}

// Waits with a generous bound: the machine may be busy.
async function waitFor(condition, limitMs = 30000) {
  const end = Date.now() + limitMs;
  while (!condition()) {
    if (Date.now() > end) throw new Error('the condition did not hold in time');
    await new Promise((resolve) => setTimeout(resolve, 10));
  }
}

async function waitForAsync(condition, limitMs = 30000) {
  const end = Date.now() + limitMs;
  while (!(await condition())) {
    if (Date.now() > end) throw new Error('the condition did not hold in time');
    await new Promise((resolve) => setTimeout(resolve, 10));
  }
}
