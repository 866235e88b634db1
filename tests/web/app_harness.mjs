// The interface over a real Duvire: omba-app in a development run in test
// mode, on a machine of the suite's own (a fresh HOME, the Duvire's folder,
// the fake launchctl in a tools folder, a Davidudu socket path that nothing
// answers unless the suite starts one there). The page opens through
// ui_harness.mjs's `openInterface` like the page host's; on top come the
// Duvire's own calls: its commands, its test routes and the simulated
// desktop's control endpoint (permissions, frames, the overlay's buttons).
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import http from 'node:http';
import os from 'node:os';
import path from 'node:path';
import readline from 'node:readline';

import { post } from './harness.mjs';
import { openInterface, waitUntil } from './ui_harness.mjs';

const appProgram = process.env.OMBA_APP;
const sourceDir = process.env.OMBA_SOURCE_DIR;

/** True when this build carries omba-app (the suites skip themselves otherwise). */
export const haveApp = Boolean(appProgram);

/**
 * A machine of the suite's own under /tmp. `remove` deletes it; the same
 * machine may carry several runs of the Duvire (a restart).
 */
export function makeMachine() {
  const root = fs.mkdtempSync(path.join(os.tmpdir(), 'omba-ui-app-'));
  const tools = path.join(root, 'tools', 'bin');
  fs.mkdirSync(path.join(root, 'home'), { recursive: true });
  fs.mkdirSync(tools, { recursive: true });
  fs.symlinkSync(path.join(sourceDir, 'app', 'platform', 'tests', 'fake_launchctl.py'), path.join(tools, 'launchctl'));
  const launchState = path.join(root, 'tools', 'state');
  return {
    root,
    home: path.join(root, 'home'),
    dir: path.join(root, 'duvire'),
    tools,
    socket: path.join(root, 'davidudu.sock'),
    /** The watchdog agent's file under HOME. */
    agentFile: path.join(root, 'home', 'Library', 'LaunchAgents', 'com.omba.agent.plist'),
    /** The fake launchctl's record of the loaded agent. */
    loadedAgent: path.join(launchState, 'services', `gui%${os.userInfo().uid}%com.omba.agent`),
    /** Every launchctl call so far, one argument list each. */
    launchctlCalls() {
      const file = path.join(launchState, 'calls.log');
      if (!fs.existsSync(file)) return [];
      return fs.readFileSync(file, 'utf8').split('\n').filter(Boolean).map((line) => JSON.parse(line));
    },
    /** A file of the Duvire's folder, parsed when it is JSON; null when missing. */
    readJson(name) {
      const file = path.join(this.dir, name);
      return fs.existsSync(file) ? JSON.parse(fs.readFileSync(file, 'utf8')) : null;
    },
    readText(name) {
      const file = path.join(this.dir, name);
      return fs.existsSync(file) ? fs.readFileSync(file, 'utf8') : null;
    },
    /** Puts a settings file in place before a run (the Duvire reads it at start). */
    writeSettings(settings) {
      fs.mkdirSync(this.dir, { recursive: true });
      fs.writeFileSync(path.join(this.dir, 'duvire.json'), JSON.stringify(settings, null, 2), { mode: 0o600 });
    },
    remove() {
      fs.rmSync(root, { recursive: true, force: true });
    },
  };
}

function parseControl(line) {
  // "control http://127.0.0.1:PORT token TOKEN"
  const [, address, token] = line.match(/^control (\S+) token (\S+)$/) ?? [];
  if (!address) return null;
  const url = new URL(address);
  return { port: Number(url.port), token };
}

/**
 * Starts omba-app on `machine`. `args` go after the harness's own flags (say,
 * "--test-fault", "installed"); `env` adds to the environment. Answers the
 * shell record `openInterface` takes (address, origin, token) with the
 * Duvire's folder, its standard error, the simulated desktop's endpoint and
 * `stop` (SIGINT: the process ends as the tray's quit would end it).
 */
export async function startApp(machine, { args = [], env = {} } = {}) {
  const argv = ['--dev', '--dir', machine.dir, '--test-mode', '--test-tools', machine.tools, ...args];
  const child = spawn(appProgram, argv, {
    stdio: ['ignore', 'pipe', 'pipe'],
    env: { ...process.env, HOME: machine.home, OMBA_DAVIDUDU_ENDPOINT: machine.socket, ...env },
  });
  let stderr = '';
  let stdout = '';
  child.stderr.on('data', (chunk) => {
    stderr += chunk;
  });
  const ended = new Promise((resolve) => child.once('exit', (code, signal) => resolve({ code, signal })));
  const lines = readline.createInterface({ input: child.stdout });
  const seen = {};
  await new Promise((resolve, reject) => {
    const gone = (result) => reject(new Error(`omba-app ended (${JSON.stringify(result)}) before its page: ${stdout}${stderr}`));
    ended.then(gone);
    lines.on('line', (line) => {
      stdout += `${line}\n`;
      const words = line.replace(/^omba-app: /, '');
      if (words.startsWith('control ')) seen.control = parseControl(words);
      else if (words.startsWith('Duvire folder ')) seen.folder = words.slice('Duvire folder '.length);
      else if (words.startsWith('page ')) {
        seen.page = words.slice('page '.length);
        resolve();
      }
    });
  });
  const url = new URL(seen.page);
  const app = {
    address: seen.page,
    origin: url.origin,
    port: Number(url.port),
    token: new URLSearchParams(url.hash.slice(1)).get('token'),
    pid: child.pid,
    machine,
    folder: seen.folder,
    desktopEndpoint: seen.control,
    stdout: () => stdout,
    stderr: () => stderr,
    exited: ended,
    async stop() {
      if (child.exitCode === null && child.signalCode === null) child.kill('SIGINT');
      return ended;
    },
  };
  return app;
}

