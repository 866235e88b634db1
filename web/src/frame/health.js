// The monitor's health: one status model for Home's status line, the header
// pill and the setup wizard's check.
import { formatClock } from './format.js';
import { isObject } from './values.js';

export function missingPermissions(status) {
  if (!isObject(status)) return [];
  if (Array.isArray(status.permission_list) && status.permission_list.length > 0) {
    return status.permission_list.filter((p) => isObject(p) && p.required && !p.granted).map((p) => String(p.label ?? ''));
  }
  const perms = isObject(status.permissions) ? status.permissions : {};
  const out = [];
  if (perms.accessibility === false) out.push('Accessibility');
  if (perms.screen === false) out.push('Screen Recording');
  return out;
}

/** The sentence for each code the Duvire gives a failed check. */
export const judgeErrorTexts = {
  invalid_api_key: 'The key was refused. Check it in Settings → Decision model.',
  insufficient_quota: 'The decision model account is out of credit.',
  rate_limited: 'The decision model is busy. Omba asks again in a moment.',
};

const textOf = (value) => (typeof value === 'string' && value ? value : null);

export function monitorHealth(status, config, now = Date.now(), inShell = true) {
  const h = (tone, short, label, sentence, fix = 'none') => ({ tone, short, label, sentence, fix });
  if (!isObject(status)) {
    return inShell
      ? h('neutral', 'Starting', 'Starting…', 'Checking on Omba.')
      : h('neutral', 'Preview', 'A preview', 'Omba watches the screen only in the installed app.');
  }
  const provider = isObject(config) && isObject(config.decider) ? config.decider.provider : undefined;
  const showing = isObject(status.showing) ? status.showing : null;
  if (status.running !== true) return h('alert', 'Not watching', 'Omba is not watching', 'It is stopped on this device.', 'start');
  const missing = missingPermissions(status);
  if (status.holding === true || showing?.kind === 'hold') {
    const sentence =
      (typeof status.hold_reason === 'string' && status.hold_reason) ||
      (typeof showing?.reason === 'string' && showing.reason) ||
      'Omba can’t see or can’t decide, so it holds the screen until it can.';
    return h('alert', 'Holding', 'Holding the screen', sentence, missing.length ? 'permissions' : provider === 'local' ? 'decider' : 'none');
  }
  if (status.paused === true) {
    const until = typeof status.paused_until_ms === 'number' ? status.paused_until_ms : null;
    return h(
      'attention',
      'Paused',
      until !== null ? `Paused until ${formatClock(until)}` : 'Paused',
      until !== null && until > now ? 'Omba isn’t checking the screen until then.' : 'Omba isn’t checking the screen until it is resumed.',
      'resume',
    );
  }
  if (missing.length) {
    return h('attention', 'Can’t see', 'Can’t see the screen', `${missing.join(' and ')} ${missing.length === 1 ? 'is' : 'are'} off.`, 'permissions');
  }
  if (status.judge_ready === false || (isObject(config) && config.judge_configured !== true)) {
    return h(
      'alert',
      'Can’t decide',
      'Can’t decide',
      provider === 'local' ? 'Verify or download your on-device model in Settings → Decision model.' : 'There is no decision model key yet.',
      'decider',
    );
  }
  const judge = isObject(status.judge) ? status.judge : null;
  if (judge && judge.answered === false && (judge.error || judge.code)) {
    if (provider === 'local') {
      return h('attention', 'Check failed', 'On-device check failed', textOf(judge.error) ?? 'Verify the model in Settings → Decision model.', 'decider');
    }
    return h(
      'attention',
      'Can’t reach',
      provider === 'vintora' ? 'Can’t reach Vintora' : 'Can’t reach the decision model',
      (Object.hasOwn(judgeErrorTexts, judge.code) && judgeErrorTexts[judge.code]) || 'Omba asks again in a moment.',
      judge.code === 'invalid_api_key' ? 'decider' : 'none',
    );
  }
  return h('good', 'Watching', 'Watching', 'Omba steps in only when the screen breaks the guidelines.');
}
