import { act } from 'react';
import { Route, Routes } from 'react-router';
import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest';
import { makeDuvireApi } from '../../frame/api.js';
import { setEngineModuleForTests } from '../../frame/engine.js';
import { accessLoaded, duvireConfigLoaded, makeStore } from '../../frame/store.js';
import { render, typeInto, unmountAll } from '../../testing/render.jsx';
import { SettingsScreen } from './SettingsScreen.jsx';
import { resolveSection, sectionAliases } from './sections.js';

const baseConfig = (extra = {}) => ({
  setup_complete: true,
  governance: 'self',
  settings_hash: 'h1',
  intention: 'No gambling or betting.',
  strictness: 'firm',
  protection: { version: 3, level: 'standard', dns: { enabled: true, block_categories: ['adult'], block_domains: [], allow_domains: [] } },
  sites: { enabled: true, db_path: '/db/sites', db_public_key: 'PINNED', block_categories: ['adult'], block_domains: ['bad.example'], allow_domains: [] },
  ladder: { lock_base_secs: 30, cooldown_secs: 5 },
  cadence: { text_check_ms: 3000, screen_check: true, screen_check_secs: 10 },
  decider: { provider: 'vintora', model: 'vintora-1.1-decision', endpoint: '', has_api_key: true, send_screenshot: true, relayed: false },
  battery_saver: false,
  ...extra,
});

const openStatus = { governance: 'self', protected: true, unlocked: true, settings: { password_enabled: true }, has_password: true };
const lockedStatus = { ...openStatus, unlocked: false };

// A command client over a table of answers; every call is logged.
function fakeDuvire({ config = baseConfig(), access = openStatus, answers = {} } = {}) {
  const log = [];
  const state = { config, access };
  const table = {
    duvire_config_get: () => state.config,
    access_status: () => state.access,
    cloud_status: () => ({ paired: false }),
    watchdog_status: () => ({ feature_compiled: true, running: false, managed: false, davidudu: false }),
    app_platform: () => 'macos',
    mirel_available: () => true,
    duvire_config_set: ({ patch }) => {
      state.config = { ...state.config, ...patch };
      return state.config;
    },
    access_unlock: () => {
      state.access = { ...state.access, unlocked: true };
      return state.access;
    },
    ...answers,
  };
  const invoke = async (name, args) => {
    log.push({ name, args });
    const answer = table[name];
    if (answer === undefined) throw `no answer for ${name}`;
    return answer(args, state);
  };
  return { api: makeDuvireApi(invoke, async () => () => {}), log, state };
}

const refusal = (text) => () => {
  throw text;
};

const flush = async () => {
  for (let i = 0; i < 5; i += 1) await act(async () => {});
};

async function mount({ path = '/settings', config, access, answers, slots, platform = 'macos', preload = true } = {}) {
  const duvire = fakeDuvire({ config, access, answers });
  const store = makeStore(null);
  if (duvire.state.config && preload) store.dispatch(duvireConfigLoaded(duvire.state.config));
  if (duvire.state.access) store.dispatch(accessLoaded(duvire.state.access));
  const screen = <SettingsScreen api={duvire.api} platform={platform} {...(slots ? { slots } : {})} />;
  const view = render(
    <Routes>
      <Route path="/settings" element={screen} />
      <Route path="/settings/:section" element={screen} />
    </Routes>,
    store,
    path,
  );
  await flush();
  return { view, store, ...duvire };
}

const sets = (log) => log.filter((c) => c.name === 'duvire_config_set').map((c) => c.args.patch);
const click = (element) => act(() => element.click());
const button = (root, label) => [...root.querySelectorAll('button')].find((b) => b.textContent.trim() === label);


beforeEach(() => {
  setEngineModuleForTests(async () => ({ compile_pact: (plain) => ({ compiled: plain.intention, strictness: plain.strictness }) }));
  Element.prototype.scrollIntoView = vi.fn();
});

afterEach(() => {
  unmountAll();
  vi.useRealTimers();
});

describe('resolveSection', () => {
  const rows = [
    ...['guidelines', 'protection', 'decider', 'access', 'privacy'].map((id) => ({ desc: id, word: id, want: id })),
    ...Object.entries(sectionAliases).map(([word, want]) => ({ desc: `alias ${word}`, word, want })),
    { desc: 'unknown', word: 'unknown', want: null },
    { desc: 'a name of the object prototype', word: 'constructor', want: null },
    { desc: 'no word', word: undefined, want: null },
  ];
  for (const row of rows) test(row.desc, () => expect(resolveSection(row.word)).toBe(row.want));
});

