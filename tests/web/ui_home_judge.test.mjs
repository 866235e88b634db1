// node --test: Home when the decision service refuses, a run of the Duvire
// each: out of credit (402), busy (429) and a refused key (401), in the
// sentences of the codes the Duvire gives its failed checks.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import path from 'node:path';

import { command, haveApp } from './app_harness.mjs';
import { pathOf, waitUntil } from './ui_harness.mjs';
import { endHome, homeSettings, openHome, shots, startDecider, startHome, waitForText } from './ui_home_support.mjs';

const runs = [
  { desc: 'out of credit', answer: 402, code: 'insufficient_quota', sentence: 'The decision model account is out of credit.', fix: false },
  { desc: 'busy', answer: 429, code: 'rate_limited', sentence: 'The decision model is busy. Omba asks again in a moment.', fix: false },
  { desc: 'a refused key', answer: 401, code: 'invalid_api_key', sentence: 'The key was refused. Check it in Settings → Decision model.', fix: true },
];

for (const run of runs) {
  test(`a decision service answering ${run.answer}: ${run.desc}`, { skip: !haveApp }, async () => {
    const decider = await startDecider(run.answer);
    let home;
    let view;
    try {
      home = await startHome(homeSettings(decider));
      await waitUntil(async () => (await command(home.app, 'monitor_status')).judge?.code === run.code, `a failed check with the code ${run.code}`);
      view = await openHome(home.app);
      await waitForText(view.page, 'monitor-health', run.sentence);
      // The label names the decider once the page has read the settings,
      // which may come a poll after the status.
      await waitForText(view.page, 'monitor-health', /Can’t reach Vintora/);
      assert.match(await view.page.getByTestId('chrome-monitor').textContent(), /Can’t reach/);
      assert.equal(await view.page.getByTestId('fix-decider').count(), run.fix ? 1 : 0);
      await view.page.screenshot({ path: path.join(shots, `home-decider-${run.answer}.png`) });
      if (run.fix) {
        await view.page.getByTestId('fix-decider').click();
        await waitUntil(async () => (await pathOf(view.page)) === '/settings/decider', 'the decision model settings');
      }
      assert.deepEqual(view.seen.errors, []);
      assert.ok(!view.seen.console.some((line) => line.includes('dk-test-key')), 'the key never reaches the console');
    } finally {
      await endHome({ view, home, others: [decider] });
    }
  });
}
