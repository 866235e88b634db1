// @vitest-environment node
// Pairing against real peers: the household backend's stand-in
// (household/tests/household_server.py) on loopback, claimed with the
// page's own client, and, where OMBA_APP names the program, a real
// `omba-app --dev` that stores the seat. Nothing leaves loopback.
import { spawn } from 'node:child_process';
import path from 'node:path';
import readline from 'node:readline';
import { afterAll, beforeAll, beforeEach, describe, expect, test, vi } from 'vitest';
import { bridgeApi, duvireProgram as program, startDuvire } from '../../testing/duvirePeer.js';
import { makeHouseholdClient } from '../household.js';
import { connectHousehold } from './connect.js';
import { EXPIRED_CODE_TEXT, PORTAL_UNREACHABLE_TEXT } from './pairing.js';

const sourceDir = path.resolve(path.dirname(new URL(import.meta.url).pathname), '../../../..');
const TOKEN = 'device-token-peer-5f1c';
const GOOD = { seatId: 'seat-peer-1', deviceToken: TOKEN, gardenName: 'The Peer Garden' };

// Real processes start here: generous bounds for a busy machine.
vi.setConfig({ testTimeout: 60000, hookTimeout: 60000 });

function startPython(script) {
  const child = spawn('/usr/bin/python3', [script], { stdio: ['ignore', 'pipe', 'inherit'] });
  const lines = readline.createInterface({ input: child.stdout });
  return new Promise((resolve, reject) => {
    lines.once('line', (line) => resolve({ child, url: `http://127.0.0.1:${Number(line)}` }));
    child.once('exit', (code) => reject(new Error(`${script} ended (${code}) before its port`)));
  });
}

const backend = { child: null, url: '' };

async function control(route, body) {
  const response = await fetch(`${backend.url}/__control/${route}`, body === undefined ? {} : { method: 'POST', body: JSON.stringify(body) });
  return response.json();
}

const claimsSeen = async () => (await control('log')).filter((each) => each.path === 'seats:claim' || each.url === '/elsewhere');

beforeAll(async () => {
  Object.assign(backend, await startPython(path.join(sourceDir, 'household/tests/household_server.py')));
});
afterAll(() => backend.child?.kill());
beforeEach(() => control('setup', { codes: { GOODCODE: GOOD }, expired: ['OLDCODE1'], modes: {}, delay_ms: 0 }));

// A Duvire that only records, for the runs without the real program.
function recordingDuvire() {
  const seats = [];
  return {
    seats,
    api: {
      seatSet: async (seat) => void seats.push(seat),
      cloudSyncNow: async () => ({}),
      configGet: async () => ({ decider: { provider: 'omba' } }),
    },
  };
}

const wizard = (code) => ({ code, name: '', connected: false, deciderOnDevice: false });