describe('loading', () => {
  test('reads the configuration, the access, cloud and watchdog statuses (and the Lockdown panel its own)', async () => {
    const { log } = await mount();
    expect(log.map((c) => c.name).sort()).toEqual(['access_status', 'cloud_status', 'duvire_config_get', 'lockdown_status', 'watchdog_status']);
  });

  test('a configuration that arrives after the mount seeds the working copies', async () => {
    const config = baseConfig({ protection: { level: 'strict' }, ladder: { lock_base_secs: 120, cooldown_secs: 5 } });
    const { view, store } = await mount({ config, preload: false });
    expect(store.getState().ui.duvire.protection.level).toBe('strict');
    expect(view.byId('protection-level-strict').getAttribute('aria-checked')).toBe('true');
    expect(view.byId('guidelines-free-text').value).toBe('');
    expect(view.byId('guideline-chip-gambling').getAttribute('aria-pressed')).toBe('true');
  });

  test('until the settings are read the sections hold their controls, so no choice is made on the defaults', async () => {
    let arrive;
    const read = new Promise((resolve) => {
      arrive = resolve;
    });
    const config = baseConfig({ protection: { level: 'strict' } });
    const { view } = await mount({ config, preload: false, answers: { duvire_config_get: () => read } });
    const held = ['guidelines', 'protection', 'decider', 'access', 'privacy'].map((id) => view.byId(`settings-${id}`));
    for (const section of held) {
      expect(section.getAttribute('aria-busy')).toBe('true');
      expect(section.querySelector('[inert]')).not.toBeNull();
    }
    await act(async () => arrive(config));
    await flush();
    for (const section of held) {
      expect(section.getAttribute('aria-busy')).toBeNull();
      expect(section.querySelector('[inert]')).toBeNull();
    }
    expect(view.byId('protection-level-strict').getAttribute('aria-checked')).toBe('true');
  });

  test('outside the shell: the preview note, nothing loaded, nothing saved', async () => {
    const store = makeStore(null);
    const screen = <SettingsScreen platform="web" />;
    const view = render(
      <Routes>
        <Route path="/settings" element={screen} />
      </Routes>,
      store,
      '/settings',
    );
    await flush();
    expect(view.host.textContent).toContain('A preview. Settings are saved only in the installed app; this page shows the defaults.');
    expect(view.host.textContent).toContain('The gate is set up in the installed app.');
    expect(view.byId('access-methods')).toBeNull();
    expect(view.byId('save-protection').disabled).toBe(true);
    expect(store.getState().ui.duvire).toBeNull();
  });

  test('a failed load shows its text and the page still renders', async () => {
    const { view } = await mount({ answers: { duvire_config_get: refusal('the Duvire is not open yet') } });
    expect(view.host.querySelector('[role="alert"]').textContent).toBe('the Duvire is not open yet');
    expect(view.byId('settings-protection')).not.toBeNull();
  });

  test('configurations missing sites, ladder or protection, or with an unknown level, render', async () => {
    const rows = [
      { desc: 'no sites', config: { ...baseConfig(), sites: undefined } },
      { desc: 'no ladder', config: { ...baseConfig(), ladder: undefined } },
      { desc: 'no protection', config: { ...baseConfig(), protection: undefined } },
      { desc: 'unknown level', config: baseConfig({ protection: { level: 'ultra' } }) },
      { desc: 'parts of the wrong kind', config: baseConfig({ protection: { dns: 'x', apps: null, browsers: [] }, sites: { block_categories: 'adult', block_domains: null } }) },
      { desc: 'odd list members', config: baseConfig({ protection: { apps: { blocked: 'Steam' } }, sites: { block_domains: ['a.example', 7] } }) },
    ];
    for (const row of rows) {
      const { view, log } = await mount({ config: row.config });
      click(view.byId('save-protection'));
      await flush();
      const [patch] = sets(log);
      expect(Object.keys(patch), row.desc).toEqual(['protection', 'sites', 'ladder']);
      expect(patch.protection.level, row.desc).toBe(row.config.protection?.level ?? 'standard');
      expect(patch.ladder, row.desc).toEqual({ lock_base_secs: row.config.ladder?.lock_base_secs ?? 30, cooldown_secs: row.config.ladder?.cooldown_secs ?? 5 });
      unmountAll();
    }
  });
});

