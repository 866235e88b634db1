// A household-managed Duvire in Settings: the household section over the
// backend's stand-in (household/tests/household_server.py on loopback),
// "Check for updates", the editors of governed settings disabled, and a
// seat the household removed giving the device back to itself. The device token reaches
// neither the page's text nor its console.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';

import { command, haveApp } from './app_harness.mjs';
import { withHouseholdRun } from './household_standin.mjs';
import { openInterface, waitUntil } from './ui_harness.mjs';

const shots = process.env.OMBA_SCREENSHOT_DIR ?? fs.mkdtempSync(path.join(os.tmpdir(), 'omba-web-shots-'));
fs.mkdirSync(shots, { recursive: true });
const TOKEN = 'device-token-ui-7c2e41';
const SEAT = 'seat-ui-1';

test('a managed device: the household section, a sync, the editors disabled, a removed seat', { skip: !haveApp, timeout: 180000 }, async () => {
  await withHouseholdRun({ settings: { setup_complete: true, intention: 'No gambling or betting.', strictness: 'firm' } }, async ({ backend, app, track }) => {
    await backend.setup({ seats: { [SEAT]: TOKEN }, policyVersion: 3 });
    await command(app, 'duvire_seat_set', { seat: { convex_url: backend.url, seat_id: SEAT, device_token: TOKEN, garden_name: 'The Garden' } });
    const view = track(await openInterface(app, { path: '/settings/access', onboarded: true }));
    const { page } = view;
    const byId = (id) => page.locator(`[data-testid="${id}"]`);
    await waitUntil(async () => (await byId('household-panel').count()) === 1, 'the household section');
    assert.match(await page.textContent('body'), /The Garden looks after Omba on this device\./);
    assert.equal(await byId('household-state').textContent(), 'Connected');
    assert.equal(await byId('pairing-form').count(), 0, 'no pairing form on a managed device');

    await byId('household-check').click();
    await waitUntil(async () => /^Last update /.test(await byId('household-sync-line').textContent()), 'the sync line after a sync');
    await page.screenshot({ path: path.join(shots, 'household-connected.png'), fullPage: true });

    // Governed editors are disabled; so is the typing switch.
    await page.evaluate(() => {
      window.history.pushState({}, '', '/settings/guidelines');
      window.dispatchEvent(new PopStateEvent('popstate'));
    });
    await waitUntil(async () => (await byId('guideline-chip-porn').count()) === 1, 'the guidelines editor');
    assert.equal(await byId('guideline-chip-porn').isDisabled(), true);
    assert.equal(await byId('privacy-typing').isDisabled(), true);
    assert.match(await byId('privacy-kept').textContent(), / The Garden receives: When Omba steps in\.$/);

    await backend.revoke(SEAT);
    await page.evaluate(() => {
      window.history.pushState({}, '', '/settings/access');
      window.dispatchEvent(new PopStateEvent('popstate'));
    });
    await waitUntil(async () => (await byId('household-check').count()) === 1 && (await byId('household-check').isEnabled()), 'Check for updates');
    // This Duvire gives up a removed seat at the sync that learns of it and
    // is self-governed again at once: the section turns back into "Access".
    await byId('household-check').click();
    await waitUntil(async () => (await byId('pairing-disclosure').count()) === 1, 'the access section again');
    assert.equal(await byId('household-panel').count(), 0);
    const cloud = await command(app, 'cloud_status');
    assert.equal(typeof cloud.revoked_at_ms, 'number');
    await page.screenshot({ path: path.join(shots, 'household-removed.png'), fullPage: true });

    assert.ok(!(await page.content()).includes(TOKEN), 'the token in the page');
    assert.ok(!view.seen.console.some((line) => line.includes(TOKEN)), 'the token on the console');
    assert.ok(!app.stderr().includes(TOKEN), 'the token in the Duvire’s log');
    // The page asks nothing of any origin but the shell's own and the stand-in's.
    for (const url of view.seen.offOrigin) assert.equal(new URL(url).origin, backend.url, url);
  });
});
