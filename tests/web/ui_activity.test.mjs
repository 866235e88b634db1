// node --test: the Activity screen in Chromium over the page host: verdict
// events in the monitor's own words give rows, counts, the filter and the
// timeline; odd events change nothing; outside text stays text.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';

import { startShell } from './harness.mjs';
import { emit, openInterface, waitForStream, waitUntil } from './ui_harness.mjs';

const shots = process.env.OMBA_SCREENSHOT_DIR ?? fs.mkdtempSync(path.join(os.tmpdir(), 'omba-web-shots-'));
fs.mkdirSync(shots, { recursive: true });

const MARKUP = '<img src=x onerror="window.__pwned=1"><b>Inbox</b>';
const start = Date.UTC(2026, 11, 19, 9, 0);

function verdict({ id, rung, action, duration, offset, app = 'Safari', title = 'A page' }) {
  return {
    kind: 'verdict',
    episode: { episode_id: id, start_time: start + offset, end_time: start + offset + duration, duration_ms: duration, frozen: false, app, title },
    verdict: { action, reason: `reason of ${id}`, ai_invoked: rung > 0, ai_tier: null },
    intervention: { rung, kind: action },
    shown: rung > 0 ? { rung, kind: action } : null,
    actuated: rung > 0,
    tier: 'full',
    timeline_seq: 1,
  };
}

let shell;
let browser;
before(async () => {
  shell = await startShell({ testControl: true });
  browser = await openInterface(shell, { onboarded: true, path: '/monitor' });
  await browser.page.getByTestId('screen-home').waitFor();
  await waitForStream(shell, browser.page, '/episodes');
});
after(async () => {
  await browser?.close();
  const ended = await shell.stop();
  assert.equal(ended.code, 0);
});

const page = () => browser.page;
const texts = (id) => page().getByTestId(id).allTextContents();

test('with no verdict yet the screen says so', async () => {
  await page().getByTestId('episodes-empty').waitFor();
  assert.match(await page().getByTestId('episodes-empty').textContent(), /Nothing yet this session/);
  await page().screenshot({ path: path.join(shots, 'activity-empty.png'), fullPage: true });
});

test('odd events change nothing and throw nothing', async () => {
  for (const odd of [null, 'verdict', 42, [], { kind: 'hold', intervention: { rung: 2 }, actuated: true }, { kind: 'release_hold' }, { kind: 'verdict', episode: {} }, { episode: [], verdict: {} }]) {
    await emit(shell, 'monitor://intervention', odd);
  }
  // A real verdict after the odd ones is the first row.
  await emit(shell, 'monitor://intervention', verdict({ id: 'a', rung: 0, action: 'none', duration: 0, offset: 0 }));
  await waitUntil(async () => (await page().getByTestId('episode-row').count()) === 1, 'the first row');
  assert.deepEqual(browser.seen.errors, []);
});

test('verdict events give rows, counts, the filter and the timeline', async () => {
  await emit(shell, 'monitor://intervention', verdict({ id: 'b', rung: 1, action: 'message', duration: 90000, offset: 60000 }));
  await emit(shell, 'monitor://intervention', verdict({ id: 'c', rung: 3, action: 'lock', duration: 30000, offset: 200000, app: 'Mail', title: MARKUP }));
  await waitUntil(async () => (await page().getByTestId('episode-row').count()) === 3, 'three rows');
  assert.equal(await page().getByTestId('episode-stats').textContent(), 'Checks3Stepped in22 minLocks1');
  assert.deepEqual(await texts('episode-badge'), ['Locked', 'Reminder', 'Noted'], 'newest first');
  assert.equal(await page().getByTestId('timeline-segment').count(), 3);
  // The tones reach the screen: the lock's badge and its segment in the attention tone.
  const background = (locator) => locator.evaluate((element) => getComputedStyle(element).backgroundColor);
  assert.equal(await background(page().getByTestId('episode-badge').first()), 'rgb(251, 241, 221)');
  assert.equal(await background(page().locator('[data-testid="timeline-segment"][data-rung="3"]')), 'rgb(135, 90, 14)');
  await page().screenshot({ path: path.join(shots, 'activity-decisions.png'), fullPage: true });

  await page().getByTestId('filter-quiet').click();
  assert.deepEqual(await texts('episode-badge'), ['Noted']);
  assert.equal(await page().getByTestId('timeline-segment').count(), 1, 'the filter applies to the timeline');
  await page().getByTestId('filter-intervened').click();
  assert.deepEqual(await texts('episode-badge'), ['Locked', 'Reminder']);
  await page().screenshot({ path: path.join(shots, 'activity-stepped-in.png'), fullPage: true });
  await page().getByTestId('filter-all').click();
});

test('a title holding markup shows as text', async () => {
  const list = page().getByTestId('episode-list');
  assert.equal(await list.locator('img').count(), 0);
  assert.equal(await list.locator('b').count(), 0);
  assert.ok((await list.textContent()).includes(`Mail — ${MARKUP}`));
  assert.equal(await page().evaluate(() => window.__pwned), undefined);
});

test('the Record tab with no record yet; an empty export reads (empty)', async () => {
  await page().getByTestId('tab-ledger').click();
  await page().getByTestId('ledger-empty').waitFor();
  assert.equal(await page().evaluate(() => window.location.pathname), '/episodes/ledger');
  await page().getByTestId('export-ledger').click();
  await page().getByTestId('ledger-export').waitFor();
  assert.equal(await page().getByTestId('ledger-export').textContent(), '(empty)');
  await page().screenshot({ path: path.join(shots, 'activity-record.png'), fullPage: true });
  // The decisions stay for the life of the page.
  await page().getByTestId('tab-episodes').click();
  await waitUntil(async () => (await page().getByTestId('episode-row').count()) === 3, 'the rows after the tab change');
  assert.deepEqual(browser.seen.errors, []);
  assert.deepEqual(browser.seen.violations, []);
  assert.deepEqual(browser.seen.offOrigin, []);
});