describe('the patch keys of every save', () => {
  test('guidelines: intention and strictness, then the active pact follows', async () => {
    const { view, log, store } = await mount();
    typeInto(view.byId('guidelines-free-text'), 'No dating apps after 10 pm.');
    click(view.byId('firmness-strict'));
    click(view.byId('save-guidelines'));
    await flush();
    const intention = 'No gambling or betting. No dating apps after 10 pm.';
    expect(sets(log)).toEqual([{ intention, strictness: 'strict' }]);
    expect(store.getState().pact.active).toEqual({ compiled: intention, strictness: 'strict' });
    expect(view.byId('settings-guidelines').textContent).toContain('Saved.');
  });

  test('protection: protection, sites and ladder, with the path and pinned key kept', async () => {
    const { view, log } = await mount();
    click(view.byId('site-category-gambling'));
    click(view.byId('protection-timing').querySelector('button[aria-expanded]'));
    click(view.byId('lock-secs-60'));
    click(view.byId('save-protection'));
    await flush();
    const [patch] = sets(log);
    expect(Object.keys(patch)).toEqual(['protection', 'sites', 'ladder']);
    expect(patch.sites).toEqual({ enabled: true, db_path: '/db/sites', db_public_key: 'PINNED', block_categories: ['adult', 'gambling'], block_domains: ['bad.example'], allow_domains: [] });
    expect(patch.protection.dns.block_categories).toEqual(['adult', 'gambling']);
    expect(patch.protection.dns.block_domains).toEqual(['bad.example']);
    expect(patch.ladder).toEqual({ lock_base_secs: 60, cooldown_secs: 5 });
  });

  test('decision model: a remote decider sends decider, llm_mode and llm', async () => {
    const { view, log } = await mount();
    click(view.byId('save-decider'));
    await flush();
    expect(Object.keys(sets(log)[0])).toEqual(['decider', 'llm_mode', 'llm']);
  });

  test('decision model: only "Save battery" on an on-device decider sends battery_saver alone', async () => {
    const config = baseConfig({ decider: { provider: 'local', model: 'mirel-1.5-0.8b' }, battery_saver: false });
    const { view, log } = await mount({ config, answers: { duvire_config_set: ({ patch }, state) => (state.config = { ...state.config, ...patch }) } });
    const save = view.byId('save-decider');
    expect(save.disabled).toBe(true);
    click(view.byId('battery-saver'));
    expect(save.disabled).toBe(false);
    click(save);
    await flush();
    expect(sets(log)).toEqual([{ battery_saver: true }]);
  });

  test('privacy: the typing switch’s patch goes through the same save', async () => {
    function Privacy({ settings }) {
      return (
        <button type="button" data-testid="typing" onClick={() => settings.savePrivacy({ capture_keystrokes: true }, 'Including what is typed')}>
          {settings.privacySave.saved ? 'done' : 'typing'}
        </button>
      );
    }
    const { view, log } = await mount({ slots: { privacy: Privacy } });
    click(view.byId('typing'));
    await flush();
    expect(sets(log)).toEqual([{ capture_keystrokes: true }]);
    expect(view.byId('typing').textContent).toBe('done');
  });
});

