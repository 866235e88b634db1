import { act } from 'react';
import { afterEach, describe, expect, test, vi } from 'vitest';
import { render, unmountAll } from '../testing/render.jsx';
import { AppChrome } from './App.jsx';
import { monitorHealth } from './health.js';
import { accessLoaded, completeOnboarding, makeStore } from './store.js';

afterEach(unmountAll);

const renderChrome = (store, api = {}) => render(<AppChrome api={api} />, store).byId;

function onboardedStore(access) {
  const store = makeStore(null);
  store.dispatch(completeOnboarding());
  if (access !== undefined) store.dispatch(accessLoaded(access));
  return store;
}

describe('the header’s pills', () => {
  test('outside the shell the monitor pill reads Preview', () => {
    const byId = renderChrome(onboardedStore());
    expect(byId('chrome-monitor').textContent).toBe('Preview');
    expect(byId('chrome-governance')).toBeNull();
  });

  test.each([
    { desc: 'a household with a name', access: { governance: 'cloud', cloud: { garden_name: 'The Oaks' } }, want: 'Managed by The Oaks' },
    { desc: 'a household without one', access: { governance: 'cloud', cloud: null }, want: 'Managed by your household' },
    { desc: 'a name that is no text', access: { governance: 'cloud', cloud: { garden_name: 5 } }, want: 'Managed by your household' },
    { desc: 'a closed gate', access: { governance: 'self', protected: true, unlocked: false }, want: null },
    { desc: 'open without a deadline', access: { governance: 'self', protected: true, unlocked: true, unlocked_until_ms: null }, want: null },
  ])('$desc', ({ access, want }) => {
    const byId = renderChrome(onboardedStore(access));
    expect(byId('chrome-governance')?.textContent ?? null).toBe(want);
  });

  test('an open gate counts down and Lock now stores the answer', async () => {
    vi.useFakeTimers({ now: 1_000_000 });
    try {
      const store = onboardedStore({ governance: 'self', protected: true, unlocked: true, unlocked_until_ms: 1_000_000 + 61_000 });
      const api = { accessLock: vi.fn(async () => ({ governance: 'self', protected: true, unlocked: false })) };
      const byId = renderChrome(store, api);
      expect(byId('chrome-governance').textContent).toBe('Unlocked · 1m 01sLock now');
      act(() => vi.advanceTimersByTime(2000));
      expect(byId('chrome-governance').textContent).toBe('Unlocked · 59sLock now');
      await act(async () => byId('chrome-lock-now').click());
      expect(api.accessLock).toHaveBeenCalledTimes(1);
      expect(byId('chrome-governance')).toBeNull();
    } finally {
      vi.useRealTimers();
    }
  });

  test('no header before onboarding', () => {
    const byId = renderChrome(makeStore(null));
    expect(byId('chrome-monitor')).toBeNull();
  });
});

describe('monitorHealth', () => {
  const now = Date.UTC(2026, 0, 1, 12, 0);
  test.each([
    { desc: 'no status in the shell', status: null, inShell: true, short: 'Starting' },
    { desc: 'no status outside', status: null, inShell: false, short: 'Preview' },
    { desc: 'not running', status: { running: false }, short: 'Not watching', fix: 'start' },
    { desc: 'holding', status: { running: true, holding: true, hold_reason: 'no screen' }, short: 'Holding', sentence: 'no screen' },
    { desc: 'paused with a deadline ahead', status: { running: true, paused: true, paused_until_ms: now + 60000 }, short: 'Paused', sentence: 'Omba isn’t checking the screen until then.' },
    { desc: 'one permission off', status: { running: true, permissions: { accessibility: false, screen: true } }, short: 'Can’t see', sentence: 'Accessibility is off.' },
    { desc: 'two permissions off', status: { running: true, permissions: { accessibility: false, screen: false } }, sentence: 'Accessibility and Screen Recording are off.' },
    { desc: 'no judge', status: { running: true, judge_ready: false }, short: 'Can’t decide', sentence: 'There is no decision model key yet.' },
    { desc: 'a refused key', status: { running: true, judge: { answered: false, code: 'invalid_api_key' } }, config: { judge_configured: true, decider: { provider: 'vintora' } }, short: 'Can’t reach', fix: 'decider' },
    { desc: 'watching', status: { running: true }, short: 'Watching' },
    { desc: 'a status of odd members', status: { running: 'yes', holding: 1 }, short: 'Not watching' },
  ])('$desc', ({ status, config = null, inShell = true, short, sentence, fix }) => {
    const health = monitorHealth(status, config, now, inShell);
    if (short) expect(health.short).toBe(short);
    if (sentence) expect(health.sentence).toBe(sentence);
    if (fix) expect(health.fix).toBe(fix);
  });
});
