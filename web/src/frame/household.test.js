import { afterEach, describe, expect, test, vi } from 'vitest';
import { householdOrigin } from '../../household-origin.js';
import { callFunction, makeHouseholdClient, subscribePolicy } from './household.js';

const TOKEN = 'dt-secret-123';
const seat = { convex_url: 'http://127.0.0.1:9', seat_id: 's1', device_token: TOKEN, garden_name: 'Home' };

// A subscription the test drives by hand.
function fakeClient() {
  const opened = [];
  return {
    opened,
    subscribe(url, path, args, onUpdate, onError) {
      const entry = { url, path, args, onUpdate, onError, closed: false };
      opened.push(entry);
      return () => {
        entry.closed = true;
      };
    },
  };
}

const quietLog = () => ({ warn: vi.fn() });
const flush = () => new Promise((resolve) => setTimeout(resolve, 0));

describe('subscribePolicy', () => {
  test.each([
    { desc: 'no seat', seat: null },
    { desc: 'a blank device token', seat: { ...seat, device_token: '  ' } },
    { desc: 'a blank address', seat: { ...seat, convex_url: '' } },
    { desc: 'a token that is no text', seat: { ...seat, device_token: 5 } },
  ])('starts nothing with $desc', ({ seat: given }) => {
    const client = fakeClient();
    const end = subscribePolicy(given, { cloudSyncNow: vi.fn() }, null, { client });
    expect(client.opened).toEqual([]);
    expect(() => end()).not.toThrow();
  });

  test('asks seats:getPolicy with the seat and syncs on each new version', async () => {
    const client = fakeClient();
    const api = { cloudSyncNow: vi.fn(async () => ({})) };
    const end = subscribePolicy(seat, api, 4, { client, log: quietLog() });
    const [sub] = client.opened;
    expect(sub.path).toBe('seats:getPolicy');
    expect(sub.args).toEqual({ seatId: 's1', deviceToken: TOKEN });
    for (const version of [4, 4, 'five', null, 5, 5, 6]) sub.onUpdate({ policyVersion: version });
    await flush();
    // The first version equals the applied one: no sync; 5 and 6 each sync once.
    expect(api.cloudSyncNow).toHaveBeenCalledTimes(2);
    end();
    sub.onUpdate({ policyVersion: 7 });
    await flush();
    expect(api.cloudSyncNow).toHaveBeenCalledTimes(2);
    expect(sub.closed).toBe(true);
  });

  test('a different first version syncs; a failed sync is logged', async () => {
    const client = fakeClient();
    const log = quietLog();
    const api = { cloudSyncNow: vi.fn(async () => Promise.reject(new Error('offline'))) };
    subscribePolicy(seat, api, 4, { client, log });
    client.opened[0].onUpdate({ policyVersion: 9 });
    await flush();
    expect(api.cloudSyncNow).toHaveBeenCalledTimes(1);
    expect(log.warn).toHaveBeenCalledWith('cloud sync after policy change failed:', expect.any(Error));
  });

  test('an error is logged and changes nothing; a client that cannot start is logged', () => {
    const client = fakeClient();
    const log = quietLog();
    subscribePolicy(seat, { cloudSyncNow: vi.fn() }, null, { client, log });
    client.opened[0].onError(new Error('invalid or revoked device credential'));
    expect(log.warn).toHaveBeenCalledWith('cloud subscription error (the core handles revocation):', 'invalid or revoked device credential');
    const broken = {
      subscribe() {
        throw new Error('no client');
      },
    };
    expect(() => subscribePolicy(seat, {}, null, { client: broken, log })).not.toThrow();
    expect(log.warn).toHaveBeenCalledWith('cloud subscription: could not create client:', expect.any(Error));
  });
});

// A fetch that answers from a table and records what it was sent.
function fakeFetch(answer) {
  const sent = [];
  const impl = async (url, init) => {
    sent.push({ url, init, body: JSON.parse(init.body) });
    const { status = 200, body } = answer(sent.length);
    return { status, text: async () => (typeof body === 'string' ? body : JSON.stringify(body)) };
  };
  return { sent, impl };
}

