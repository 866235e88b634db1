// The protection catalogue: the three levels with their texts and forms,
// the site categories, the host normaliser of the site lists, and the
// conversions between the configuration's snake-case records and the
// camel-case forms the editors change.
import { isObject } from '../../frame/values.js';

export const protectionLevels = ['standard', 'strict', 'lockdown'];

export const levelTexts = {
  standard: {
    label: 'Standard',
    line: 'Omba watches and steps in, restarts itself if it is closed, and tells you if anything is changed.',
    macos: 'The davidudu relaunches Omba and protects its files. The person stays an administrator.',
  },
  strict: {
    label: 'Strict',
    line: 'Locks down browsers and private windows, guards Omba itself, and holds the screen if Omba can’t see it.',
    macos: 'Adds Chrome/Edge/Firefox policies, no private windows, and a guarded uninstall.',
  },
  lockdown: {
    label: 'Lockdown',
    line: 'Takes administrator rights away from the person so nothing can be switched off from this device.',
    macos: 'A hidden Omba administrator holds admin rights; the person becomes a standard user.',
  },
};

export const lockdownWarning =
  'Lockdown is one-way from this device. Getting administrator rights back goes through break glass: a code from the household, or alone a 24-hour wait confirmed twice. Choose it only if Strict has not been enough.';

export const siteCategories = [
  { id: 'adult', label: 'Adult sites', covers: 'sites focused on mature content' },
  { id: 'gambling', label: 'Gambling', covers: 'betting, casinos, lotteries' },
  { id: 'circumvention', label: 'Ways around the filter', covers: 'proxies, VPNs, Tor' },
  { id: 'dating', label: 'Dating', covers: 'dating and hookup services' },
  { id: 'violence', label: 'Gore and hate', covers: 'shock and hate sites' },
  { id: 'drugs', label: 'Drugs', covers: 'recreational drugs, unlicensed pharmacies' },
  { id: 'suggestive', label: 'Suggestive', covers: 'revealing but not explicit' },
  { id: 'piracy', label: 'Piracy', covers: 'pirated films and software' },
  { id: 'popup_ads', label: 'Pop-up ad networks', covers: 'the usual source of explicit ads' },
  { id: 'social', label: 'Social networks', covers: 'social media services' },
  { id: 'video', label: 'Video streaming', covers: 'video streaming services' },
  { id: 'games', label: 'Online games', covers: 'games and game stores' },
];

const HARDENING = [
  'blockUninstall',
  'noSafeBoot',
  'noFactoryReset',
  'noDebugging',
  'noAddUser',
  'noUnknownSources',
  'noConfigVpn',
  'noConfigDateTime',
  'noUsbFileTransfer',
  'noTethering',
];

export function defaultHardening() {
  return Object.fromEntries(HARDENING.map((flag) => [flag, true]));
}

function baseForm(strict) {
  return {
    version: 0,
    level: strict ? 'strict' : 'standard',
    dns: {
      enabled: strict,
      blockCategories: strict ? ['adult'] : [],
      blockDomains: [],
      allowDomains: [],
      safeSearch: strict,
      blockEncryptedDns: strict,
    },
    browsers: { blockPrivate: strict, safeSearch: strict, disableBrowserDns: strict, blockUnmanagedBrowsers: false },
    hardening: defaultHardening(),
    apps: { blocked: [], holdNew: false, approved: [], protected: [] },
    holdWhenBlind: strict,
    blindGraceSecs: 18,
  };
}

/** The form of a level: standard, strict, or lockdown for any other word. */
export function policyForLevel(level) {
  if (level === 'standard') return baseForm(false);
  if (level === 'strict') return baseForm(true);
  return { ...baseForm(true), level: 'lockdown' };
}

function overlay(standard, given) {
  return isObject(given) ? { ...standard, ...given } : standard;
}

/** A whole form from a partial one: the standard form overlaid field by field. */
export function normalizePolicy(partial) {
  const given = isObject(partial) ? partial : {};
  const standard = baseForm(false);
  return {
    version: given.version ?? 0,
    level: given.level ?? 'standard',
    dns: overlay(standard.dns, given.dns),
    browsers: overlay(standard.browsers, given.browsers),
    hardening: overlay(standard.hardening, given.hardening),
    apps: overlay(standard.apps, given.apps),
    holdWhenBlind: given.holdWhenBlind ?? false,
    blindGraceSecs: given.blindGraceSecs ?? 18,
  };
}

const list = (value) => (Array.isArray(value) ? [...value] : []);

function unique(ids) {
  const out = [];
  for (const id of ids) if (!out.includes(id)) out.push(id);
  return out;
}

/**
 * The form moved to another level: the level's safety flags, and the
 * person's lists kept with the categories of both joined.
 */
