// The household backend's address is a build setting shared with the page's
// connect-src: an https origin in a release build; plain http only to an
// exact loopback host, and only in development and test builds.
const RELEASE_DEFAULT = 'https://omba-household.convex.cloud';
const HTTPS = /^https:\/\/[a-z0-9][a-z0-9.-]*(:[0-9]+)?$/;
const LOOPBACK = /^http:\/\/(127\.0\.0\.1|\[::1\]):[0-9]+$/;

export function householdOrigin(mode, configured) {
  const origin = configured ?? RELEASE_DEFAULT;
  if (HTTPS.test(origin)) return origin;
  if (LOOPBACK.test(origin) && (mode === 'development' || mode === 'test')) return origin;
  throw new Error(`OMBA_HOUSEHOLD_ORIGIN must be https://host[:port]${mode === 'production' ? '' : ' or http://127.0.0.1:port'}, not "${origin}"`);
}
