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
  assert.deepEqual(size, { status: 200, body: { width: 1024, height: 720 } });
  const title = await browser.page.evaluate(() => window.fixture.shell('window:title'));
  assert.deepEqual(title, { status: 200, body: 'Omba Duvire' });
  const listen = await browser.page.evaluate(() => window.fixture.shell('event:listen', { event: 'duvire://navigate' }));
  assert.equal(listen.status, 200);
});

test('moving, tray, menu and emit operations are refused by name', async () => {
  for (const operation of ['window:set_size', 'window:set_position', 'window:show', 'tray:set_tooltip', 'menu:new', 'event:emit']) {
    const answer = await browser.page.evaluate((op) => window.fixture.shell(op, { width: 1, height: 1 }), operation);
    assert.equal(answer.status, 403, operation);
    assert.equal(answer.body.error, `${operation} not allowed on window "main"`);
  }
  const state = await post(shell, '/bridge/test/window', { label: 'main' });
  assert.deepEqual(state.body.inner_size, { width: 1024, height: 720 }, 'nothing changed');
  assert.equal(state.body.visible, false);
});

test('test control: hidden at start, tray click on the event loop, close request to the handler', async () => {
  const start = await post(shell, '/bridge/test/window', { label: 'main' });
  assert.equal(start.status, 200);
  assert.equal(start.body.visible, false, '"main" is hidden at start');

  const trayBefore = await post(shell, '/bridge/test/tray');
  assert.equal(trayBefore.body.tooltip, 'Omba Duvire');
  assert.equal(trayBefore.body.icon_width, 32);
  assert.deepEqual(trayBefore.body.menu[0], { kind: 'item', id: 'status', text: 'Starting…', enabled: false });
  assert.deepEqual(trayBefore.body.menu[1], { kind: 'separator' });

  assert.equal((await post(shell, '/bridge/test/tray_click', { id: 'open' })).status, 200);
  await waitForAsync(async () => (await post(shell, '/bridge/test/window', { label: 'main' })).body.visible === true);
  const trayAfter = await post(shell, '/bridge/test/tray');
  assert.deepEqual(trayAfter.body.menu[0], { kind: 'item', id: 'status', text: 'Opened on the event loop', enabled: false });
  assert.equal(trayAfter.body.menu[2].enabled, false, 'the changed enabled state reads back');
  const refused = await post(shell, '/bridge/test/tray_click', { id: 'open' });
  assert.equal(refused.status, 400);
  assert.equal(refused.body.error, 'menu item "open" is disabled');

  assert.equal((await post(shell, '/bridge/test/close', { label: 'main' })).status, 200);
  await waitForAsync(async () => (await post(shell, '/bridge/test/window', { label: 'main' })).body.visible === false);
  const closed = await post(shell, '/bridge/test/window', { label: 'main' });
  assert.equal(closed.status, 200, 'the handler kept the window: closing only hides it');

  const commands = await post(shell, '/bridge/test/commands');
  assert.deepEqual(commands, { status: 200, body: [] });
});

test('no violation or page error beyond those provoked', () => {
  assert.deepEqual(browser.seen.violations, []);
  assert.deepEqual(browser.seen.errors, []);
  assert.deepEqual(browser.seen.offOrigin, []);
});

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
