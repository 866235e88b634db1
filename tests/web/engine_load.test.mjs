// node --test: the page's engine loader in Chromium, over the real glue and
// module the program embeds, served by a real page host. A fixture page on
// the shell's origin, under the shell's own policy header, imports the
// loader's source and calls it; the module's requests are counted from the
// browser's request events and WebAssembly's compile entry points are
// watched from an init script. Routes stand in for a server answering
// another content type, a missing module and damaged bytes.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';

import { startShell, openPage } from './harness.mjs';

const dist = path.join(process.env.OMBA_WEB_DIR, 'dist');
const loaderSource = path.join(process.env.OMBA_WEB_DIR, 'src/engine/loadEngineModule.js');
const assets = fs.readdirSync(path.join(dist, 'assets'));
const wasmName = assets.find((name) => /^omba_engine_wasm_bg-.*\.wasm$/.test(name));
// Of the two loaders, the page's is the ES module; the other is for script hosts.
const glueName = assets.find(
  (name) => /^omba_engine_wasm-.*\.js$/.test(name) && /import\.meta\.url/.test(fs.readFileSync(path.join(dist, 'assets', name), 'utf8')),
);
const wasmPath = `/assets/${wasmName}`;
const gluePath = `/assets/${glueName}`;

const FIXTURE_PAGE = '/fixture/engine-load.html';
const PAGE_BODY = `<!doctype html>
<html lang="en"><head><meta charset="utf-8"><title>engine loader</title>
<script type="module" src="./engine/probe.js"></script></head><body></body></html>`;

// The page side of each case: two loader calls (a second once the first has
// settled, as a screen opened later would make), answering what they saw.
const PROBE = `import { loadEngineModule } from './loadEngineModule.js';
let imports = 0;
const options = (glue, wasm) => ({
  importGlue: () => {
    imports += 1;
    return import(glue).then((module) => ({ default: (args) => module.default({ ...args, locateFile: () => wasm }) }));
  },
});
window.engineProbe = async (glue, wasm) => {
  const first = loadEngineModule(options(glue, wasm));
  const second = loadEngineModule(options(glue, wasm));
  const settled = await first.then((engine) => ({ engine }), (error) => ({ error }));
  const later = await loadEngineModule(options(glue, wasm)).then((engine) => ({ engine }), (error) => ({ error }));
  const answer = { samePromise: first === second, imports };
  if (settled.engine) {
    answer.version = settled.engine.version();
    answer.sameModule = later.engine === settled.engine;
  } else {
    answer.error = { name: settled.error?.name, message: String(settled.error?.message) };
    answer.laterIsSameError = later.error === settled.error;
  }
  return answer;
};
window.engineProbeReady = true;
`;

// Every call of WebAssembly's compile entry points, with the content type a
// streamed response carried and the length of bytes handed over whole.
function watchWebAssembly() {
  const calls = [];
  window.__wasmCalls = calls;
  for (const name of ['instantiateStreaming', 'compileStreaming']) {
    const original = WebAssembly[name];
    WebAssembly[name] = function (source, ...rest) {
      const entry = { name, type: null };
      calls.push(entry);
      return Promise.resolve(source).then((response) => {
        entry.type = response.headers.get('Content-Type');
        return original.call(WebAssembly, response, ...rest);
      });
    };
  }
  for (const name of ['instantiate', 'compile']) {
    const original = WebAssembly[name];
    WebAssembly[name] = function (source, ...rest) {
      calls.push({ name, bytes: source instanceof WebAssembly.Module ? 'module' : source.byteLength });
      return original.call(WebAssembly, source, ...rest);
    };
  }
}

let shell;
before(async () => {
  assert.ok(wasmName && glueName, `the built module and its page loader: ${assets.join(', ')}`);
  shell = await startShell();
});
after(async () => {
  const ended = await shell.stop();
  assert.equal(ended.code, 0);
});

/**
 * Opens the fixture page with `serveModule` answering the module's requests
 * (the shell's own answer when it is absent) and runs the probe. Answers the
 * probe's result, the module requests, the compile calls and what the
 * harness collected.
 */
