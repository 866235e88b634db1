// The pairing code's rules and the texts both pairing forms share.

export const PAIRING_CODE_LENGTH = 8;

import { buildData } from '../../buildData.js';

// The household portal's site (a build setting), named only inside the hint.
export const PORTAL_SITE = buildData.portalHost;

export const defaultDeviceName = 'My Mac';

export const pairingHint = `Sign in at ${PORTAL_SITE}/sign-in and open Devices → Add a device for a new code.`;

/**
 * The stored code: letters and digits only, upper-cased, at most eight.
 * Only the ASCII letters count: a letter of another script is dropped
 * before upper-casing, so "ß" never turns into "SS" nor "ı" into "I".
 */
export function normalizePairingCode(text) {
  return String(text ?? '')
    .replace(/[^A-Za-z0-9]/g, '')
    .toUpperCase()
    .slice(0, PAIRING_CODE_LENGTH);
}

/** The code as the field shows it: one space after the fourth character. */
export function formatPairingCode(text) {
  const code = normalizePairingCode(text);
  return code.length > 4 ? `${code.slice(0, 4)} ${code.slice(4)}` : code;
}

export const isCompletePairingCode = (code) => typeof code === 'string' && /^[A-Z0-9]{8}$/.test(code);

export const EXPIRED_CODE_TEXT = 'This code is invalid or expired. In the Portal, open Devices and get a new code for this device.';
export const PORTAL_UNREACHABLE_TEXT = 'Couldn’t connect to the Portal. Check your internet connection and try again.';

const messageOf = (error) => String(error instanceof Error ? error.message : (error ?? '')).replace(/^(locked|managed):\s*/, '');

/** The wizard's sentence for a failed claim. */
export function claimFailureText(error) {
  const text = messageOf(error);
  // "." stops at a line break: "expired" must follow on the same line.
  return /pairing code.*expired/i.test(text) || /invalid pairing code/i.test(text) ? EXPIRED_CODE_TEXT : PORTAL_UNREACHABLE_TEXT;
}
