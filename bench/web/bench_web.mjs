// The first screen's load, from the program's embedded store (the page host)
// and from web/dist as plain files (a static server on loopback that sends
// the same policy header), interleaved in one Chromium: one load of each
// side in turn, the order swapped every round. A load counts from the
// navigation until the Activity screen has rendered. Prints the medians and
// their ratio; the target is at most 1.2x.
//   node bench_web.mjs <page host> <web project>
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import http from 'node:http';
import os from 'node:os';
import path from 'node:path';
import readline from 'node:readline';
import { createRequire } from 'node:module';

const [host, webDir] = process.argv.slice(2);
const ROUNDS = Number(process.env.OMBA_BENCH_ROUNDS ?? 30);
const dist = path.join(webDir, 'dist');
const TYPES = { '.html': 'text/html', '.js': 'text/javascript', '.css': 'text/css', '.wasm': 'application/wasm', '.png': 'image/png', '.jpg': 'image/jpeg' };

const child = spawn(host, [], { stdio: ['pipe', 'pipe', 'inherit'] });
const first = await new Promise((resolve, reject) => {
  readline.createInterface({ input: child.stdout }).once('line', resolve);
  child.once('exit', (code) => reject(new Error(`the page host ended (${code})`)));
});
const shellUrl = new URL(first);
const policy = (await fetch(`${shellUrl.origin}/`)).headers.get('content-security-policy');

// Plain files, read from disk on every request as a static server would.
const server = http.createServer((request, response) => {
  const wanted = decodeURIComponent(new URL(request.url, 'http://x').pathname);
  let file = path.join(dist, wanted);
  if (!file.startsWith(dist) || !fs.existsSync(file) || fs.statSync(file).isDirectory()) file = path.join(dist, 'index.html');
  const type = TYPES[path.extname(file)] ?? 'application/octet-stream';
  const headers = { 'Content-Type': type, 'X-Content-Type-Options': 'nosniff' };
  if (type === 'text/html') headers['Content-Security-Policy'] = policy;
  response.writeHead(200, headers);
  response.end(fs.readFileSync(file));
});
await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
const plainOrigin = `http://127.0.0.1:${server.address().port}`;

const { chromium } = createRequire(path.join(webDir, 'package.json'))('playwright-core');
const profile = fs.mkdtempSync(path.join(os.tmpdir(), 'omba-bench-web-'));
const context = await chromium.launchPersistentContext(profile, {
  executablePath: process.env.OMBA_CHROMIUM ?? '/usr/bin/chromium',
  headless: true,
  args: ['--no-sandbox', '--disable-background-networking', '--disable-component-update', '--no-first-run'],
});
await context.addInitScript(() => localStorage.setItem('omba.duvire.onboarded', 'true'));
const page = context.pages()[0] ?? (await context.newPage());
// Every load fetches every file: no side profits from the browser's cache.
const cdp = await context.newCDPSession(page);
await cdp.send('Network.enable');
await cdp.send('Network.setCacheDisabled', { cacheDisabled: true });
await page.route('**/*', (route) => {
  const { hostname } = new URL(route.request().url());
  return hostname === '127.0.0.1' ? route.continue() : route.abort('blockedbyclient');
});

async function load(origin) {
  const started = performance.now();
  await page.goto(`${origin}/episodes`, { waitUntil: 'commit' });
  await page.getByTestId('episode-stats').waitFor();
  return performance.now() - started;
}

const sides = { embedded: [], plain: [] };
const origins = { embedded: shellUrl.origin, plain: plainOrigin };
for (const side of ['embedded', 'plain']) await load(origins[side]); // warm both once
for (let round = 0; round < ROUNDS; ++round) {
  const order = round % 2 === 0 ? ['embedded', 'plain'] : ['plain', 'embedded'];
  for (const side of order) sides[side].push(await load(origins[side]));
}
const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];
const embedded = median(sides.embedded);
const plain = median(sides.plain);
console.log(`first screen (${ROUNDS} rounds): embedded store ${embedded.toFixed(1)} ms | web/dist files ${plain.toFixed(1)} ms | ratio ${(embedded / plain).toFixed(2)}x (target at most 1.20x)`);

await context.close();
fs.rmSync(profile, { recursive: true, force: true });
server.close();
child.stdin.end();