async function loadThrough(serveModule) {
  const wasmBytes = fs.readFileSync(path.join(dist, 'assets', wasmName)).length;
  let policy = null;
  const browser = await openPage(shell, {
    address: `${shell.origin}${FIXTURE_PAGE}`,
    initScript: watchWebAssembly,
    prepare: async (context) => {
      // The fixture page keeps the headers the shell gives its own page, so
      // the shell's policy is the one in force.
      await context.route(`${shell.origin}${FIXTURE_PAGE}`, async (route) => {
        const real = await route.fetch({ url: `${shell.origin}/` });
        policy = real.headers()['content-security-policy'] ?? null;
        await route.fulfill({ response: real, body: PAGE_BODY });
      });
      await context.route(`${shell.origin}/fixture/engine/probe.js`, (route) =>
        route.fulfill({ status: 200, contentType: 'text/javascript', body: PROBE }),
      );
      await context.route(`${shell.origin}/fixture/engine/loadEngineModule.js`, (route) =>
        route.fulfill({ status: 200, contentType: 'text/javascript', body: fs.readFileSync(loaderSource) }),
      );
      if (serveModule) await context.route(`${shell.origin}${wasmPath}`, serveModule);
    },
  });
  try {
    const requests = { module: [], glue: 0 };
    browser.page.on('request', (request) => {
      const url = new URL(request.url());
      if (url.pathname === wasmPath) requests.module.push(request);
      if (url.pathname === gluePath) requests.glue += 1;
    });
    await browser.page.waitForFunction(() => window.engineProbeReady === true);
    const answer = await browser.page.evaluate(
      ([glue, wasm]) => window.engineProbe(glue, wasm),
      [`${shell.origin}${gluePath}`, `${shell.origin}${wasmPath}`],
    );
    const served = [];
    for (const request of requests.module) {
      const response = await request.response();
      served.push({ status: response?.status(), type: response?.headers()['content-type'] });
    }
    const calls = await browser.page.evaluate(() => window.__wasmCalls);
    return { answer, served, glueRequests: requests.glue, calls, policy, wasmBytes, seen: browser.seen };
  } finally {
    await browser.close();
  }
}

function assertClean(outcome, desc) {
  assert.ok(outcome.policy, `${desc}: the shell's page carries a policy`);
  assert.match(outcome.policy, /script-src[^;]*'wasm-unsafe-eval'/, desc);
  assert.deepEqual(outcome.seen.violations, [], `${desc}: no policy violation`);
  assert.deepEqual(outcome.seen.errors, [], `${desc}: no page error`);
  assert.deepEqual(outcome.seen.offOrigin, [], `${desc}: nothing left the shell's origin`);
}

test('two calls fetch the module once and compile it while it downloads', async () => {
  const outcome = await loadThrough(null);
  assert.deepEqual(outcome.answer, { samePromise: true, imports: 1, version: '0.1.0', sameModule: true });
  assert.deepEqual(outcome.served, [{ status: 200, type: 'application/wasm' }], 'one fetch, answered by the shell');
  assert.equal(outcome.glueRequests, 1);
  assert.deepEqual(outcome.calls, [{ name: 'instantiateStreaming', type: 'application/wasm' }]);
  assertClean(outcome, 'streamed');
});

test('a module served as another type still loads, from its whole bytes', async () => {
  const outcome = await loadThrough(async (route) => {
    const real = await route.fetch();
    await route.fulfill({ response: real, headers: { ...real.headers(), 'content-type': 'application/octet-stream' } });
  });
  assert.deepEqual(outcome.answer, { samePromise: true, imports: 1, version: '0.1.0', sameModule: true });
  assert.deepEqual(outcome.served, [{ status: 200, type: 'application/octet-stream' }]);
  assert.deepEqual(outcome.calls, [{ name: 'instantiate', bytes: outcome.wasmBytes }], 'not streamed');
  assertClean(outcome, 'another type');
});

const FAILURES = [
  {
    desc: 'a missing module',
    serve: (route) => route.fulfill({ status: 404, contentType: 'text/plain', body: 'not found' }),
    status: 404,
    error: (message) => assert.match(message, /: HTTP 404$/),
    calls: [],
  },
  {
    desc: 'damaged bytes',
    serve: async (route) => {
      const real = await route.fetch();
      const body = Buffer.from(await real.body());
      body.fill(0xff, 4, 8); // the version after the magic number
      await route.fulfill({ response: real, body });
    },
    status: 200,
    error: (message, name) => assert.equal(name, 'CompileError', message),
    calls: [{ name: 'instantiateStreaming', type: 'application/wasm' }],
  },
];

for (const row of FAILURES) {
  test(`a module that fails to load rejects every later call and is not fetched again: ${row.desc}`, async () => {
    const outcome = await loadThrough(row.serve);
    assert.equal(outcome.answer.samePromise, true, row.desc);
    assert.equal(outcome.answer.imports, 1, row.desc);
    assert.ok(outcome.answer.error, `${row.desc}: ${JSON.stringify(outcome.answer)}`);
    row.error(outcome.answer.error.message, outcome.answer.error.name);
    assert.equal(outcome.answer.laterIsSameError, true, `${row.desc}: the later call fails with that same error`);
    assert.equal(outcome.served.length, 1, `${row.desc}: fetched once`);
    assert.equal(outcome.served[0].status, row.status, row.desc);
    assert.deepEqual(outcome.calls, row.calls, row.desc);
    assertClean(outcome, row.desc);
  });
}