export function applyLevel(form, level) {
  const from = normalizePolicy(form);
  const target = policyForLevel(level);
  const categories = unique([...target.dns.blockCategories, ...list(from.dns.blockCategories)]);
  const blockDomains = list(from.dns.blockDomains);
  return {
    ...target,
    version: from.version,
    dns: {
      ...target.dns,
      blockCategories: categories,
      blockDomains,
      allowDomains: list(from.dns.allowDomains),
      enabled: target.dns.enabled || blockDomains.length > 0 || categories.length > 0,
    },
    apps: {
      blocked: list(from.apps.blocked),
      holdNew: from.apps.holdNew === true || target.apps.holdNew,
      approved: list(from.apps.approved),
      protected: list(from.apps.protected),
    },
  };
}

/** A level change made in Settings, which never turns hold-when-blind off. */
export function applyLevelInSettings(form, level) {
  const moved = applyLevel(form, level);
  return { ...moved, holdWhenBlind: normalizePolicy(form).holdWhenBlind === true || moved.holdWhenBlind };
}

function convertKeys(value, key) {
  if (Array.isArray(value)) return value.map((each) => convertKeys(each, key));
  if (!isObject(value)) return value;
  return Object.fromEntries(Object.entries(value).map(([name, inner]) => [key(name), convertKeys(inner, key)]));
}

export const camelKey = (name) => name.replace(/_([a-z])/g, (_, letter) => letter.toUpperCase());
export const snakeKey = (name) => name.replace(/[A-Z]/g, (capital) => `_${capital.toLowerCase()}`);

/** The configuration's `protection` as a form. */
export function policyFromConfig(protection) {
  return normalizePolicy(convertKeys(isObject(protection) ? protection : {}, camelKey));
}

/** A form as the configuration's snake-case `protection`, ready for a patch. */
export function policyToConfig(form) {
  return convertKeys(form, snakeKey);
}

/** The configuration's protection level word: strict or lockdown, else standard. */
export function protectionLevelOf(config) {
  const level = isObject(config) && isObject(config.protection) ? config.protection.level : undefined;
  return level === 'strict' || level === 'lockdown' ? level : 'standard';
}

const HOST = /^[a-z0-9-]+(\.[a-z0-9-]+)+$/;

/** The bare lower-case host of a typed address, or null. */
export function normalizeSiteHost(text) {
  let host = String(text ?? '')
    .trim()
    .toLowerCase();
  if (!host) return null;
  host = host.replace(/^[a-z]+:\/\//, '');
  if (host.startsWith('*.')) host = host.slice(2);
  if (host.startsWith('www.')) host = host.slice(4);
  host = host.split(/[/?#:]/, 1)[0];
  return HOST.test(host) ? host : null;
}

/** The working site lists of the configuration's `sites`. */
export function siteListsFromConfig(sites) {
  const given = isObject(sites) ? sites : {};
  return {
    categories: Array.isArray(given.block_categories) ? [...given.block_categories] : ['adult'],
    blocked: list(given.block_domains),
    allowed: list(given.allow_domains),
  };
}

/**
 * The `sites` and `protection` of a protection save. The domain database's
 * path and its pinned key travel through unchanged, since the Duvire
 * replaces its site rules whole.
 */
export function protectionPatch(sites, form, lists) {
  const given = isObject(sites) ? sites : {};
  const nextSites = { enabled: given.enabled ?? true };
  if (given.db_path !== undefined && given.db_path !== null) nextSites.db_path = given.db_path;
  if (given.db_public_key !== undefined && given.db_public_key !== null) nextSites.db_public_key = given.db_public_key;
  nextSites.block_categories = list(lists.categories);
  nextSites.block_domains = list(lists.blocked);
  nextSites.allow_domains = list(lists.allowed);
  const whole = normalizePolicy(form);
  const protection = {
    ...whole,
    dns: { ...whole.dns, blockCategories: list(lists.categories), blockDomains: list(lists.blocked), allowDomains: list(lists.allowed) },
  };
  return { sites: nextSites, protection: policyToConfig(protection) };
}

export const lockPresets = [
  { secs: 15, label: 'Short' },
  { secs: 30, label: 'Medium' },
  { secs: 60, label: 'Long' },
  { secs: 120, label: 'Extended' },
];

export const quietPresets = [5, 15, 30, 60];

/** The lock length options, with the current value appended when it is no preset. */
export function lockOptions(current) {
  const options = lockPresets.map((p) => ({ id: p.secs, label: `${p.label} · ${p.secs} s` }));
  if (!lockPresets.some((p) => p.secs === current)) options.push({ id: current, label: `${current} s` });
  return options;
}

export function quietOptions(current) {
  const options = quietPresets.map((secs) => ({ id: secs, label: `${secs} s` }));
  if (!quietPresets.includes(current)) options.push({ id: current, label: `${current} s` });
  return options;
}
