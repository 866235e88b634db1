// Settings: five sections on one page, the working copies their editors
// change, and one save machinery: tightening edits save at once, loosening
// ones go through the gate and are sent again after the unlock.
import { useCallback, useEffect, useRef, useState } from 'react';
import { useDispatch, useSelector } from 'react-redux';
import { Link, useLocation, useParams } from 'react-router';
import { duvireApi, errorText } from '../../frame/api.js';
import { isInShell } from '../../frame/bridge.js';
import { householdClient } from '../../frame/household.js';
import { pactFromIntention } from '../../frame/engine.js';
import { usePlatform } from '../../frame/platform.js';
import { accessLoaded, duvireConfigLoaded, setActivePact } from '../../frame/store.js';
import { Button, ErrorText, Hint, Notice, PageHeader } from '../../frame/widgets.jsx';
import { AccessMethodsEditor } from '../../editors/access/AccessMethodsEditor.jsx';
import { defaultAccessStatus } from '../../editors/access/methods.js';
import { ProtectionSection } from '../../editors/protection/ProtectionSection.jsx';
import { policyFromConfig, protectionPatch, siteListsFromConfig } from '../../editors/protection/policy.js';
import { useAccessGate } from '../../frame/access/index.js';
import { FirmnessEditor, GuidelinesEditor } from '../../editors/guidelines/GuidelinesEditor.jsx';
import { composeGuidelines, parseGuidelines } from '../../editors/guidelines/guidelines.js';
import { DeciderPicker } from '../../editors/decider/DeciderPicker.jsx';
import { deciderFormFromConfig, deciderPatch, deciderProblem, imagesOnlyIntro, imagesOnlyModel } from '../../editors/decider/decider.js';
import { ManagedNote, SaveRow, SettingsSection } from './sectionWidgets.jsx';
import { settingsSlots } from './slots.jsx';
import { batteryOnlyEdit, configWrite, idleSave, resolveSection, runGuarded, runSave, sectionText, settingsSections } from './sections.js';
import { isObject } from '../../frame/values.js';

export const SCROLL_DELAY_MS = 80;

const text = (value) => (typeof value === 'string' && value ? value : null);

function seedFrom(config) {
  return {
    guidelines: parseGuidelines(config?.intention ?? ''),
    strictness: config?.strictness ?? 'firm',
    form: policyFromConfig(config?.protection),
    lists: siteListsFromConfig(config?.sites),
    lockSecs: config?.ladder?.lock_base_secs ?? 30,
    quietSecs: config?.ladder?.cooldown_secs ?? 5,
    decider: deciderFormFromConfig(config),
  };
}

/** Scrolls the resolved section to the top a moment after it, the location or the load changes. */
function useSectionScroll(resolved, locationKey, loaded) {
  useEffect(() => {
    if (!resolved) return undefined;
    const timer = setTimeout(() => {
      document.getElementById(`settings-${resolved}`)?.scrollIntoView({ block: 'start' });
    }, SCROLL_DELAY_MS);
    return () => clearTimeout(timer);
  }, [resolved, locationKey, loaded]);
}

