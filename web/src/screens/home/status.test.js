import { describe, expect, test } from 'vitest';
import { formatAgo } from '../../frame/format.js';
import { doingLine, protectionLevelOf, protectionLine, recentDecisions } from './status.js';

const level = (name) => ({ protection: { level: name } });
const report = (...items) => ({ protection: { items } });

describe('protectionLevelOf', () => {
  test.each([
    [null, 'standard'],
    [{}, 'standard'],
    [level('strict'), 'strict'],
    [level('lockdown'), 'lockdown'],
    [level('Strict'), 'standard'],
    [{ protection: null }, 'standard'],
  ])('%j → %s', (config, want) => {
    expect(protectionLevelOf(config)).toBe(want);
  });
});

describe('protectionLine', () => {
  test.each([
    { desc: 'standard whatever the report says', config: level('standard'), status: report({ id: 'x', state: 'failed' }), want: { text: 'Standard protection', tone: 'neutral', why: null } },
    { desc: 'no report yet', config: level('strict'), status: {}, want: { text: 'Strict asked · not reported yet', tone: 'neutral', why: null } },
    { desc: 'an empty report', config: level('strict'), status: report(), want: { text: 'Strict asked · not reported yet', tone: 'neutral', why: null } },
    { desc: 'all on', config: level('strict'), status: report({ id: 'dns', state: 'on' }, { id: 'sites', state: 'off' }), want: { text: 'Strict in force', tone: 'good', why: null } },
    {
      desc: 'lockdown items failing only',
      config: level('lockdown'),
      status: report({ id: 'dns', state: 'on' }, { id: 'lockdown.admin', state: 'needs_setup', detail: 'Set up Lockdown first.' }, { id: 'lockdown.ready', state: 'failed', detail: 'second' }),
      want: { text: 'Lockdown asked · Strict in force', tone: 'attention', why: 'Set up Lockdown first.' },
    },
    { desc: 'any other item failing', config: level('lockdown'), status: report({ id: 'lockdown.admin', state: 'failed', detail: '' }, { id: 'dns', state: 'unsupported' }), want: { text: 'Lockdown asked · Standard in force', tone: 'attention', why: null } },
    { desc: 'strict with a failing item', config: level('strict'), status: report({ id: 'dns', state: 'failed', detail: 'No resolver.' }), want: { text: 'Strict asked · Standard in force', tone: 'attention', why: 'No resolver.' } },
    { desc: 'junk items are skipped', config: level('strict'), status: report(null, 3, { id: 'dns', state: 'on' }), want: { text: 'Strict in force', tone: 'good', why: null } },
  ])('$desc', ({ config, status, want }) => {
    expect(protectionLine(config, status)).toEqual(want);
  });
});

describe('doingLine', () => {
  const now = Date.UTC(2026, 0, 1, 12, 0);
  test.each([
    { desc: 'no time at all', status: { judge: { at_ms: 0 } }, signal: null, want: 'Waiting for the first check.' },
    { desc: 'the judge time first', status: { judge: { at_ms: now - 30000, route: 'act:none', by: 'decider' }, last_signal_age_ms: 1000 }, signal: { at: now, app: 'Safari', title: 'News' }, want: `Last checked ${formatAgo(now - 30000, now)} · Safari — News · Nothing to do.` },
    { desc: 'the signal age next', status: { last_signal_age_ms: 120000 }, signal: { at: now }, want: 'Last checked 2 min ago.' },
    { desc: 'the signal arrival last', status: {}, signal: { at: now - 10000, app: 'Mail', title: null }, want: 'Last checked 10 s ago · Mail.' },
    { desc: 'a title only, markup as text', status: {}, signal: { at: now, app: null, title: '<img src=x>' }, want: 'Last checked just now · <img src=x>.' },
  ])('$desc', ({ status, signal, want }) => {
    expect(doingLine(status, signal, now)).toBe(want);
  });
});

describe('recentDecisions', () => {
  const row = (n, rung, action) => ({ episodeId: `e${n}`, rung, action });
  test('only the ones where Omba did something, the last ten, newest first', () => {
    const rows = [row(0, 0, 'none'), row(1, 0, 'message')];
    for (let i = 2; i < 16; i += 1) rows.push(row(i, i % 3, i % 3 === 0 ? 'none' : 'nudge'));
    const got = recentDecisions(rows);
    expect(got).toHaveLength(10);
    expect(got[0].episodeId).toBe('e14');
    expect(got.map((r) => r.episodeId)).not.toContain('e0');
    expect(recentDecisions([row(1, 0, 'message')]).map((r) => r.episodeId)).toEqual(['e1']);
    expect(recentDecisions(null)).toEqual([]);
  });
});
