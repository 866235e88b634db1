import { describe, expect, test, vi } from 'vitest';
import { describeRoute, formatCount, JUDGE_LOG_KEEP, judgeStep, layerLabel, loadNewSteps, mergeSteps } from './details.js';

describe('formatCount', () => {
  test.each([
    { desc: 'no value', value: undefined, want: '—' },
    { desc: 'null', value: null, want: '—' },
    { desc: 'not a number', value: Number.NaN, want: '—' },
    { desc: 'an object', value: { n: 1 }, want: '—' },
    { desc: 'zero', value: 0, want: '0' },
    { desc: 'rounded', value: 12.5, want: '13' },
    { desc: 'thousands', value: 1234567, want: '1,234,567' },
    { desc: 'with a unit', value: 987.4, unit: ' ms', want: '987 ms' },
    { desc: 'a numeric text', value: '42', want: '42' },
    { desc: 'huge', value: 1e21, want: (1e21).toLocaleString('en-US') },
  ])('$desc', ({ value, unit, want }) => {
    expect(formatCount(value, unit, 'en-US')).toBe(want);
  });
});

describe('describeRoute', () => {
  test.each([
    { desc: 'no route', route: null, want: '—' },
    { desc: 'an empty route', route: '', want: '—' },
    { desc: 'a number', route: 7, want: '—' },
    { desc: 'nothing to do', route: 'act:none', want: 'Nothing to do' },
    { desc: 'a note', route: 'act:message', want: 'A note' },
    { desc: 'a reminder', route: 'act:nudge', want: 'A reminder' },
    { desc: 'extra pieces count for nothing', route: 'act:cover:extra', want: 'Covered' },
    { desc: 'locked', route: 'act:lock', want: 'Locked' },
    { desc: 'an unknown act', route: 'act:dance', want: 'dance' },
    { desc: 'act named like a prototype member', route: 'act:constructor', want: 'constructor' },
    { desc: 'the backup with a detail', route: 'llm:abc', want: 'Asked the backup (abc)' },
    { desc: 'the backup without', route: 'llm', want: 'Asked the backup' },
    { desc: 'quiet with an empty detail', route: 'quiet:', want: 'Stayed quiet' },
    { desc: 'quiet with a detail', route: 'quiet:cached', want: 'Stayed quiet (cached)' },
    { desc: 'an error while holding', route: 'error:timeout', by: 'hold', want: 'Couldn’t decide — holding' },
    { desc: 'an error', route: 'error', by: 'decider', want: 'Couldn’t decide' },
    { desc: 'an unknown kind', route: 'mystery:thing:more', want: 'mystery:thing:more' },
    { desc: 'markup stays text', route: '<b>x</b>', want: '<b>x</b>' },
  ])('$desc', ({ route, by, want }) => {
    expect(describeRoute(route, by)).toBe(want);
  });
});

test('layerLabel', () => {
  expect([layerLabel('decide'), layerLabel('ai'), layerLabel('hold'), layerLabel('triage'), layerLabel(null), layerLabel('toString')]).toEqual([
    'Decision model',
    'Backup',
    'Hold',
    'triage',
    '',
    'toString',
  ]);
});

describe('judgeStep', () => {
  test('null, huge and negative latencies, odd members', () => {
    expect(judgeStep(null)).toBeNull();
    expect(judgeStep({ seq: 'x' })).toBeNull();
    expect(judgeStep({ seq: 1, latency_ms: null }).latencyMs).toBeNull();
    expect(judgeStep({ seq: 1, latency_ms: -5 }).latencyMs).toBeNull();
    expect(judgeStep({ seq: 1, latency_ms: 1e15 }).latencyMs).toBe(1e15);
    expect(judgeStep({ seq: 1, app: { name: 'x' }, title: 5 })).toMatchObject({ app: '', title: '' });
  });
});

// A trace like the Duvire's: numbers go on rising, up to `cap` kept,
// answers oldest first above `since`, at most `limit`.
function fakeTrace(cap = 500) {
  let next = 1;
  let steps = [];
  return {
    record(n) {
      for (let i = 0; i < n; i += 1) {
        steps.push({ seq: next, at_ms: 1000 * next, layer: 'decide', outcome: 'quiet', latency_ms: next });
        next += 1;
      }
      steps = steps.slice(-cap);
    },
    clear() {
      steps = [];
    },
    judgeLog: vi.fn(async (since, limit) => steps.filter((s) => s.seq > since).slice(0, Math.max(1, limit))),
  };
}

describe('the judge log window', () => {
  test('over a trace longer than one page it keeps the newest 30 and asks only from the highest seen', async () => {
    const trace = fakeTrace();
    trace.record(450);
    let state = await loadNewSteps(trace, [], 0);
    expect(state.steps.map((s) => s.seq)).toEqual(Array.from({ length: JUDGE_LOG_KEEP }, (_, i) => 421 + i));
    expect(state.highest).toBe(450);
    expect(trace.judgeLog.mock.calls.map((c) => c[0])).toEqual([0, 200, 400]);
    trace.judgeLog.mockClear();
    trace.record(3);
    state = await loadNewSteps(trace, state.steps, state.highest);
    expect(trace.judgeLog.mock.calls).toEqual([[450, 200]]);
    expect(state.steps.at(-1).seq).toBe(453);
    expect(state.steps).toHaveLength(JUDGE_LOG_KEEP);
    expect(state.steps[0].seq).toBe(424);
  });

  test('after a clear the numbering goes on and only new steps show', async () => {
    const trace = fakeTrace();
    trace.record(40);
    let state = await loadNewSteps(trace, [], 0);
    trace.clear();
    state = { steps: [], highest: state.highest };
    state = await loadNewSteps(trace, state.steps, state.highest);
    expect(state.steps).toEqual([]);
    trace.record(2);
    state = await loadNewSteps(trace, state.steps, state.highest);
    expect(state.steps.map((s) => s.seq)).toEqual([41, 42]);
  });

  test('a repeated or older step is not taken twice; junk is skipped', () => {
    const first = mergeSteps([], 0, [{ seq: 1 }, { seq: 2 }, null, { seq: 'x' }]);
    expect(first.steps.map((s) => s.seq)).toEqual([1, 2]);
    const again = mergeSteps(first.steps, first.highest, [{ seq: 2 }, { seq: 1 }, { seq: 3 }]);
    expect(again.steps.map((s) => s.seq)).toEqual([1, 2, 3]);
    expect(mergeSteps(again.steps, again.highest, 'not a list')).toEqual(again);
  });

  test('a page answered in full but holding nothing new ends the load', async () => {
    const api = { judgeLog: vi.fn(async () => Array.from({ length: 200 }, () => ({ seq: 5 }))) };
    const state = await loadNewSteps(api, [], 10);
    expect(state).toEqual({ steps: [], highest: 10 });
    expect(api.judgeLog).toHaveBeenCalledTimes(1);
  });
});
