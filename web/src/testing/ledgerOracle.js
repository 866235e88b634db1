// Judges an exported record with Python: every line must parse with its
// json module, and the chain must pass engine/tests/ledger_oracle.py.
import { spawnSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';

export const sourceDir = path.resolve(path.dirname(new URL(import.meta.url).pathname), '../../..');

export function judgeLedger(text) {
  const file = path.join(fs.mkdtempSync(path.join(os.tmpdir(), 'omba-ledger-')), 'ledger.jsonl');
  fs.writeFileSync(file, text);
  const lines = spawnSync('/usr/bin/python3', ['-c', 'import json,sys\nfor line in open(sys.argv[1], encoding="utf-8").read().split("\\n"): json.loads(line)\nprint("ok")', file], { encoding: 'utf8' });
  const chain = spawnSync('/usr/bin/python3', [path.join(sourceDir, 'engine/tests/ledger_oracle.py'), file], { encoding: 'utf8' });
  fs.rmSync(path.dirname(file), { recursive: true, force: true });
  return { lines: lines.stdout.trim() || lines.stderr, chain: chain.stdout.trim() || chain.stderr };
}
