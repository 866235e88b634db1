// A real Duvire for the web project's tests: `omba-app --dev` on a fresh
// folder (OMBA_APP names the program; ctest sets it), and the page's own
// command client over its bridge on loopback.
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import readline from 'node:readline';
import { makeDuvireApi } from '../frame/api.js';

export const duvireProgram = process.env.OMBA_APP;

/** Starts the Duvire; answers {child, dir, origin, token, stop}. */
export async function startDuvire() {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'omba-duvire-'));
  const child = spawn(duvireProgram, ['--dev', '--dir', dir], { stdio: ['ignore', 'pipe', 'pipe'] });
  const lines = readline.createInterface({ input: child.stdout });
  const bridge = await new Promise((resolve, reject) => {
    lines.on('line', (line) => {
      const found = /^omba-app: bridge (http:\/\/127\.0\.0\.1:\d+) token ([0-9a-f]+)$/.exec(line);
      if (found) resolve({ origin: found[1], token: found[2] });
    });
    child.once('exit', (code) => reject(new Error(`omba-app ended (${code}) before its bridge`)));
  });
  const ended = new Promise((resolve) => child.once('exit', (code, signal) => resolve({ code, signal })));
  return {
    child,
    dir,
    ...bridge,
    async stop() {
      if (child.exitCode === null && child.signalCode === null) child.kill('SIGINT');
      const result = await ended;
      fs.rmSync(dir, { recursive: true, force: true });
      return result;
    },
  };
}

// The page's own client over the bridge, answering as the page's bridge
// primitive does: the result, or a rejection with the Duvire's text.
export function bridgeApi({ origin, token }, listen) {
  return makeDuvireApi(async (name, args) => {
    const response = await fetch(`${origin}/bridge/invoke/${encodeURIComponent(name)}`, {
      method: 'POST',
      headers: { 'Content-Type': 'application/json', 'X-Omba-Token': token },
      body: JSON.stringify(args ?? {}),
    });
    const body = await response.json();
    if (body.ok === true) return body.result;
    throw body.error;
  }, listen);
}
