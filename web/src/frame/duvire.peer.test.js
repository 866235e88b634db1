// The record sessions against a real Duvire: `omba-app --dev` on a fresh
// folder, its command bridge called over loopback exactly as the page calls
// it. The Duvire's engine is created from a pact the browser build
// compiled, fed through the engine commands, and its record read back,
// verified, and judged by Python's json and the ledger oracle. Runs where
// OMBA_APP names the program (ctest sets it).
import { afterAll, beforeAll, describe, expect, test } from 'vitest';
import { DuvireEngineSession, setEngineModuleForTests } from './engine.js';
import { makeStore } from './store.js';
import { judgeLedger } from '../testing/ledgerOracle.js';
import { loadEngineBuild } from '../testing/engineBuild.js';
import { bridgeApi, duvireProgram as program, startDuvire } from '../testing/duvirePeer.js';

let app = null;
let api = null;
let engine = null;

describe.skipIf(!program)('the Duvire’s record', () => {
  beforeAll(async () => {
    engine = await loadEngineBuild();
    setEngineModuleForTests(async () => engine);
    app = await startDuvire();
    api = bridgeApi(app);
  });
  afterAll(async () => {
    await app?.stop();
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
