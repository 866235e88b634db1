// The values the page is built with (web/omba.build.json, the Apache
// License text from the system's copy), injected by the build.
/* global __OMBA_BUILD_DATA__ */
const injected = typeof __OMBA_BUILD_DATA__ === 'object' && __OMBA_BUILD_DATA__ !== null ? __OMBA_BUILD_DATA__ : {};

const text = (value) => (typeof value === 'string' ? value : '');

export const buildData = Object.freeze({
  classifierAuthor: text(injected.classifierAuthor),
  classifierLicense: text(injected.classifierLicense),
  apacheLicense: text(injected.apacheLicense),
  providerWebsite: text(injected.providerWebsite),
  vintoraKeyPrefix: text(injected.vintoraKeyPrefix),
  customEndpointExample: text(injected.customEndpointExample),
  portalHost: text(injected.portalHost),
});
