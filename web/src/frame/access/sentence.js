// How far a typed pass-sentence has come against the expected words.

/** Lower case without the marks the gate ignores (. , ! ? ; : ' "). */
export function normalizeWord(word) {
  return String(word ?? '')
    .toLowerCase()
    .replace(/[.,!?;:'"]/g, '');
}

/**
 * The progress of `typed` against `words`: {matched, wrongAt, partialWrong,
 * done, total}. The last piece counts as a word in progress unless the text
 * ends with white space; `wrongAt` is the index of the expected word a
 * completed word went wrong at, or null.
 */
export function matchSentence(words, typed) {
  const expected = (Array.isArray(words) ? words : []).map(normalizeWord);
  const total = expected.length;
  const text = typeof typed === 'string' ? typed : '';
  const pieces = text.split(/\s+/).filter((piece) => piece.length > 0);
  const inProgress = pieces.length > 0 && !/\s$/.test(text) ? pieces.pop() : null;

  let matched = 0;
  let wrongAt = null;
  let partialWrong = false;
  for (const piece of pieces) {
    const word = normalizeWord(piece);
    if (word === '') continue;
    if (matched >= total || word !== expected[matched]) {
      wrongAt = Math.max(0, Math.min(matched, total - 1));
      break;
    }
    matched += 1;
  }
  if (wrongAt === null && inProgress !== null) {
    const word = normalizeWord(inProgress);
    if (matched >= total) partialWrong = word !== '';
    else if (word === expected[matched]) matched += 1;
    else partialWrong = !expected[matched].startsWith(word);
  }
  const done = wrongAt === null && !partialWrong && matched === total && total > 0;
  return { matched, wrongAt, partialWrong, done, total };
}
