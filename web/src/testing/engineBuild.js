// The engine's browser build for the web project's tests, through the
// loader for other script hosts (OMBA_WASM_MODULE_DIR names its folder;
// ctest sets it).
import { createRequire } from 'node:module';
import path from 'node:path';
import { sourceDir } from './ledgerOracle.js';

const moduleDir = process.env.OMBA_WASM_MODULE_DIR ?? path.join(sourceDir, 'build-wasm/omba/engine/wasm');

/** The loaded module (a promise). */
export const loadEngineBuild = () => createRequire(import.meta.url)(path.join(moduleDir, 'omba_engine_wasm.cjs'))();
