import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest';
import { ACCESS_POLL_MS, MONITOR_POLL_MS, startBootstrap } from './bootstrap.js';
import { makeStore } from './store.js';

// A command client that counts calls and answers from the test's table.
function fakeApi(answers) {
  const calls = [];
  const api = new Proxy(
    {},
    {
      get: (_, name) => async () => {
        calls.push(name);
        const given = answers[name];
        const answer = typeof given === 'function' ? given() : given;
        if (answer instanceof Error) throw answer;
        return answer;
      },
    },
  );
  return { api, calls, count: (name) => calls.filter((c) => c === name).length };
}

function channels() {
  const listeners = new Map();
  const ended = [];
  return {
    ended,
    listen: async (channel, callback) => {
      listeners.set(channel, callback);
      return () => ended.push(channel);
    },
    send: (channel, payload) => listeners.get(channel)?.(payload),
  };
}

const memory = () => ({ getItem: () => null, setItem: () => {} });
const log = () => ({ warn: vi.fn() });

describe('the bootstrap', () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  test('polls access every 5 s and the monitor every 2 s; a failed poll keeps the last status', async () => {
    let monitorAnswer = { running: true };
    const { api, count } = fakeApi({
      configGet: { setup_complete: true, intention: '' },
      accessStatus: { governance: 'self' },
      monitorStatus: () => monitorAnswer,
    });
    const store = makeStore(memory());
    const events = channels();
    const stop = startBootstrap(store.dispatch, api, { listen: events.listen, ensure: vi.fn(), log: log() });
    await vi.advanceTimersByTimeAsync(0);
    expect(count('accessStatus')).toBe(1);
    expect(count('monitorStatus')).toBe(1);
    expect(store.getState().ui.monitor).toEqual({ running: true });

    monitorAnswer = new Error('the Duvire is not open yet');
    await vi.advanceTimersByTimeAsync(10 * 1000);
    expect(count('accessStatus')).toBe(1 + 10000 / ACCESS_POLL_MS);
    expect(count('monitorStatus')).toBe(1 + 10000 / MONITOR_POLL_MS);
    expect(store.getState().ui.monitor).toEqual({ running: true });

    monitorAnswer = 'not an object';
    await vi.advanceTimersByTimeAsync(MONITOR_POLL_MS);
    expect(store.getState().ui.monitor).toEqual({ running: true });

    stop();
    const before = count('monitorStatus');
    await vi.advanceTimersByTimeAsync(60 * 1000);
    expect(count('monitorStatus')).toBe(before);
    expect(events.ended).toEqual(['duvire://config']);
  });

  test('a late answer after stopping is dropped', async () => {
    let answerConfig;
    const { api } = fakeApi({
      configGet: () => new Promise((resolve) => (answerConfig = resolve)),
      accessStatus: {},
      monitorStatus: {},
    });
    const store = makeStore(memory());
    const stop = startBootstrap(store.dispatch, api, { listen: channels().listen, ensure: vi.fn(), log: log() });
    await vi.advanceTimersByTimeAsync(0);
    stop();
    answerConfig({ setup_complete: true, intention: 'stay kind' });
    await vi.advanceTimersByTimeAsync(0);
    expect(store.getState().ui.duvire).toBeNull();
  });

  test.each([
    { desc: 'complete with an intention sets the pact', config: { setup_complete: true, intention: ' focus ', strictness: 'firm' }, pact: true },
    { desc: 'a blank intention sets none', config: { setup_complete: true, intention: '   ' }, pact: false },
    { desc: 'an incomplete setup sets none', config: { setup_complete: false, intention: 'focus' }, pact: false },
    { desc: 'an intention that is no text sets none', config: { setup_complete: true, intention: 5 }, pact: false },
  ])('$desc', async ({ config, pact }) => {
    const { api } = fakeApi({ configGet: config, accessStatus: {}, monitorStatus: {} });
    const ensure = vi.fn(async (intention, strictness) => ({ intention, strictness }));
    const store = makeStore(memory());
    const stop = startBootstrap(store.dispatch, api, { listen: channels().listen, ensure, log: log() });
    await vi.advanceTimersByTimeAsync(0);
    expect(store.getState().pact.active).toEqual(pact ? { intention: 'focus', strictness: 'firm' } : null);
    expect(store.getState().ui.onboarded).toBe(config.setup_complete);
    stop();
  });

  test('a configuration event is handled and refreshes access once; odd payloads change nothing', async () => {
    const { api, count } = fakeApi({ configGet: new Error('not yet'), accessStatus: { governance: 'self' }, monitorStatus: {} });
    const warn = log();
    const store = makeStore(memory());
    const events = channels();
    const stop = startBootstrap(store.dispatch, api, { listen: events.listen, ensure: vi.fn(async () => ({})), log: warn });
    await vi.advanceTimersByTimeAsync(0);
    expect(warn.warn).toHaveBeenCalledWith('duvire_config_get failed at bootstrap:', expect.any(Error));
    events.send('duvire://config', { setup_complete: true, intention: '' });
    await vi.advanceTimersByTimeAsync(0);
    expect(store.getState().ui.onboarded).toBe(true);
    expect(count('accessStatus')).toBe(2);
    for (const odd of [null, 'x', [], 42]) events.send('duvire://config', odd);
    await vi.advanceTimersByTimeAsync(0);
    expect(store.getState().ui.duvire).toEqual({ setup_complete: true, intention: '' });
    stop();
  });

  test('a paired seat starts the subscription with the applied version; an unpaired one ends it', async () => {
    const { api } = fakeApi({
      configGet: { seat: { paired: true }, cloud_policy: { version: 7 } },
      seatGet: { convex_url: 'http://127.0.0.1:9', seat_id: 's', device_token: 't' },
      accessStatus: {},
      monitorStatus: {},
    });
    const ends = [];
    const subscribe = vi.fn((seat, _api, version) => {
      const mark = { seat, version };
      return () => ends.push(mark);
    });
    const events = channels();
    const store = makeStore(memory());
    const stop = startBootstrap(store.dispatch, api, { listen: events.listen, subscribe, ensure: vi.fn(), log: log() });
    await vi.advanceTimersByTimeAsync(0);
    expect(subscribe).toHaveBeenCalledTimes(1);
    expect(subscribe.mock.calls[0][2]).toBe(7);
    events.send('duvire://config', { seat: { paired: false } });
    await vi.advanceTimersByTimeAsync(0);
    expect(ends).toHaveLength(1);
    expect(subscribe).toHaveBeenCalledTimes(1);
    stop();
  });
});
