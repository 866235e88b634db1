import { describe, expect, test } from 'vitest';
import {
  applyLevel,
  applyLevelInSettings,
  lockOptions,
  normalizePolicy,
  normalizeSiteHost,
  policyForLevel,
  policyFromConfig,
  policyToConfig,
  protectionLevelOf,
  protectionPatch,
  quietOptions,
  siteCategories,
  siteListsFromConfig,
} from './policy.js';

// A full configuration `protection` as the Duvire answers it.
const fullConfigPolicy = () => ({
  version: 7,
  level: 'strict',
  dns: {
    enabled: true,
    block_categories: ['adult', 'popup_ads'],
    block_domains: ['bad.example'],
    allow_domains: ['school.example'],
    safe_search: true,
    block_encrypted_dns: true,
  },
  browsers: { block_private: true, safe_search: true, disable_browser_dns: true, block_unmanaged_browsers: false },
  hardening: {
    block_uninstall: true,
    no_safe_boot: true,
    no_factory_reset: false,
    no_debugging: true,
    no_add_user: true,
    no_unknown_sources: true,
    no_config_vpn: true,
    no_config_date_time: true,
    no_usb_file_transfer: true,
    no_tethering: false,
  },
  apps: { blocked: ['Steam'], hold_new: true, approved: ['Notes'], protected: ['Omba'] },
  hold_when_blind: true,
  blind_grace_secs: 25,
});

describe('the key conversions', () => {
  test('a full policy goes to the form and back unchanged', () => {
    const config = fullConfigPolicy();
    const form = policyFromConfig(config);
    expect(form.dns.blockEncryptedDns).toBe(true);
    expect(form.hardening.noConfigDateTime).toBe(true);
    expect(form.apps.holdNew).toBe(true);
    expect(form.blindGraceSecs).toBe(25);
    expect(form.dns.blockCategories).toEqual(['adult', 'popup_ads']);
    expect(policyToConfig(form)).toEqual(config);
  });

  test('an absent or broken protection gives the standard form', () => {
    for (const given of [undefined, null, 'strict', [], {}]) expect(policyFromConfig(given)).toEqual(policyForLevel('standard'));
  });

  test('keys outside the eight fields are dropped, unknown level words kept', () => {
    const form = normalizePolicy({ level: 'ultra', extra: 1, dns: { enabled: true } });
    expect(Object.keys(form)).toEqual(['version', 'level', 'dns', 'browsers', 'hardening', 'apps', 'holdWhenBlind', 'blindGraceSecs']);
    expect(form.level).toBe('ultra');
    expect(form.dns).toEqual({ ...policyForLevel('standard').dns, enabled: true });
  });
});

describe('the level forms', () => {
  test('strict and lockdown differ from standard where the table says', () => {
    const strict = policyForLevel('strict');
    expect(strict.dns).toMatchObject({ enabled: true, blockCategories: ['adult'], safeSearch: true, blockEncryptedDns: true });
    expect(strict.browsers).toEqual({ blockPrivate: true, safeSearch: true, disableBrowserDns: true, blockUnmanagedBrowsers: false });
    expect(strict.holdWhenBlind).toBe(true);
    expect(Object.values(policyForLevel('standard').hardening)).toEqual(Array(10).fill(true));
    expect(policyForLevel('lockdown')).toEqual({ ...strict, level: 'lockdown' });
    expect(policyForLevel('nonsense').level).toBe('lockdown');
  });
});

describe('applyLevel', () => {
  test('strict to standard keeps the lists, the apps and hold-when-blind', () => {
    const strict = policyFromConfig(fullConfigPolicy());
    const standard = applyLevel(strict, 'standard');
    expect(standard.level).toBe('standard');
    expect(standard.version).toBe(7);
    expect(standard.dns.blockCategories).toEqual(['adult', 'popup_ads']);
    expect(standard.dns.blockDomains).toEqual(['bad.example']);
    expect(standard.dns.allowDomains).toEqual(['school.example']);
    expect(standard.dns.enabled).toBe(true);
    expect(standard.dns.safeSearch).toBe(false);
    expect(standard.dns.blockEncryptedDns).toBe(false);
    expect(standard.browsers).toEqual(policyForLevel('standard').browsers);
    expect(standard.apps).toEqual({ blocked: ['Steam'], holdNew: true, approved: ['Notes'], protected: ['Omba'] });
    expect(standard.holdWhenBlind).toBe(false);
    expect(applyLevelInSettings(strict, 'standard')).toEqual({ ...standard, holdWhenBlind: true });
    expect(standard.hardening).toEqual(policyForLevel('standard').hardening);
    standard.apps.blocked.push('x');
    expect(strict.apps.blocked).toEqual(['Steam']);
  });

  test('in Settings hold-when-blind stays off only when it was off and the level has it off', () => {
    const rows = [
      { desc: 'off, to standard', from: false, level: 'standard', want: false },
      { desc: 'off, to strict', from: false, level: 'strict', want: true },
      { desc: 'on, to standard', from: true, level: 'standard', want: true },
      { desc: 'on, to lockdown', from: true, level: 'lockdown', want: true },
    ];
    for (const row of rows) {
      const form = normalizePolicy({ holdWhenBlind: row.from });
      expect(applyLevelInSettings(form, row.level).holdWhenBlind, row.desc).toBe(row.want);
      expect(applyLevel(form, row.level).holdWhenBlind, row.desc).toBe(policyForLevel(row.level).holdWhenBlind);
    }
  });

  test('standard without categories to strict adds adult and turns the filter on', () => {
    const strict = applyLevel(policyForLevel('standard'), 'strict');
    expect(strict.dns.blockCategories).toEqual(['adult']);
    expect(strict.dns.enabled).toBe(true);
    expect(strict.holdWhenBlind).toBe(true);
  });

  test('the category union keeps the level first and each id once', () => {
    const form = normalizePolicy({ dns: { blockCategories: ['gambling', 'adult', 'gambling'] } });
    expect(applyLevel(form, 'strict').dns.blockCategories).toEqual(['adult', 'gambling']);
  });

  test('standard to standard with nothing listed leaves the filter off', () => {
    expect(applyLevel(policyForLevel('standard'), 'standard').dns.enabled).toBe(false);
    const hosts = normalizePolicy({ dns: { blockDomains: ['a.example'] } });
    expect(applyLevel(hosts, 'standard').dns.enabled).toBe(true);
  });
});

