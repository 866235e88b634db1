// Starts the loopback decision host (decider_stub.py beside this file) with
// `statuses` as the script of its decision answers; answers {port, seen
// (the requests it logged), stop}.
import { spawn } from 'node:child_process';
import path from 'node:path';
import readline from 'node:readline';

const here = path.dirname(new URL(import.meta.url).pathname);

export async function startDeciderStub(...statuses) {
  const child = spawn('/usr/bin/python3', [path.join(here, 'decider_stub.py'), ...statuses.map(String)], { stdio: ['pipe', 'pipe', 'pipe'] });
  const seen = [];
  readline.createInterface({ input: child.stderr }).on('line', (line) => seen.push(JSON.parse(line)));
  const ended = new Promise((resolve) => child.once('exit', resolve));
  const port = await new Promise((resolve, reject) => {
    readline.createInterface({ input: child.stdout }).on('line', (line) => {
      const found = /^port (\d+)$/.exec(line);
      if (found) resolve(Number(found[1]));
    });
    ended.then((code) => reject(new Error(`the decision stub ended (${code})`)));
  });
  return {
    port,
    seen,
    stop() {
      child.stdin.end();
      return ended;
    },
  };
}
