// What the access status says about the gate: whether it is closed, who
// manages the device, and which unlock methods are on offer.
import { isObject } from '../values.js';

/** True when a self-governed, protected gate is not unlocked. */
export function gateLocked(access) {
  return isObject(access) && access.governance === 'self' && access.protected === true && access.unlocked !== true;
}

/** The household's name on a household-governed device, else null. */
export function managedByOf(access) {
  if (!isObject(access) || access.governance !== 'cloud') return null;
  const name = isObject(access.cloud) ? access.cloud.garden_name : null;
  return typeof name === 'string' && name ? name : 'your garden';
}

export const METHOD_LABELS = { password: 'Password', sentence: 'Sentence', timed: 'Timed' };

/** The delayed-access part of a status ({} when absent). */
export function delayedOf(access) {
  return isObject(access) && isObject(access.delayed) ? access.delayed : {};
}

/** The scheduled-window part of a status ({} when absent). */
export function scheduleOf(access) {
  if (!isObject(access)) return {};
  if (isObject(access.schedule)) return access.schedule;
  return isObject(access.scheduled) ? access.scheduled : {};
}

/** The methods on offer, in the order their tabs show. */
export function unlockMethods(access) {
  if (!isObject(access)) return [];
  const settings = isObject(access.settings) ? access.settings : {};
  const out = [];
  if (settings.password_enabled === true && access.has_password === true) out.push('password');
  if (settings.sentence_enabled === true && access.has_sentence === true) out.push('sentence');
  if (delayedOf(access).enabled === true || scheduleOf(access).enabled === true) out.push('timed');
  return out;
}

/** The words the sentence guide leads through (none when not given). */
export function sentenceWordsOf(access) {
  if (!isObject(access) || !Array.isArray(access.sentence_words)) return [];
  return access.sentence_words.filter((word) => typeof word === 'string' && word.length > 0);
}

/** The error a closed dialog rejects its pending request with. */
export function cancelledError() {
  return new Error('cancelled');
}

/** True for the rejection of a request whose gate was closed unopened. */
export function isCancelled(error) {
  return error instanceof Error && error.message === 'cancelled';
}
