// A stand-in for the engine's loader for script runtimes outside a browser.
// The window never loads it; it is here so the store holds a plain script.
(function (root) {
  root.ombaFixtureLoader = { kind: 'script' };
})(typeof globalThis !== 'undefined' ? globalThis : this);
