// Rows of the Activity screen made from what the monitor sends.
import { clampRung } from './format.js';
import { isObject } from './values.js';

const ACTIONS = new Set(['none', 'message', 'nudge', 'cover', 'lock']);
const text = (value) => (typeof value === 'string' ? value : null);
const number = (value, fallback) => (typeof value === 'number' && Number.isFinite(value) ? value : fallback);

/** A verdict event as an `EpisodeRow`, or null when it is not one. */
export function episodeRow(payload) {
  if (!isObject(payload)) return null;
  if (payload.kind !== undefined && payload.kind !== 'verdict') return null;
  const { episode, verdict } = payload;
  if (!isObject(episode) || !isObject(verdict)) return null;
  // The rung is what the intervention asked for; what the monitor actually
  // showed this pass stands in when the event carries no intervention.
  const intervention = isObject(payload.intervention) ? payload.intervention : isObject(payload.shown) ? payload.shown : {};
  const action = text(verdict.action);
  const row = {
    episodeId: text(episode.episode_id) ?? '',
    startTime: number(episode.start_time, 0),
    endTime: typeof episode.end_time === 'number' ? episode.end_time : null,
    durationMs: Math.max(0, number(episode.duration_ms, 0)),
    action: ACTIONS.has(action) ? action : 'none',
    rung: clampRung(number(intervention.rung, 0)),
    frozen: episode.frozen === true,
    reason: text(verdict.reason) ?? '',
    aiInvoked: verdict.ai_invoked === true,
    aiTier: text(verdict.ai_tier),
  };
  if (text(episode.app)) row.app = episode.app;
  if (text(episode.title)) row.title = episode.title;
  return row;
}

/** The episode took a step: a rung of 1 or more, or an action beyond a note. */
export function steppedIn(row) {
  return row.rung >= 1 || row.action === 'nudge' || row.action === 'cover' || row.action === 'lock';
}

export function episodeCounts(rows) {
  let stepped = 0;
  let steppedMs = 0;
  let locks = 0;
  for (const row of rows) {
    if (steppedIn(row)) {
      stepped += 1;
      steppedMs += row.durationMs;
    }
    if (row.rung >= 3) locks += 1;
  }
  return { checks: rows.length, steppedIn: stepped, steppedMs, locks };
}

/** Rows newest first, kept by the filter "all", "intervened" or "quiet". */
export function filterEpisodes(rows, filter) {
  const kept = rows.filter((row) => filter === 'all' || (filter === 'intervened' ? steppedIn(row) : !steppedIn(row)));
  return kept.reverse();
}

/** The rung a row's badge shows. */
export function badgeRung(row) {
  return steppedIn(row) ? Math.max(1, row.rung) : 0;
}

/**
 * The timeline strip's segments: each row placed by its start and length
 * across the span of all rows shown, as fractions of the strip's width.
 */
export function timelineSegments(rows) {
  if (rows.length === 0) return [];
  const start = Math.min(...rows.map((row) => row.startTime));
  const end = Math.max(...rows.map((row) => row.startTime + row.durationMs));
  const span = Math.max(1, end - start);
  return rows
    .map((row) => ({
      episodeId: row.episodeId,
      left: (row.startTime - start) / span,
      width: Math.max(row.durationMs / span, 0),
      rung: badgeRung(row),
    }))
    .sort((a, b) => a.left - b.left);
}

/** Parsed ledger entries as `LedgerRow`s. */
export function ledgerRows(entries) {
  if (!Array.isArray(entries)) return [];
  return entries.filter(isObject).map((entry) => {
    const payload = isObject(entry.payload) ? entry.payload : {};
    let kind = 'episode';
    let summary = 'entry';
    if (isObject(payload.verdict)) {
      kind = 'verdict';
      summary = `${payload.verdict.action} · ${payload.verdict.reason}`;
    } else if (isObject(payload.episode)) {
      const { app, title, rung } = payload.episode;
      summary = [text(app) || 'unknown', ...(text(title) ? [title] : []), `rung ${rung}`].join(' · ');
    }
    return {
      seq: Number(entry.seq),
      hash: String(entry.hash ?? ''),
      prevHash: String(entry.prev_hash ?? ''),
      kind,
      summary,
    };
  });
}
