// node --test: the interface's frame in Chromium over the page host: the
// launch token, the preview, the guard and its redirects, the tray's
// navigation, and the design tokens.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';

import { startShell } from './harness.mjs';
import { control, emit, openInterface, pathOf, waitForStream, waitUntil } from './ui_harness.mjs';

let shell;
// A fresh tab's history before the page: the blank page and the page itself.
const FRESH_TAB = 2;
before(async () => {
  shell = await startShell({ testControl: true });
});
after(async () => {
  const ended = await shell.stop();
  assert.equal(ended.code, 0);
  assert.doesNotMatch(shell.stderr(), new RegExp(shell.token), 'the launch token is never logged');
});

async function withPage(options, body) {
  const browser = await openInterface(shell, options);
  try {
    await body(browser);
    assert.deepEqual(browser.seen.errors, [], 'no page error');
    assert.deepEqual(browser.seen.violations, [], 'no policy violation');
    assert.deepEqual(browser.seen.offOrigin, [], 'nothing left the origin');
  } finally {
    await browser.close();
  }
}

const commandsNow = async () => (await control(shell, 'commands')).length;

test('without a token nothing is invoked and the pill reads Preview', async () => {
  const before = await commandsNow();
  await withPage({ onboarded: true, path: '/', token: false }, async ({ page, seen }) => {
    await page.getByTestId('chrome-monitor').waitFor();
    assert.equal((await page.getByTestId('chrome-monitor').textContent()).trim(), 'Preview');
    assert.equal(await pathOf(page), '/monitor');
    assert.equal(await page.evaluate(() => history.length), FRESH_TAB, 'the redirect replaced the entry');
    assert.ok(!seen.requests.some((url) => url.includes('/bridge/')), 'no bridge request');
  });
  assert.equal(await commandsNow(), before);
});

test('the token leaves the address bar, survives a reload and reaches neither the DOM nor the console', async () => {
  await withPage({ onboarded: true, path: '/episodes' }, async ({ page, seen }) => {
    await page.getByTestId('episode-stats').waitFor();
    assert.equal(await page.evaluate(() => window.location.hash), '');
    assert.equal(await pathOf(page), '/episodes');
    const before = await commandsNow();
    await page.reload({ waitUntil: 'load' });
    await page.getByTestId('episode-stats').waitFor();
    // Back inside the shell after the reload: the bootstrap calls again.
    await waitUntil(async () => (await commandsNow()) > before, 'a call after the reload');
    assert.equal((await page.getByTestId('chrome-monitor').textContent()).trim(), 'Starting');
    const html = await page.evaluate(() => document.documentElement.outerHTML);
    assert.ok(!html.includes(shell.token), 'the DOM never holds the token');
    assert.ok(!seen.console.some((line) => line.includes(shell.token)), 'the console never shows it');
    assert.ok(!seen.requests.some((url) => url.includes(`#token=`)), 'the fragment is never sent');
  });
});

test('the guard sends a person who has not set up to /setup, replacing the entry', async () => {
  for (const route of ['/episodes', '/settings/access', '/monitor', '/nowhere']) {
    await withPage({ onboarded: false, path: route }, async ({ page }) => {
      await page.getByTestId('screen-setup').waitFor();
      assert.equal(await pathOf(page), '/setup', route);
      assert.equal(await page.evaluate(() => history.length), FRESH_TAB, `${route}: history replaced, not grown`);
      assert.equal(await page.getByTestId('chrome-monitor').count(), 0, 'no header during setup');
    });
  }
});

test('aliases and unknown paths redirect, replacing the entry', async () => {
  const cases = [
    { desc: 'the record alias', from: '/ledger', to: '/episodes/ledger' },
    { desc: 'the model alias', from: '/settings/model', to: '/settings/judge' },
    { desc: 'an unknown path', from: '/what/ever', to: '/monitor' },
    { desc: 'the root', from: '/', to: '/monitor' },
  ];
  for (const { desc, from, to } of cases) {
    await withPage({ onboarded: true, path: from }, async ({ page }) => {
      await waitUntil(async () => (await pathOf(page)) === to, `${desc}: ${from} → ${to}`);
      assert.equal(await page.evaluate(() => history.length), FRESH_TAB, `${desc}: history replaced`);
    });
  }
});

