import { describe, expect, test } from 'vitest';
import { matchSentence, normalizeWord } from './sentence.js';

const words = ['Keep', 'my', 'word.'];

describe('matchSentence', () => {
  test.each([
    { desc: 'nothing typed', typed: '', want: { matched: 0, wrongAt: null, partialWrong: false, done: false } },
    { desc: 'two words, no blank after', typed: 'keep my', want: { matched: 2, wrongAt: null, partialWrong: false, done: false } },
    { desc: 'the last word counts without a blank', typed: 'keep my word', want: { matched: 3, done: true } },
    { desc: 'a wrong completed word', typed: 'keep mx ', want: { matched: 1, wrongAt: 1, partialWrong: false, done: false } },
    { desc: 'a wrong word in progress', typed: 'keep mx', want: { matched: 1, wrongAt: null, partialWrong: true, done: false } },
    { desc: 'a prefix of the next word', typed: 'keep m', want: { matched: 1, partialWrong: false, done: false } },
    { desc: 'case and punctuation dropped', typed: 'Keep, MY word!', want: { matched: 3, done: true } },
    { desc: 'a fourth word after all three', typed: 'keep my word again ', want: { matched: 3, wrongAt: 2, done: false } },
    { desc: 'a fourth word in progress', typed: 'keep my word a', want: { matched: 3, partialWrong: true, done: false } },
    { desc: 'blanks after the last word', typed: 'keep my word   ', want: { matched: 3, done: true } },
    { desc: 'a lone mark is skipped', typed: 'keep , my word', want: { matched: 3, done: true } },
    { desc: 'a line break is white space', typed: 'keep\nmy\tword', want: { matched: 3, done: true } },
  ])('$desc', ({ typed, want }) => {
    const got = matchSentence(words, typed);
    expect(got.total).toBe(3);
    for (const [key, value] of Object.entries(want)) expect(got[key], key).toBe(value);
  });

  test('no expected words is never done', () => {
    expect(matchSentence([], 'anything')).toMatchObject({ total: 0, done: false, partialWrong: true });
    expect(matchSentence(null, '')).toMatchObject({ total: 0, done: false, wrongAt: null });
    expect(matchSentence([], 'one two').wrongAt).toBe(0);
  });

  test('normalizeWord drops only the listed marks', () => {
    expect(normalizeWord('"It\'s;:,.!?"')).toBe('its');
    expect(normalizeWord('Ünïcode-word')).toBe('ünïcode-word');
    expect(normalizeWord(undefined)).toBe('');
  });
});
