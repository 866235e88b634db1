// node --test: the web project's build is exactly the set the page server
// expects, and the program's embedded store serves it byte for byte.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import crypto from 'node:crypto';
import fs from 'node:fs';
import path from 'node:path';

import { startShell } from './harness.mjs';

const dist = path.join(process.env.OMBA_WEB_DIR, 'dist');
const HASH = '[A-Za-z0-9_-]{8}';
const ENTRIES = [
  { desc: 'the page shell', pattern: '^index\\.html$', type: 'text/html' },
  { desc: 'the bundle', pattern: `^assets/index-${HASH}\\.js$`, type: 'text/javascript' },
  { desc: 'the style sheet', pattern: `^assets/index-${HASH}\\.css$`, type: 'text/css' },
  { desc: 'the two engine loaders', pattern: `^assets/omba_engine_wasm-${HASH}\\.js$`, type: 'text/javascript', count: 2 },
  { desc: 'the engine module', pattern: `^assets/omba_engine_wasm_bg-${HASH}\\.wasm$`, type: 'application/wasm' },
  { desc: 'the logo', pattern: `^assets/omba-logo-${HASH}\\.png$`, type: 'image/png' },
  { desc: 'the banner', pattern: `^assets/valley-${HASH}\\.jpg$`, type: 'image/jpeg' },
];

function files(dir, prefix = '') {
  return fs.readdirSync(dir, { withFileTypes: true }).flatMap((entry) =>
    entry.isDirectory() ? files(path.join(dir, entry.name), `${prefix}${entry.name}/`) : [`${prefix}${entry.name}`],
  );
}

const built = files(dist).sort();
const read = (name) => fs.readFileSync(path.join(dist, name));

let shell;
before(async () => {
  shell = await startShell();
});
after(async () => {
  const ended = await shell.stop();
  assert.equal(ended.code, 0);
});

test('the build yields the eight entries and no others', () => {
  assert.equal(built.length, 8, built.join(', '));
  for (const entry of ENTRIES) {
    const matching = built.filter((name) => new RegExp(entry.pattern).test(name));
    assert.equal(matching.length, entry.count ?? 1, `${entry.desc}: ${matching.join(', ')}`);
  }
});

test('the page shell has no inline script and refers to its assets relative to itself', () => {
  const html = read('index.html').toString('utf8');
  const scripts = [...html.matchAll(/<script\b([^>]*)>([\s\S]*?)<\/script>/g)];
  assert.equal(scripts.length, 1);
  assert.match(scripts[0][1], /type="module"/);
  assert.match(scripts[0][1], /src="\.\/assets\/index-[^"]+\.js"/);
  assert.equal(scripts[0][2].trim(), '', 'the script element is empty');
  assert.doesNotMatch(html, /<style\b|\sstyle=/, 'no inline style');
  assert.match(html, /<link rel="icon" href="\.\/assets\/omba-logo-[^"]+\.png"/);
  assert.match(html, /<body class="bg-page text-ink antialiased">\s*<div id="root"><\/div>\s*<\/body>/);
  assert.match(html, /<title>Omba Duvire<\/title>/);
});

test('the engine glue is its own chunk and the other hosts’ loader is referred to by nothing', () => {
  const loaders = built.filter((name) => /omba_engine_wasm-/.test(name));
  const bundle = built.find((name) => /^assets\/index-.*\.js$/.test(name));
  const bundleText = read(bundle).toString('utf8');
  const moduleLoader = loaders.find((name) => /\bexport\b/.test(read(name).toString('utf8')));
  const otherLoader = loaders.find((name) => name !== moduleLoader);
  assert.ok(moduleLoader && otherLoader);
  assert.match(read(otherLoader).toString('utf8'), /require\(/);
  assert.ok(bundleText.includes(path.basename(moduleLoader)), 'the bundle imports the glue by its name');
  assert.ok(!bundleText.includes('__omba_refusal'), 'the glue is not inside the bundle');
  for (const name of built) {
    assert.ok(!read(name).includes(path.basename(otherLoader)), `${name} refers to the other hosts’ loader`);
  }
});

test('the embedded store serves every built file byte for byte with its type', async () => {
  for (const name of built) {
    const response = await fetch(`${shell.origin}/${name}`);
    assert.equal(response.status, 200, name);
    const served = Buffer.from(await response.arrayBuffer());
    assert.ok(served.equals(read(name)), `${name} is served as built`);
    const entry = ENTRIES.find((e) => new RegExp(e.pattern).test(name));
    assert.equal(response.headers.get('content-type'), entry.type, name);
  }
});

test('the page policy names each script by its hash', async () => {
  const response = await fetch(`${shell.origin}/`);
  const policy = response.headers.get('content-security-policy');
  const scriptSrc = policy.split(';').map((d) => d.trim()).find((d) => d.startsWith('script-src '));
  const hashes = scriptSrc.split(' ').filter((s) => s.startsWith("'sha256-"));
  const expected = built
    .filter((name) => name.endsWith('.js'))
    .map((name) => `'sha256-${crypto.createHash('sha256').update(read(name)).digest('base64')}'`);
  assert.deepEqual([...hashes].sort(), [...expected].sort());
  assert.ok(scriptSrc.includes("'self'") && scriptSrc.includes("'wasm-unsafe-eval'"));
});
