// node --test: "/visibility" in Chromium over a real Duvire in test mode.
// The read-back is the engine's own text for the configured guidelines,
// equal to what the native read-back program prints for the same plain
// pact, line breaks kept; the rows follow the configuration; a household's
// lists show only under household governance.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';

import { command, haveApp, withApp } from './app_harness.mjs';
import { waitUntil } from './ui_harness.mjs';

const shots = process.env.OMBA_SCREENSHOT_DIR ?? fs.mkdtempSync(path.join(os.tmpdir(), 'omba-web-shots-'));
fs.mkdirSync(shots, { recursive: true });
const describeProgram = process.env.OMBA_DESCRIBE_PACT;

const INTENTION = 'Block adult sites, mature images and videos, and searches for them. No gambling or betting. No <b>dating</b> apps after 10 pm.';

/** The native program's read-back of the plain pact the page builds from the guidelines. */
function nativeReadBack(intention, strictness) {
  const plain = { mode: 'self', intention: intention.trim(), strictness, commitment_strength: { gentle: 'soft', firm: 'firm', strict: 'bonded' }[strictness], clauses: [] };
  const run = spawnSync(describeProgram, [], { input: JSON.stringify(plain), encoding: 'utf8' });
  assert.equal(run.status, 0, run.stderr);
  return run.stdout;
}

const rowLabels = (page) => page.locator('[data-testid="visibility-read-row"] dt').allTextContents();

test('the read-back equals the native program’s, line breaks kept; no screen-text row with a11y_text off; no household', { skip: !haveApp || !describeProgram }, async () => {
  await withApp(async (app, open) => {
    await command(app, 'duvire_config_set', { patch: { intention: INTENTION, strictness: 'strict', a11y_text: false, setup_complete: true } });
    const view = await open({ onboarded: true, path: '/visibility' });
    const { page } = view;
    await page.getByTestId('visibility-readback-text').waitFor();
    const want = nativeReadBack(INTENTION, 'strict');
    assert.ok(want.includes('\n'), 'the read-back has more than one line');
    assert.equal(await page.getByTestId('visibility-readback-text').textContent(), want);
    assert.equal(await page.getByTestId('visibility-readback-text').innerText(), want, 'the line breaks show');
    assert.equal(await page.locator('[data-testid="visibility-readback-text"] b').count(), 0, 'markup stays text');

    assert.deepEqual(await rowLabels(page), ['The app in front and its window title', 'The screen, at each check', 'What you type']);
    assert.equal(await page.getByTestId('visibility-household').count(), 0);
    assert.equal(await page.locator('h1').textContent(), 'What Omba sees');
    await page.screenshot({ path: path.join(shots, 'visibility-self.png'), fullPage: true });
    assert.deepEqual(view.seen.errors, []);
    assert.deepEqual(view.seen.offOrigin, []);
  });
});

test('under household governance the household’s lists show with its name', { skip: !haveApp }, async () => {
  await withApp(async (app, open) => {
    await command(app, 'duvire_config_set', {
      patch: { intention: 'No gambling or betting.', strictness: 'firm', data_collection: 'screenshots', capture_keystrokes: true, setup_complete: true },
    });
    // Nothing answers on this port: the pairing's sync fails on loopback.
    await command(app, 'duvire_seat_set', { seat: { convex_url: 'http://127.0.0.1:9', seat_id: 'seat-1', device_token: 'device-token-1', garden_name: 'Rivera home' } });
    const config = await command(app, 'duvire_config_get');
    assert.equal(config.governance, 'cloud');
    const view = await open({ onboarded: true, path: '/visibility' });
    const { page } = view;
    await page.getByTestId('visibility-household').waitFor();
    assert.equal(await page.locator('[data-testid="visibility-household"] h2').textContent(), 'Rivera home can see');
    const shared = await page.locator('[data-testid="visibility-shared"] li').allTextContents();
    assert.equal(shared.length, 6);
    assert.equal(shared.at(-1), 'What was typed, with local filtering that can miss sensitive details.');
    assert.deepEqual(await page.locator('[data-testid="visibility-never"] li').allTextContents(), [
      'The screen at any other moment.',
      'A direct export of your inbox, files, photo library or browser history.',
    ]);
    assert.ok((await rowLabels(page)).includes('Text on the screen'));
    await waitUntil(async () => (await page.getByTestId('visibility-readback-text').count()) === 1, 'the read-back');
    await page.screenshot({ path: path.join(shots, 'visibility-household.png'), fullPage: true });
    // The page's policy poll goes to the seat's address, on loopback; the harness refuses it.
    assert.ok(view.seen.offOrigin.every((url) => url.startsWith('http://127.0.0.1:9/')), JSON.stringify(view.seen.offOrigin));
  });
});
