// Waits for the component tests: `settle` lets the pending promise callbacks
// run inside act(); `tick` moves Vitest's fake clock and then settles.
import { act } from 'react';
import { vi } from 'vitest';

export const settle = () =>
  act(async () => {
    for (let i = 0; i < 8; i += 1) await Promise.resolve();
  });

export async function tick(ms) {
  await act(async () => vi.advanceTimersByTime(ms));
  await settle();
}

/** Fakes the timers (not the clock, unless `withDate`). */
export const fakeTimers = (withDate = false) =>
  vi.useFakeTimers({ toFake: ['setInterval', 'clearInterval', 'setTimeout', 'clearTimeout', ...(withDate ? ['Date'] : [])] });
