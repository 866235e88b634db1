// The page-facing functions. Records cross to the module as JSON text written
// here and come back as JSON text parsed here (see the binding); bytes and key
// texts cross as they are. A refusal is thrown as a page error carrying the
// engine's message.
(function () {
  var REFUSAL = '__omba_refusal';
  function check(result) {
    if (result !== null && typeof result === 'object' && Object.prototype.hasOwnProperty.call(result, REFUSAL)) {
      throw new Error(result[REFUSAL]);
    }
    return result;
  }
  function revive(key, value) {
    if (typeof value === 'string' && value.charCodeAt(0) === 1) {
      return value.charAt(1) === 'n' ? BigInt(value.slice(2)) : value.slice(2);
    }
    return value;
  }
  // The keys whose integers are instants, as the module names them.
  var INSTANT = Object.create(null);
  // The integers under instant keys of a plain answer, as big integers.
  function instants(value, instant) {
    if (typeof value === 'number') return instant ? BigInt(value) : value;
    if (value === null || typeof value !== 'object') return value;
    if (Array.isArray(value)) {
      for (var i = 0; i < value.length; ++i) value[i] = instants(value[i], instant);
      return value;
    }
    var keys = Object.keys(value);
    for (var k = 0; k < keys.length; ++k) {
      var key = keys[k], item = value[key];
      if (typeof item === 'object' ? item !== null : typeof item === 'number' && INSTANT[key] === true) {
        value[key] = instants(item, INSTANT[key] === true);
      }
    }
    return value;
  }
  function answer(text) {
    var first = text.charCodeAt(0);
    if (first === 101) throw new Error(text.slice(1)); // "e"
    if (first === 109) return JSON.parse(text.slice(1), revive); // "m"
    return instants(JSON.parse(text.slice(1)), false); // "v"
  }
  function kind(value) {
    if (value === null) return 'null';
    if (Array.isArray(value)) return 'sequence';
    return typeof value === 'object' ? 'map' : typeof value;
  }
  function refuse(text) { throw new Error(text); }
  // A page value as JSON text: big integers as their digits, absent members
  // left out, lone surrogates escaped (the module's reader refuses them).
  function write(value) {
    switch (typeof value) {
      case 'bigint': return value.toString();
      case 'number':
        if (!isFinite(value)) refuse('invalid value: ' + value + ', expected a finite number');
        return String(value);
      case 'string': return JSON.stringify(value);
      case 'boolean': return value ? 'true' : 'false';
      case 'undefined': return 'null';
      case 'object': {
        if (value === null) return 'null';
        var out;
        if (Array.isArray(value)) {
          out = '[';
          for (var i = 0; i < value.length; ++i) out += (i ? ',' : '') + write(value[i]);
          return out + ']';
        }
        out = '{';
        var first = true;
        var keys = Object.keys(value);
        for (var k = 0; k < keys.length; ++k) {
          var item = value[keys[k]];
          if (item === undefined) continue;
          out += (first ? '' : ',') + JSON.stringify(keys[k]) + ':' + write(item);
          first = false;
        }
        return out + '}';
      }
      default: refuse('invalid type: ' + typeof value + ', expected a JSON value');
    }
  }
  function json(value) { return write(value); }
  function text(value) {
    if (typeof value !== 'string') refuse('invalid type: ' + kind(value) + ', expected a string');
    if (typeof value.isWellFormed === 'function' && !value.isWellFormed()) refuse('invalid unicode code point');
    return value;
  }
  // Exports taking records or texts, by how each argument is written.
  var RECORD_EXPORTS = {
    compile_pact: [json], describe_pact: [json], render_pact: [json], evaluate: [json, json], judge: [json],
    ledger_parse_jsonl: [text], ledger_verify: [text], ledger_detect_gaps: [text], redact: [text],
    redact_record: [json],
  };
  // The other exports with the number of arguments their bindings take.
  var VALUE_EXPORTS = {
    sha256_hex: 1, to_base64: 1, from_base64: 1, version: 0,
    generate_sign_keypair: 0, generate_box_keypair: 0, generate_device_keypair: 0, generate_symmetric_key: 0,
    sign: 2, verify_signature: 3, encrypt_box: 3, decrypt_box: 2, encrypt_secret: 2, decrypt_secret: 2,
    derive_key: 6, wrap_key_to_davidudu: 3, unwrap_key: 3,
  };
  function recordCall(raw, writers, args, first) {
    var out = first === undefined ? [] : [first];
    for (var i = 0; i < writers.length; ++i) out.push(writers[i](args[i]));
    return answer(raw.apply(null, out));
  }
  var previous = Module['onRuntimeInitialized'];
  Module['onRuntimeInitialized'] = function () {
    Module['__raw_instant_keys']().forEach(function (key) { INSTANT[key] = true; });
    Object.keys(RECORD_EXPORTS).forEach(function (name) {
      var raw = Module['__raw_' + name];
      var writers = RECORD_EXPORTS[name];
      Module[name] = function () { return recordCall(raw, writers, arguments); };
    });
    Object.keys(VALUE_EXPORTS).forEach(function (name) {
      var raw = Module['__raw_' + name];
      var count = VALUE_EXPORTS[name];
      Module[name] = function () {
        var out = [];
        for (var i = 0; i < count; ++i) out.push(arguments[i]);
        return check(raw.apply(null, out));
      };
    });
    var freeRaw = Module['__raw_engine_free'];
    var registry = typeof FinalizationRegistry === 'function'
      ? new FinalizationRegistry(function (id) { freeRaw(id); }) : null;
    function WasmEngine(id) {
      this.__id = id;
      if (registry) registry.register(this, id, this);
    }
    function method(name, writers) {
      var raw = Module['__raw_engine_' + name];
      return function () {
        if (!this.__id) throw new Error('this engine has been freed');
        return recordCall(raw, writers, arguments, this.__id);
      };
    }
    var flag = function (value) { return !!value; };
    WasmEngine.prototype.processSignal = method('process_signal', [json]);
    WasmEngine.prototype.replay = method('replay', [json]);
    WasmEngine.prototype.staticTick = method('static_tick', [json]);
    WasmEngine.prototype.flush = method('flush', []);
    WasmEngine.prototype.overrideRung = method('override_rung', [json]);
    var noteRaw = method('note', [json, text, flag]);
    WasmEngine.prototype.note = function (at, words) { noteRaw.call(this, at, words, false); };
    WasmEngine.prototype.noteRelease = function (at, words) { noteRaw.call(this, at, words, true); };
    WasmEngine.prototype.state = method('state', []);
    WasmEngine.prototype.exportLedger = method('export_ledger', []);
    WasmEngine.prototype.verifyLedger = method('verify_ledger', []);
    var cleanupRaw = method('cleanup', []);
    WasmEngine.prototype.cleanup = function () { cleanupRaw.call(this); };
    WasmEngine.prototype.free = function () {
      if (!this.__id) return;
      if (registry) registry.unregister(this);
      freeRaw(this.__id);
      this.__id = 0;
    };
    var createRaw = Module['__raw_engine_new'];
    Module['create_engine'] = function (pact) { return new WasmEngine(answer(createRaw(json(pact)))); };
    Module['WasmEngine'] = WasmEngine;
    if (previous) previous();
  };
})();