describe('the save flow through the gate', () => {
  const loosening = (state) => (args) => {
    if (state.access.unlocked !== true) throw 'locked: unlock settings first';
    state.config = { ...state.config, ...args.patch, settings_hash: 'h2' };
    return state.config;
  };

  test('a tightening save while locked goes through at once', async () => {
    const { view, log } = await mount({ access: lockedStatus });
    expect(view.host.textContent).toContain('Tightening anything saves at once. Loosening anything asks for your gate first.');
    click(view.byId('save-protection'));
    await flush();
    expect(sets(log)).toHaveLength(1);
    expect(view.byId('access-gate')).toBeNull();
    expect(view.byId('settings-protection').textContent).toContain('Saved.');
  });

  test('a loosening save opens the gate with its reason and saves after the unlock', async () => {
    const { view, log, state } = await mount({ access: lockedStatus, answers: { duvire_config_set: (args, s) => loosening(s)(args) } });
    click(view.byId('save-protection'));
    await flush();
    const gate = document.querySelector('[data-testid="access-gate"]');
    expect(gate.textContent).toContain('Changing the protection');
    typeInto(document.querySelector('[data-testid="gate-password"]'), 'open sesame');
    click(document.querySelector('[data-testid="gate-submit"]'));
    await flush();
    // Refused once, sent again by itself after the unlock.
    expect(sets(log)).toHaveLength(2);
    expect(sets(log)[1]).toEqual(sets(log)[0]);
    expect(state.config.settings_hash).toBe('h2');
    expect(view.byId('settings-protection').textContent).toContain('Saved.');
    expect(document.querySelector('[data-testid="access-gate"]')).toBeNull();
  });

  test('closing the gate leaves neither an error nor "Saved."', async () => {
    const { view } = await mount({ access: lockedStatus, answers: { duvire_config_set: (args, s) => loosening(s)(args) } });
    click(view.byId('save-guidelines'));
    await flush();
    expect(document.querySelector('[data-testid="access-gate"]').textContent).toContain('Changing the guidelines');
    click(button(document.querySelector('[data-testid="access-gate"]'), 'Cancel'));
    await flush();
    const section = view.byId('settings-guidelines');
    expect(section.textContent).not.toContain('Saved.');
    expect(section.querySelector('[role="alert"]')).toBeNull();
    expect(view.byId('save-guidelines').disabled).toBe(false);
  });

  test('a managed refusal shows its sentence without the prefix', async () => {
    const { view } = await mount({ answers: { duvire_config_set: refusal('managed: these settings are managed in the Omba portal') } });
    click(view.byId('save-protection'));
    await flush();
    expect(view.byId('settings-protection').querySelector('[role="alert"]').textContent).toBe('these settings are managed in the Omba portal');
  });
});

describe('seeding the working copies', () => {
  test('a changed settings hash re-seeds; the same hash keeps the edits', async () => {
    const { view, store } = await mount();
    typeInto(view.byId('guidelines-free-text'), 'my own words here');
    act(() => store.dispatch(duvireConfigLoaded(baseConfig({ battery_saver: true }))));
    expect(view.byId('guidelines-free-text').value).toBe('my own words here');
    act(() => store.dispatch(duvireConfigLoaded(baseConfig({ settings_hash: 'h9', intention: 'Elsewhere.' }))));
    expect(view.byId('guidelines-free-text').value).toBe('Elsewhere.');
  });

  test('a lock length of 45 s is shown as its own option and saved unchanged', async () => {
    const { view, log } = await mount({ config: baseConfig({ ladder: { lock_base_secs: 45, cooldown_secs: 90 } }) });
    click(view.byId('protection-timing').querySelector('button[aria-expanded]'));
    expect(view.byId('lock-secs-45').getAttribute('aria-checked')).toBe('true');
    expect(view.byId('quiet-secs-90').textContent).toBe('90 s');
    click(view.byId('save-protection'));
    await flush();
    expect(sets(log)[0].ladder).toEqual({ lock_base_secs: 45, cooldown_secs: 90 });
  });
});

describe('guidelines', () => {
  test('a blank guideline keeps the save disabled beside its problem', async () => {
    const { view } = await mount({ config: baseConfig({ intention: '' }) });
    expect(view.byId('save-guidelines').disabled).toBe(true);
    expect(view.byId('settings-guidelines').textContent).toContain('Choose a guideline or write one.');
    typeInto(view.byId('guidelines-free-text'), '   ');
    expect(view.byId('save-guidelines').disabled).toBe(true);
  });

  test('an images-only on-device decider shows the note in place of the editor', async () => {
    const { view } = await mount({ config: baseConfig({ decider: { provider: 'local', model: 'zureduzirad-ed-a1' } }) });
    expect(view.byId('guidelines-free-text')).toBeNull();
    expect(view.byId('settings-guidelines').textContent).toContain('Help me step away from mature or graphic images. Choose Adaptive or your own key for written guidelines.');
  });
});

