// The node side of bench_wasm (see bench_wasm.cpp): blocks of engine steps
// through the page module, alternating with blocks the native program runs,
// then the ledger verification on each side. Both sides first run one
// untimed block.
//   node bench_wasm.mjs <bench_wasm> <module folder>
import { spawn } from 'node:child_process';
import { createRequire } from 'node:module';
import path from 'node:path';
import readline from 'node:readline';

const [nativeProgram, moduleDir] = process.argv.slice(2);
const require = createRequire(import.meta.url);
const engineModule = await require(path.join(moduleDir, 'omba_engine_wasm.cjs'))();

const native = spawn(nativeProgram, ['--serve'], { stdio: ['pipe', 'pipe', 'inherit'] });
const lines = readline.createInterface({ input: native.stdout })[Symbol.asyncIterator]();
async function ask(command) {
  native.stdin.write(command + '\n');
  const { value, done } = await lines.next();
  if (done) throw new Error('the native side stopped');
  return value.split(' ').map(Number);
}

const apps = ['Editor', 'YouTube', 'Reddit', 'Terminal', 'Netflix', 'Mail'];
const types = ['app_change', 'focus_change', 'url_change'];
function signal(i) {
  return {
    timestamp: 1700000000000n + BigInt(i * 5000 + (i * 7919) % 4000),
    type: types[i % 3], app: apps[i % 6], title: i % 2 ? 'watch video' : 'write the report',
    url: `https://example.com/${i % 7}`, category: i % 4 ? 'video' : 'work',
  };
}

const pact = engineModule.compile_pact({ mode: 'self', intention: 'write the report', strictness: 'firm', commitment_strength: 'soft', clauses: [] });
const engine = engineModule.create_engine(pact);
const BLOCK = 500;
const BLOCKS = 20;
let wasmNs = 0, nativeNs = 0, next = 0;
// One untimed block on each side first: the module's code is compiled by
// tiers as it runs, and the figures are of the steady state.
for (let k = 0; k < BLOCK; ++k) engine.processSignal(signal(k));
await ask(`steps ${BLOCK}`);
next = BLOCK;
for (let b = 0; b < BLOCKS; ++b) {
  const signals = [];
  for (let k = 0; k < BLOCK; ++k) signals.push(signal(next + k));
  const start = process.hrtime.bigint();
  for (const s of signals) engine.processSignal(s);
  wasmNs += Number(process.hrtime.bigint() - start);
  next += BLOCK;
  nativeNs += (await ask(`steps ${BLOCK}`))[0];
}
const steps = BLOCK * BLOCKS;
const wasmRate = steps / (wasmNs / 1e9);
const nativeRate = steps / (nativeNs / 1e9);
const ratio = wasmRate / nativeRate;
console.log(`engine steps (${steps} after ${BLOCK} untimed): native ${nativeRate.toFixed(0)} steps/s | module under node ${wasmRate.toFixed(0)} steps/s | ratio ${ratio.toFixed(2)}x (target >= 0.33x${ratio >= 0.33 ? ', met' : ', NOT met'})`);

const start = process.hrtime.bigint();
const verified = engine.verifyLedger();
const wasmVerifyNs = Number(process.hrtime.bigint() - start);
const [nativeVerifyNs, entries] = await ask('verify');
if (!verified.valid) throw new Error('the module ledger does not verify');
console.log(`ledger verification (${entries} entries): native ${(entries / (nativeVerifyNs / 1e9)).toFixed(0)} entries/s | module under node ${(entries / (wasmVerifyNs / 1e9)).toFixed(0)} entries/s | ratio ${(nativeVerifyNs / wasmVerifyNs).toFixed(2)}x (no target: the SHA-256 code differs)`);
engine.free();
native.stdin.end();
