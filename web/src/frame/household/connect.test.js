import { describe, expect, test, vi } from 'vitest';
import { connectHousehold } from './connect.js';
import { EXPIRED_CODE_TEXT, PORTAL_UNREACHABLE_TEXT } from './pairing.js';

const ADDRESS = 'http://127.0.0.1:9';
const TOKEN = 'dt-very-secret';

function fakes({ claim, seatSet, sync, config } = {}) {
  const calls = [];
  const client = {
    claim: vi.fn(async (...args) => {
      calls.push(['claim', ...args]);
      if (claim) return claim();
      return { seatId: 'seat-1', deviceToken: TOKEN, gardenName: 'The Garden' };
    }),
  };
  const api = {
    seatSet: vi.fn(async (seat) => {
      calls.push(['seatSet', seat]);
      if (seatSet) return seatSet();
    }),
    cloudSyncNow: vi.fn(async () => {
      calls.push(['cloudSyncNow']);
      if (sync) return sync();
      return {};
    }),
    configGet: vi.fn(async () => {
      calls.push(['configGet']);
      return config ?? { decider: { provider: 'omba' } };
    }),
  };
  const seen = { connected: [], configs: [] };
  const deps = { api, client, address: ADDRESS, inShell: true, onConnected: (name) => seen.connected.push(name), onConfig: (c) => seen.configs.push(c) };
  return { calls, client, api, deps, seen };
}

const wizard = { code: 'ABCDEF12', name: '  Study laptop ', connected: false, deciderOnDevice: false };

describe('connectHousehold', () => {
  test('claims, stores the seat, syncs, reads back, in that order', async () => {
    const f = fakes();
    expect(await connectHousehold(wizard, f.deps)).toBe(false);
    expect(f.calls).toEqual([
      ['claim', ADDRESS, 'ABCDEF12', 'Study laptop'],
      ['seatSet', { convex_url: ADDRESS, seat_id: 'seat-1', device_token: TOKEN, garden_name: 'The Garden' }],
      ['cloudSyncNow'],
      ['configGet'],
    ]);
    expect(f.seen.connected).toEqual(['The Garden']);
    expect(f.seen.configs).toEqual([{ decider: { provider: 'omba' } }]);
  });

  test('a profile with an on-device decider reports true', async () => {
    const f = fakes({ config: { decider: { provider: 'local', model: 'mirel-1.5-0.8b' } } });
    expect(await connectHousehold(wizard, f.deps)).toBe(true);
  });

  test('a blank name claims under the default name', async () => {
    const f = fakes();
    await connectHousehold({ ...wizard, name: '   ' }, f.deps);
    expect(f.client.claim).toHaveBeenCalledWith(ADDRESS, 'ABCDEF12', 'My Mac');
  });

  test('outside the shell nothing runs', async () => {
    const f = fakes();
    expect(await connectHousehold(wizard, { ...f.deps, inShell: false })).toBe(false);
    expect(f.calls).toEqual([]);
  });

  test.each([{ onDevice: true }, { onDevice: false }])('an already connected household answers from the wizard ($onDevice)', async ({ onDevice }) => {
    const f = fakes();
    expect(await connectHousehold({ ...wizard, connected: true, deciderOnDevice: onDevice }, f.deps)).toBe(onDevice);
    expect(f.calls).toEqual([]);
  });

  test.each([
    { desc: 'an expired code', claim: () => Promise.reject(new Error('Pairing code has expired')), want: EXPIRED_CODE_TEXT },
    { desc: 'a network failure', claim: () => Promise.reject(new TypeError('fetch failed')), want: PORTAL_UNREACHABLE_TEXT },
    { desc: 'an answer missing members', claim: () => Promise.reject(new Error('the household backend’s claim answer lacks deviceToken')), want: PORTAL_UNREACHABLE_TEXT },
  ])('$desc stores nothing', async ({ claim, want }) => {
    const f = fakes({ claim });
    await expect(connectHousehold(wizard, f.deps)).rejects.toThrow(want);
    expect(f.api.seatSet).not.toHaveBeenCalled();
    expect(f.seen.connected).toEqual([]);
  });

  test('the Duvire’s refusal is its own text without the prefix, and nothing is connected', async () => {
    const f = fakes({ seatSet: () => Promise.reject('locked: unlock settings first') });
    const failure = await connectHousehold(wizard, f.deps).catch((e) => e);
    expect(failure.message).toBe('unlock settings first');
    expect(failure.message).not.toContain(TOKEN);
    expect(f.seen.connected).toEqual([]);
    expect(f.api.cloudSyncNow).not.toHaveBeenCalled();
  });

  test('a failed sync is ignored', async () => {
    const f = fakes({ sync: () => Promise.reject(new Error('offline')) });
    expect(await connectHousehold(wizard, f.deps)).toBe(false);
    expect(f.seen.connected).toEqual(['The Garden']);
    expect(f.api.configGet).toHaveBeenCalled();
  });
});