describe('the page’s client against the household stand-in', () => {
  test('a good code claims a seat under the default name', async () => {
    const duvire = recordingDuvire();
    const names = [];
    const onDevice = await connectHousehold(wizard('GOODCODE'), { api: duvire.api, client: makeHouseholdClient(), address: backend.url, inShell: true, onConnected: (n) => names.push(n) });
    expect(onDevice).toBe(false);
    expect(names).toEqual(['The Peer Garden']);
    expect(duvire.seats).toEqual([{ convex_url: backend.url, seat_id: 'seat-peer-1', device_token: TOKEN, garden_name: 'The Peer Garden' }]);
    const [claim] = await claimsSeen();
    expect(claim.args).toEqual({ pairingCode: 'GOODCODE', deviceName: 'My Mac' });
    expect(claim.url).toBe('/api/mutation');
  });

  test.each([
    { desc: 'an expired code', code: 'OLDCODE1', setup: {}, want: EXPIRED_CODE_TEXT },
    { desc: 'an unknown code', code: 'NOSUCH12', setup: {}, want: EXPIRED_CODE_TEXT },
    { desc: 'a 500', code: 'GOODCODE', setup: { modes: { 'seats:claim': 'http500' } }, want: PORTAL_UNREACHABLE_TEXT },
    { desc: 'garbage', code: 'GOODCODE', setup: { modes: { 'seats:claim': 'garbage' } }, want: PORTAL_UNREACHABLE_TEXT },
    { desc: 'a redirect (not followed)', code: 'GOODCODE', setup: { modes: { 'seats:claim': 'redirect' } }, want: PORTAL_UNREACHABLE_TEXT },
    { desc: 'a bare error', code: 'GOODCODE', setup: { modes: { 'seats:claim': 'bare' } }, want: PORTAL_UNREACHABLE_TEXT },
    { desc: 'an answer missing members', code: 'GOODCODE', setup: { codes: { GOODCODE: { seatId: 'seat-x', gardenName: 'Half' } } }, want: PORTAL_UNREACHABLE_TEXT },
  ])('$desc gives its sentence and stores nothing', async ({ code, setup, want }) => {
    await control('setup', setup);
    const duvire = recordingDuvire();
    await expect(connectHousehold(wizard(code), { api: duvire.api, client: makeHouseholdClient(), address: backend.url, inShell: true })).rejects.toThrow(want);
    expect(duvire.seats).toEqual([]);
    expect((await claimsSeen()).filter((each) => each.url === '/elsewhere')).toEqual([]);
  });

  test('a slow backend is given up and stores nothing', async () => {
    await control('setup', { modes: { 'seats:claim': 'slow' }, delay_ms: 20000 });
    const duvire = recordingDuvire();
    const client = makeHouseholdClient({ timeoutMs: 300 });
    await expect(connectHousehold(wizard('GOODCODE'), { api: duvire.api, client, address: backend.url, inShell: true })).rejects.toThrow(PORTAL_UNREACHABLE_TEXT);
    expect(duvire.seats).toEqual([]);
  });

  test('a stopped backend gives the connection sentence', async () => {
    const stopped = await startPython(path.join(sourceDir, 'household/tests/household_server.py'));
    const ended = new Promise((resolve) => stopped.child.once('exit', resolve));
    stopped.child.kill();
    await ended;
    const duvire = recordingDuvire();
    await expect(connectHousehold(wizard('GOODCODE'), { api: duvire.api, client: makeHouseholdClient(), address: stopped.url, inShell: true })).rejects.toThrow(PORTAL_UNREACHABLE_TEXT);
    expect(duvire.seats).toEqual([]);
  });

  test('a page of an allowed origin gets the CORS answers; another gets none', async () => {
    await control('setup', { origins: ['http://127.0.0.1:4000'] });
    const ask = (origin) => fetch(`${backend.url}/api/mutation`, { method: 'OPTIONS', headers: { Origin: origin, 'Access-Control-Request-Method': 'POST' } });
    const allowed = await ask('http://127.0.0.1:4000');
    expect(allowed.headers.get('access-control-allow-origin')).toBe('http://127.0.0.1:4000');
    expect(allowed.headers.get('access-control-allow-headers')).toBe('content-type');
    const other = await ask('http://127.0.0.1:4001');
    expect(other.headers.get('access-control-allow-origin')).toBeNull();
    await control('setup', { origins: [] });
  });
});

describe.skipIf(!program)('pairing a real Duvire with the stand-in', () => {
  let duvire = null;
  let api = null;
  let stderr = '';
  beforeAll(async () => {
    duvire = await startDuvire();
    duvire.child.stderr.on('data', (chunk) => {
      stderr += chunk;
    });
    api = bridgeApi(duvire);
  });
  afterAll(() => duvire?.stop());

  test('a refused claim stores nothing; a good code stores the seat without its token', async () => {
    const client = makeHouseholdClient();
    await expect(connectHousehold(wizard('OLDCODE1'), { api, client, address: backend.url, inShell: true })).rejects.toThrow(EXPIRED_CODE_TEXT);
    expect((await api.configGet()).seat ?? null).toBeNull();

    let kept = null;
    const names = [];
    await connectHousehold(wizard('GOODCODE'), { api, client, address: backend.url, inShell: true, onConnected: (n) => names.push(n), onConfig: (c) => (kept = c) });
    expect(names).toEqual(['The Peer Garden']);
    expect(kept.governance).toBe('cloud');
    expect(kept.seat).toMatchObject({ convex_url: backend.url, seat_id: 'seat-peer-1', garden_name: 'The Peer Garden' });
    expect(JSON.stringify(kept)).not.toContain(TOKEN);
    expect(stderr).not.toContain(TOKEN);
  });
});
