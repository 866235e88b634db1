// The first start end to end over a real Duvire in test mode: the wizard on
// a fresh machine with the simulated desktop and a decision service stub on
// loopback, a screenshot per step, what the Duvire stored, the tray, a
// restart; Start's arming with each gate method; the browser preview; and a
// setup picked up again after a quit. Nothing leaves loopback.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import http from 'node:http';
import { createRequire } from 'node:module';
import os from 'node:os';
import path from 'node:path';

import { command, haveApp, invoke, makeMachine, startApp, trust } from './app_harness.mjs';
import { control, openInterface, pathOf, waitUntil } from './ui_harness.mjs';

const shots = process.env.OMBA_SCREENSHOT_DIR ?? fs.mkdtempSync(path.join(os.tmpdir(), 'omba-web-shots-'));
fs.mkdirSync(shots, { recursive: true });
const wasmDir = process.env.OMBA_WASM_MODULE_DIR ?? path.join(process.env.OMBA_SOURCE_DIR ?? '', 'build-wasm/omba/engine/wasm');

// A decision an Orvandine host would give: nothing to step in for.
const DECISION = JSON.stringify({
  model: 'stub-decision',
  answers: { action: { choice: 'none', probabilities: { none: 0.93, nudge: 0.05 } }, breach: { noul: 0.04 }, content: { choice: 'news', confidence: 0.8 } },
  usage: { input_tokens: 900, output_tokens: 12 },
});

