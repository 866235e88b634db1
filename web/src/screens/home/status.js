// Home's status model: the protection line, the "doing" line and the rows
// of recent decisions. The monitor's health itself lives with the frame,
// which shares it with the header pill and setup.
import { formatAgo } from '../../frame/format.js';
import { describeRoute } from './details.js';
import { isObject, isNumber } from '../../frame/values.js';

export { judgeErrorTexts, missingPermissions, monitorHealth } from '../../frame/health.js';

export const LEVEL_LABELS = { standard: 'Standard', strict: 'Strict', lockdown: 'Lockdown' };

/** "strict" or "lockdown" when the configuration asks for it, else "standard". */
export function protectionLevelOf(config) {
  const level = isObject(config) && isObject(config.protection) ? config.protection.level : undefined;
  return level === 'strict' || level === 'lockdown' ? level : 'standard';
}

const FAILING = new Set(['needs_setup', 'failed', 'unsupported']);

/** {text, tone, why} of the protection in force. */
export function protectionLine(config, status) {
  const level = protectionLevelOf(config);
  const label = LEVEL_LABELS[level];
  if (level === 'standard') return { text: `${label} protection`, tone: 'neutral', why: null };
  const report = isObject(status) && isObject(status.protection) ? status.protection : null;
  const items = report && Array.isArray(report.items) ? report.items.filter(isObject) : [];
  if (items.length === 0) return { text: `${label} asked · not reported yet`, tone: 'neutral', why: null };
  const failing = items.filter((item) => FAILING.has(item.state));
  if (failing.length === 0) return { text: `${label} in force`, tone: 'good', why: null };
  const onlyLockdown = failing.every((item) => typeof item.id === 'string' && item.id.startsWith('lockdown.'));
  const detail = failing[0].detail;
  return {
    text: `${label} asked · ${onlyLockdown ? 'Strict' : 'Standard'} in force`,
    tone: 'attention',
    why: typeof detail === 'string' && detail ? detail : null,
  };
}

/** The line under the status card: when, what and how the last check went. */
export function doingLine(status, lastSignal, now) {
  const judge = isObject(status) && isObject(status.judge) ? status.judge : {};
  let time = null;
  if (isNumber(judge.at_ms) && judge.at_ms > 0) time = judge.at_ms;
  else if (isObject(status) && isNumber(status.last_signal_age_ms)) time = now - status.last_signal_age_ms;
  else if (isObject(lastSignal) && isNumber(lastSignal.at)) time = lastSignal.at;
  const parts = [time === null ? 'Waiting for the first check' : `Last checked ${formatAgo(time, now)}`];
  if (isObject(lastSignal)) {
    const where = [lastSignal.app, lastSignal.title].filter((part) => typeof part === 'string' && part).join(' — ');
    if (where) parts.push(where);
  }
  if (typeof judge.route === 'string' && judge.route) parts.push(describeRoute(judge.route, judge.by));
  return `${parts.join(' · ')}.`;
}

/** The last ten rows where Omba did something, newest first. */
export function recentDecisions(rows, count = 10) {
  const list = Array.isArray(rows) ? rows : [];
  return list
    .filter((row) => isObject(row) && (Number(row.rung) >= 1 || (typeof row.action === 'string' && row.action && row.action !== 'none')))
    .slice(-count)
    .reverse();
}
