// The page-facing functions: each raw binding answers a value or a marked
// refusal, which is thrown here as a page error with the engine's message.
(function () {
  var REFUSAL = '__omba_refusal';
  function check(result) {
    if (result !== null && typeof result === 'object' && Object.prototype.hasOwnProperty.call(result, REFUSAL)) {
      throw new Error(result[REFUSAL]);
    }
    return result;
  }
  // Each export with the number of arguments its binding takes; missing ones
  // are passed as undefined.
  var ARITY = {
    compile_pact: 1, describe_pact: 1, render_pact: 1, evaluate: 2, judge: 1,
    ledger_parse_jsonl: 1, ledger_verify: 1, ledger_detect_gaps: 1, redact: 1, redact_record: 1,
    sha256_hex: 1, to_base64: 1, from_base64: 1, version: 0,
    generate_sign_keypair: 0, generate_box_keypair: 0, generate_device_keypair: 0, generate_symmetric_key: 0,
    sign: 2, verify_signature: 3, encrypt_box: 3, decrypt_box: 2, encrypt_secret: 2, decrypt_secret: 2,
    derive_key: 6,
  };
  function fixed(raw, count, args) {
    var out = [];
    for (var i = 0; i < count; ++i) out.push(args[i]);
    return raw.apply(null, out);
  }
  var previous = Module['onRuntimeInitialized'];
  Module['onRuntimeInitialized'] = function () {
    Object.keys(ARITY).forEach(function (name) {
      var raw = Module['__raw_' + name];
      var count = ARITY[name];
      Module[name] = function () { return check(fixed(raw, count, arguments)); };
    });
    var freeRaw = Module['__raw_engine_free'];
    var registry = typeof FinalizationRegistry === 'function'
      ? new FinalizationRegistry(function (id) { freeRaw(id); }) : null;
    function WasmEngine(id) {
      this.__id = id;
      if (registry) registry.register(this, id, this);
    }
    function method(name, count) {
      var raw = Module['__raw_engine_' + name];
      return function () {
        if (!this.__id) throw new Error('this engine has been freed');
        var args = [this.__id];
        for (var i = 0; i < count; ++i) args.push(arguments[i]);
        return check(raw.apply(null, args));
      };
    }
    WasmEngine.prototype.processSignal = method('process_signal', 1);
    WasmEngine.prototype.replay = method('replay', 1);
    WasmEngine.prototype.staticTick = method('static_tick', 1);
    WasmEngine.prototype.flush = method('flush', 0);
    WasmEngine.prototype.overrideRung = method('override_rung', 1);
    var noteRaw = method('note', 3);
    WasmEngine.prototype.note = function (at, text) { noteRaw.call(this, at, text, false); };
    WasmEngine.prototype.noteRelease = function (at, text) { noteRaw.call(this, at, text, true); };
    WasmEngine.prototype.state = method('state', 0);
    WasmEngine.prototype.exportLedger = method('export_ledger', 0);
    WasmEngine.prototype.verifyLedger = method('verify_ledger', 0);
    var cleanupRaw = method('cleanup', 0);
    WasmEngine.prototype.cleanup = function () { cleanupRaw.call(this); };
    WasmEngine.prototype.free = function () {
      if (!this.__id) return;
      if (registry) registry.unregister(this);
      freeRaw(this.__id);
      this.__id = 0;
    };
    var createRaw = Module['__raw_engine_new'];
    Module['create_engine'] = function (pact) { return new WasmEngine(check(createRaw(pact))); };
    Module['WasmEngine'] = WasmEngine;
    if (previous) previous();
  };
})();
