import { describe, expect, test } from 'vitest';
import { formatClock } from './format.js';
import { judgeErrorTexts, missingPermissions, monitorHealth } from './health.js';

const now = Date.UTC(2026, 0, 1, 12, 0);
const ready = { judge_configured: true, decider: { provider: 'openai' } };
const local = { judge_configured: true, decider: { provider: 'local' } };
const vintora = { judge_configured: true, decider: { provider: 'vintora' } };
const failed = (code, error = 'HTTP error') => ({ running: true, judge: { answered: false, code, error } });

describe('monitorHealth', () => {
  test.each([
    { desc: 'no status inside the shell', status: null, want: ['neutral', 'Starting', 'Starting…', 'Checking on Omba.', 'none'] },
    { desc: 'no status without the bridge', status: undefined, inShell: false, want: ['neutral', 'Preview', 'A preview', 'Omba watches the screen only in the installed app.', 'none'] },
    { desc: 'not running', status: { running: false, paused: true, holding: true }, want: ['alert', 'Not watching', 'Omba is not watching', 'It is stopped on this device.', 'start'] },
    { desc: 'a running member that is not true', status: { running: 'yes' }, want: ['alert', 'Not watching'] },
    { desc: 'holding with its reason', status: { running: true, holding: true, hold_reason: 'No screen yet.', paused: true }, want: ['alert', 'Holding', 'Holding the screen', 'No screen yet.', 'none'] },
    { desc: 'a hold shown, its reason', status: { running: true, showing: { kind: 'hold', reason: 'Waiting.' } }, want: ['alert', 'Holding', 'Holding the screen', 'Waiting.'] },
    { desc: 'holding without a reason, a permission missing', status: { running: true, holding: true, permissions: { accessibility: false } }, want: ['alert', 'Holding', 'Holding the screen', 'Omba can’t see or can’t decide, so it holds the screen until it can.', 'permissions'] },
    { desc: 'holding on an on-device model', status: { running: true, holding: true }, config: local, want: ['alert', 'Holding', 'Holding the screen', undefined, 'decider'] },
    { desc: 'paused with no deadline', status: { running: true, paused: true, permissions: { screen: false } }, want: ['attention', 'Paused', 'Paused', 'Omba isn’t checking the screen until it is resumed.', 'resume'] },
    { desc: 'paused until later', status: { running: true, paused: true, paused_until_ms: now + 60000 }, want: ['attention', 'Paused', `Paused until ${formatClock(now + 60000)}`, 'Omba isn’t checking the screen until then.', 'resume'] },
    { desc: 'paused past its deadline', status: { running: true, paused: true, paused_until_ms: now - 60000 }, want: ['attention', 'Paused', `Paused until ${formatClock(now - 60000)}`, 'Omba isn’t checking the screen until it is resumed.'] },
    { desc: 'one permission off', status: { running: true, judge_ready: false, permissions: { accessibility: true, screen: false } }, want: ['attention', 'Can’t see', 'Can’t see the screen', 'Screen Recording is off.', 'permissions'] },
    { desc: 'two permissions off', status: { running: true, permissions: { accessibility: false, screen: false } }, want: ['attention', 'Can’t see', 'Can’t see the screen', 'Accessibility and Screen Recording are off.'] },
    { desc: 'judge not ready', status: { running: true, judge_ready: false }, config: ready, want: ['alert', 'Can’t decide', 'Can’t decide', 'There is no decision model key yet.', 'decider'] },
    { desc: 'judge not configured', status: { running: true }, config: { judge_configured: false }, want: ['alert', 'Can’t decide'] },
    { desc: 'on-device judge not ready', status: { running: true, judge_ready: false }, config: local, want: ['alert', 'Can’t decide', 'Can’t decide', 'Verify or download your on-device model in Settings → Decision model.', 'decider'] },
    { desc: 'on-device check failed', status: failed(null, 'the model did not load'), config: local, want: ['attention', 'Check failed', 'On-device check failed', 'the model did not load', 'decider'] },
    { desc: 'on-device check failed, no text', status: failed('local_unavailable', null), config: local, want: ['attention', 'Check failed', 'On-device check failed', 'Verify the model in Settings → Decision model.', 'decider'] },
    { desc: 'a refused key', status: failed('invalid_api_key'), config: ready, want: ['attention', 'Can’t reach', 'Can’t reach the decision model', 'The key was refused. Check it in Settings → Decision model.', 'decider'] },
    { desc: 'out of quota', status: failed('insufficient_quota'), config: ready, want: ['attention', 'Can’t reach', 'Can’t reach the decision model', 'The decision model account is out of credit.', 'none'] },
    { desc: 'rate limited', status: failed('rate_limited'), config: vintora, want: ['attention', 'Can’t reach', 'Can’t reach Vintora', 'The decision model is busy. Omba asks again in a moment.', 'none'] },
    { desc: 'an unknown code', status: failed('unreachable'), config: ready, want: ['attention', 'Can’t reach', 'Can’t reach the decision model', 'Omba asks again in a moment.', 'none'] },
    { desc: 'a code named like a prototype member', status: failed('__proto__'), config: ready, want: ['attention', 'Can’t reach', undefined, 'Omba asks again in a moment.'] },
    { desc: 'an answered check', status: { running: true, judge: { answered: true, code: 'rate_limited' } }, config: ready, want: ['good', 'Watching', 'Watching', 'Omba steps in only when the screen breaks the guidelines.', 'none'] },
    { desc: 'a failed check without error or code', status: { running: true, judge: { answered: false } }, config: ready, want: ['good', 'Watching'] },
    { desc: 'null members everywhere', status: { running: true, paused: null, holding: null, showing: null, permissions: null, permission_list: null, judge: null }, want: ['good', 'Watching'] },
  ])('$desc', ({ status, config = null, inShell = true, want }) => {
    const health = monitorHealth(status, config, now, inShell);
    const got = [health.tone, health.short, health.label, health.sentence, health.fix];
    want.forEach((value, i) => {
      if (value !== undefined) expect(got[i], ['tone', 'short', 'label', 'sentence', 'fix'][i]).toBe(value);
    });
  });

  test('the out-of-credit sentence goes with the code the Duvire sends', () => {
    expect(Object.keys(judgeErrorTexts).sort()).toEqual(['insufficient_quota', 'invalid_api_key', 'rate_limited']);
  });
});

describe('missingPermissions', () => {
  test.each([
    { desc: 'no status', status: null, want: [] },
    { desc: 'the list wins over the pair', status: { permission_list: [{ label: 'Screen Recording', required: true, granted: false }, { label: 'Accessibility', required: true, granted: true }], permissions: { accessibility: false } }, want: ['Screen Recording'] },
    { desc: 'in list order, optional rows left out', status: { permission_list: [{ label: 'B', required: true, granted: false }, { label: 'C', required: false, granted: false }, { label: 'A', required: true, granted: false }] }, want: ['B', 'A'] },
    { desc: 'an empty list falls back to the pair', status: { permission_list: [], permissions: { accessibility: false, screen: false } }, want: ['Accessibility', 'Screen Recording'] },
    { desc: 'unreported members are not missing', status: { permissions: { accessibility: null } }, want: [] },
    { desc: 'junk rows', status: { permission_list: [null, 7, { required: true, granted: false }] }, want: [''] },
  ])('$desc', ({ status, want }) => {
    expect(missingPermissions(status)).toEqual(want);
  });
});
