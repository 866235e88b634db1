import { expect, test, vi } from 'vitest';
import { askPlatform } from './platform.js';

test.each([
  { desc: 'without the bridge nothing is asked', inShell: false, answer: 'macos', want: 'web', asks: 0 },
  { desc: 'the Duvire’s word', inShell: true, answer: 'macos', want: 'macos', asks: 1 },
  { desc: 'an unknown word', inShell: true, answer: 'beos', want: 'web', asks: 1 },
  { desc: 'a word that is no text', inShell: true, answer: { os: 'macos' }, want: 'web', asks: 1 },
  { desc: 'a failed call', inShell: true, answer: new Error('no'), want: 'web', asks: 1 },
])('$desc', async ({ inShell, answer, want, asks }) => {
  const api = {
    appPlatform: vi.fn(async () => {
      if (answer instanceof Error) throw answer;
      return answer;
    }),
  };
  expect(await askPlatform(api, inShell)).toBe(want);
  expect(api.appPlatform).toHaveBeenCalledTimes(asks);
});
