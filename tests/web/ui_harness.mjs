// What the interface's suites share: the page host over the web project's
// build, the page opened onboarded or not, test-control calls, and waits
// with generous bounds (never a fixed sleep).
import { openPage, post } from './harness.mjs';

export const ONBOARDED = 'omba.duvire.onboarded';

export async function control(shell, operation, args = {}) {
  const answer = await post(shell, `/test-control/${operation}`, args);
  if (answer.status !== 200 || answer.body?.ok !== true) {
    throw new Error(`test-control ${operation} failed: ${JSON.stringify(answer)}`);
  }
  return answer.body.result;
}

export const emit = (shell, event, payload) => control(shell, 'emit', { event, payload });

/**
 * Opens the page; `onboarded` puts the stored flag in place before the page
 * runs; `prepare` is openPage's (routes of the suite's own).
 */
export function openInterface(shell, { onboarded = false, path = '/', token = true, tokenValue = shell.token, colorScheme, prepare } = {}) {
  const address = token ? `${shell.origin}${path}#token=${tokenValue}` : `${shell.origin}${path}`;
  const initScript = onboarded
    ? `try { localStorage.setItem(${JSON.stringify(ONBOARDED)}, 'true'); } catch {}`
    : undefined;
  return openPage(shell, { address, initScript, colorScheme, prepare });
}

export async function waitUntil(condition, what, limitMs = 60000) {
  const end = Date.now() + limitMs;
  for (;;) {
    if (await condition()) return;
    if (Date.now() > end) throw new Error(`${what} did not happen in time`);
    await new Promise((resolve) => setTimeout(resolve, 25));
  }
}

/**
 * The page's event stream is open once a navigation sent through it lands;
 * until then the emit is repeated (a navigation to the same route is a
 * no-op for the page).
 */
export async function waitForStream(shell, page, route = '/episodes') {
  await waitUntil(async () => {
    await emit(shell, 'duvire://navigate', route);
    return (await page.evaluate(() => window.location.pathname)) === route;
  }, 'the event stream');
}

export const pathOf = (page) => page.evaluate(() => window.location.pathname);
