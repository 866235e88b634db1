// The page's build: base "./" so the page works from any folder of the
// shell's origin, nothing inlined (every script and picture is a file the
// policy can name), JSX through Vite's own transform, and the engine's glue
// as a chunk of its own beside its WebAssembly module. The loader for other
// script hosts ships beside them and nothing refers to it.
import fs from 'node:fs';
import path from 'node:path';
import { defineConfig } from 'vite';
import tailwindcss from '@tailwindcss/vite';
import { householdOrigin } from './household-origin.js';

const here = path.dirname(new URL(import.meta.url).pathname);
const engineDir = path.resolve(process.env.OMBA_WASM_MODULE_DIR ?? path.join(here, '../build-wasm/omba/engine/wasm'));

// The build data (credits, licence texts, addresses) from omba.build.json,
// with the Apache License text read from the system's copy.
function buildData() {
  const data = JSON.parse(fs.readFileSync(path.join(here, 'omba.build.json'), 'utf8'));
  const apacheFile = process.env.OMBA_APACHE_LICENSE_FILE ?? data.apacheLicenseFile;
  const { _about, apacheLicenseFile, ...values } = data;
  return { ...values, apacheLicense: fs.readFileSync(apacheFile, 'utf8') };
}

function shipOtherHostLoader() {
  return {
    name: 'omba-other-host-loader',
    apply: 'build',
    generateBundle() {
      this.emitFile({
        type: 'asset',
        name: 'omba_engine_wasm.js',
        source: fs.readFileSync(path.join(engineDir, 'omba_engine_wasm.cjs')),
      });
    },
  };
}

export default defineConfig(({ mode }) => ({
  base: './',
  plugins: [tailwindcss(), shipOtherHostLoader()],
  resolve: { alias: { 'omba-engine-build': engineDir } },
  esbuild: { jsx: 'automatic' },
  define: {
    __OMBA_HOUSEHOLD_ORIGIN__: JSON.stringify(householdOrigin(mode, process.env.OMBA_HOUSEHOLD_ORIGIN)),
    __OMBA_BUILD_DATA__: JSON.stringify(buildData()),
  },
  build: {
    outDir: 'dist',
    emptyOutDir: true,
    assetsInlineLimit: 0,
    modulePreload: { polyfill: false },
    chunkSizeWarningLimit: 4096,
  },
  server: { host: '127.0.0.1', port: 5173, strictPort: true, fs: { allow: [here, engineDir] } },
  test: {
    environment: 'jsdom',
    include: ['src/**/*.test.{js,jsx}'],
    restoreMocks: true,
    env: { TZ: 'UTC' },
    // A bound, not a measure: component tests render whole screens, and on a
    // machine running many suites at once one may take far longer than the
    // default five seconds.
    testTimeout: 60000,
  },
}));
