// The page module's exports under node, through the loader other script hosts
// use. Usage: node --test exports_test.mjs, with OMBA_WASM_MODULE_DIR naming
// the folder of the built module.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { createRequire } from 'node:module';
import { spawnSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';

const dir = process.env.OMBA_WASM_MODULE_DIR;
assert.ok(dir, 'OMBA_WASM_MODULE_DIR must name the built module folder');
const require = createRequire(import.meta.url);
const engine = await require(path.join(dir, 'omba_engine_wasm.cjs'))();

const plain = { mode: 'self', intention: 'write the report', strictness: 'firm', commitment_strength: 'soft', clauses: [] };

function python(script) {
  const run = spawnSync('/usr/bin/python3', ['-c', script], { encoding: 'utf8' });
  assert.equal(run.status, 0, run.stderr);
  return run.stdout.trim();
}

test('version', () => {
  assert.equal(engine.version(), '0.1.0');
});

test('refusals are page errors with the engine text, and the module stays usable', () => {
  const cases = [
    { desc: 'empty intention', run: () => engine.compile_pact({ ...plain, intention: '   ' }), text: /^intention must not be empty$/ },
    { desc: 'short key', run: () => engine.encrypt_secret(new Uint8Array([1]), 'AAAA'), text: /^expected 32 bytes$/ },
    { desc: 'signal that is not a record', run: () => engine.create_engine(engine.compile_pact(plain)).processSignal(5), text: /struct RawSignalJson/ },
    { desc: 'pact of the wrong type', run: () => engine.describe_pact('pact'), text: /struct Pact/ },
    { desc: 'missing member', run: () => engine.render_pact({ version: 1 }), text: /^missing field `/ },
    { desc: 'unknown word', run: () => engine.compile_pact({ ...plain, strictness: 'harsh' }), text: /^unknown variant `harsh`/ },
    { desc: 'lone surrogate', run: () => engine.redact('a\uD800b'), text: /invalid unicode code point/ },
    { desc: 'ledger text that is not JSON', run: () => engine.ledger_verify('{"seq":'), text: /EOF while parsing/ },
    { desc: 'bytes of the wrong type', run: () => engine.sha256_hex(17), text: /expected a byte array/ },
  ];
  for (const c of cases) {
    assert.throws(c.run, (e) => e instanceof Error && c.text.test(e.message), c.desc);
    assert.equal(engine.version(), '0.1.0', `usable after: ${c.desc}`);
  }
  // A huge text that is not a ledger is refused like any other.
  assert.throws(() => engine.ledger_parse_jsonl('x'.repeat(8 << 20)), /ledger line 1/);
  assert.equal(engine.redact('fine'), 'fine');
});

test('instants above 2^53 cross as big integers both ways', () => {
  const e = engine.create_engine(engine.compile_pact(plain));
  const at = 2n ** 60n + 3n;
  const event = e.processSignal({ timestamp: at, type: 'app_change', app: 'Editor', title: 'report' });
  assert.equal(event.episode.start_time, at);
  assert.equal(typeof event.verdict.timestamp, 'bigint');
  e.note(at + 1n, 'a note');
  const state = e.state();
  assert.equal(state.timeline.at(-1).timestamp, at + 1n);
  e.free();
});

test('a freed engine refuses every call', () => {
  const e = engine.create_engine(engine.compile_pact(plain));
  e.free();
  const calls = {
    processSignal: () => e.processSignal({ timestamp: 1n, type: 'input' }),
    replay: () => e.replay([]),
    staticTick: () => e.staticTick(1n),
    flush: () => e.flush(),
    overrideRung: () => e.overrideRung(1),
    note: () => e.note(1n, 'x'),
    noteRelease: () => e.noteRelease(1n, 'x'),
    state: () => e.state(),
    exportLedger: () => e.exportLedger(),
    verifyLedger: () => e.verifyLedger(),
    cleanup: () => e.cleanup(),
  };
  for (const [name, call] of Object.entries(calls)) assert.throws(call, /this engine has been freed/, name);
  e.free();
});

test('an engine over the heuristic judge exports a ledger that verifies', () => {
  const e = engine.create_engine(engine.compile_pact(plain));
  let t = 1700000000000n;
  for (const app of ['Editor', 'YouTube', 'Reddit', 'Editor']) {
    e.processSignal({ timestamp: t, type: 'app_change', app, title: 'watch video', category: 'video' });
    t += 70000n;
  }
  e.flush();
  const exported = e.exportLedger();
  assert.ok(exported.length > 0);
  assert.deepEqual(e.verifyLedger(), { valid: true, problems: [] });
  assert.deepEqual(engine.ledger_verify(exported), { valid: true, problems: [] });
  const entries = engine.ledger_parse_jsonl(exported);
  assert.equal(entries.length, exported.split('\n').length);
  assert.deepEqual(Object.keys(entries[0]), ['seq', 'prev_hash', 'hash', 'payload']);
  e.free();
});

test('sha256_hex and derive_key match Python hashlib', () => {
  const bytes = new TextEncoder().encode('omba \u00e9t\u00e9 \u2603');
  assert.equal(engine.sha256_hex(bytes), python("import hashlib;print(hashlib.sha256('omba \\u00e9t\\u00e9 \\u2603'.encode()).hexdigest())"));
  const key = engine.derive_key(new TextEncoder().encode('correct horse'), new TextEncoder().encode('salt-salt-salt-1'), undefined, 10, 8, 1);
  const expected = python("import hashlib,base64;print(base64.b64encode(hashlib.scrypt(b'correct horse',salt=b'salt-salt-salt-1',n=1024,r=8,p=1,dklen=32)).decode())");
  assert.equal(key, expected);
});

test('signatures and boxes round-trip inside the module', () => {
  const signer = engine.generate_sign_keypair();
  const message = new TextEncoder().encode('a message');
  const signature = engine.sign(message, signer.secret_key);
  assert.equal(engine.verify_signature(message, signature, signer.public_key), true);
  assert.equal(engine.verify_signature(new TextEncoder().encode('a massage'), signature, signer.public_key), false);
  const device = engine.generate_device_keypair();
  const other = engine.generate_box_keypair();
  const box = engine.encrypt_box(message, device.box.public_key, other.secret_key);
  assert.deepEqual(Object.keys(box), ['kind', 'ciphertext', 'nonce', 'sender_public_key']);
  assert.deepEqual(engine.decrypt_box(box, device.box.secret_key), message);
  const key = engine.generate_symmetric_key();
  const sealed = engine.encrypt_secret(message, key);
  assert.deepEqual(engine.decrypt_secret(sealed, key), message);
  assert.deepEqual(engine.from_base64(engine.to_base64(message)), message);
});

test('the glue holds no eval and no new Function', () => {
  const glue = fs.readFileSync(path.join(dir, 'omba_engine_wasm.js'), 'utf8');
  assert.ok(glue.length > 1000);
  assert.doesNotMatch(glue, /\beval\s*\(/);
  assert.doesNotMatch(glue, /new\s+Function\b/);
  assert.doesNotMatch(glue, /\bFunction\s*\(/);
});

// The native build's answers, from the peer program.
const peerPath = process.env.OMBA_WASM_PEER;
const sourceDir = process.env.OMBA_SOURCE_DIR;
assert.ok(peerPath && sourceDir, 'OMBA_WASM_PEER and OMBA_SOURCE_DIR must be set');
function peer(op, args) {
  const run = spawnSync(peerPath, [op, JSON.stringify(args)], { encoding: 'utf8', maxBuffer: 64 << 20 });
  assert.equal(run.status, 0, run.stderr);
  return run.stdout;
}
const b64 = (bytes) => Buffer.from(bytes).toString('base64');
// Answers without big integers, written as the native writer does.
const asText = (value) => JSON.stringify(value);

test('pacts compile, read back and describe byte for byte as natively', () => {
  const plains = [
    plain,
    { ...plain, intention: '  Lernen für die Prüfung  ', strictness: 'strict', commitment_strength: 'bonded' },
    { ...plain, strictness: 'gentle', clauses: [{ disposition: 'deny', categories: ['video'], apps: ['YouTube'], note: 'no videos' }] },
    { ...plain, intention: '' },
  ];
  for (const p of plains) {
    let page;
    try {
      page = engine.compile_pact(p);
    } catch (e) {
      assert.equal(peer('compile_pact', [p]), asText({ refused: e.message }), `refusal for ${asText(p)}`);
      continue;
    }
    assert.equal(asText(page), peer('compile_pact', [p]), `compile ${asText(p)}`);
    assert.equal(asText(engine.render_pact(page)), peer('render_pact', [page]), 'render');
    assert.equal(asText(engine.describe_pact(page)), peer('describe_pact', [page]), 'describe');
  }
});

test('the redaction corpus redacts the same natively and under node', () => {
  const corpus = path.join(sourceDir, 'fuzz', 'corpus', 'redaction');
  const texts = fs.readdirSync(corpus).map((name) => fs.readFileSync(path.join(corpus, name), 'utf8'))
    .filter((text) => text.isWellFormed());
  assert.ok(texts.length > 0);
  for (const text of texts) assert.equal(asText(engine.redact(text)), peer('redact', [text]), text);
});

test('one signal script through WasmEngine and a native engine export the same bytes', () => {
  const pact = engine.compile_pact(plain);
  const signals = [];
  let t = 1700000000000;
  const apps = ['Editor', 'YouTube', 'Reddit', 'Terminal', 'Netflix', 'Editor'];
  for (let i = 0; i < 60; ++i) {
    t += 5000 + (i * 7919) % 80000;
    signals.push({ timestamp: t, type: ['app_change', 'focus_change', 'url_change'][i % 3], app: apps[i % apps.length],
      title: i % 2 ? 'watch video' : 'write the report', url: `https://example.com/${i % 5}`, category: i % 4 ? 'video' : 'work' });
  }
  const e = engine.create_engine(pact);
  for (const s of signals) e.processSignal({ ...s, timestamp: BigInt(s.timestamp) });
  e.flush();
  const exported = e.exportLedger();
  e.free();
  assert.ok(exported.split('\n').length > 10);
  const nativeExport = JSON.parse(peer('heuristic_run', [pact, signals]));
  assert.equal(exported, nativeExport);
  // Each side verifies the other's export, and a changed digit is the same problem to both.
  assert.equal(peer('ledger_verify', [exported]), asText({ valid: true, problems: [] }));
  assert.deepEqual(engine.ledger_verify(nativeExport), { valid: true, problems: [] });
  const at = exported.indexOf('"hash":"', exported.length >> 1) + 8;
  const changed = exported.slice(0, at) + (exported[at] === 'a' ? 'b' : 'a') + exported.slice(at + 1);
  const problems = engine.ledger_verify(changed);
  assert.equal(problems.valid, false);
  assert.equal(peer('ledger_verify', [changed]), asText(problems));
});

test('a signature and a box made here open natively, and the other way', () => {
  const message = new TextEncoder().encode('from the page');
  const signer = engine.generate_sign_keypair();
  const signature = engine.sign(message, signer.secret_key);
  assert.equal(peer('verify_signature', [b64(message), signature, signer.public_key]), 'true');
  const nativeSignature = JSON.parse(peer('sign', [b64(message), signer.secret_key]));
  assert.equal(engine.verify_signature(message, nativeSignature, signer.public_key), true);

  const page = engine.generate_box_keypair();
  const native = engine.generate_box_keypair();
  const box = engine.encrypt_box(message, native.public_key, page.secret_key);
  assert.equal(peer('decrypt_box', [box, native.secret_key]), asText(b64(message)));
  const back = JSON.parse(peer('encrypt_box', [b64(message), page.public_key, native.secret_key]));
  assert.deepEqual(engine.decrypt_box(back, page.secret_key), message);
});

test('without the host random source a key is refused, never made from anything weaker', () => {
  const script = `
    Object.defineProperty(globalThis, 'crypto', { value: undefined, configurable: true });
    require(${JSON.stringify(path.join(dir, 'omba_engine_wasm.cjs'))})().then((m) => {
      try { m.generate_symmetric_key(); console.log('made a key'); }
      catch (e) { console.log('refused: ' + e.message); }
    });`;
  const run = spawnSync(process.execPath, ['-e', script], { encoding: 'utf8' });
  assert.match(run.stdout + run.stderr, /no secure random source: crypto.getRandomValues is missing/);
  assert.doesNotMatch(run.stdout, /made a key/);
});

test('a key wrapped here unwraps natively to the same key, and the other way', () => {
  const davidudu = engine.generate_box_keypair();
  const sender = engine.generate_box_keypair();
  const stranger = engine.generate_box_keypair();
  const key = engine.generate_symmetric_key();
  const wrapped = engine.wrap_key_to_davidudu(key, davidudu.public_key, sender);
  assert.deepEqual(Object.keys(wrapped), ['recipient_public_key', 'payload', 'kind', 'ciphertext', 'nonce']);
  assert.deepEqual(Object.keys(wrapped.payload), ['kind', 'ciphertext', 'nonce', 'sender_public_key']);
  assert.equal(engine.unwrap_key(wrapped, davidudu.secret_key), key);
  assert.equal(peer('unwrap_key', [wrapped, davidudu.secret_key]), asText(key));
  assert.equal(peer('unwrap_key', [wrapped, davidudu.secret_key, davidudu.public_key]), asText(key));

  const nativeWrapped = JSON.parse(peer('wrap_key_to_davidudu', [key, davidudu.public_key, sender]));
  assert.deepEqual(Object.keys(nativeWrapped), Object.keys(wrapped));
  assert.equal(engine.unwrap_key(nativeWrapped, davidudu.secret_key, davidudu.public_key), key);

  // The same refusal texts on both sides, and the module stays usable.
  const tampered = { ...wrapped, nonce: engine.encrypt_box(new Uint8Array([1]), davidudu.public_key, sender.secret_key).nonce };
  const refusals = [
    { desc: 'a stranger unwraps', op: 'unwrap_key', args: [wrapped, stranger.secret_key] },
    { desc: 'a stranger is named', op: 'unwrap_key', args: [wrapped, davidudu.secret_key, stranger.public_key] },
    { desc: 'the right name, the wrong secret', op: 'unwrap_key', args: [wrapped, stranger.secret_key, davidudu.public_key] },
    { desc: 'another kind', op: 'unwrap_key', args: [{ ...wrapped, kind: 'box' }, davidudu.secret_key] },
    { desc: 'an outer nonce that differs', op: 'unwrap_key', args: [tampered, davidudu.secret_key] },
    { desc: 'a payload missing a member', op: 'unwrap_key', args: [{ ...wrapped, payload: { kind: 'box' } }, davidudu.secret_key] },
    { desc: 'a short key', op: 'wrap_key_to_davidudu', args: ['AAAA', davidudu.public_key, sender] },
    { desc: 'a short Davidudu key', op: 'wrap_key_to_davidudu', args: [key, 'AAAA', sender] },
    { desc: 'a key that is not base64', op: 'wrap_key_to_davidudu', args: ['not base64!', davidudu.public_key, sender] },
    { desc: 'a sender that is not a pair', op: 'wrap_key_to_davidudu', args: [key, davidudu.public_key, 'x'] },
  ];
  for (const c of refusals) {
    let text;
    assert.throws(() => engine[c.op](...c.args), (e) => { text = e.message; return e instanceof Error; }, c.desc);
    assert.equal(peer(c.op, c.args), asText({ refused: text }), c.desc);
    assert.equal(engine.unwrap_key(wrapped, davidudu.secret_key), key, `usable after: ${c.desc}`);
  }
});

test('answers keep instants as big integers, other exact integers as numbers, and texts as written', () => {
  const cases = [
    { desc: 'an instant', record: { timestamp: 5 }, expected: { timestamp: 5n } },
    { desc: 'a fraction under an instant key', record: { timestamp: 1.5 }, expected: { timestamp: 1.5 } },
    { desc: 'another integer', record: { count: 5 }, expected: { count: 5 } },
    { desc: 'an integer beyond 2^53', record: { count: (2n ** 60n + 3n) }, expected: { count: (2n ** 60n + 3n) } },
    { desc: 'beside an instant', record: { count: (2n ** 60n + 3n), now: 3 }, expected: { count: (2n ** 60n + 3n), now: 3n } },
    { desc: 'a negative instant', record: { end_time: -4 }, expected: { end_time: -4n } },
    { desc: 'a text that begins with U+0001', record: { note: '\u0001n12' }, expected: { note: '\u0001n12' } },
    { desc: 'instants in a list', record: { now: [1, 2] }, expected: { now: [1n, 2n] } },
    { desc: 'records in a list under an instant key', record: { now: [{ count: 1 }] }, expected: { now: [{ count: 1 }] } },
    { desc: 'a nested instant', record: { episode: { start_time: 7, rung: 2 } }, expected: { episode: { start_time: 7n, rung: 2 } } },
    { desc: 'a marked answer with a text that begins with U+0001', record: { count: (2n ** 60n + 3n), note: '\u0001n12' },
      expected: { count: (2n ** 60n + 3n), note: '\u0001n12' } },
  ];
  for (const c of cases) assert.deepEqual(engine.redact_record(c.record), c.expected, c.desc);

  // An engine's event read as it stands, one whose text only looks like a
  // big number, and one that must be marked.
  const e = engine.create_engine(engine.compile_pact(plain));
  const plainEvent = e.processSignal({ timestamp: 1700000000000n, type: 'app_change', app: 'Editor', title: 'report' });
  assert.equal(plainEvent.episode.start_time, 1700000000000n);
  assert.equal(typeof plainEvent.intervention.rung, 'number');
  const digits = e.processSignal({ timestamp: 1700000070000n, type: 'app_change', app: '\u0001n5', title: 'report 12345678901234567' });
  assert.equal(digits.episode.start_time, 1700000070000n);
  assert.equal(digits.episode.app, '\u0001n5');
  assert.equal(digits.episode.title, 'report 12345678901234567');
  e.free();
  const late = engine.create_engine(engine.compile_pact(plain));
  const marked = late.processSignal({ timestamp: (2n ** 60n + 3n), type: 'app_change', app: '\u0001n5', title: 'report' });
  assert.equal(marked.episode.start_time, (2n ** 60n + 3n));
  assert.equal(marked.episode.app, '\u0001n5');
  late.free();
});

// JSON text of a page value as the glue writes it: big integers as digits,
// lone surrogates escaped.
const pageText = (value) => JSON.stringify(value, (k, v) => (typeof v === 'bigint' ? `\u0002${v}` : v))
  .replace(/"\\u0002(-?\d+)"/g, '$1');

test('a signal is refused with the native reader text, whatever reads it first', () => {
  const pact = engine.compile_pact(plain);
  const e = engine.create_engine(pact);
  const signals = [
    { desc: 'a lone surrogate', raw: { timestamp: 5n, type: 'input', title: 'a\uD800b' } },
    { desc: 'a fraction for an instant', raw: { timestamp: 1.5, type: 'input' } },
    { desc: 'an instant beyond i64', raw: { timestamp: 2n ** 64n, type: 'input' } },
    { desc: 'a text for a flag', raw: { timestamp: 5n, type: 'input', media_playing: 'yes' } },
    { desc: 'an unknown type', raw: { timestamp: 5n, type: 'teleport' } },
    { desc: 'a list', raw: [1, 2] },
    { desc: 'a record where a text belongs', raw: { timestamp: 5n, type: 'input', app: { name: 'x' } } },
  ];
  for (const s of signals) {
    let text;
    assert.throws(() => e.processSignal(s.raw), (err) => { text = err.message; return err instanceof Error; }, s.desc);
    assert.equal(peer('process_signal_text', [pact, pageText(s.raw)]), asText({ refused: text }), s.desc);
  }
  assert.notEqual(e.processSignal({ timestamp: 5n, type: 'input' }), undefined, 'usable after the refusals');
  e.free();
});
