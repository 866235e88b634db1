'use strict';
// The engine module for script hosts outside a browser: reads
// "omba_engine_wasm_bg.wasm" from this folder and hands it to the glue, which
// then fetches nothing. Answers a promise of the module's functions.
const fs = require('fs');
const path = require('path');
const { pathToFileURL } = require('url');

let loading = null;
module.exports = function loadEngine() {
  if (!loading) {
    const wasmBinary = fs.readFileSync(path.join(__dirname, 'omba_engine_wasm_bg.wasm'));
    loading = import(pathToFileURL(path.join(__dirname, 'omba_engine_wasm.js')).href)
      .then((glue) => glue.default({ wasmBinary }));
  }
  return loading;
};
