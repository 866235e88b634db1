// The page's engine: compiling pacts with the browser build, and the record
// sessions of the Record tab (the Duvire's engine inside the shell, an
// engine of the page's own without it).
import wasmUrl from 'omba-engine-build/omba_engine_wasm_bg.wasm?url';
import { loadEngineModule } from '../engine/loadEngineModule.js';
import { duvireApi } from './api.js';
import { isInShell } from './bridge.js';
import { ledgerSynced } from './store.js';
import { ledgerRows } from './episodes.js';

let moduleLoader = () =>
  loadEngineModule({
    importGlue: () =>
      import('omba-engine-build/omba_engine_wasm.js').then((glue) => ({
        default: (args) => glue.default({ ...args, locateFile: () => wasmUrl }),
      })),
  });

/** The engine's browser build, loaded once per page. */
export function engineModule() {
  return moduleLoader();
}

/** Replaces the module loader; for tests. */
export function setEngineModuleForTests(load) {
  moduleLoader = load;
}

const COMMITMENT = { gentle: 'soft', firm: 'firm', strict: 'bonded' };

export async function pactFromIntention(intention, strictness) {
  const engine = await engineModule();
  return engine.compile_pact({
    mode: 'self',
    intention: String(intention ?? '').trim(),
    strictness,
    commitment_strength: COMMITMENT[strictness] ?? 'firm',
    clauses: [],
  });
}

export async function engineExists(api = duvireApi) {
  try {
    await api.engineState();
    return true;
  } catch {
    return false;
  }
}

export async function ensureEngine(intention, strictness, api = duvireApi) {
  const pact = await pactFromIntention(intention, strictness);
  if (!(await engineExists(api))) await api.engineCreate(pact);
  return pact;
}

export async function armEngine(intention, strictness, api = duvireApi) {
  const pact = await pactFromIntention(intention, strictness);
  await api.engineCreate(pact);
  return pact;
}

async function parseEntries(text) {
  if (!text) return [];
  const engine = await engineModule();
  return engine.ledger_parse_jsonl(text) ?? [];
}

/** The Duvire's own engine: the record is the Duvire's and outlives the page. */
export class DuvireEngineSession {
  constructor(pact, dispatch, api = duvireApi) {
    this.pact = pact;
    this.dispatch = dispatch;
    this.api = api;
  }
  async create() {
    if (!(await engineExists(this.api))) await this.api.engineCreate(this.pact);
    return this;
  }
  async exportLedger() {
    const text = await this.api.engineExportLedger();
    return typeof text === 'string' ? text : '';
  }
  async syncLedger() {
    const entries = await parseEntries(await this.exportLedger());
    const answer = await this.api.engineVerifyLedger();
    const problems = Array.isArray(answer?.problems) ? answer.problems.length : 0;
    this.dispatch(ledgerSynced({ rows: ledgerRows(entries), verified: answer?.valid === true, problemCount: problems }));
  }
  dispose() {}
}

/** An engine of the page's own, on the browser build. */
export class BrowserEngineSession {
  constructor(pact, dispatch) {
    this.pact = pact;
    this.dispatch = dispatch;
    this.module = null;
    this.engine = null;
  }
  async create() {
    this.module = await engineModule();
    this.engine = this.module.create_engine(this.pact);
    return this;
  }
  live() {
    if (!this.module) throw new Error('engine-wasm not loaded');
    if (!this.engine) throw new Error('engine not initialized');
    return this.engine;
  }
  async exportLedger() {
    return this.live().exportLedger();
  }
  async syncLedger() {
    const engine = this.live();
    const text = engine.exportLedger();
    const entries = text ? (this.module.ledger_parse_jsonl(text) ?? []) : [];
    const answer = engine.verifyLedger();
    const problems = Array.isArray(answer?.problems) ? answer.problems.length : 0;
    this.dispatch(ledgerSynced({ rows: ledgerRows(entries), verified: answer?.valid === true, problemCount: problems }));
  }
  dispose() {
    try {
      this.engine?.free();
    } catch {
      // Freeing twice or after a failed load changes nothing.
    }
    this.engine = null;
  }
}

export async function openEngineSession(pact, dispatch, { api = duvireApi, inShell = isInShell() } = {}) {
  const session = inShell ? new DuvireEngineSession(pact, dispatch, api) : new BrowserEngineSession(pact, dispatch);
  return session.create();
}
