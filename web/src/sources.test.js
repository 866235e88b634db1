// No source of the page inserts raw HTML: outside text is always text.
import fs from 'node:fs';
import path from 'node:path';
import { expect, test } from 'vitest';

const root = path.dirname(new URL(import.meta.url).pathname);
const RAW_HTML = /dangerouslySetInnerHTML|\.innerHTML|\.outerHTML|insertAdjacentHTML|document\.write|createContextualFragment|DOMParser/;

function sources(dir) {
  return fs.readdirSync(dir, { withFileTypes: true }).flatMap((entry) => {
    const full = path.join(dir, entry.name);
    if (entry.isDirectory()) return sources(full);
    return /\.(js|jsx|mjs)$/.test(entry.name) && !/\.test\./.test(entry.name) ? [full] : [];
  });
}

test('no source inserts raw HTML', () => {
  const files = sources(root);
  expect(files.length).toBeGreaterThan(0);
  const offenders = files.filter((file) => RAW_HTML.test(fs.readFileSync(file, 'utf8')));
  expect(offenders).toEqual([]);
});