export function SettingsScreen({ api = duvireApi, seats = householdClient, platform: givenPlatform, slots = settingsSlots }) {
  const dispatch = useDispatch();
  const location = useLocation();
  const { section: word } = useParams();
  const resolved = resolveSection(word);
  const shellPlatform = usePlatform(api);
  const platform = givenPlatform ?? shellPlatform;
  const config = useSelector((state) => state.ui.duvire);
  const storedAccess = useSelector((state) => state.ui.access);
  const monitor = useSelector((state) => state.ui.monitor);
  const access = storedAccess ?? defaultAccessStatus();
  const { run, gate } = useAccessGate(api);

  const connected = isInShell() || api !== duvireApi;
  const managed = config?.governance === 'cloud' || access.governance === 'cloud';
  const householdName = managed ? (text(config?.seat?.garden_name) ?? text(access.cloud?.garden_name) ?? 'your household') : null;
  const locked = !managed && access.protected === true && access.unlocked !== true;
  const onDevice = config?.decider?.provider === 'local';

  const [loadError, setLoadError] = useState('');
  const [cloudStatus, setCloudStatus] = useState(null);
  const [watchdog, setWatchdog] = useState(null);
  const [controlError, setControlError] = useState('');
  const [seed, setSeed] = useState(() => seedFrom(config));
  const [saves, setSaves] = useState({ guidelines: idleSave(), protection: idleSave(), decider: idleSave(), privacy: idleSave() });
  const live = useRef(true);
  useEffect(
    () => () => {
      live.current = false;
    },
    [],
  );

  const saveState = (key) => (state) => live.current && setSaves((all) => ({ ...all, [key]: state }));
  const change = (key) => (value) => setSeed((all) => ({ ...all, [key]: typeof value === 'function' ? value(all[key]) : value }));

  // The working copies follow the configuration only when its settings change.
  const hash = config?.settings_hash ?? null;
  const present = config !== null && config !== undefined;
  const seededFor = useRef({ hash, present });
  useEffect(() => {
    const before = seededFor.current;
    if (before.hash === hash && before.present === present) return;
    seededFor.current = { hash, present };
    setSeed(seedFrom(config));
  }, [hash, present, config]);

  const load = useCallback(async () => {
    try {
      const loaded = await api.configGet();
      if (!live.current) return;
      dispatch(duvireConfigLoaded(loaded));
      setLoadError('');
    } catch (failure) {
      if (live.current) setLoadError(errorText(failure));
    }
    try {
      const status = await api.accessStatus();
      if (live.current) dispatch(accessLoaded(status));
    } catch {
      // The frame's poll tries again.
    }
    try {
      const status = await api.cloudStatus();
      if (live.current) setCloudStatus(status);
    } catch {
      // Only the household section reads it.
    }
  }, [api, dispatch]);

  useEffect(() => {
    if (!connected) return;
    load();
  }, [connected, load]);

  useEffect(() => {
    if (!connected || platform !== 'macos') return;
    api.watchdogStatus().then(
      (status) => live.current && setWatchdog(isObject(status) ? status : null),
      () => {},
    );
  }, [connected, platform, api]);

  useSectionScroll(resolved, location.key, present);
  // Until the settings are read, the sections hold their controls.
  const waiting = connected && !present;

  const write = (patch) => configWrite(api, dispatch, patch);
  const save = (key, action, reason) => runSave(saveState(key), action, reason, run);
  const guarded = (action, reason, setError = setControlError, options = undefined) =>
    runGuarded(action, reason, (message) => live.current && setError(message), run, options);

  const composed = composeGuidelines(seed.guidelines.presetIds, seed.guidelines.freeText);
  const saveGuidelines = () =>
    save(
      'guidelines',
      async () => {
        const answer = await write({ intention: composed, strictness: seed.strictness });
        try {
          dispatch(setActivePact(await pactFromIntention(answer?.intention, answer?.strictness)));
        } catch {
          // A text the engine cannot compile leaves the active pact as it was.
        }
      },
      'Changing the guidelines',
    );

  const saveProtection = () => {
    const { sites, protection } = protectionPatch(config?.sites, seed.form, seed.lists);
    const patch = { protection, sites, ladder: { lock_base_secs: seed.lockSecs, cooldown_secs: seed.quietSecs } };
    return save('protection', () => write(patch), 'Changing the protection');
  };

  const batteryOnly = batteryOnlyEdit(config, seed.decider);
  const deciderSaveProblem = batteryOnly ? null : deciderProblem(seed.decider);
  const saveDecider = () => {
    const patch = batteryOnly ? { battery_saver: seed.decider.batterySaver } : deciderPatch(seed.decider, config);
    return save('decider', () => write(patch), 'Changing the decision model');
  };

  const savePrivacy = (patch, reason) => save('privacy', () => write(patch), reason);

  // What the other parts placed into this page receive.
  const settings = {
    api,
    seats,
    platform,
    connected,
    managed,
    locked,
    householdName,
    config,
    access,
    monitor,
    cloudStatus,
    controlError,
    setControlError,
    reload: load,
    guarded,
    run,
    privacySave: saves.privacy,
    savePrivacy,
  };

  const working = {
    form: seed.form,
    setForm: change('form'),
    lists: seed.lists,
    setLists: change('lists'),
    lockSecs: seed.lockSecs,
    setLockSecs: change('lockSecs'),
    quietSecs: seed.quietSecs,
    setQuietSecs: change('quietSecs'),
  };

  const titled = (id) => sectionText(id, managed, householdName);
  const { accessExtras: AccessExtras, household: Household, privacy: Privacy, lockdownPanel, pageEnd: PageEnd, documentLinks: DocumentLinks } = slots;

  return (
    <div data-testid={word ? `screen-settings-${word}` : 'screen-settings'}>
      {gate}
      <PageHeader title="Settings" />
      <nav aria-label="Settings sections" className="mb-4 flex flex-wrap gap-1">
        {settingsSections.map((section) => (
          <Link
            key={section.id}
            to={`/settings/${section.id}`}
            data-testid={`settings-link-${section.id}`}
            aria-current={resolved === section.id ? 'location' : undefined}
            className={`rounded-chip px-3 py-1.5 text-small ${resolved === section.id ? 'bg-accent-soft font-semibold text-accent-strong' : 'text-muted'}`}
          >
            {titled(section.id).label}
          </Link>
        ))}
      </nav>
      <div className="mb-4 flex flex-col gap-2">
        {!connected ? <Notice tone="attention">A preview. Settings are saved only in the installed app; this page shows the defaults.</Notice> : null}
        <ErrorText>{loadError}</ErrorText>
        {locked ? <Notice>Tightening anything saves at once. Loosening anything asks for your gate first.</Notice> : null}
      </div>

      <SettingsSection section={titled('guidelines')} waiting={waiting}>
        {managed ? <ManagedNote household={householdName} /> : null}
        {onDevice && config?.decider?.model === imagesOnlyModel ? (
          <Notice tone="info">{`${imagesOnlyIntro} Choose Adaptive or your own key for written guidelines.`}</Notice>
        ) : (
          <GuidelinesEditor value={seed.guidelines} onChange={change('guidelines')} disabled={managed} />
        )}
        <FirmnessEditor value={seed.strictness} onChange={change('strictness')} disabled={managed} />
        {!managed ? (
          <SaveRow
            label="Save guidelines"
            testId="save-guidelines"
            state={saves.guidelines}
            disabled={!connected}
            problem={composed.trim() ? null : 'Choose a guideline or write one.'}
            onSave={saveGuidelines}
          />
        ) : null}
      </SettingsSection>

      <SettingsSection section={titled('protection')} waiting={waiting}>
        {managed ? <ManagedNote household={householdName} /> : null}
        <ProtectionSection settings={settings} working={working} watchdog={watchdog} setWatchdog={setWatchdog} LockdownPanel={lockdownPanel} />
        {!managed ? <SaveRow label="Save protection" testId="save-protection" state={saves.protection} disabled={!connected} onSave={saveProtection} /> : null}
      </SettingsSection>

      <SettingsSection section={titled('decider')} waiting={waiting}>
        {managed ? <Notice tone="info">{`Managed by ${householdName}.`}</Notice> : null}
        <DeciderPicker value={seed.decider} onChange={change('decider')} api={api} disabled={managed && !onDevice} native={connected} platform={platform} />
        {!managed || onDevice ? (
          <SaveRow label="Save decision model" testId="save-decider" state={saves.decider} disabled={!connected} problem={deciderSaveProblem} onSave={saveDecider} />
        ) : null}
      </SettingsSection>

      <SettingsSection section={titled('access')} waiting={waiting}>
        {managed ? (
          Household ? <Household settings={settings} /> : null
        ) : (
          <>
            {!connected ? <Hint>The gate is set up in the installed app.</Hint> : null}
            {connected && locked ? (
              <div className="flex flex-wrap items-center gap-3">
                <p className="text-small text-muted">Changing how Omba is loosened goes through your gate.</p>
                <Button size="sm" variant="secondary" data-testid="access-unlock" onClick={() => guarded(async () => {}, 'Changing how Omba is loosened')}>
                  Unlock
                </Button>
              </div>
            ) : null}
            {connected ? <AccessMethodsEditor status={access} disabled={locked} api={api} onChanged={(status) => dispatch(accessLoaded(status))} /> : null}
            {AccessExtras ? <AccessExtras settings={settings} /> : <ErrorText>{controlError}</ErrorText>}
          </>
        )}
      </SettingsSection>

      {DocumentLinks ? <DocumentLinks /> : null}

      <SettingsSection section={titled('privacy')} waiting={waiting}>{Privacy ? <Privacy settings={settings} /> : null}</SettingsSection>

      {PageEnd ? <PageEnd settings={settings} /> : null}
    </div>
  );
}
