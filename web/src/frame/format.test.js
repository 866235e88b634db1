import { describe, expect, test } from 'vitest';
import { clampRung, formatAgo, formatClock, formatCountdown, formatDuration, formatMinutes, rungTexts } from './format.js';

const cases = (fn, rows) =>
  test.each(rows)('$desc', ({ input, want }) => {
    expect(fn(...input)).toBe(want);
  });

describe('formatAgo', () => {
  cases(formatAgo, [
    { desc: '4 s is just now', input: [0, 4000], want: 'just now' },
    { desc: '59 s in seconds', input: [0, 59000], want: '59 s ago' },
    { desc: '89 s rounds to a minute', input: [0, 89000], want: '1 min ago' },
    { desc: '3,600 s is an hour', input: [0, 3600000], want: '1 h ago' },
    { desc: 'a time after now is never negative', input: [10000, 0], want: 'just now' },
  ]);
});

describe('formatCountdown', () => {
  cases(formatCountdown, [
    { desc: 'hours and two-digit minutes', input: [3661000], want: '1h 01m' },
    { desc: 'minutes and two-digit seconds', input: [61000], want: '1m 01s' },
    { desc: 'seconds alone', input: [9000], want: '9s' },
    { desc: 'a negative value is 0s', input: [-5000], want: '0s' },
  ]);
});

describe('formatMinutes', () => {
  cases(formatMinutes, [
    { desc: 'one day', input: [1440], want: '1 day' },
    { desc: 'two days', input: [2880], want: '2 days' },
    { desc: 'one hour', input: [60], want: '1 hour' },
    { desc: 'two hours', input: [120], want: '2 hours' },
    { desc: 'not whole hours', input: [90], want: '90 min' },
  ]);
});

describe('formatDuration', () => {
  cases(formatDuration, [
    { desc: '59,400 ms rounds down to seconds', input: [59400], want: '59 s' },
    { desc: '59,500 ms rounds up to a minute', input: [59500], want: '1 min' },
    { desc: 'minutes and seconds', input: [61000], want: '1 min 1 s' },
    { desc: 'a whole hour', input: [3600000], want: '1 h' },
    { desc: 'hours and minutes', input: [5400000], want: '1 h 30 min' },
  ]);
});

describe('clampRung', () => {
  cases(clampRung, [
    { desc: '3.6 rounds and clamps to 3', input: [3.6], want: 3 },
    { desc: '-1 clamps to 0', input: [-1], want: 0 },
    { desc: '1.4 rounds to 1', input: [1.4], want: 1 },
    { desc: 'not a number is 0', input: ['x'], want: 0 },
  ]);
  test('every rung has its label and tone', () => {
    expect(rungTexts.map((r) => `${r.label}/${r.tone}`)).toEqual(['Noted/neutral', 'Reminder/info', 'Covered/attention', 'Locked/attention']);
  });
});

test('formatClock in a fixed locale and zone', () => {
  const at = Date.UTC(2026, 11, 19, 17, 5);
  expect(formatClock(at, 'en-US', 'UTC')).toBe('5:05 PM');
  expect(formatClock(at, 'en-GB', 'Europe/Berlin')).toBe('18:05');
});