describe('the backend function call', () => {
  test('claim is one mutation in the function API’s wire form', async () => {
    const fetch = fakeFetch(() => ({ body: { status: 'success', value: { seatId: 's', deviceToken: 'd', gardenName: 'G' } } }));
    const client = makeHouseholdClient({ fetchImpl: fetch.impl });
    expect(await client.claim('http://127.0.0.1:9//', 'ABCD1234', 'My Mac')).toEqual({ seatId: 's', deviceToken: 'd', gardenName: 'G' });
    expect(fetch.sent).toHaveLength(1);
    expect(fetch.sent[0].url).toBe('http://127.0.0.1:9/api/mutation');
    expect(fetch.sent[0].init.redirect).toBe('error');
    expect(fetch.sent[0].body).toEqual({ args: { pairingCode: 'ABCD1234', deviceName: 'My Mac' }, format: 'json', path: 'seats:claim' });
  });

  test.each([
    { desc: 'an error status', answer: { status: 401, body: `bad token ${TOKEN}` }, want: 'HTTP 401: bad token [device token]' },
    { desc: 'a failed function', answer: { body: { status: 'error', errorMessage: `revoked ${TOKEN}` } }, want: 'revoked [device token]' },
    { desc: 'no message', answer: { body: { status: 'error' } }, want: 'unknown Convex error' },
    { desc: 'not JSON', answer: { body: 'nope' }, want: /^bad response: / },
  ])('$desc fails without the device token', async ({ answer, want }) => {
    const fetch = fakeFetch(() => answer);
    const failure = await callFunction('http://127.0.0.1:9', 'query', 'seats:getPolicy', { seatId: 's', deviceToken: TOKEN }, { fetchImpl: fetch.impl }).catch((e) => e);
    expect(failure).toBeInstanceOf(Error);
    expect(failure.message).toMatch(want);
    expect(failure.message).not.toContain(TOKEN);
  });

  test('a blank address goes nowhere', async () => {
    const fetch = fakeFetch(() => ({ body: {} }));
    await expect(callFunction('  /', 'query', 'seats:getPolicy', {}, { fetchImpl: fetch.impl })).rejects.toThrow('no Convex URL on the seat');
    expect(fetch.sent).toEqual([]);
  });
});

describe('the policy poll', () => {
  afterEach(() => vi.useRealTimers());

  test('asks at once and on every interval; a late answer after closing is dropped', async () => {
    vi.useFakeTimers();
    let release;
    const answers = [
      () => ({ body: { status: 'success', value: { policyVersion: 1 } } }),
      () => ({ body: { status: 'error', errorMessage: 'down' } }),
    ];
    const sent = [];
    const impl = (url, init) => {
      sent.push(JSON.parse(init.body));
      const index = sent.length - 1;
      if (index >= answers.length) {
        return new Promise((resolve) => {
          release = () => resolve({ status: 200, text: async () => JSON.stringify({ status: 'success', value: { policyVersion: 3 } }) });
        });
      }
      const { status = 200, body } = answers[index]();
      return Promise.resolve({ status, text: async () => JSON.stringify(body) });
    };
    const client = makeHouseholdClient({ fetchImpl: impl, pollMs: 3000 });
    const updates = [];
    const errors = [];
    const close = client.subscribe('http://127.0.0.1:9', 'seats:getPolicy', { seatId: 's' }, (v) => updates.push(v), (e) => errors.push(e.message));
    await vi.advanceTimersByTimeAsync(0);
    expect(updates).toEqual([{ policyVersion: 1 }]);
    await vi.advanceTimersByTimeAsync(3000);
    expect(errors).toEqual(['down']);
    await vi.advanceTimersByTimeAsync(3000);
    expect(sent).toHaveLength(3);
    close();
    release();
    await vi.advanceTimersByTimeAsync(10000);
    expect(updates).toHaveLength(1);
    expect(sent).toHaveLength(3);
  });
});

