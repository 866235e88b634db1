// Loads the engine's WebAssembly module for the page, once.
//
// The first call starts loading and keeps the promise; every later call
// answers that same promise, so the module is fetched, compiled and
// instantiated at most once per page. The glue module is imported on demand
// (its own script chunk, not part of the application bundle); it finds
// "omba_engine_wasm_bg.wasm" beside itself, compiles it while it downloads
// when it is served as "application/wasm", and otherwise reads it whole. A
// module that fails to load leaves the promise rejected: every later call
// fails with that error and nothing is fetched again.

const DEFAULT_GLUE_URL = new URL(/* @vite-ignore */ '../../engine/omba_engine_wasm.js', import.meta.url).href;

let loading = null;

/**
 * @param {object} [options]
 * @param {() => Promise<{default: Function}>} [options.importGlue] imports the glue module
 * @returns {Promise<object>} the module's functions and `WasmEngine`
 */
export function loadEngineModule(options = {}) {
  if (loading === null) {
    const importGlue = options.importGlue ?? (() => import(/* @vite-ignore */ DEFAULT_GLUE_URL));
    loading = Promise.resolve()
      .then(importGlue)
      .then((glue) => glue.default({}));
  }
  return loading;
}

/** Forgets the kept promise; for tests only. */
export function resetEngineModuleForTests() {
  loading = null;
}
