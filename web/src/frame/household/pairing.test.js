import { describe, expect, test } from 'vitest';
import { claimFailureText, EXPIRED_CODE_TEXT, formatPairingCode, isCompletePairingCode, normalizePairingCode, pairingHint, PORTAL_SITE, PORTAL_UNREACHABLE_TEXT } from './pairing.js';

describe('the pairing code', () => {
  test.each([
    { desc: 'lower case, blanks and a hyphen', typed: 'ab-cd ef12 9', stored: 'ABCDEF12', shown: 'ABCD EF12' },
    { desc: 'four characters show without a space', typed: 'abcd', stored: 'ABCD', shown: 'ABCD' },
    { desc: 'five characters take the space', typed: 'abcd1', stored: 'ABCD1', shown: 'ABCD 1' },
    { desc: 'the ninth and later characters are dropped', typed: 'ABCDEFGH12', stored: 'ABCDEFGH', shown: 'ABCD EFGH' },
    { desc: 'a pasted display form', typed: 'ABCD EFGH', stored: 'ABCDEFGH', shown: 'ABCD EFGH' },
    { desc: 'full-width letters and digits', typed: 'ＡＢＣＤ１２３４', stored: '', shown: '' },
    { desc: 'Cyrillic look-alikes are dropped', typed: 'АВСD1234', stored: 'D1234', shown: 'D123 4' },
    { desc: 'a sharp s never becomes SS', typed: 'straße12', stored: 'STRAE12', shown: 'STRA E12' },
    { desc: 'a dotless i never becomes I', typed: 'ıabc1234', stored: 'ABC1234', shown: 'ABC1 234' },
    { desc: 'nothing at all', typed: undefined, stored: '', shown: '' },
  ])('$desc', ({ typed, stored, shown }) => {
    expect(normalizePairingCode(typed)).toBe(stored);
    expect(formatPairingCode(typed)).toBe(shown);
    expect(formatPairingCode(normalizePairingCode(typed))).toBe(shown);
  });

  test.each([
    { code: 'ABCDEF12', complete: true },
    { code: 'ABCDEF1', complete: false },
    { code: 'ABCD EF12', complete: false },
    { code: 'abcdef12', complete: false },
    { code: null, complete: false },
  ])('$code is complete: $complete', ({ code, complete }) => {
    expect(isCompletePairingCode(code)).toBe(complete);
  });

  test('the hint names the portal’s sign-in page', () => {
    expect(pairingHint).toBe(`Sign in at ${PORTAL_SITE}/sign-in and open Devices → Add a device for a new code.`);
  });
});

describe('a failed claim', () => {
  test.each([
    { desc: 'an expired code', error: new Error('Pairing code has expired'), want: EXPIRED_CODE_TEXT },
    { desc: 'an invalid code', error: new Error('Uncaught Error: Invalid pairing code'), want: EXPIRED_CODE_TEXT },
    { desc: 'a refusal word in front', error: new Error('locked: pairing code expired'), want: EXPIRED_CODE_TEXT },
    { desc: 'a plain text error', error: 'PAIRING CODE EXPIRED', want: EXPIRED_CODE_TEXT },
    { desc: '"expired" on another line', error: new Error('pairing code\nsession expired'), want: PORTAL_UNREACHABLE_TEXT },
    { desc: '"expired" before the code', error: new Error('expired: pairing code'), want: PORTAL_UNREACHABLE_TEXT },
    { desc: 'a network failure', error: new TypeError('fetch failed'), want: PORTAL_UNREACHABLE_TEXT },
    { desc: 'a server error', error: new Error('HTTP 500: oops'), want: PORTAL_UNREACHABLE_TEXT },
    { desc: 'nothing', error: undefined, want: PORTAL_UNREACHABLE_TEXT },
  ])('$desc', ({ error, want }) => {
    expect(claimFailureText(error)).toBe(want);
  });
});