describe('the backend address setting', () => {
  test.each([
    { desc: 'https in a release build', mode: 'production', origin: 'https://h.example.org', ok: true },
    { desc: 'loopback http in a release build', mode: 'production', origin: 'http://127.0.0.1:8080', ok: false },
    { desc: 'loopback http in a test build', mode: 'test', origin: 'http://127.0.0.1:8080', ok: true },
    { desc: 'loopback http in development', mode: 'development', origin: 'http://[::1]:8080', ok: true },
    { desc: 'another http host in development', mode: 'development', origin: 'http://example.org:80', ok: false },
    { desc: 'a path after the origin', mode: 'production', origin: 'https://h.example.org/x', ok: false },
    { desc: 'localhost is not exact loopback', mode: 'test', origin: 'http://localhost:8080', ok: false },
  ])('$desc', ({ mode, origin, ok }) => {
    if (ok) expect(householdOrigin(mode, origin)).toBe(origin);
    else expect(() => householdOrigin(mode, origin)).toThrow(/OMBA_HOUSEHOLD_ORIGIN/);
  });
});

describe('the device token stays in its calls', () => {
  afterEach(() => vi.useRealTimers());

  test('failures of every kind reach the log without it', async () => {
    vi.useFakeTimers();
    const failures = [
      () => Promise.reject(new TypeError(`connect ECONNREFUSED for ${TOKEN}`)),
      () => Promise.resolve({ status: 500, text: async () => `server saw ${TOKEN}` }),
      () => Promise.resolve({ status: 200, text: async () => JSON.stringify({ status: 'error', errorMessage: `invalid or revoked device credential ${TOKEN}` }) }),
    ];
    let call = 0;
    const client = makeHouseholdClient({ fetchImpl: () => failures[call++ % failures.length](), pollMs: 1000 });
    const warn = vi.fn();
    const end = subscribePolicy(seat, { cloudSyncNow: vi.fn() }, null, { client, log: { warn } });
    await vi.advanceTimersByTimeAsync(2500);
    end();
    expect(warn).toHaveBeenCalledTimes(3);
    const logged = JSON.stringify(warn.mock.calls.map((args) => args.map(String)));
    expect(logged).not.toContain(TOKEN);
    expect(logged).toContain('[device token]');
  });
});

describe('the claim’s answer and a silent backend', () => {
  test.each([
    { desc: 'no device token', value: { seatId: 's', gardenName: 'G' }, missing: 'deviceToken' },
    { desc: 'a blank seat id', value: { seatId: ' ', deviceToken: 'd', gardenName: 'G' }, missing: 'seatId' },
    { desc: 'no value at all', value: null, missing: 'seatId, deviceToken, gardenName' },
    { desc: 'a name that is no text', value: { seatId: 's', deviceToken: 'd', gardenName: 7 }, missing: 'gardenName' },
  ])('$desc fails the claim', async ({ value, missing }) => {
    const fetch = fakeFetch(() => ({ body: { status: 'success', value } }));
    const client = makeHouseholdClient({ fetchImpl: fetch.impl });
    await expect(client.claim('http://127.0.0.1:9', 'ABCD1234', 'My Mac')).rejects.toThrow(`claim answer lacks ${missing}`);
  });

  test('a backend that never answers is given up when the timer fires', async () => {
    let fire;
    let signal;
    const never = (url, init) => {
      signal = init.signal;
      return new Promise((resolve, reject) => init.signal.addEventListener('abort', () => reject(new Error('aborted'))));
    };
    const call = callFunction('http://127.0.0.1:9', 'mutation', 'seats:claim', {}, { fetchImpl: never, timeoutMs: 30000, setTimer: (f) => (fire = f), clearTimer: () => {} });
    fire();
    await expect(call).rejects.toThrow('the household backend did not answer in 30 s');
    expect(signal.aborted).toBe(true);
  });
});