describe('a household-managed device', () => {
  test('no save rows but the on-device decider’s, managed notes, Household label', async () => {
    const managed = baseConfig({ governance: 'cloud', seat: { garden_name: 'The Okafors' }, decider: { provider: 'local', model: 'mirel-1.5-0.8b' } });
    const { view } = await mount({ config: managed, access: { governance: 'cloud', cloud: { garden_name: 'The Okafors' } } });
    expect(view.byId('save-guidelines')).toBeNull();
    expect(view.byId('save-protection')).toBeNull();
    expect(view.byId('save-decider')).not.toBeNull();
    const note = 'Managed by The Okafors. Changes are made in the Omba Portal.';
    expect(view.byId('settings-guidelines').textContent).toContain(note);
    expect(view.byId('settings-protection').textContent).toContain(note);
    expect(view.byId('settings-link-access').textContent).toBe('Household');
    expect(view.byId('settings-access').textContent).toContain('The Okafors looks after Omba on this device.');
    click(view.byId('protection-timing').querySelector('button[aria-expanded]'));
    for (const id of ['protection-level-strict', 'guidelines-free-text', 'site-category-gambling', 'hold-when-blind', 'lock-secs-60', 'quiet-secs-15']) {
      expect(view.byId(id).disabled, id).toBe(true);
    }
    expect(view.byId('sites-blocked').querySelector('input').disabled).toBe(true);
    expect(view.byId('apps-blocked').querySelector('input').disabled).toBe(true);
  });

  test('a remote decider on a managed device has no save row', async () => {
    const { view } = await mount({ config: baseConfig({ governance: 'cloud', seat: {} }) });
    expect(view.byId('save-decider')).toBeNull();
    expect(view.byId('settings-decider').textContent).toContain('Managed by your household.');
  });
});

describe('section links', () => {
  const rows = [
    { desc: 'an id', path: '/settings/privacy', section: 'privacy' },
    { desc: 'the household alias', path: '/settings/household', section: 'access' },
    { desc: 'the judge alias', path: '/settings/judge', section: 'decider' },
    { desc: 'the checks alias', path: '/settings/checks', section: 'protection' },
  ];
  for (const row of rows) {
    test(row.desc, async () => {
      vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] });
      const { view } = await mount({ path: row.path });
      expect(view.byId(`settings-link-${row.section}`).getAttribute('aria-current')).toBe('location');
      expect(view.host.querySelectorAll('[aria-current]')).toHaveLength(1);
      act(() => vi.advanceTimersByTime(80));
      const scrolled = Element.prototype.scrollIntoView.mock.contexts;
      expect(scrolled.length).toBeGreaterThan(0);
      expect(scrolled.every((element) => element.id === `settings-${row.section}`)).toBe(true);
      expect(Element.prototype.scrollIntoView).toHaveBeenCalledWith({ block: 'start' });
    });
  }

  test('an unknown word highlights nothing and does not scroll', async () => {
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] });
    const { view } = await mount({ path: '/settings/unknown' });
    act(() => vi.advanceTimersByTime(1000));
    expect(view.host.querySelectorAll('nav [aria-current]')).toHaveLength(0);
    expect(Element.prototype.scrollIntoView).not.toHaveBeenCalled();
  });
});

describe('the relaunch switch and the davidudu note', () => {
  test('on installs and shows the answer; off goes through the gate', async () => {
    const calls = [];
    const answers = {
      watchdog_install: () => (calls.push('install'), { feature_compiled: true, running: true, davidudu: false }),
      watchdog_uninstall: (args, state) => {
        if (state.access.unlocked !== true) throw 'locked: unlock settings first';
        calls.push('uninstall');
        return null;
      },
    };
    let running = false;
    answers.watchdog_status = () => ({ feature_compiled: true, running, davidudu: false });
    const { view } = await mount({ access: lockedStatus, answers });
    const relaunch = () => view.byId('relaunch-switch');
    expect(relaunch().checked).toBe(false);
    click(relaunch());
    await flush();
    expect(calls).toEqual(['install']);
    expect(relaunch().checked).toBe(true);
    running = true;
    click(relaunch());
    await flush();
    expect(document.querySelector('[data-testid="access-gate"]').textContent).toContain('Letting Omba stay closed when it is quit');
    expect(calls).toEqual(['install']);
    running = false;
    typeInto(document.querySelector('[data-testid="gate-password"]'), 'pw');
    click(document.querySelector('[data-testid="gate-submit"]'));
    await flush();
    expect(calls).toEqual(['install', 'uninstall']);
    expect(relaunch().checked).toBe(false);
  });

  test('with a Davidudu: the note and no switch', async () => {
    const { view } = await mount({ answers: { watchdog_status: () => ({ feature_compiled: true, running: true, davidudu: true }) } });
    expect(view.byId('relaunch-switch')).toBeNull();
    expect(view.byId('settings-protection').textContent).toContain('Omba’s davidudu runs as a system service');
  });

  test('outside macOS the watchdog is not asked', async () => {
    const { view, log } = await mount({ platform: 'web' });
    expect(log.some((c) => c.name === 'watchdog_status')).toBe(false);
    expect(view.byId('relaunch-switch')).toBeNull();
  });
});

