// The record sessions over the engine's real browser build (loaded through
// the loader for other script hosts) and Python's json and the ledger
// oracle as the judges of what is exported.
import { beforeAll, describe, expect, test, vi } from 'vitest';
import { BrowserEngineSession, DuvireEngineSession, ensureEngine, pactFromIntention, setEngineModuleForTests } from './engine.js';
import { makeStore } from './store.js';
import { judgeLedger } from '../testing/ledgerOracle.js';
import { loadEngineBuild } from '../testing/engineBuild.js';


let engine;
beforeAll(async () => {
  engine = await loadEngineBuild();
  setEngineModuleForTests(async () => engine);
});

const plain = { mode: 'self', intention: 'write the report', strictness: 'firm', commitment_strength: 'soft', clauses: [] };

/** Signals that make the engine write a few entries. */
function feed(wasmEngine) {
  let t = 1700000000000n;
  for (const app of ['Editor', 'YouTube', 'Reddit', 'Editor']) {
    wasmEngine.processSignal({ timestamp: t, type: 'app_change', app, title: 'watch <b>video</b>', category: 'video' });
    t += 70000n;
  }
  wasmEngine.flush();
}


describe('the page’s own engine', () => {
  test('syncs rows that verify, and every exported line passes the oracle', async () => {
    const store = makeStore(null);
    const session = await new BrowserEngineSession(engine.compile_pact(plain), store.dispatch).create();
    feed(session.engine);
    await session.syncLedger();
    const { ledger } = store.getState();
    expect(ledger.verified).toBe(true);
    expect(ledger.problemCount).toBe(0);
    expect(ledger.rows.length).toBeGreaterThan(0);
    expect(ledger.rows[0].seq).toBe(0);
    expect(ledger.rows[0].prevHash).toBe('0'.repeat(64));
    ledger.rows.slice(1).forEach((row, i) => expect(row.prevHash).toBe(ledger.rows[i].hash));
    const text = await session.exportLedger();
    expect(judgeLedger(text)).toEqual({ lines: 'ok', chain: `entries ${ledger.rows.length}` });
    session.dispose();
    session.dispose();
    await expect(session.exportLedger()).rejects.toThrow('engine not initialized');
  });

  test('a session whose build never loaded says so', async () => {
    await expect(new BrowserEngineSession(plain, () => {}).exportLedger()).rejects.toThrow('engine-wasm not loaded');
  });

  test.each([
    { desc: 'gentle', strictness: 'gentle' },
    { desc: 'firm', strictness: 'firm' },
    { desc: 'strict', strictness: 'strict' },
  ])('a pact from guidelines: $desc', async ({ strictness }) => {
    const pact = await pactFromIntention('  stay on the report  ', strictness);
    expect(pact.intention).toBe('stay on the report');
    expect(pact.strictness).toBe(strictness);
  });
});

function duvire({ hasEngine, exported = '', valid = true }) {
  return {
    engineState: vi.fn(async () => {
      if (!hasEngine) throw 'engine not created';
      return {};
    }),
    engineCreate: vi.fn(async () => ({})),
    engineExportLedger: vi.fn(async () => exported),
    engineVerifyLedger: vi.fn(async () => ({ valid })),
  };
}

describe('the Duvire’s engine', () => {
  test.each([
    { desc: 'none yet: one is created', hasEngine: false, creates: 1 },
    { desc: 'one exists: it is never replaced', hasEngine: true, creates: 0 },
  ])('$desc', async ({ hasEngine, creates }) => {
    const api = duvire({ hasEngine });
    await new DuvireEngineSession(plain, () => {}, api).create();
    expect(api.engineCreate).toHaveBeenCalledTimes(creates);
    await ensureEngine('write the report', 'firm', api);
    expect(api.engineCreate).toHaveBeenCalledTimes(creates * 2);
  });

  test('syncing parses the Duvire’s export and takes its verdict', async () => {
    const own = engine.create_engine(engine.compile_pact(plain));
    feed(own);
    const exported = own.exportLedger();
    own.free();
    const store = makeStore(null);
    const api = duvire({ hasEngine: true, exported, valid: false });
    await new DuvireEngineSession(plain, store.dispatch, api).syncLedger();
    const { ledger } = store.getState();
    expect(ledger.rows).toHaveLength(exported.split('\n').length);
    expect(ledger).toMatchObject({ verified: false, problemCount: 0 });
  });

  test('an empty export is no rows; a refused export rejects with the Duvire’s text', async () => {
    const store = makeStore(null);
    await new DuvireEngineSession(plain, store.dispatch, duvire({ hasEngine: true })).syncLedger();
    expect(store.getState().ledger).toEqual({ rows: [], verified: true, problemCount: 0 });
    const api = duvire({ hasEngine: true });
    api.engineExportLedger.mockRejectedValue('the Duvire is not open yet');
    await expect(new DuvireEngineSession(plain, store.dispatch, api).exportLedger()).rejects.toBe('the Duvire is not open yet');
  });
});
