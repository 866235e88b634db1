import { describe, expect, test, vi } from 'vitest';
import { cancelledError } from '../../frame/access/gate.js';
import { runGuarded } from './sections.js';

describe('runGuarded', () => {
  test.each([
    { desc: 'no options', options: undefined },
    { desc: 'a one-shot unlock', options: { unlockFor: 'break_glass' } },
  ])('hands the gate the action, its reason and $desc', async ({ options }) => {
    const gateRun = vi.fn(async (action) => action());
    const setError = vi.fn();
    const answer = await runGuarded(async () => 7, 'Turning Lockdown off', setError, gateRun, options);
    expect(answer).toBe(7);
    expect(gateRun).toHaveBeenCalledWith(expect.any(Function), 'Turning Lockdown off', options);
    expect(setError.mock.calls).toEqual([['']]);
  });

  test('a refusal shows its sentence; a closed dialog shows nothing', async () => {
    const setError = vi.fn();
    await runGuarded(async () => {}, 'x', setError, async () => Promise.reject('Finish setup before starting Omba.'));
    expect(setError.mock.calls).toEqual([[''], ['Finish setup before starting Omba.']]);
    const quiet = vi.fn();
    await runGuarded(async () => {}, 'x', quiet, async () => Promise.reject(cancelledError()));
    expect(quiet.mock.calls).toEqual([['']]);
  });
});
