// The text functions of the diagnostics details and the judge log's window
// over the Duvire's trace.
import { isObject, isNumber } from '../../frame/values.js';

/** "—" without a value; else the rounded number with the locale's separators and the unit. */
export function formatCount(value, unit = '', locale = undefined) {
  const number = typeof value === 'string' && value.trim() !== '' ? Number(value) : value;
  if (!isNumber(number)) return '—';
  return `${Math.round(number).toLocaleString(locale)}${unit}`;
}

const ACT_WORDS = { none: 'Nothing to do', message: 'A note', nudge: 'A reminder', cover: 'Covered', lock: 'Locked' };

/** The words for the way a check was answered. */
export function describeRoute(route, by) {
  if (typeof route !== 'string' || route === '') return '—';
  const [kind, detail = ''] = route.split(':');
  switch (kind) {
    case 'act':
      return Object.hasOwn(ACT_WORDS, detail) ? ACT_WORDS[detail] : detail;
    case 'llm':
      return detail ? `Asked the backup (${detail})` : 'Asked the backup';
    case 'quiet':
      return detail ? `Stayed quiet (${detail})` : 'Stayed quiet';
    case 'error':
      return by === 'hold' ? 'Couldn’t decide — holding' : 'Couldn’t decide';
    default:
      return route;
  }
}

const LAYERS = { decide: 'Decision model', ai: 'Backup', hold: 'Hold' };

/** The first line's word for a step's layer. */
export function layerLabel(layer) {
  if (typeof layer === 'string' && Object.hasOwn(LAYERS, layer)) return LAYERS[layer];
  return typeof layer === 'string' ? layer : '';
}

/** How many steps the judge log keeps and how many it asks for at a time. */
export const JUDGE_LOG_KEEP = 30;
export const JUDGE_LOG_PAGE = 200;

/** A step as the list shows it; null for what is not a step. */
export function judgeStep(raw) {
  if (!isObject(raw) || !isNumber(raw.seq)) return null;
  const text = (value) => (typeof value === 'string' ? value : '');
  return {
    seq: raw.seq,
    atMs: isNumber(raw.at_ms) ? raw.at_ms : null,
    layer: text(raw.layer),
    outcome: text(raw.outcome),
    trigger: text(raw.trigger),
    app: text(raw.app),
    title: text(raw.title),
    message: text(raw.message),
    error: text(raw.error),
    latencyMs: isNumber(raw.latency_ms) && raw.latency_ms >= 0 ? raw.latency_ms : null,
  };
}

/**
 * Adds the steps of one answer to those kept (oldest first): only steps
 * above the highest number seen count, and the newest `keep` stay.
 * Answers {steps, highest}.
 */
export function mergeSteps(kept, highest, answer, keep = JUDGE_LOG_KEEP) {
  let top = highest;
  const fresh = [];
  for (const raw of Array.isArray(answer) ? answer : []) {
    const step = judgeStep(raw);
    if (step === null || step.seq <= top) continue;
    fresh.push(step);
    top = step.seq;
  }
  if (fresh.length === 0) return { steps: kept, highest };
  return { steps: [...kept, ...fresh].slice(-keep), highest: top };
}

/**
 * Asks the trace for everything above `highest`, page after page until a
 * page comes back short, and answers the merged {steps, highest}.
 */
export async function loadNewSteps(api, kept, highest, { keep = JUDGE_LOG_KEEP, page = JUDGE_LOG_PAGE, maxPages = 10 } = {}) {
  let state = { steps: kept, highest };
  for (let turn = 0; turn < maxPages; turn += 1) {
    const answer = await api.judgeLog(state.highest, page);
    const before = state.highest;
    state = mergeSteps(state.steps, state.highest, answer, keep);
    if (!Array.isArray(answer) || answer.length < page || state.highest === before) break;
  }
  return state;
}
