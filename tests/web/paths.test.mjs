// node --test: the shell's answers to a table of request paths, fetched with
// curl exactly as written (no normalisation), and what the shell listens on.

import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';

import { startShell, post, listeningAddresses, frontEnd, program } from './harness.mjs';


function file(key) {
  return fs.readFileSync(path.join(frontEnd, key));
}

/** One GET with curl, the path sent as written; answers status, headers and body bytes. */
function curl(origin, requestPath, method = 'GET') {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'omba-curl-'));
  try {
    const bodyFile = path.join(dir, 'body');
    const headerFile = path.join(dir, 'headers');
    const args = ['-s', '--path-as-is', '-X', method, '-o', bodyFile, '-D', headerFile, '-w', '%{http_code}'];
    const status = Number(execFileSync('curl', [...args, `${origin}${requestPath}`], { encoding: 'utf8' }));
    const headers = {};
    for (const line of fs.readFileSync(headerFile, 'utf8').split('\r\n').slice(1)) {
      const colon = line.indexOf(':');
      if (colon > 0) headers[line.slice(0, colon).toLowerCase()] = line.slice(colon + 1).trim();
    }
    return { status, headers, body: fs.existsSync(bodyFile) ? fs.readFileSync(bodyFile) : Buffer.alloc(0) };
  } finally {
    fs.rmSync(dir, { recursive: true, force: true });
  }
}

function scriptHashes() {
  return fs
    .readdirSync(path.join(frontEnd, 'assets'))
    .filter((name) => name.endsWith('.js'))
    .map((name) => `/assets/${name}`)
    .sort()
    .map((key) => {
      const digest = execFileSync('sh', ['-c', `openssl dgst -sha256 -binary '${frontEnd}${key}' | base64 -w0`], {
        encoding: 'utf8',
      });
      return `'sha256-${digest}'`;
    });
}

function directives(policy) {
  const map = new Map();
  for (const part of policy.split(';')) {
    const words = part.trim().split(/\s+/).filter(Boolean);
    if (words.length) map.set(words[0], words.slice(1));
  }
  return map;
}

let shell;
before(async () => {
  shell = await startShell();
});
after(async () => {
  const ended = await shell.stop();
  assert.equal(ended.code, 0, 'the shell ends cleanly when standard input closes');
  assert.doesNotMatch(shell.stderr(), new RegExp(shell.token), 'the launch token is never logged');
});

const rows = [
  { desc: 'the root', path: '/', served: 'index.html', type: 'text/html' },
  { desc: 'a route', path: '/settings/access', served: 'index.html', type: 'text/html' },
  { desc: 'a page by its name without .html', path: '/about', served: 'about.html', type: 'text/html' },
  { desc: "a folder's page", path: '/help', served: 'help/index.html', type: 'text/html' },
  { desc: "a folder's page with a trailing slash", path: '/help/', served: 'help/index.html', type: 'text/html' },
  { desc: 'a page that is not there', path: '/nothing.html', served: 'index.html', type: 'text/html' },
  { desc: 'the style sheet with a trailing slash', path: '/assets/fixture.css/', served: 'assets/fixture.css', type: 'text/css' },
  { desc: 'percent-encoding', path: '/assets/fixture%2Ecss', served: 'assets/fixture.css', type: 'text/css' },
  { desc: 'the module', path: '/assets/fixture-app.js', served: 'assets/fixture-app.js', type: 'text/javascript' },
  { desc: 'the plain script', path: '/assets/fixture-loader.js', served: 'assets/fixture-loader.js', type: 'text/javascript' },
  { desc: 'the WebAssembly module', path: '/assets/fixture-engine.wasm', served: 'assets/fixture-engine.wasm', type: 'application/wasm' },
  { desc: 'the logo', path: '/assets/fixture-logo.png', served: 'assets/fixture-logo.png', type: 'image/png' },
  { desc: 'the banner', path: '/assets/fixture-banner.jpg', served: 'assets/fixture-banner.jpg', type: 'image/jpeg' },
  { desc: 'a query is not part of the path', path: '/assets/fixture.css?v=1', served: 'assets/fixture.css', type: 'text/css' },
  { desc: 'dot-dot', path: '/../../../etc/passwd', served: 'index.html', type: 'text/html' },
  { desc: 'encoded dot-dot', path: '/%2e%2e/%2e%2e/etc/passwd', served: 'index.html', type: 'text/html' },
  { desc: 'an encoded NUL', path: '/assets/fixture.css%00', served: 'index.html', type: 'text/html' },
  { desc: 'invalid UTF-8', path: '/assets/%FF%FE', served: 'index.html', type: 'text/html' },
  { desc: 'overlong UTF-8', path: '/%C0%AE%C0%AE/%C0%AE%C0%AE/etc/passwd', served: 'index.html', type: 'text/html' },
  { desc: 'the bridge is never the page shell', path: '/bridge/invoke/window:title', status: 401 },
  { desc: 'an unknown bridge path', path: '/bridge/nothing', status: 401 },
  { desc: 'the bridge prefix alone', path: '/bridge', status: 404 },
  { desc: 'the bridge encoded', path: '/%62ridge/anything', status: 401 },
];

