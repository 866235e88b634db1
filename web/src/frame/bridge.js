// The page's side of the shell's bridge: the launch token, command calls and
// the one event stream.
//
// The shell hands the page its address with the token in the fragment,
// which a browser never sends. The page keeps it for this tab (it survives
// a reload, not a new tab) and takes it out of the address bar at once. The
// token goes only into the bridge's own requests: a header for calls, the
// query of the event stream (which cannot send headers).

const TOKEN_KEY = 'omba.launch-token';

function readToken(location, storage, history) {
  let fromAddress = null;
  try {
    fromAddress = new URLSearchParams(location.hash.slice(1)).get('token');
  } catch {
    fromAddress = null;
  }
  if (fromAddress) {
    try {
      storage.setItem(TOKEN_KEY, fromAddress);
    } catch {
      // A tab without session storage keeps the token for this load only.
    }
    history.replaceState(history.state, '', location.pathname + location.search);
    return fromAddress;
  }
  try {
    return storage.getItem(TOKEN_KEY) ?? '';
  } catch {
    return '';
  }
}

let token = typeof window === 'undefined' ? '' : readToken(window.location, window.sessionStorage, window.history);

/** True when the page runs inside the shell (it was handed a token). */
export function isInShell() {
  return token.length > 0;
}

/** Takes the token again from an address; for tests of the page only. */
export function takeTokenForTests(location, storage, history) {
  token = readToken(location, storage, history);
  stream = null;
  return isInShell();
}

/** Invokes one Duvire command; rejects with the Duvire's error text. */
export async function invokeCommand(name, args = {}) {
  if (!isInShell()) throw new Error('the Duvire is not here: this page is a preview');
  const response = await fetch(`/bridge/invoke/${encodeURIComponent(name)}`, {
    method: 'POST',
    headers: { 'Content-Type': 'application/json', 'X-Omba-Token': token },
    body: JSON.stringify(args ?? {}),
    credentials: 'same-origin',
  });
  let body = null;
  try {
    body = await response.json();
  } catch {
    body = null;
  }
  if (!response.ok || body === null || typeof body !== 'object') {
    throw new Error(`the bridge refused the call (HTTP ${response.status})`);
  }
  if (body.ok === true) return body.result;
  throw typeof body.error === 'string' ? body.error : 'the command failed';
}

// One event stream for the whole page; each channel's callbacks share it.
let stream = null;

function openStream() {
  const listeners = new Map();
  const source = new EventSource(`/bridge/events?token=${encodeURIComponent(token)}`);
  const attached = new Set();
  return {
    add(channel, callback) {
      if (!listeners.has(channel)) listeners.set(channel, new Set());
      listeners.get(channel).add(callback);
      if (!attached.has(channel)) {
        attached.add(channel);
        source.addEventListener(channel, (event) => {
          let payload;
          try {
            payload = JSON.parse(event.data);
          } catch {
            return;
          }
          for (const each of [...(listeners.get(channel) ?? [])]) {
            try {
              each(payload);
            } catch (error) {
              console.warn(`${channel} listener failed:`, error);
            }
          }
        });
      }
      return () => listeners.get(channel)?.delete(callback);
    },
  };
}

/** Subscribes to one channel; resolves with the function that ends it. */
export async function listenEvent(channel, callback) {
  if (!isInShell()) throw new Error('the Duvire is not here: this page is a preview');
  if (stream === null) stream = openStream();
  return stream.add(channel, callback);
}
