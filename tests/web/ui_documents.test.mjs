// node --test: the beta documents in Chromium, from their link row in
// Settings over a real Duvire in test mode: four links in order, each sheet
// opening with the version line and the online-copy line, one sheet at a
// time, Escape and "Close" shutting it.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';

import { command, haveApp, withApp } from './app_harness.mjs';

const shots = process.env.OMBA_SCREENSHOT_DIR ?? fs.mkdtempSync(path.join(os.tmpdir(), 'omba-web-shots-'));
fs.mkdirSync(shots, { recursive: true });

const LINKS = [
  { slug: 'terms', label: 'Beta terms', title: 'Beta agreement and software license' },
  { slug: 'privacy', label: 'Privacy', title: 'Privacy notice' },
  { slug: 'consent', label: 'Monitoring consent', title: 'Monitoring and device authorization' },
  { slug: 'use', label: 'Acceptable use', title: 'Acceptable use policy' },
];

test('four links; each sheet opens with its version and online copy; Escape and Close shut it', { skip: !haveApp }, async () => {
  await withApp(async (app, open) => {
    await command(app, 'duvire_config_set', { patch: { intention: 'No gambling or betting.', setup_complete: true } });
    const view = await open({ onboarded: true, path: '/settings' });
    const { page } = view;
    const row = page.getByTestId('document-links');
    await row.waitFor();
    assert.deepEqual(await row.locator('button').allTextContents(), LINKS.map((link) => link.label));

    const dialogs = page.getByRole('dialog');
    for (const [i, link] of LINKS.entries()) {
      await page.getByTestId(`document-link-${link.slug}`).click();
      const sheet = page.getByTestId(`document-sheet-${link.slug}`);
      await sheet.waitFor();
      assert.equal(await dialogs.count(), 1, 'one sheet at a time');
      assert.equal(await sheet.locator('h2').textContent(), link.title);
      const lines = await sheet.locator('p').allTextContents();
      assert.equal(lines[0], 'US private beta · 2026-12-14.3');
      assert.match(lines[1], new RegExp(`^Online copy · [a-z0-9.-]+/${link.slug}$`));
      if (i === 0) await page.screenshot({ path: path.join(shots, 'documents-terms.png') });
      // The sheet's body scrolls to its closing paragraph and footer.
      await page.getByTestId('document-close').scrollIntoViewIfNeeded();
      if (i % 2 === 0) await page.keyboard.press('Escape');
      else await page.getByTestId('document-close').click();
      await sheet.waitFor({ state: 'detached' });
      assert.equal(await dialogs.count(), 0);
    }
    assert.deepEqual(view.seen.errors, []);
  });
});
