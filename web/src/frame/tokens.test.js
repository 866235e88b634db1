import { expect, test } from 'vitest';
import { colourTokens, installTokens, tokenStyleText, toneClasses } from './tokens.js';

test('one token element however often the page mounts', () => {
  installTokens(document);
  installTokens(document);
  expect(document.querySelectorAll('#omba-tokens')).toHaveLength(1);
});

test('light on the root, dark under the scheme unless light is asked, dark when asked', () => {
  const text = tokenStyleText();
  expect(text).toContain(':root { --omba-bg: #F6F7F2;');
  expect(text).toContain('@media (prefers-color-scheme: dark) { :root:not([data-theme="light"]) { --omba-bg: #101513;');
  expect(text).toContain(':root[data-theme="dark"] { --omba-bg: #101513;');
  expect(text).toContain('--omba-tone-attention-fg: #875A0E;');
  expect(text).toContain('--omba-tone-attention-fg: #E8B65C;');
  expect(text.match(/color-scheme: dark;/g)).toHaveLength(2);
  expect(Object.keys(colourTokens)).toHaveLength(21);
});

test('a tone’s three classes; an unknown tone is neutral', () => {
  expect(toneClasses('good')).toEqual({ text: 'text-tone-good-fg', bg: 'bg-tone-good-bg', dot: 'bg-tone-good-fg' });
  expect(toneClasses('purple').text).toBe('text-tone-neutral-fg');
});
