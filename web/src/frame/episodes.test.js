import { describe, expect, test } from 'vitest';
import { badgeRung, episodeCounts, episodeRow, filterEpisodes, ledgerRows, timelineSegments } from './episodes.js';

// A verdict event in the monitor's own words.
function verdictEvent({ id = 'e1', rung = 1, action = 'message', duration = 1000, app = 'Safari', title = 'A page', start = 1000 } = {}) {
  return {
    kind: 'verdict',
    episode: { episode_id: id, start_time: start, end_time: start + duration, duration_ms: duration, frozen: false, app, title },
    verdict: { action, reason: 'because', ai_invoked: true, ai_tier: 'cloud' },
    intervention: { rung },
    shown: rung > 0 ? { rung, kind: action } : null,
    actuated: true,
    tier: 'full',
    timeline_seq: 4,
  };
}

const row = (fields) => episodeRow(verdictEvent(fields));

describe('episodeRow', () => {
  test('reads the verdict event into a row', () => {
    expect(row({})).toEqual({
      episodeId: 'e1',
      startTime: 1000,
      endTime: 2000,
      durationMs: 1000,
      action: 'message',
      rung: 1,
      frozen: false,
      reason: 'because',
      aiInvoked: true,
      aiTier: 'cloud',
      app: 'Safari',
      title: 'A page',
    });
  });

  test.each([
    { desc: 'nothing', payload: undefined },
    { desc: 'null', payload: null },
    { desc: 'a text', payload: 'verdict' },
    { desc: 'a hold event', payload: { kind: 'hold', intervention: { rung: 2 }, actuated: true } },
    { desc: 'a release', payload: { kind: 'release_hold', actuated: true } },
    { desc: 'no verdict', payload: { kind: 'verdict', episode: {} } },
    { desc: 'no episode', payload: { verdict: {} } },
    { desc: 'an episode that is a list', payload: { episode: [], verdict: {} } },
  ])('is not a row: $desc', ({ payload }) => {
    expect(episodeRow(payload)).toBeNull();
  });

  test('mistyped members fall back without throwing', () => {
    const odd = episodeRow({
      episode: { episode_id: 7, start_time: 'soon', duration_ms: -5, app: 3, title: null },
      verdict: { action: 'explode', reason: { no: 1 } },
      intervention: { rung: 9.7 },
    });
    expect(odd).toMatchObject({ episodeId: '', startTime: 0, durationMs: 0, action: 'none', rung: 3, reason: '' });
    expect(odd).not.toHaveProperty('app');
    expect(odd).not.toHaveProperty('title');
  });

  test('the shown intervention stands in when the event has none', () => {
    const event = verdictEvent({ rung: 2 });
    delete event.intervention;
    expect(episodeRow(event).rung).toBe(2);
  });
});

describe('counts and filters', () => {
  const rows = [
    row({ id: 'a', rung: 0, action: 'none', duration: 0 }),
    row({ id: 'b', rung: 1, action: 'message', duration: 90000 }),
    row({ id: 'c', rung: 3, action: 'lock', duration: 30000 }),
  ];

  test('three rows of rungs 0, 1 and 3', () => {
    expect(episodeCounts(rows)).toEqual({ checks: 3, steppedIn: 2, steppedMs: 120000, locks: 1 });
  });

  test.each([
    { desc: 'all, newest first', filter: 'all', want: ['c', 'b', 'a'] },
    { desc: 'stepped in', filter: 'intervened', want: ['c', 'b'] },
    { desc: 'quiet', filter: 'quiet', want: ['a'] },
  ])('$desc', ({ filter, want }) => {
    expect(filterEpisodes(rows, filter).map((r) => r.episodeId)).toEqual(want);
    expect(rows.map((r) => r.episodeId)).toEqual(['a', 'b', 'c']);
  });

  test('a rung-0 row whose action is a lock counts as stepped in, badge Reminder', () => {
    const lock = row({ rung: 0, action: 'lock' });
    expect(episodeCounts([lock]).steppedIn).toBe(1);
    expect(badgeRung(lock)).toBe(1);
    expect(badgeRung(rows[0])).toBe(0);
  });

  test('the timeline places each row by its start and length', () => {
    const segments = timelineSegments([row({ id: 'x', start: 0, duration: 1000 }), row({ id: 'y', start: 3000, duration: 1000, rung: 3 })]);
    expect(segments).toEqual([
      { episodeId: 'x', left: 0, width: 0.25, rung: 1 },
      { episodeId: 'y', left: 0.75, width: 0.25, rung: 3 },
    ]);
    expect(timelineSegments([])).toEqual([]);
  });
});

describe('ledgerRows', () => {
  const entry = (payload) => ({ seq: 2, prev_hash: 'aa', hash: 'bb', payload });
  test.each([
    { desc: 'a verdict', payload: { verdict: { action: 'cover', reason: 'too much' } }, kind: 'verdict', summary: 'cover · too much' },
    { desc: 'an episode', payload: { episode: { app: 'Mail', title: 'Inbox', rung: 1 } }, kind: 'episode', summary: 'Mail · Inbox · rung 1' },
    { desc: 'an episode without app or title', payload: { episode: { rung: 2 } }, kind: 'episode', summary: 'unknown · rung 2' },
    { desc: 'neither', payload: { note: 'x' }, kind: 'episode', summary: 'entry' },
    { desc: 'no payload', payload: null, kind: 'episode', summary: 'entry' },
  ])('$desc', ({ payload, kind, summary }) => {
    expect(ledgerRows([entry(payload)])).toEqual([{ seq: 2, hash: 'bb', prevHash: 'aa', kind, summary }]);
  });
  test('a missing result is no rows', () => {
    expect(ledgerRows(undefined)).toEqual([]);
  });
});
