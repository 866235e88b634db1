// A stand-in for the interface's bundle: enough of a page to show that the
// shell serves it whole and under its policy. It keeps the launch token from
// the address fragment for this tab, clears it from the address bar, renders
// a banner strip, compiles the WebAssembly module while it downloads, and
// offers the browser tests a way to ask the shell for an operation.

const TOKEN_KEY = 'omba.launch-token';

function takeToken() {
  const fragment = new URLSearchParams(window.location.hash.slice(1));
  const fromAddress = fragment.get('token');
  if (fromAddress) {
    sessionStorage.setItem(TOKEN_KEY, fromAddress);
    history.replaceState(null, '', window.location.pathname + window.location.search);
  }
  return sessionStorage.getItem(TOKEN_KEY) ?? '';
}

const token = takeToken();

async function loadModule() {
  const response = await fetch(new URL('./fixture-engine.wasm', import.meta.url));
  const contentType = response.headers.get('content-type');
  // Compiling while downloading works only when the module is served as
  // "application/wasm"; anything else rejects here.
  const module = await WebAssembly.compileStreaming(response);
  const instance = await WebAssembly.instantiate(module);
  return { contentType, answer: instance.exports.answer() };
}

// One call through the invoke bridge; answers {ok, result} or {ok, error}.
async function shell(operation, args = {}) {
  const response = await fetch(`/bridge/invoke/${encodeURIComponent(operation)}`, {
    method: 'POST',
    headers: { 'Content-Type': 'application/json', 'X-Omba-Token': token },
    body: JSON.stringify(args),
  });
  return response.json();
}

const root = document.getElementById('root');
const strip = document.createElement('div');
strip.className = 'valley';
strip.setAttribute('aria-hidden', 'true');
const heading = document.createElement('h1');
heading.textContent = 'Omba Duvire';
root.append(strip, heading);

window.fixture = { module: loadModule(), shell, hasToken: () => token.length > 0 };
