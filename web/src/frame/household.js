// The household client: our own small module over the backend's HTTP
// function API. `claim` is one mutation call; the policy "subscription"
// asks "seats:getPolicy" on a short interval and hands on each answer or
// error. The device token goes into the argument object of those calls and
// nowhere else: never into a log line, an error text or the page.
/* global __OMBA_HOUSEHOLD_ORIGIN__ */

export const HOUSEHOLD_ORIGIN = typeof __OMBA_HOUSEHOLD_ORIGIN__ === 'string' ? __OMBA_HOUSEHOLD_ORIGIN__ : '';
export const POLICY_POLL_MS = 3000;
// A backend that has not answered by then has failed.
export const CALL_TIMEOUT_MS = 30000;

function stripped(url) {
  return String(url ?? '').trim().replace(/\/+$/, '');
}

function scrub(text, secret) {
  return secret ? String(text).split(secret).join('[device token]') : String(text);
}

/** One call of a backend function; the JSON result, or an Error. */
export async function callFunction(url, kind, path, args, { fetchImpl = fetch, timeoutMs = CALL_TIMEOUT_MS, setTimer = setTimeout, clearTimer = clearTimeout } = {}) {
  const base = stripped(url);
  if (!base) throw new Error('no Convex URL on the seat');
  const secret = typeof args?.deviceToken === 'string' ? args.deviceToken : '';
  const abort = new AbortController();
  let timedOut = false;
  const timer = setTimer(() => {
    timedOut = true;
    abort.abort();
  }, timeoutMs);
  let response;
  let text;
  try {
    response = await fetchImpl(`${base}/api/${kind}`, {
      method: 'POST',
      headers: { 'Content-Type': 'application/json' },
      body: JSON.stringify({ args, format: 'json', path }),
      redirect: 'error',
      credentials: 'omit',
      signal: abort.signal,
    });
    text = await response.text();
  } catch (error) {
    if (timedOut) throw new Error(`the household backend did not answer in ${Math.round(timeoutMs / 1000)} s`);
    throw new Error(scrub(error instanceof Error ? error.message : error, secret));
  } finally {
    clearTimer(timer);
  }
  if (response.status >= 400) throw new Error(scrub(`HTTP ${response.status}: ${text.slice(0, 300)}`, secret));
  let body;
  try {
    body = JSON.parse(text);
  } catch (error) {
    throw new Error(`bad response: ${error.message}`);
  }
  if (body?.status === 'success') return body.value ?? null;
  throw new Error(scrub(typeof body?.errorMessage === 'string' ? body.errorMessage : 'unknown Convex error', secret));
}

const filled = (value) => typeof value === 'string' && value.trim() !== '';

export function makeHouseholdClient({ fetchImpl = fetch, pollMs = POLICY_POLL_MS, setTimer = setInterval, clearTimer = clearInterval, timeoutMs = CALL_TIMEOUT_MS } = {}) {
  return {
    origin: HOUSEHOLD_ORIGIN,
    /** Claims a seat; an answer without all three members is a failure, so no half seat is ever handed on. */
    async claim(url, pairingCode, deviceName) {
      const value = await callFunction(url, 'mutation', 'seats:claim', { pairingCode, deviceName }, { fetchImpl, timeoutMs });
      const missing = ['seatId', 'deviceToken', 'gardenName'].filter((name) => !filled(value?.[name]));
      if (missing.length) throw new Error(`the household backend’s claim answer lacks ${missing.join(', ')}`);
      return { seatId: value.seatId, deviceToken: value.deviceToken, gardenName: value.gardenName };
    },
    /** Asks the query now and on every interval; answers the function that closes it. */
    subscribe(url, path, args, onUpdate, onError) {
      let closed = false;
      const ask = () =>
        callFunction(url, 'query', path, args, { fetchImpl, timeoutMs }).then(
          (value) => closed || onUpdate(value),
          (error) => closed || onError(error),
        );
      ask();
      const timer = setTimer(ask, pollMs);
      return () => {
        closed = true;
        clearTimer(timer);
      };
    },
  };
}

export const householdClient = makeHouseholdClient();

const blank = (value) => typeof value !== 'string' || value.trim() === '';

/**
 * Follows the household's policy for a seat; a new version makes the
 * Duvire sync. Answers the function that ends it (a no-op when nothing
 * started).
 */
export function subscribePolicy(seat, api, initialVersion, { client = householdClient, log = console } = {}) {
  if (!seat || blank(seat.device_token) || blank(seat.convex_url)) return () => {};
  let ended = false;
  let last = null;
  let first = true;
  let close;
  try {
    close = client.subscribe(
      seat.convex_url,
      'seats:getPolicy',
      { seatId: seat.seat_id, deviceToken: seat.device_token },
      (value) => {
        if (ended) return;
        const version = value?.policyVersion;
        if (typeof version !== 'number' || version === last) return;
        const wasFirst = first;
        first = false;
        last = version;
        if (wasFirst && version === initialVersion) return;
        Promise.resolve()
          .then(() => api.cloudSyncNow())
          .catch((error) => log.warn('cloud sync after policy change failed:', error));
      },
      (error) => {
        if (!ended) log.warn('cloud subscription error (the core handles revocation):', error?.message ?? error);
      },
    );
  } catch (error) {
    log.warn('cloud subscription: could not create client:', error);
    return () => {};
  }
  return () => {
    if (ended) return;
    ended = true;
    try {
      close?.();
    } catch {
      // Errors while ending are ignored.
    }
  };
}

export {
  claimFailureText,
  defaultDeviceName,
  formatPairingCode,
  isCompletePairingCode,
  normalizePairingCode,
  pairingHint,
  PORTAL_SITE,
} from './household/pairing.js';
export { connectHousehold } from './household/connect.js';