describe('the protection editors', () => {
  test('the Lockdown sheet: closing or keeping leaves the level; Use needs the box', async () => {
    const { view, log } = await mount();
    const sheet = () => document.querySelector('[data-testid="lockdown-sheet"]');
    click(view.byId('protection-level-lockdown'));
    expect(sheet().textContent).toContain('Lockdown is one-way from this device');
    click(document.querySelector('[data-testid="lockdown-keep"]'));
    expect(sheet()).toBeNull();
    expect(view.byId('protection-level-standard').getAttribute('aria-checked')).toBe('true');
    click(view.byId('protection-level-lockdown'));
    act(() => document.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape' })));
    expect(sheet()).toBeNull();
    click(view.byId('protection-level-lockdown'));
    expect(document.querySelector('[data-testid="lockdown-keep"]').textContent).toBe('Keep Standard');
    expect(document.querySelector('[data-testid="lockdown-use"]').disabled).toBe(true);
    click(document.querySelector('[data-testid="lockdown-understood"]'));
    click(document.querySelector('[data-testid="lockdown-use"]'));
    expect(view.byId('protection-level-lockdown').getAttribute('aria-checked')).toBe('true');
    click(view.byId('protection-level-lockdown'));
    expect(sheet()).toBeNull();
    click(view.byId('save-protection'));
    await flush();
    expect(sets(log)[0].protection.level).toBe('lockdown');
  });

  test('the sheet’s box is unticked each time it opens', async () => {
    const { view } = await mount();
    click(view.byId('protection-level-lockdown'));
    click(document.querySelector('[data-testid="lockdown-understood"]'));
    click(document.querySelector('[data-testid="lockdown-keep"]'));
    click(view.byId('protection-level-lockdown'));
    expect(document.querySelector('[data-testid="lockdown-understood"]').checked).toBe(false);
  });

  test('a site list takes the bare host once and refuses a word', async () => {
    const { view, log } = await mount();
    const list = view.byId('sites-blocked');
    const input = list.querySelector('input');
    for (const entry of ['HTTPS://www.Casino.Example/win?x=1', 'casino.example', 'casino']) {
      typeInto(input, entry);
      click(button(list, 'Add'));
    }
    expect(list.querySelector('[role="alert"]').textContent).toContain('That doesn’t look like a site.');
    click(view.byId('save-protection'));
    await flush();
    expect(sets(log)[0].sites.block_domains).toEqual(['bad.example', 'casino.example']);
  });

  test('strict to standard keeps hold-when-blind and the blocked apps', async () => {
    const config = baseConfig({ protection: { level: 'strict', hold_when_blind: true, apps: { blocked: ['Steam'], hold_new: true } } });
    const { view, log } = await mount({ config });
    click(view.byId('protection-level-standard'));
    expect(view.byId('hold-when-blind').checked).toBe(true);
    click(view.byId('save-protection'));
    await flush();
    const { protection } = sets(log)[0];
    expect(protection).toMatchObject({ level: 'standard', hold_when_blind: true, apps: { blocked: ['Steam'], hold_new: true } });
    expect(protection.browsers.block_private).toBe(false);
  });

  test('the Lockdown panel slot gets whether Lockdown is asked for', async () => {
    const seen = [];
    function LockdownPanel(props) {
      seen.push(props.asked);
      return <p data-testid="lockdown-panel">{props.householdName ?? 'self'}</p>;
    }
    const { view } = await mount({ config: baseConfig({ protection: { level: 'lockdown' } }), slots: { lockdownPanel: LockdownPanel } });
    expect(view.byId('lockdown-panel').textContent).toBe('self');
    expect(seen.at(-1)).toBe(true);
  });
});
