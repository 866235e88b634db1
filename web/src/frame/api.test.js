import { describe, expect, test } from 'vitest';
import { errorText, makeDuvireApi, refusalKind } from './api.js';

describe('refusals', () => {
  test.each([
    { desc: 'a locked refusal', error: 'locked: unlock settings first', kind: 'locked', text: 'unlock settings first' },
    { desc: 'managed with blanks', error: new Error('managed:   household'), kind: 'managed', text: 'household' },
    { desc: 'neither', error: 'Wrong password.', kind: undefined, text: 'Wrong password.' },
    { desc: 'an object that is no error', error: { message: 'locked: x' }, kind: undefined, text: '[object Object]' },
    { desc: 'locked only at the start', error: 'not locked: x', kind: undefined, text: 'not locked: x' },
  ])('$desc', ({ error, kind, text }) => {
    expect(refusalKind(error)).toBe(kind);
    expect(errorText(error)).toBe(text);
  });
});

function recorder(answer = () => 'answer') {
  const calls = [];
  const api = makeDuvireApi(async (name, args) => {
    calls.push([name, args]);
    return answer(name, args);
  });
  return { api, calls };
}

describe('the command client', () => {
  test.each([
    { desc: 'judge log defaults', run: (a) => a.judgeLog(), want: ['judge_log', { since: 0, limit: 200 }] },
    { desc: 'pause without minutes sends nothing', run: (a) => a.monitorPause(), want: ['monitor_pause', {}] },
    { desc: 'pause with minutes', run: (a) => a.monitorPause(15), want: ['monitor_pause', { minutes: 15 }] },
    { desc: 'timed unlock sends a null secret', run: (a) => a.accessUnlock('timed'), want: ['access_unlock', { method: 'timed', secret: null }] },
    { desc: 'an unlock for a one-shot action names it', run: (a) => a.accessUnlock('password', 'pw', 'break_glass'), want: ['access_unlock', { method: 'password', secret: 'pw', action: 'break_glass' }] },
    { desc: 'decide test without config', run: (a) => a.decideTest(), want: ['decide_test', { config: null }] },
    { desc: 'enforcement test has no reason', run: (a) => a.enforcementTest(2), want: ['enforcement_test', { rung: 2, reason: null }] },
    { desc: 'password change keys', run: (a) => a.passwordSet('old', 'new'), want: ['duvire_password_set', { current: 'old', new: 'new' }] },
    { desc: 'config get sends an empty object', run: (a) => a.configGet(), want: ['duvire_config_get', {}] },
  ])('$desc', async ({ run, want }) => {
    const { api, calls } = recorder();
    await run(api);
    expect(calls).toEqual([want]);
  });

  test('wrappers that read nothing resolve with nothing', async () => {
    const { api } = recorder();
    expect(await api.monitorStart()).toBeUndefined();
    expect(await api.seatSet({})).toBeUndefined();
    expect(await api.configGet()).toBe('answer');
  });

  test('install progress: own model only, total above 0, ends on failure', async () => {
    const listeners = [];
    let ended = 0;
    const api = makeDuvireApi(
      async () => {
        for (const event of [
          { model: 'other', done: 1, total: 2 },
          { model: 'mirel', done: 1, total: 0 },
          { model: 'mirel', done: 1, total: 3 },
          { model: 'mirel', done: 'x', total: 3 },
          { model: 'mirel', done: 3, total: 3 },
        ])
          listeners.forEach((each) => each(event));
        throw new Error('disk full');
      },
      async (channel, callback) => {
        expect(channel).toBe('local-model://progress');
        listeners.push(callback);
        return () => {
          ended += 1;
        };
      },
    );
    const seen = [];
    await expect(api.installLocalModel('mirel', (p) => seen.push(p))).rejects.toThrow('disk full');
    expect(seen).toEqual([33, 100]);
    expect(ended).toBe(1);
  });
});
