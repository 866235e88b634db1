// node --test: the editors in Chromium, inside Settings over a real Duvire
// in test mode. "Test" on a custom decision host reaches a loopback stub
// (host/decider_stub.py) that answers 402, then 200; the guidelines editor
// builds the text Omba reads, with its counter past 1,500 characters.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';

import { command, haveApp, withApp } from './app_harness.mjs';
import { waitUntil } from './ui_harness.mjs';
import { startDeciderStub } from './host/decider_stub.mjs';

const shots = process.env.OMBA_SCREENSHOT_DIR ?? fs.mkdtempSync(path.join(os.tmpdir(), 'omba-web-shots-'));
fs.mkdirSync(shots, { recursive: true });

/** Runs `body` with a page of Settings at `route` over a fresh Duvire whose setup is complete. */
const withSettings = (route, body) =>
  withApp(async (app, open) => {
    await command(app, 'duvire_config_set', { patch: { intention: 'No gambling or betting.', strictness: 'firm', setup_complete: true } });
    const view = await open({ onboarded: true, path: route });
    await view.page.getByTestId('decider-picker').waitFor();
    // The editors are seeded again when the settings arrive, which undoes an
    // earlier click: the stored preset shown pressed says they have.
    const stored = view.page.getByTestId('guideline-chip-gambling');
    await waitUntil(async () => (await stored.getAttribute('aria-pressed')) === 'true', 'the settings read by the page');
    await body(view);
  });

test('Test on a custom host: the stub’s 402 is out of credit, its 200 is working with the latency', { skip: !haveApp }, async () => {
  const stub = await startDeciderStub(402, 200);
  try {
    await withSettings('/settings/judge', async (view) => {
      const { page } = view;
      const key = page.getByTestId('decider-key');
      assert.equal(await key.inputValue(), '');
      assert.equal(await key.getAttribute('type'), 'password');

      await page.getByText('Use a different decision endpoint').click();
      await page.getByTestId('decider-host-custom').click();
      await page.getByTestId('decider-address').fill(`http://127.0.0.1:${stub.port}/v1`);
      await page.getByTestId('decider-model').fill('stub-model');
      await key.fill('stub-key');

      const message = page.getByTestId('decider-message');
      await page.getByTestId('decider-test').click();
      await message.waitFor();
      assert.equal(await message.textContent(), 'Custom says the account is out of credit.');
      assert.equal(await message.getAttribute('data-ok'), 'false');

      await page.getByTestId('decider-test').click();
      await waitUntil(async () => (await message.count()) === 1 && (await message.getAttribute('data-ok')) === 'true', 'the working answer');
      assert.match(await message.textContent(), /^Working\. Custom answered in \d+ ms\.$/);
      await page.screenshot({ path: path.join(shots, 'editors-decider-custom.png'), fullPage: true });

      const posts = stub.seen.filter((request) => request.method === 'POST');
      assert.deepEqual(posts.map((request) => request.path), ['/v1/orvandine', '/v1/orvandine']);
      assert.ok(posts.every((request) => request.keyed), 'the typed key went with each check');
      assert.deepEqual(view.seen.offOrigin, []);
    });
  } finally {
    await stub.stop();
  }
});

test('the guidelines editor: chips in catalogue order in the text Omba reads, the counter past 1,500', { skip: !haveApp }, async () => {
  await withSettings('/settings/guidelines', async (view) => {
    const { page } = view;
    const editor = page.getByTestId('guidelines-editor');
    await editor.waitFor();
    // The stored text reads back as its preset (once the page has read the settings).
    const gambling = page.getByTestId('guideline-chip-gambling');
    await waitUntil(async () => (await gambling.getAttribute('aria-pressed')) === 'true', 'the stored preset pressed');
    await page.getByTestId('guideline-chip-violence').click();
    await page.getByTestId('guideline-chip-porn').click();
    const readback = page.getByTestId('guidelines-readback');
    assert.equal(
      await readback.locator('p').nth(1).textContent(),
      'Block adult sites, mature images and videos, and searches for them. No graphic violence or gore. No gambling or betting.',
    );
    const area = page.getByTestId('guidelines-free-text');
    const counter = page.getByTestId('guidelines-counter');
    const composedLength = async () => (await readback.locator('p').nth(1).textContent()).length;
    // The presets' sentences, a space and the free text.
    const presets = await composedLength();
    await area.fill('z'.repeat(1500 - presets - 1));
    assert.equal(await composedLength(), 1500);
    assert.equal(await counter.count(), 0, 'no counter at 1,500');
    await area.fill('<b>x</b>'.repeat(200));
    assert.equal(await readback.locator('b').count(), 0, 'markup stays text');
    assert.equal(await counter.textContent(), `${(presets + 1 + 1600).toLocaleString('en-US')} / 2,000 characters`);
    await area.fill('y'.repeat(2100));
    assert.equal((await area.inputValue()).length, 2000, 'the field takes at most 2,000 characters');
    await page.screenshot({ path: path.join(shots, 'editors-guidelines.png'), fullPage: true });
  });
});

test('on this device: the licences of the built page carry the MIT and Apache texts', { skip: !haveApp }, async () => {
  await withSettings('/settings/decider', async (view) => {
    const { page } = view;
    await page.getByTestId('where-device').click();
    await page.getByTestId('decider-on-device').waitFor();
    assert.equal(await page.getByTestId('on-device-title').textContent(), 'Adaptive · Everyday');
    assert.equal(await page.getByTestId('model-download').textContent(), 'Download model · 2.36 GB');
    await page.getByText('Model licenses').click();
    const licences = await page.getByTestId('model-license-text').textContent();
    assert.ok(licences.startsWith('MIT License'), licences.slice(0, 40));
    assert.match(licences, /Apache License\s+Version 2\.0, January 2004/);
    await page.screenshot({ path: path.join(shots, 'editors-decider-on-device.png'), fullPage: true });
  });
});
