// The access gate: `useAccessGate` and its provider, the dialog, the
// sentence guide and the pure functions they are built on.
export { AccessGateProvider, useAccessGate } from './useAccessGate.jsx';
export { AccessGateDialog } from './AccessGateDialog.jsx';
export { SentenceGuide } from './SentenceGuide.jsx';
export { matchSentence, normalizeWord } from './sentence.js';
export { cancelledError, gateLocked, isCancelled, managedByOf, unlockMethods } from './gate.js';
