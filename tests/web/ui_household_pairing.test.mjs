// Pairing in the setup wizard over a real Duvire and the household
// backend's stand-in on loopback. The page was built for the release
// backend's https origin; the browser's route for that origin hands each
// call to the stand-in instead (nothing goes to the network), and the seat
// the page gives the Duvire is pointed at the stand-in's own loopback
// address, so the Duvire's seat sync stays on this machine too.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';

import { command, haveApp } from './app_harness.mjs';
import { withHouseholdRun } from './household_standin.mjs';
import { control, openInterface, waitUntil } from './ui_harness.mjs';

const shots = process.env.OMBA_SCREENSHOT_DIR ?? fs.mkdtempSync(path.join(os.tmpdir(), 'omba-web-shots-'));
fs.mkdirSync(shots, { recursive: true });
const TOKEN = 'device-token-wizard-91ab';
const EXPIRED = 'This code is invalid or expired. In the Portal, open Devices and get a new code for this device.';
const UNREACHABLE = 'Couldn’t connect to the Portal. Check your internet connection and try again.';

/** The https origin the page's policy names for the household backend. */
function backendOriginOf(policy) {
  const connect = /connect-src ([^;]*)/.exec(policy ?? '')?.[1] ?? '';
  const origin = connect.split(/\s+/).find((word) => word.startsWith('https://'));
  assert.ok(origin, `the page's policy names the backend: ${policy}`);
  return origin;
}

/**
 * The browser's routes for a run: calls to the page's backend origin go to
 * the stand-in (or fail as refused while `routing.up` is false), and the
 * seat handed to the Duvire names the stand-in's loopback address.
 */
function routeToStandIn(app, backend, routing) {
  return async (context) => {
    await context.route(
      (url) => routing.origin !== null && url.origin === routing.origin,
      async (route) => {
        if (!routing.up) return route.abort('connectionrefused');
        const request = route.request();
        const target = `${backend.url}${new URL(request.url()).pathname}`;
        const answer = await fetch(target, { method: request.method(), headers: request.headers(), body: request.postData() ?? undefined, redirect: 'manual' });
        return route.fulfill({ status: answer.status, headers: Object.fromEntries(answer.headers), body: Buffer.from(await answer.arrayBuffer()) });
      },
    );
    await context.route(`${app.origin}/bridge/invoke/duvire_seat_set`, (route) => {
      const body = JSON.parse(route.request().postData() ?? '{}');
      if (body.seat && body.seat.convex_url === routing.origin) body.seat.convex_url = backend.url;
      return route.continue({ postData: JSON.stringify(body) });
    });
  };
}

test('pairing in the wizard: refused codes and a stopped backend store nothing; a good code stores the seat', { skip: !haveApp, timeout: 180000 }, async () => {
  const routing = { up: true, origin: null };
  await withHouseholdRun({}, async ({ backend, app, track }) => {
    await backend.setup({ codes: { GOODCODE: { seatId: 'seat-w1', deviceToken: TOKEN, gardenName: 'The Garden' } }, expired: ['OLDCODE1'], origins: [app.origin] });
    const view = track(await openInterface(app, { path: '/setup', prepare: routeToStandIn(app, backend, routing) }));
    const { page } = view;
    routing.origin = backendOriginOf(view.response.headers()['content-security-policy']);
    const byId = (id) => page.locator(`[data-testid="${id}"]`);
    const errorLine = async () => ((await byId('setup-error').count()) ? byId('setup-error').textContent() : null);

    await byId('setup-who-household').click();
    await byId('pairing-code').fill('old-code-1');
    assert.equal(await byId('pairing-code').inputValue(), 'OLDC ODE1');
    await byId('setup-terms').check();
    await byId('household-consent').check();
    await page.screenshot({ path: path.join(shots, 'setup-household-who.png'), fullPage: true });
    await byId('setup-next').click();
    await waitUntil(async () => (await errorLine()) === EXPIRED, 'the invalid-or-expired sentence');
    assert.equal((await command(app, 'duvire_config_get')).seat ?? null, null);

    routing.up = false;
    await byId('pairing-code').fill('GOODCODE');
    await byId('household-consent').check();
    await byId('setup-next').click();
    await waitUntil(async () => (await errorLine()) === UNREACHABLE, 'the connection sentence');
    assert.equal((await command(app, 'duvire_config_get')).seat ?? null, null);

    routing.up = true;
    // The notice stands only while the household's profile syncs, then the
    // wizard moves on: on a quick machine for less time than a poll takes.
    // The page keeps the notice's text from the first change that shows it.
    await page.evaluate(() => {
      window.connectedNotice = null;
      new MutationObserver(() => {
        const notice = document.querySelector('[data-testid="setup-connected"]');
        if (notice && window.connectedNotice === null) window.connectedNotice = notice.textContent;
      }).observe(document.body, { subtree: true, childList: true, attributes: true, characterData: true });
    });
    await byId('setup-next').click();
    await waitUntil(async () => (await page.evaluate(() => window.connectedNotice)) !== null, 'the connected notice');
    assert.equal(await page.evaluate(() => window.connectedNotice), 'Connected to The Garden. Its profile decides the guidelines, how firm Omba is and the protection level.');
    await waitUntil(async () => (await page.evaluate(() => document.querySelector('[data-testid="screen-setup"]').dataset.step)) === 'permissions', 'the permissions step');
    await page.screenshot({ path: path.join(shots, 'setup-household-permissions.png'), fullPage: true });
    const config = await command(app, 'duvire_config_get');
    assert.equal(config.governance, 'cloud');
    assert.equal(config.seat.garden_name, 'The Garden');
    assert.equal(config.seat.convex_url, backend.url);
    // The Duvire's "duvire://config" made the page look the seat up for its subscription.
    await waitUntil(async () => (await control(app, 'commands')).includes('duvire_seat_get'), 'the seat looked up for the subscription');
    assert.ok(!(await page.content()).includes(TOKEN), 'the token in the page');
    assert.ok(!view.seen.console.some((line) => line.includes(TOKEN)), 'the token on the console');
    assert.ok(!app.stderr().includes(TOKEN), 'the token in the Duvire’s log');
  });
});

