// The record sessions against a real Duvire: `omba-app --dev` on a fresh
// folder, its command bridge called over loopback exactly as the page calls
// it. The Duvire's engine is created from a pact the browser build
// compiled, fed through the engine commands, and its record read back,
// verified, and judged by Python's json and the ledger oracle. Runs where
// OMBA_APP names the program (ctest sets it).
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import { createRequire } from 'node:module';
import os from 'node:os';
import path from 'node:path';
import readline from 'node:readline';
import { afterAll, beforeAll, describe, expect, test } from 'vitest';
import { makeDuvireApi } from './api.js';
import { DuvireEngineSession, setEngineModuleForTests } from './engine.js';
import { makeStore } from './store.js';
import { judgeLedger, sourceDir as source } from '../testing/ledgerOracle.js';

const program = process.env.OMBA_APP;
const moduleDir = process.env.OMBA_WASM_MODULE_DIR ?? path.join(source, 'build-wasm/omba/engine/wasm');

let app = null;
let api = null;
let engine = null;

async function startDuvire() {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'omba-duvire-'));
  const child = spawn(program, ['--dev', '--dir', dir], { stdio: ['ignore', 'pipe', 'pipe'] });
  const lines = readline.createInterface({ input: child.stdout });
  const bridge = await new Promise((resolve, reject) => {
    lines.on('line', (line) => {
      const found = /^omba-app: bridge (http:\/\/127\.0\.0\.1:\d+) token ([0-9a-f]+)$/.exec(line);
      if (found) resolve({ origin: found[1], token: found[2] });
    });
    child.once('exit', (code) => reject(new Error(`omba-app ended (${code}) before its bridge`)));
  });
  return { child, dir, ...bridge };
}

// The page's own client over the bridge, answering as the page's bridge
// primitive does: the result, or a rejection with the Duvire's text.
function bridgeApi({ origin, token }) {
  return makeDuvireApi(async (name, args) => {
    const response = await fetch(`${origin}/bridge/invoke/${encodeURIComponent(name)}`, {
      method: 'POST',
      headers: { 'Content-Type': 'application/json', 'X-Omba-Token': token },
      body: JSON.stringify(args ?? {}),
    });
    const body = await response.json();
    if (body.ok === true) return body.result;
    throw body.error;
  });
}


describe.skipIf(!program)('the Duvire’s record', () => {
  beforeAll(async () => {
    engine = await createRequire(import.meta.url)(path.join(moduleDir, 'omba_engine_wasm.cjs'))();
    setEngineModuleForTests(async () => engine);
    app = await startDuvire();
    api = bridgeApi(app);
  });
  afterAll(async () => {
    if (!app) return;
    const ended = new Promise((resolve) => app.child.once('exit', resolve));
    app.child.kill('SIGINT');
    await ended;
    fs.rmSync(app.dir, { recursive: true, force: true });
  });

  test('before an engine exists the export is refused with the Duvire’s text', async () => {
    await expect(api.engineExportLedger()).rejects.toBe('engine not created');
  });

  test('opening creates the engine once; the record it writes verifies and passes the oracle', async () => {
    const pact = engine.compile_pact({ mode: 'self', intention: 'write the report', strictness: 'firm', commitment_strength: 'firm', clauses: [] });
    const store = makeStore(null);
    const session = await new DuvireEngineSession(pact, store.dispatch, api).create();
    // A second opening finds the engine and leaves it in place.
    await new DuvireEngineSession(pact, store.dispatch, api).create();

    let at = 1700000000000;
    for (const app of ['Editor', 'YouTube', 'Reddit', 'Editor']) {
      await api.engineProcessSignal({ timestamp: at, type: 'app_change', app, title: 'watch <b>video</b>', category: 'video' });
      at += 70000;
    }
    await api.engineFlush();

    await session.syncLedger();
    const { ledger } = store.getState();
    expect(ledger.verified).toBe(true);
    expect(ledger.problemCount).toBe(0);
    expect(ledger.rows.length).toBeGreaterThan(0);
    expect(ledger.rows.map((row) => row.seq)).toEqual(ledger.rows.map((_, i) => i));

    const text = await session.exportLedger();
    expect(text.split('\n')).toHaveLength(ledger.rows.length);
    expect(judgeLedger(text)).toEqual({ lines: 'ok', chain: `entries ${ledger.rows.length}` });
  });
});
