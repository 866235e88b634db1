// Renders the two pictures from their SVG sources with Debian's Chromium,
// once; the outputs are committed under src/assets. Run from web/:
//   node art/render.mjs
import fs from 'node:fs';
import path from 'node:path';
import { chromium } from 'playwright-core';

const here = path.dirname(new URL(import.meta.url).pathname);
const out = path.join(here, '../src/assets');
const pictures = [
  { svg: 'omba-logo.svg', file: 'omba-logo.png', width: 256, height: 256, type: 'png', transparent: true },
  { svg: 'valley.svg', file: 'valley.jpg', width: 1903, height: 826, type: 'jpeg' },
];

const browser = await chromium.launch({ executablePath: process.env.OMBA_CHROMIUM ?? '/usr/bin/chromium', args: ['--no-sandbox'] });
try {
  for (const picture of pictures) {
    const page = await browser.newPage({ viewport: { width: picture.width, height: picture.height } });
    const svg = fs.readFileSync(path.join(here, picture.svg), 'utf8');
    await page.setContent(`<!doctype html><style>html,body{margin:0;background:transparent}svg{display:block}</style>${svg}`);
    await page.screenshot({
      path: path.join(out, picture.file),
      type: picture.type,
      omitBackground: picture.transparent === true,
      ...(picture.type === 'jpeg' ? { quality: 82 } : {}),
    });
    await page.close();
  }
} finally {
  await browser.close();
}