test('handing the device to a household from Settings goes through the locked gate', { skip: !haveApp, timeout: 180000 }, async () => {
  const PASSWORD = 'gate-pw-pair-3m';
  const routing = { up: true, origin: null };
  await withHouseholdRun({ settings: { setup_complete: true, intention: 'No gambling or betting.', strictness: 'firm' } }, async ({ backend, app, track }) => {
    await backend.setup({ codes: { PAIRME12: { seatId: 'seat-s1', deviceToken: TOKEN, gardenName: 'The Garden' } }, origins: [app.origin] });
    await command(app, 'duvire_password_set', { current: null, new: PASSWORD });
    const view = track(await openInterface(app, { path: '/settings/access', onboarded: true, prepare: routeToStandIn(app, backend, routing) }));
    const { page } = view;
    routing.origin = backendOriginOf(view.response.headers()['content-security-policy']);
    const byId = (id) => page.locator(`[data-testid="${id}"]`);
    await page.locator('[data-testid="pairing-disclosure"] button[aria-expanded]').first().click();
    await byId('settings-pairing-code').fill('pair me 12');
    await byId('settings-pairing-name').fill('Study laptop');
    await byId('settings-household-consent').check();
    await byId('settings-pairing-code').fill('PAIRME1');
    assert.equal(await byId('settings-household-consent').isChecked(), false, 'an edit withdraws the consent');
    assert.equal(await byId('settings-pairing-connect').isDisabled(), true);
    await byId('settings-pairing-code').fill('PAIRME12');
    await byId('settings-household-consent').check();
    await byId('settings-pairing-connect').click();
    const gate = byId('access-gate');
    await gate.waitFor();
    assert.ok((await gate.textContent()).includes('Handing Omba on this device to a household'));
    await byId('gate-password').fill(PASSWORD);
    await byId('gate-submit').click();
    await waitUntil(async () => (await byId('household-panel').count()) === 1, 'the section turned into Household');
    const config = await command(app, 'duvire_config_get');
    assert.equal(config.governance, 'cloud');
    assert.equal(config.seat.convex_url, backend.url);
    await page.screenshot({ path: path.join(shots, 'household-paired-from-settings.png'), fullPage: true });
    assert.ok(!(await page.content()).includes(TOKEN), 'the token in the page');
    assert.ok(!app.stderr().includes(PASSWORD) && !app.stderr().includes(TOKEN), 'the Duvire’s log');
  });
});

test('a household whose profile checks on the device leads to "decider", which waits for the model', { skip: !haveApp, timeout: 180000 }, async () => {
  const routing = { up: true, origin: null };
  await withHouseholdRun({}, async ({ backend, app, track }) => {
    await backend.setup({
      codes: { DEVICE12: { seatId: 'seat-d1', deviceToken: TOKEN, gardenName: 'The Garden' } },
      replies: { 'seats:getPolicy': { policy: { decider: { provider: 'local' } }, policyVersion: 2 } },
      origins: [app.origin],
    });
    const view = track(await openInterface(app, { path: '/setup', prepare: routeToStandIn(app, backend, routing) }));
    const { page } = view;
    routing.origin = backendOriginOf(view.response.headers()['content-security-policy']);
    const byId = (id) => page.locator(`[data-testid="${id}"]`);
    await byId('setup-who-household').click();
    await byId('pairing-code').fill('DEVICE12');
    await byId('setup-terms').check();
    await byId('household-consent').check();
    await byId('setup-next').click();
    await waitUntil(async () => (await page.evaluate(() => document.querySelector('[data-testid="screen-setup"]').dataset.step)) === 'decider', 'the decider step');
    assert.equal(await byId('setup-title').textContent(), 'Keep checks on this device');
    assert.equal((await command(app, 'duvire_config_get')).decider.provider, 'local');
    await byId('setup-next').click();
    await waitUntil(async () => (await byId('setup-error').count()) === 1, 'the refusal');
    assert.equal(await byId('setup-error').textContent(), 'Download or verify the on-device model to continue.');
    await page.screenshot({ path: path.join(shots, 'setup-household-decider.png'), fullPage: true });
  });
});
