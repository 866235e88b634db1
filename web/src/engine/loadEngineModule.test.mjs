// node --test: the loader's once-only promise and its lasting failure, over
// a loopback server that serves the built module (OMBA_WASM_MODULE_DIR).
import { test } from 'node:test';
import assert from 'node:assert/strict';
import http from 'node:http';
import fs from 'node:fs';
import path from 'node:path';
import { pathToFileURL } from 'node:url';

import { loadEngineModule, resetEngineModuleForTests } from './loadEngineModule.js';

const dir = process.env.OMBA_WASM_MODULE_DIR;
assert.ok(dir, 'OMBA_WASM_MODULE_DIR must name the built module folder');

// Serves the module file under the given content type and counts requests.
async function serve(type, status = 200) {
  const hits = [];
  const server = http.createServer((request, response) => {
    hits.push(request.url);
    if (status !== 200) {
      response.writeHead(status).end();
      return;
    }
    response.writeHead(200, { 'Content-Type': type });
    response.end(fs.readFileSync(path.join(dir, 'omba_engine_wasm_bg.wasm')));
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  const url = `http://127.0.0.1:${server.address().port}/assets/omba_engine_wasm_bg.wasm`;
  return { hits, url, close: () => new Promise((resolve) => server.close(resolve)) };
}

// The glue, told where its module lives (as a page would find it beside the glue).
function glueAt(url, counter) {
  return async () => {
    counter.imports += 1;
    const glue = await import(pathToFileURL(path.join(dir, 'omba_engine_wasm.js')).href);
    return { default: (options) => glue.default({ ...options, locateFile: () => url }) };
  };
}

const cases = [
  { desc: 'served as application/wasm', type: 'application/wasm' },
  { desc: 'served as another type', type: 'application/octet-stream' },
];

for (const c of cases) {
  test(`two calls load the module once: ${c.desc}`, async () => {
    resetEngineModuleForTests();
    const server = await serve(c.type);
    try {
      const counter = { imports: 0 };
      const first = loadEngineModule({ importGlue: glueAt(server.url, counter) });
      const second = loadEngineModule({ importGlue: glueAt(server.url, counter) });
      assert.equal(first, second);
      const engine = await first;
      assert.equal(engine.version(), '0.1.0');
      assert.equal(await loadEngineModule(), engine);
      assert.deepEqual(server.hits, ['/assets/omba_engine_wasm_bg.wasm']);
      assert.equal(counter.imports, 1);
    } finally {
      await server.close();
    }
  });
}

test('a module that fails to load rejects every later call and is not fetched again', async () => {
  resetEngineModuleForTests();
  const server = await serve('application/wasm', 404);
  try {
    const counter = { imports: 0 };
    const first = loadEngineModule({ importGlue: glueAt(server.url, counter) });
    const error = await first.then(() => null, (e) => e);
    assert.ok(error instanceof Error, String(error));
    assert.match(error.message, /HTTP 404/);
    const later = await loadEngineModule({ importGlue: glueAt(server.url, counter) }).then(() => null, (e) => e);
    assert.equal(later, error);
    assert.equal(server.hits.length, 1);
    assert.equal(counter.imports, 1);
  } finally {
    await server.close();
  }
});