/** The decision service stub: every POST gets the decision; GET /models a model list. */
async function startDecisionStub() {
  const seen = [];
  const server = http.createServer((request, response) => {
    let body = '';
    request.on('data', (chunk) => {
      body += chunk;
    });
    request.on('end', () => {
      seen.push({ method: request.method, url: request.url, authorization: request.headers.authorization ?? '' });
      const text = request.method === 'GET' ? JSON.stringify({ data: [{ id: 'stub-decision' }] }) : DECISION;
      response.writeHead(200, { 'content-type': 'application/json', 'content-length': Buffer.byteLength(text) });
      response.end(text);
    });
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  return { url: `http://127.0.0.1:${server.address().port}/v1`, seen, close: () => new Promise((resolve) => server.close(resolve)) };
}

const step = (page) => page.evaluate(() => document.querySelector('[data-testid="screen-setup"]')?.dataset.step ?? null);

async function waitStep(page, name) {
  await waitUntil(async () => (await step(page)) === name, `the wizard's step "${name}"`);
}

async function shot(page, name) {
  await page.screenshot({ path: path.join(shots, `setup-${name}.png`), fullPage: true });
}

const byId = (page, id) => page.locator(`[data-testid="${id}"]`);

async function next(page, to) {
  await byId(page, 'setup-next').click();
  await waitStep(page, to);
}

/**
 * Walks a self-managed setup up to "permissions": my own key, the default
 * guidelines, strict firmness, `method` with `secret`, Standard, the stub as
 * a custom decision host with a passing Test.
 */
async function walkToPermissions(page, stub, { method, secret, pictures = false }) {
  await waitStep(page, 'who');
  if (pictures) await shot(page, 'who');
  await byId(page, 'setup-who-self').click();
  await next(page, 'guidelines');
  if (pictures) await shot(page, 'guidelines');
  await next(page, 'firmness');
  await byId(page, 'firmness-strict').click();
  await byId(page, `setup-method-${method}`).click();
  if (method === 'password') await byId(page, 'setup-password').fill(secret);
  if (method === 'sentence') await byId(page, 'setup-sentence').fill(secret);
  if (pictures) await shot(page, 'firmness');
  await next(page, 'protection');
  if (pictures) await shot(page, 'protection');
  await next(page, 'decider');
  await page.locator('[data-testid="decider-endpoint"] button[aria-expanded]').first().click();
  await byId(page, 'decider-host-custom').click();
  await byId(page, 'decider-address').fill(stub.url);
  await byId(page, 'decider-key').fill('stub-key-123');
  await byId(page, 'decider-test').click();
  await waitUntil(async () => /Working/.test((await byId(page, 'decider-message').textContent().catch(() => '')) ?? ''), 'the Test answer');
  if (pictures) await shot(page, 'decider');
  await next(page, 'permissions');
}

async function consentAndStart(page, app, { pictures = false } = {}) {
  await byId(page, 'setup-terms').check();
  await byId(page, 'setup-monitoring-consent').check();
  await trust(app, { accessibility: true, screenRecording: true });
  await waitUntil(() => byId(page, 'setup-start').isEnabled(), 'Start Omba enabled');
  if (pictures) await shot(page, 'permissions');
  await byId(page, 'setup-start').click();
  await waitStep(page, 'done');
  await waitUntil(async () => (await byId(page, 'setup-title').textContent()) === 'Setup complete', 'Setup complete');
}

async function withRun(body) {
  const machine = makeMachine();
  const stub = await startDecisionStub();
  let app = null;
  const views = [];
  try {
    await body({
      machine,
      stub,
      start: async () => {
        app = await startApp(machine);
        return app;
      },
      open: async (options) => {
        const view = await openInterface(app, options);
        views.push(view);
        return view;
      },
      app: () => app,
    });
  } finally {
    for (const view of views) await view.close().catch(() => {});
    if (app) await app.stop();
    await stub.close();
    machine.remove();
  }
}

test('a first start end to end: setup, what is stored, the tray, a restart', { skip: !haveApp, timeout: 240000 }, async () => {
  await withRun(async ({ machine, stub, start, open }) => {
    let app = await start();
    await trust(app, { accessibility: false, screenRecording: false });
    const view = await open({ path: '/' });
    const { page } = view;
    await waitUntil(async () => (await pathOf(page)) === '/setup', 'the setup route');
    await walkToPermissions(page, stub, { method: 'password', secret: 'kept by my sister', pictures: true });
    assert.ok(stub.seen.some((each) => each.method === 'POST'), 'the Test reached the stub');

    // Start waits for both boxes and both permissions.
    assert.equal(await byId(page, 'setup-start').isDisabled(), true);
    await byId(page, 'setup-terms').check();
    await byId(page, 'setup-monitoring-consent').check();
    await waitUntil(async () => (await byId(page, 'permission-screen-badge').textContent()) === 'Needed', 'Screen Recording needed');
    assert.equal(await byId(page, 'setup-start').isDisabled(), true);
    await trust(app, { accessibility: true });
    await waitUntil(async () => (await byId(page, 'permission-accessibility-badge').textContent()) === 'Granted', 'Accessibility granted');
    assert.equal(await byId(page, 'setup-start').isDisabled(), true);
    await consentAndStart(page, app, { pictures: true });
    await shot(page, 'done');

    const stored = machine.readJson('duvire.json');
    assert.equal(stored.setup_complete, true);
    assert.equal(stored.strictness, 'strict');
    assert.equal(stored.intention, 'Block adult sites, mature images and videos, and searches for them. Keep sensitive images and age-restricted previews out of my feeds.');
    // The password's salted record sits in the settings beside the gate's state file.
    assert.equal(typeof stored.password, 'object', JSON.stringify(Object.keys(stored)));
    assert.ok(stored.password !== null);
    assert.equal(stored.access.password_enabled, true);
    assert.ok(machine.readText('gate.json') !== null, 'the gate keeps its state file');
    for (const name of fs.readdirSync(machine.dir)) {
      const file = path.join(machine.dir, name);
      if (fs.statSync(file).isFile()) assert.ok(!fs.readFileSync(file, 'utf8').includes('kept by my sister'), `${name} holds the password in clear`);
    }
    await waitUntil(async () => JSON.stringify(await control(app, 'tray')).includes('Monitoring'), 'the tray reads Monitoring');
    assert.ok(!app.stderr().includes('kept by my sister'), 'the password is in no log');
    assert.ok(!view.seen.console.some((line) => line.includes('kept by my sister')));
    assert.deepEqual(view.seen.offOrigin, []);
    assert.deepEqual(view.seen.errors, []);

    await view.close();
    await app.stop();
    app = await start();
    const main = await control(app, 'window', { label: 'main' });
    assert.equal(main.visible, false, JSON.stringify(main));
    await waitUntil(async () => (await command(app, 'monitor_status')).running === true, 'monitoring after the restart');
  });
});

async function otherPact() {
  const require = createRequire(import.meta.url);
  const engine = await require(path.join(wasmDir, 'omba_engine_wasm.cjs'))();
  return engine.compile_pact({ mode: 'self', intention: 'Anything goes on this computer.', strictness: 'gentle', commitment_strength: 'soft', clauses: [] });
}

for (const method of [
  { word: 'password', secret: 'kept by my sister' },
  { word: 'sentence', secret: 'I am choosing this calmly today' },
  { word: 'wait', secret: '' },
]) {
  test(`Start with the ${method.word} gate arms once without an unlock; another pact is refused`, { skip: !haveApp, timeout: 240000 }, async () => {
    await withRun(async ({ stub, start, open }) => {
      const app = await start();
      const { page } = await open({ path: '/setup' });
      await walkToPermissions(page, stub, { method: method.word, secret: method.secret });
      await consentAndStart(page, app);
      const names = await control(app, 'commands');
      assert.equal(names.filter((name) => name === 'engine_create').length, 1, JSON.stringify(names));
      assert.equal(names.includes('access_unlock'), false, JSON.stringify(names));
      const refused = await invoke(app, 'engine_create', { pact: await otherPact() });
      assert.equal(refused.body?.ok, false, JSON.stringify(refused));
      assert.match(String(refused.body?.error), /^locked:/);
    });
  });
}

test('the preview stores nothing, finishes, and its record runs in the page', { skip: !haveApp, timeout: 240000 }, async () => {
  await withRun(async ({ machine, start, open }) => {
    const app = await start();
    const { page, seen } = await open({ path: '/setup', token: false });
    await waitStep(page, 'who');
    await byId(page, 'setup-who-self').click();
    for (const name of ['guidelines', 'firmness', 'protection', 'decider', 'permissions']) await next(page, name);
    await waitUntil(() => byId(page, 'setup-start').isEnabled(), 'Finish preview enabled');
    assert.equal(await byId(page, 'setup-start').textContent(), 'Finish preview');
    await byId(page, 'setup-start').click();
    await waitUntil(async () => (await byId(page, 'setup-title').textContent().catch(() => '')) === 'Preview complete', 'Preview complete');
    await shot(page, 'preview-done');
    await byId(page, 'setup-go-home').click();
    await page.evaluate(() => {
      window.history.pushState({}, '', '/episodes/ledger');
      window.dispatchEvent(new PopStateEvent('popstate'));
    });
    await waitUntil(async () => (await page.textContent('body')).includes('Record intact'), 'Record intact');
    assert.equal(machine.readJson('duvire.json')?.setup_complete ?? false, false);
    assert.deepEqual(seen.offOrigin, []);
  });
});

test('a setup quit after the decider step reopens on "permissions" with its choices', { skip: !haveApp, timeout: 240000 }, async () => {
  await withRun(async ({ stub, start, open, app }) => {
    await start();
    const first = await open({ path: '/setup' });
    await walkToPermissions(first.page, stub, { method: 'sentence', secret: 'I am choosing this calmly today' });
    await first.close();
    await app().stop();
    await start();
    const { page } = await open({ path: '/' });
    await waitStep(page, 'permissions');
    assert.equal(await byId(page, 'setup-review-summary').textContent(), 'Standard protection · strict response');
    assert.match(await byId(page, 'setup-review').textContent(), /type the sentence you wrote\./);
    await shot(page, 'resumed');
  });
});
