// Settings over a real Duvire in test mode: the protection save with the
// local gate protected and closed, the section links, the access methods
// and the relaunch switch with the fake launchctl.
import { spawn } from 'node:child_process';
import os from 'node:os';
import readline from 'node:readline';
import { test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';

import { command, haveApp, withApp } from './app_harness.mjs';
import { waitUntil } from './ui_harness.mjs';

const shots = process.env.OMBA_SCREENSHOT_DIR;
if (shots) fs.mkdirSync(shots, { recursive: true });

const PASSWORD = 'correct horse battery';
const PINNED = 'RWQf6LRCGA9i53mlYecO4IzT51TGPpvWucNSCh1CBM0QTaLn73Y7GFO3';

const baseSettings = (extra = {}) => ({
  version: 1,
  setup_complete: true,
  intention: 'No gambling or betting.',
  sites: { enabled: true, db_public_key: PINNED, block_categories: ['adult'], block_domains: [], allow_domains: [] },
  ...extra,
});

/**
 * One Duvire on a machine of its own with the page open at `route`; with
 * `gate` the master password is set and the gate closed before the page opens.
 */
async function withSettings({ route = '/settings', gate = false, settings = baseSettings(), env = {} } = {}, body) {
  await withApp(
    async (app, open) => {
      if (gate) {
        await command(app, 'duvire_password_set', { current: null, new: PASSWORD });
        await command(app, 'access_lock');
        const status = await command(app, 'access_status');
        assert.equal(status.protected, true);
        assert.equal(status.unlocked, false);
      }
      const view = await open({ onboarded: true, path: route });
      await view.page.getByTestId('settings-protection').waitFor();
      await body({ app, machine: app.machine, view, page: view.page });
      assert.deepEqual(view.seen.errors, []);
      assert.deepEqual(view.seen.offOrigin, []);
    },
    { env, prepare: (machine) => machine.writeSettings(settings) },
  );
}

const calls = (view, name) => view.seen.requests.filter((url) => new URL(url).pathname === `/bridge/invoke/${name}`).length;
const section = (page, id) => page.getByTestId(`settings-${id}`);

async function unlock(page, reason, password = PASSWORD) {
  const gate = page.getByTestId('access-gate');
  await gate.waitFor();
  assert.match(await gate.textContent(), new RegExp(reason));
  await page.getByTestId('gate-password').fill(password);
  await page.getByTestId('gate-submit').click();
  await gate.waitFor({ state: 'detached' });
}

test('protection saves: tightening at once, loosening after the unlock, a closed gate quietly; the file keeps the pinned key', { skip: !haveApp }, async () => {
  await withSettings({ gate: true }, async ({ machine, view, page }) => {
    const protection = section(page, 'protection');
    await page.getByText('Tightening anything saves at once. Loosening anything asks for your gate first.').waitFor();
    if (shots) {
      // The whole section as it lies on the page, clear of the sticky header.
      const box = await protection.evaluate((element) => {
        const rect = element.getBoundingClientRect();
        return { x: rect.left + window.scrollX, y: rect.top + window.scrollY, width: rect.width, height: rect.height };
      });
      await page.screenshot({ path: path.join(shots, 'settings-protection.png'), fullPage: true, clip: box });
    }

    // Tightening: one more kind of site and a blocked host.
    await page.getByTestId('site-category-gambling').click();
    await page.getByRole('textbox', { name: 'Add to Always cover these sites' }).fill('https://www.Casino.Example/play?x=1');
    await page.getByRole('textbox', { name: 'Add to Always cover these sites' }).press('Enter');
    await page.getByTestId('save-protection').click();
    await protection.getByText('Saved.', { exact: true }).waitFor();
    assert.equal(calls(view, 'duvire_config_set'), 1);
    assert.equal(await page.getByTestId('access-gate').count(), 0);

    // Loosening: a kind of site taken away asks for the gate, then saves by itself.
    await page.getByTestId('site-category-gambling').click();
    await page.getByTestId('save-protection').click();
    await unlock(page, 'Changing the protection');
    await protection.getByText('Saved.', { exact: true }).waitFor();
    // Refused once, then sent again by itself: no second click.
    assert.equal(calls(view, 'duvire_config_set'), 3);

    // Closing the dialog: neither an error nor "Saved.".
    await page.getByTestId('chrome-lock-now').click();
    await page.getByText('Tightening anything saves at once.', { exact: false }).waitFor();
    await page.getByTestId('site-category-adult').click();
    await page.getByTestId('save-protection').click();
    await page.getByTestId('access-gate').waitFor();
    await page.getByTestId('access-gate').getByRole('button', { name: 'Cancel' }).first().click();
    await page.getByTestId('access-gate').waitFor({ state: 'detached' });
    await waitUntil(async () => !(await page.getByTestId('save-protection').isDisabled()), 'the save row free again');
    assert.equal(await protection.getByText('Saved.', { exact: true }).count(), 0);
    assert.equal(await protection.getByRole('alert').count(), 0);

    const stored = machine.readJson('duvire.json');
    assert.deepEqual(stored.sites.block_categories, ['adult']);
    assert.deepEqual(stored.sites.block_domains, ['casino.example']);
    assert.deepEqual(stored.sites.allow_domains, []);
    assert.deepEqual(stored.protection.dns.block_categories, ['adult']);
    assert.deepEqual(stored.protection.dns.block_domains, ['casino.example']);
    assert.deepEqual(stored.protection.dns.allow_domains, []);
    assert.equal(stored.sites.db_public_key, PINNED);
    assert.equal(stored.sites.enabled, true);
  });
});

test('the Lockdown sheet keeps the level until its box is ticked', { skip: !haveApp }, async () => {
  await withSettings({}, async ({ page }) => {
    await page.getByTestId('protection-level-lockdown').click();
    const sheet = page.getByTestId('lockdown-sheet');
    await sheet.waitFor();
    assert.equal(await page.getByTestId('lockdown-use').isDisabled(), true);
    if (shots) await page.screenshot({ path: path.join(shots, 'settings-lockdown-sheet.png') });
    await page.getByTestId('lockdown-keep').click();
    await sheet.waitFor({ state: 'detached' });
    assert.equal(await page.getByTestId('protection-level-standard').getAttribute('aria-checked'), 'true');
  });
});

test('section links highlight their section and scroll it to the top; an unknown word does neither', { skip: !haveApp }, async () => {
  const rows = [
    { desc: 'the household alias', route: '/settings/household', section: 'access' },
    { desc: 'the model alias', route: '/settings/model', section: 'decider' },
    { desc: 'the privacy id', route: '/settings/privacy', section: 'privacy' },
  ];
  await withSettings({ route: '/settings/unknown' }, async ({ app, page }) => {
    assert.equal(await page.locator('nav[aria-label="Settings sections"] [aria-current]').count(), 0);
    assert.equal(await page.evaluate(() => window.scrollY), 0);
    for (const row of rows) {
      await page.goto(`${app.origin}${row.route}`);
      await page.getByTestId(`settings-link-${row.section}`).and(page.locator('[aria-current="location"]')).waitFor();
      await waitUntil(
        async () => {
          const top = await page.getByTestId(`settings-${row.section}`).evaluate((element) => element.getBoundingClientRect().top);
          const bottom = await page.evaluate(() => window.scrollY + window.innerHeight >= document.documentElement.scrollHeight - 1);
          // At the top, or as far as the page scrolls.
          return Math.abs(top) < 80 || (bottom && top > 0);
        },
        `${row.desc}: the section at the top`,
      );
      assert.equal(await page.locator('nav[aria-label="Settings sections"] [aria-current]').count(), 1, row.desc);
    }
  });
});

test('access methods: validation sends nothing, a saved password stays out of files, output and console', { skip: !haveApp }, async () => {
  await withSettings({ route: '/settings/access' }, async ({ app, machine, view, page }) => {
    const secret = 'tr0ub4dor&3-unique';
    await page.getByTestId('access-password').fill('abc');
    await page.getByTestId('access-password-confirm').fill('abc');
    await page.getByTestId('access-password-save').click();
    await page.getByTestId('access-password-message').getByText('At least 4 characters.').waitFor();
    await page.getByTestId('access-password').fill(secret);
    await page.getByTestId('access-password-confirm').fill(`${secret}x`);
    await page.getByTestId('access-password-save').click();
    await page.getByTestId('access-password-message').getByText("Passwords don't match.").waitFor();
    await page.getByTestId('access-sentence').fill('keep my word');
    await page.getByTestId('access-sentence-again').fill('keep my word');
    await page.getByTestId('access-sentence-save').click();
    await page.getByTestId('access-sentence-message').getByText('At least 4 words.').waitFor();
    for (const name of ['duvire_password_set', 'access_sentence_set', 'access_settings_set']) assert.equal(calls(view, name), 0, name);

    await page.getByTestId('access-password-confirm').fill(secret);
    await page.getByTestId('access-password-save').click();
    await page.getByTestId('access-password-message').getByText('Password saved.').waitFor();
    assert.equal(await page.getByTestId('access-password').inputValue(), '');
    assert.equal((await command(app, 'access_status')).has_password, true);
    await page.getByTestId('access-password-save').getByText('Change password').waitFor();

    // With a password the gate is closed: the editor waits for "Unlock".
    await waitUntil(async () => page.getByTestId('access-save').isDisabled(), 'the editor disabled by the closed gate');
    await page.getByTestId('access-unlock').click();
    await unlock(page, 'Changing how Omba is loosened', secret);
    await waitUntil(async () => !(await page.getByTestId('access-save').isDisabled()), 'the editor enabled after the unlock');

    // A Wait of 0 is stored as 1; twenty rows are the most.
    await page.getByTestId('access-delay-mins').fill('0');
    for (let i = 0; i < 20; i += 1) await page.getByTestId('access-schedule-add').click();
    assert.equal(await page.getByTestId('access-schedule-add').isDisabled(), true);
    assert.equal(await page.getByTestId('access-schedule-row').count(), 20);
    await page.getByTestId('access-save').click();
    await section(page, 'access').getByText('Saved.', { exact: true }).waitFor();
    const settings = (await command(app, 'access_status')).settings;
    assert.equal(settings.delay_mins, 1);
    assert.equal(settings.schedules.length, 20);

    for (const [where, text] of [
      ['the Duvire folder', fs.readdirSync(machine.dir).map((name) => {
        const file = path.join(machine.dir, name);
        return fs.statSync(file).isFile() ? fs.readFileSync(file, 'latin1') : '';
      }).join('\n')],
      ['the Duvire’s standard error', app.stderr()],
      ['the Duvire’s standard output', app.stdout()],
      ['the console', view.seen.console.join('\n')],
    ]) {
      assert.ok(!text.includes(secret), `the password appears in ${where}`);
    }
    assert.ok(fs.existsSync(path.join(machine.dir, 'gate.json')) || machine.readText('duvire.json').includes('hash_b64'), 'the password record was stored');
  });
});

test('a pending delayed request counts down', { skip: !haveApp }, async () => {
  await withSettings({ route: '/settings/access' }, async ({ app, page }) => {
    await command(app, 'access_settings_set', { settings: { password_enabled: true, sentence_enabled: false, delayed_enabled: true, delay_mins: 15, window_mins: 5, scheduled_enabled: false, schedules: [] } });
    await command(app, 'access_request_delay');
    await page.reload();
    const line = page.getByTestId('access-delayed-line');
    await line.waitFor();
    const first = await line.textContent();
    assert.match(first, /^Access requested — opens in 1[45]m \d\ds\.$/);
    await waitUntil(async () => (await line.textContent()) !== first, 'the countdown moving');
  });
});

test('the relaunch switch: on writes and loads the agent, off goes through the gate and removes it', { skip: !haveApp }, async () => {
  await withSettings({ route: '/settings/protection', gate: true }, async ({ machine, page }) => {
    const relaunch = page.getByTestId('relaunch-switch');
    await relaunch.waitFor();
    assert.equal(await relaunch.isChecked(), false);
    await relaunch.click();
    await waitUntil(async () => relaunch.isChecked(), 'the switch on');
    assert.ok(fs.existsSync(machine.agentFile), 'the agent file');
    assert.ok(fs.existsSync(machine.loadedAgent), 'the agent loaded');

    await relaunch.click();
    await unlock(page, 'Letting Omba stay closed when it is quit');
    await waitUntil(async () => !(await relaunch.isChecked()), 'the switch off');
    assert.ok(!fs.existsSync(machine.agentFile), 'the agent file removed');
    assert.ok(!fs.existsSync(machine.loadedAgent), 'the agent unloaded');
  });
});

test('guidelines: a blank one keeps the save disabled beside its problem; a saved one is the Duvire’s', { skip: !haveApp }, async () => {
  await withSettings({ route: '/settings/guidelines' }, async ({ machine, page }) => {
    const guidelines = section(page, 'guidelines');
    // The stored "No gambling or betting." reads back as its preset chip.
    await page.getByTestId('guideline-chip-gambling').click();
    await page.getByTestId('guidelines-free-text').fill('   ');
    assert.equal(await page.getByTestId('save-guidelines').isDisabled(), true);
    await guidelines.getByText('Choose a guideline or write one.').waitFor();
    await page.getByTestId('guidelines-free-text').fill('No dating apps after 10 pm.');
    await page.getByTestId('save-guidelines').click();
    await guidelines.getByText('Saved.', { exact: true }).waitFor();
    assert.equal(machine.readJson('duvire.json').intention, 'No dating apps after 10 pm.');

    // "What Omba sees" reads the pact the save made active (the same page, no reload).
    await page.getByRole('link', { name: 'Home' }).waitFor();
    await page.evaluate(() => {
      history.pushState(null, '', '/visibility');
      dispatchEvent(new PopStateEvent('popstate'));
    });
    const readBack = page.getByTestId('visibility-readback-text');
    await waitUntil(async () => (await readBack.count()) === 1 && (await readBack.textContent()).startsWith('Goal: No dating apps after 10 pm.'), 'the read-back of the saved guidelines');
    assert.match(await readBack.textContent(), /strictness: Firm/);
  });
});

test('a battery-only save keeps the working copies and the armed engine', { skip: !haveApp }, async () => {
  const settings = baseSettings({ decider: { provider: 'local', model: 'mirel-1.5-0.8b', endpoint: '', api_key: '', send_screenshot: true } });
  await withSettings({ route: '/settings/decider', settings }, async ({ app, machine, view, page }) => {
    await waitUntil(async () => (await command(app, 'engine_state').then(() => true, () => false)), 'the engine armed by the page');
    const before = await command(app, 'duvire_config_get');
    await page.getByTestId('guidelines-free-text').fill('An edit not saved yet.');
    await page.getByTestId('battery-saver').click();
    await page.getByTestId('save-decider').click();
    await section(page, 'decider').getByText('Saved.', { exact: true }).waitFor();
    assert.equal(calls(view, 'install_local_model'), 0);
    assert.equal(calls(view, 'decide_test'), 0);
    const after = await command(app, 'duvire_config_get');
    assert.equal(after.battery_saver, true);
    assert.equal(after.settings_hash, before.settings_hash);
    assert.equal(machine.readJson('duvire.json').battery_saver, true);
    assert.equal(await page.getByTestId('guidelines-free-text').inputValue(), 'An edit not saved yet.');
    await command(app, 'engine_state');
  });
});

/** A development run of the Davidudu (no DNS, no seat) under a folder of its own. */
async function startDavidudu() {
  const root = fs.mkdtempSync(path.join(os.tmpdir(), 'omba-ui-davidudu-'));
  const program = path.join(path.dirname(process.env.OMBA_APP), 'omba-davidudu');
  const child = spawn(program, ['run', '--dev', '--root', root, '--no-dns', '--no-seat'], { stdio: ['ignore', 'pipe', 'pipe'] });
  let output = '';
  child.stderr.on('data', (chunk) => {
    output += chunk;
  });
  const ended = new Promise((resolve) => child.once('exit', resolve));
  const socket = await new Promise((resolve, reject) => {
    ended.then(() => reject(new Error(`omba-davidudu ended before it listened: ${output}`)));
    readline.createInterface({ input: child.stdout }).on('line', (line) => {
      output += `${line}\n`;
      const [, listening] = line.match(/listening on (\S+)$/) ?? [];
      if (listening) resolve(listening);
    });
  });
  return {
    socket,
    async stop() {
      if (child.exitCode === null && child.signalCode === null) child.kill('SIGTERM');
      await ended;
      fs.rmSync(root, { recursive: true, force: true });
    },
  };
}

test('with a Davidudu answering: its note, and no relaunch switch', { skip: !haveApp || !fs.existsSync(path.join(path.dirname(process.env.OMBA_APP ?? '.'), 'omba-davidudu')) }, async () => {
  const davidudu = await startDavidudu();
  try {
    await withSettings({ route: '/settings/protection', env: { OMBA_DAVIDUDU_ENDPOINT: davidudu.socket } }, async ({ app, page }) => {
      assert.equal((await command(app, 'watchdog_status')).davidudu, true);
      await section(page, 'protection').getByText('Omba’s davidudu runs as a system service: it reopens Omba if it is quit and keeps these protections on while Omba restarts.').waitFor();
      assert.equal(await page.getByTestId('relaunch-switch').count(), 0);
    });
  } finally {
    await davidudu.stop();
  }
});