/** Calls a command through the bridge as the page would; answers {status, body}. */
export const invoke = (app, name, args = {}) => post(app, `/bridge/invoke/${name}`, args);

/** Calls a command and answers its result; throws with the refusal otherwise. */
export async function command(app, name, args = {}) {
  const answer = await invoke(app, name, args);
  if (answer.status !== 200 || answer.body?.ok !== true) {
    throw new Error(`${name} failed: ${JSON.stringify(answer)}`);
  }
  return answer.body.result;
}

/**
 * One call of the simulated desktop's control endpoint ("/trust",
 * "/frames", "/press", "/clock", GET "/windows" …); answers the parsed body.
 */
export function desktop(app, route, body) {
  const endpoint = app.desktopEndpoint;
  if (!endpoint) throw new Error('this run has no simulated desktop endpoint');
  const data = body === undefined ? null : JSON.stringify(body);
  return new Promise((resolve, reject) => {
    const request = http.request(
      {
        host: '127.0.0.1',
        port: endpoint.port,
        path: route,
        method: data === null ? 'GET' : 'POST',
        headers: {
          'X-Omba-Token': endpoint.token,
          ...(data === null ? {} : { 'Content-Type': 'application/json', 'Content-Length': Buffer.byteLength(data) }),
        },
      },
      (response) => {
        let text = '';
        response.setEncoding('utf8');
        response.on('data', (chunk) => {
          text += chunk;
        });
        response.on('end', () => {
          const parsed = text ? JSON.parse(text) : null;
          if (response.statusCode !== 200) reject(new Error(`${route} answered ${response.statusCode}: ${text}`));
          else resolve(parsed);
        });
      },
    );
    request.on('error', reject);
    if (data !== null) request.write(data);
    request.end();
  });
}

/** Grants or withholds the simulated desktop's permissions. */
export const trust = (app, { accessibility, screenRecording, grantOnPrompt } = {}) =>
  desktop(app, '/trust', {
    ...(accessibility === undefined ? {} : { accessibility }),
    ...(screenRecording === undefined ? {} : { screen_recording: screenRecording }),
    ...(grantOnPrompt === undefined ? {} : { grant_on_prompt: grantOnPrompt }),
  });

/** Waits until the Duvire's standard error holds `needle`. */
export const waitForError = (app, needle, limitMs) =>
  waitUntil(() => app.stderr().includes(needle), `"${needle}" on the Duvire's standard error`, limitMs);

/**
 * Runs `body(app, open)` over a fresh machine and Duvire; `prepare(machine)`,
 * when given, runs before the Duvire starts (say, to put its settings in
 * place); `open(options)` opens the page as `openInterface` does. The pages, the Duvire and the
 * machine end after the body, also when it fails; the Duvire must then end
 * with status 0.
 */
/**
 * What a failed run leaves for whoever reads the log: the end of the
 * Duvire's standard error and, for each open page, its address, its text
 * and its last console lines. Pages that cannot be read any more are named.
 */
export async function reportFailure(app, views) {
  const tail = (text, lines) => text.split('\n').slice(-lines).join('\n');
  const parts = [`the Duvire's standard error, last lines:\n${tail(app?.stderr() ?? '', 40)}`];
  for (const view of views) {
    try {
      const text = (await view.page.innerText('body')).replace(/\n{2,}/g, '\n').slice(0, 3000);
      parts.push(`page ${view.page.url()}:\n${text}\nconsole, last lines:\n${view.seen.console.slice(-15).join('\n')}`);
    } catch (error) {
      parts.push(`a page could not be read: ${error.message}`);
    }
  }
  process.stderr.write(`--- the run that failed ---\n${parts.join('\n---\n')}\n`);
}

export async function withApp(body, { prepare, ...options } = {}) {
  const machine = makeMachine();
  prepare?.(machine);
  const app = await startApp(machine, options);
  const views = [];
  const open = async (how) => {
    const view = await openInterface(app, how);
    views.push(view);
    return view;
  };
  try {
    await body(app, open);
  } catch (error) {
    await reportFailure(app, views);
    throw error;
  } finally {
    for (const view of views) await view.close();
    const ended = await app.stop();
    machine.remove();
    assert.equal(ended.code, 0, app.stderr());
  }
}