test('the tray’s navigation opens a route; a payload that is no route is ignored', async () => {
  await withPage({ onboarded: true, path: '/monitor' }, async ({ page }) => {
    await page.getByTestId('screen-home').waitFor();
    await waitForStream(shell, page, '/episodes');
    for (const odd of [42, { route: '/settings' }, 'settings', null, ['/settings'], '']) {
      await emit(shell, 'duvire://navigate', odd);
    }
    // A real navigation after the odd ones shows they were all passed over.
    await emit(shell, 'duvire://navigate', '/settings/access');
    await page.getByTestId('screen-settings-access').waitFor();
    // The odd payloads added no entry: one step back is the probe's route.
    await page.goBack();
    await waitUntil(async () => (await pathOf(page)) === '/episodes', 'the step back');
  });
});

test('a stale token (after a restart) keeps the page standing', async () => {
  const browser = await openInterface(shell, { onboarded: true, path: '/episodes', tokenValue: '0'.repeat(64) });
  try {
    await browser.page.getByTestId('episode-stats').waitFor();
    assert.equal(await browser.page.evaluate(() => window.location.hash), '');
    assert.equal((await browser.page.getByTestId('chrome-monitor').textContent()).trim(), 'Starting');
    assert.deepEqual(browser.seen.errors, []);
  } finally {
    await browser.close();
  }
});

test('light and dark token colours; one token element after a reload', async () => {
  const cases = [
    { desc: 'light scheme', colorScheme: 'light', theme: null, bg: 'rgb(246, 247, 242)', ink: 'rgb(20, 59, 51)' },
    { desc: 'dark scheme', colorScheme: 'dark', theme: null, bg: 'rgb(16, 21, 19)', ink: 'rgb(233, 237, 234)' },
    { desc: 'dark scheme, light asked', colorScheme: 'dark', theme: 'light', bg: 'rgb(246, 247, 242)', ink: 'rgb(20, 59, 51)' },
    { desc: 'light scheme, dark asked', colorScheme: 'light', theme: 'dark', bg: 'rgb(16, 21, 19)', ink: 'rgb(233, 237, 234)' },
  ];
  for (const { desc, colorScheme, theme, bg, ink } of cases) {
    await withPage({ onboarded: true, path: '/episodes', token: false, colorScheme }, async ({ page }) => {
      await page.getByTestId('episode-stats').waitFor();
      const colours = await page.evaluate((wanted) => {
        if (wanted) document.documentElement.dataset.theme = wanted;
        const style = getComputedStyle(document.body);
        return { bg: style.backgroundColor, ink: style.color };
      }, theme);
      assert.deepEqual(colours, { bg, ink }, desc);
      await page.reload({ waitUntil: 'load' });
      await page.getByTestId('episode-stats').waitFor();
      assert.equal(await page.locator('style#omba-tokens').count(), 1, `${desc}: one token element`);
    });
  }
});

test('configurations arriving on the channel: odd ones change nothing, an unfinished setup sends the person to /setup', async () => {
  await withPage({ onboarded: true, path: '/monitor' }, async ({ page }) => {
    await page.getByTestId('screen-home').waitFor();
    await waitForStream(shell, page, '/monitor');
    for (const odd of [null, 'config', 7, []]) {
      await emit(shell, 'duvire://config', odd);
    }
    // Still onboarded after them: a guarded route opens.
    await emit(shell, 'duvire://navigate', '/episodes');
    await page.getByTestId('episode-stats').waitFor();
    // A mistyped flag reads as an unfinished setup.
    await emit(shell, 'duvire://config', { setup_complete: 'no' });
    await page.getByTestId('screen-setup').waitFor();
    await emit(shell, 'duvire://config', { setup_complete: true, intention: '   ' });
    await emit(shell, 'duvire://navigate', '/episodes');
    await page.getByTestId('episode-stats').waitFor();
    await emit(shell, 'duvire://config', { setup_complete: false });
    await page.getByTestId('screen-setup').waitFor();
    assert.equal(await pathOf(page), '/setup');
  });
});