describe('normalizeSiteHost', () => {
  const rows = [
    { desc: 'scheme, www, capitals, path and query', text: 'HTTPS://www.Example.COM/path?q=1', want: 'example.com' },
    { desc: 'a wildcard prefix', text: '*.cdn.example.org', want: 'cdn.example.org' },
    { desc: 'a port', text: 'example.net:8080', want: 'example.net' },
    { desc: 'a fragment', text: 'news.example#top', want: 'news.example' },
    { desc: 'outer blanks', text: '  a-b.example  ', want: 'a-b.example' },
    { desc: 'one label', text: 'localhost', want: null },
    { desc: 'a blank inside', text: 'bad site.com', want: null },
    { desc: 'an empty text', text: '   ', want: null },
    { desc: 'a double dot', text: 'a..example', want: null },
    { desc: 'a non-ASCII letter', text: 'bücher.example', want: null },
    { desc: 'a trailing dot', text: 'example.com.', want: null },
    { desc: 'no text', text: undefined, want: null },
  ];
  for (const row of rows) {
    test(row.desc, () => {
      expect(normalizeSiteHost(row.text), row.desc).toBe(row.want);
    });
  }
});

describe('siteListsFromConfig and protectionPatch', () => {
  test('a configuration without categories chooses adult; absent lists are empty', () => {
    expect(siteListsFromConfig(undefined)).toEqual({ categories: ['adult'], blocked: [], allowed: [] });
    expect(siteListsFromConfig({ block_categories: [], block_domains: ['a.example'] })).toEqual({ categories: [], blocked: ['a.example'], allowed: [] });
  });

  test('the patch keeps the path and the pinned key and writes the lists twice', () => {
    const sites = { enabled: false, db_path: '/var/db/sites.db', db_public_key: 'PINNED', block_categories: ['adult'], block_domains: [], allow_domains: [] };
    const form = policyFromConfig(fullConfigPolicy());
    const lists = { categories: ['gambling'], blocked: ['x.example'], allowed: ['y.example'] };
    const patch = protectionPatch(sites, form, lists);
    expect(patch.sites).toEqual({ enabled: false, db_path: '/var/db/sites.db', db_public_key: 'PINNED', block_categories: ['gambling'], block_domains: ['x.example'], allow_domains: ['y.example'] });
    expect(patch.protection.dns).toMatchObject({ enabled: true, block_categories: ['gambling'], block_domains: ['x.example'], allow_domains: ['y.example'] });
    expect(patch.protection.apps.hold_new).toBe(true);
    lists.blocked.push('later.example');
    expect(patch.sites.block_domains).toEqual(['x.example']);
    expect(patch.protection.dns.block_domains).toEqual(['x.example']);
  });

  test('without sites the patch is enabled and carries no path or key', () => {
    const patch = protectionPatch(undefined, policyForLevel('standard'), siteListsFromConfig(undefined));
    expect(patch.sites).toEqual({ enabled: true, block_categories: ['adult'], block_domains: [], allow_domains: [] });
    expect(patch.protection.dns.enabled).toBe(false);
  });

  test('a very long list loses no member', () => {
    const hosts = Array.from({ length: 5000 }, (_, i) => `h${i}.example`);
    const lists = siteListsFromConfig({ block_domains: hosts });
    expect(protectionPatch({}, policyForLevel('strict'), lists).sites.block_domains).toEqual(hosts);
  });
});

describe('the catalogue', () => {
  test('twelve categories in order, ids unique', () => {
    expect(siteCategories.map((c) => c.id)).toEqual(['adult', 'gambling', 'circumvention', 'dating', 'violence', 'drugs', 'suggestive', 'piracy', 'popup_ads', 'social', 'video', 'games']);
  });

  test('timing options append a value set elsewhere', () => {
    expect(lockOptions(30).map((o) => o.label)).toEqual(['Short · 15 s', 'Medium · 30 s', 'Long · 60 s', 'Extended · 120 s']);
    expect(lockOptions(45).at(-1)).toEqual({ id: 45, label: '45 s' });
    expect(quietOptions(5).map((o) => o.label)).toEqual(['5 s', '15 s', '30 s', '60 s']);
    expect(quietOptions(90)).toHaveLength(5);
  });

  test('protectionLevelOf reads strict and lockdown, anything else is standard', () => {
    expect(protectionLevelOf({ protection: { level: 'lockdown' } })).toBe('lockdown');
    expect(protectionLevelOf({ protection: { level: 'ultra' } })).toBe('standard');
    expect(protectionLevelOf(null)).toBe('standard');
  });
});
