// The browser harness: starts a shell process, reads the page's address
// from its one line of standard output, and drives Debian's Chromium through
// playwright-core with a fresh profile and no background networking. Every
// request the browser makes is checked to stay on the shell's origin, and
// every policy violation and page error is collected, so a test fails on
// any it did not expect.

import { spawn, execFileSync } from 'node:child_process';
import { createRequire } from 'node:module';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import readline from 'node:readline';

export const program = process.env.OMBA_SHELL_PROGRAM;
export const frontEnd = process.env.OMBA_FIXTURE_FRONT_END;
const webDir = process.env.OMBA_WEB_DIR;
const chromiumPath = process.env.OMBA_CHROMIUM ?? '/usr/bin/chromium';

if (!program || !frontEnd || !webDir) {
  throw new Error('OMBA_SHELL_PROGRAM, OMBA_FIXTURE_FRONT_END and OMBA_WEB_DIR must be set (ctest sets them)');
}

/** Starts the shell; answers its address, origin and token once it has printed them. */
// OMBA_SHELL_ARGS (words separated by blanks) go before the harness's own
// flag, so another shell program can stand in (say, the program in its
// development mode).
export async function startShell({ testControl = false } = {}) {
  const args = (process.env.OMBA_SHELL_ARGS ?? '').split(/\s+/).filter(Boolean);
  if (testControl) args.push('--test-control');
  const child = spawn(program, args, { stdio: ['pipe', 'pipe', 'pipe'] });
  let stderr = '';
  child.stderr.on('data', (chunk) => {
    stderr += chunk;
  });
  const lines = readline.createInterface({ input: child.stdout });
  const first = await new Promise((resolve, reject) => {
    lines.once('line', resolve);
    child.once('exit', (code) => reject(new Error(`the shell ended (${code}) before its address: ${stderr}`)));
  });
  lines.on('line', (line) => {
    throw new Error(`the shell wrote a second line on standard output: ${line}`);
  });
  const url = new URL(first);
  const token = new URLSearchParams(url.hash.slice(1)).get('token');
  const ended = new Promise((resolve) => child.once('exit', (code, signal) => resolve({ code, signal })));
  return {
    address: first,
    origin: url.origin,
    port: Number(url.port),
    token,
    pid: child.pid,
    stderr: () => stderr,
    /** Closes standard input, which ends the shell as the tray's quit would. */
    async stop() {
      child.stdin.end();
      const result = await ended;
      return result;
    },
  };
}

/** Calls the shell over HTTP from the test itself (not from the page). */
export async function post(shell, route, body = {}, headers = {}) {
  const response = await fetch(`${shell.origin}${route}`, {
    method: 'POST',
    headers: { 'Content-Type': 'application/json', 'X-Omba-Token': shell.token, ...headers },
    body: JSON.stringify(body),
  });
  const text = await response.text();
  let json = null;
  try {
    json = text ? JSON.parse(text) : null;
  } catch {
    json = text;
  }
  return { status: response.status, body: json };
}

/** Listening TCP sockets of process `pid` as "address:port" texts. */
export function listeningAddresses(pid) {
  const out = execFileSync('ss', ['-ltnpH'], { encoding: 'utf8' });
  return out
    .split('\n')
    .filter((line) => line.includes(`pid=${pid},`))
    .map((line) => line.trim().split(/\s+/)[3]);
}

// Chromium's own traffic switched off: no component updates, no safe
// browsing lists, no metrics, no sync, no translation, no first-run fetches.
const quietFlags = [
  '--no-sandbox',
  '--disable-background-networking',
  '--disable-component-update',
  '--disable-sync',
  '--disable-default-apps',
  '--disable-domain-reliability',
  '--disable-client-side-phishing-detection',
  '--disable-breakpad',
  '--metrics-recording-only',
  '--no-first-run',
  '--no-default-browser-check',
  '--no-pings',
  '--disable-features=Translate,OptimizationHints,MediaRouter,DialMediaRouteProvider,CertificateTransparencyComponentUpdater,AutofillServerCommunication',
];

/**
 * Opens the shell's address in a fresh Chromium profile. Answers the page,
 * the violations, errors and console lines seen so far, the requests made,
 * and `close`. `address` opens another address of the shell (say, without
 * the token); `initScript` runs in every document before the page's own
 * scripts; `colorScheme` is the scheme the browser reports; `prepare` is
 * called with the browser context before the page opens (say, to add routes
 * of its own, which take precedence over the origin check's).
 */
export async function openPage(shell, { address = shell.address, initScript, colorScheme = 'light', prepare } = {}) {
  const require = createRequire(path.join(webDir, 'package.json'));
  const { chromium } = require('playwright-core');
  const profile = fs.mkdtempSync(path.join(os.tmpdir(), 'omba-web-profile-'));
  const context = await chromium.launchPersistentContext(profile, {
    executablePath: chromiumPath,
    headless: true,
    args: quietFlags,
    serviceWorkers: 'block',
    colorScheme,
  });
  const seen = { violations: [], errors: [], requests: [], offOrigin: [], console: [] };
  // Nothing the page asks for may leave the shell's origin; anything else is
  // refused here and counted, so even a policy gap could not reach the network.
  await context.route('**/*', (route) => {
    const url = route.request().url();
    seen.requests.push(url);
    if (new URL(url).origin !== shell.origin) {
      seen.offOrigin.push(url);
      return route.abort('blockedbyclient');
    }
    return route.continue();
  });
  await context.exposeBinding('__ombaViolation', (_source, violation) => {
    seen.violations.push(violation);
  });
  await context.addInitScript(() => {
    document.addEventListener('securitypolicyviolation', (event) => {
      window.__ombaViolation({ directive: event.effectiveDirective, blocked: event.blockedURI, sample: event.sample });
    });
  });
  if (initScript) await context.addInitScript(initScript);
  if (prepare) await prepare(context);
  const page = context.pages()[0] ?? (await context.newPage());
  page.on('pageerror', (error) => seen.errors.push(String(error)));
  page.on('console', (message) => seen.console.push(`${message.type()}: ${message.text()}`));
  const response = await page.goto(address, { waitUntil: 'load' });
  return {
    page,
    response,
    seen,
    context,
    async close() {
      await context.close();
      fs.rmSync(profile, { recursive: true, force: true });
    },
  };
}