test('request paths', () => {
  const hashes = scriptHashes();
  for (const row of rows) {
    const got = curl(shell.origin, row.path);
    if (row.status) {
      assert.equal(got.status, row.status, row.desc);
      assert.ok(!got.body.toString().includes('<html'), `${row.desc}: no page shell`);
      assert.equal(got.headers['content-security-policy'], undefined, row.desc);
      continue;
    }
    assert.equal(got.status, 200, row.desc);
    assert.equal(got.headers['content-type'], row.type, row.desc);
    assert.ok(got.body.equals(file(row.served)), `${row.desc}: the served bytes are the file's`);
    const policy = got.headers['content-security-policy'];
    if (row.served.endsWith('.html')) {
      assert.ok(policy, `${row.desc}: a page carries the policy`);
      const served = directives(policy);
      assert.deepEqual([...served.keys()], ['default-src', 'script-src', 'style-src', 'img-src', 'connect-src']);
      assert.deepEqual(served.get('default-src'), ["'self'"], row.desc);
      assert.deepEqual(served.get('script-src'), ["'self'", "'wasm-unsafe-eval'", ...hashes], row.desc);
      assert.deepEqual(served.get('style-src'), ["'self'", "'unsafe-inline'"], row.desc);
      assert.deepEqual(served.get('img-src'), ["'self'", 'data:'], row.desc);
      const connect = served.get('connect-src');
      assert.equal(connect[0], "'self'", row.desc);
      assert.equal(connect.length, 3, `${row.desc}: 'self', the household origin and its WebSocket twin`);
      assert.match(connect[1], /^https:\/\/[a-z0-9.-]+(:\d+)?$/, row.desc);
      assert.equal(connect[2], connect[1].replace(/^https:/, 'wss:'), row.desc);
      assert.ok(!policy.includes('*'), `${row.desc}: no wildcard`);
    } else {
      assert.equal(policy, undefined, `${row.desc}: only pages carry the policy`);
    }
  }
});

test('a 10 KB path is answered and the shell keeps serving', () => {
  const got = curl(shell.origin, `/${'a'.repeat(10 * 1024)}`);
  assert.ok(got.status === 200 || got.status === 414, `answered, not dropped (${got.status})`);
  if (got.status === 200) assert.ok(got.body.equals(file('index.html')));
  const after = curl(shell.origin, '/assets/fixture.css');
  assert.equal(after.status, 200);
  assert.ok(after.body.equals(file('assets/fixture.css')));
});

test('test control is absent without its flag', async () => {
  for (const operation of ['window', 'close', 'tray', 'tray_click', 'emit', 'commands']) {
    const got = await post(shell, `/test-control/${operation}`, { label: 'main' });
    assert.equal(got.status, 404, operation);
  }
});

test('the shell operations need the launch token and the shell\'s own origin', async () => {
  assert.deepEqual(await post(shell, '/bridge/invoke/window:title'), { status: 200, body: { ok: true, result: 'Omba Duvire' } });
  const wrongToken = await post(shell, '/bridge/invoke/window:title', {}, { 'X-Omba-Token': 'nope' });
  assert.equal(wrongToken.status, 401);
  const otherOrigin = await post(shell, '/bridge/invoke/window:title', {}, { Origin: 'http://127.0.0.2:1' });
  assert.equal(otherOrigin.status, 403);
});

test('--help answers and starts nothing', () => {
  const out = execFileSync(program, ['--help'], { encoding: 'utf8', timeout: 60000 });
  assert.match(out, /^usage: /);
  assert.equal(out.split('\n').filter((line) => line.startsWith('http')).length, 0, 'no address handed off');
});

test('nothing listens beyond 127.0.0.1', () => {
  const addresses = listeningAddresses(shell.pid);
  assert.ok(addresses.length >= 1, 'the shell listens');
  for (const address of addresses) assert.match(address, /^127\.0\.0\.1:\d+$/, address);
  assert.ok(addresses.includes(`127.0.0.1:${shell.port}`));
});

