// The protection section of Settings: level, site rules, blocked apps,
// hold-when-blind, timing, the Davidudu's note or the relaunch switch, and
// the place of the Lockdown panel. The working copies belong to the screen.
import { useState } from 'react';
import { errorText } from '../../frame/api.js';
import { Disclosure, ErrorText, Field, ListEditor, Notice, Segmented, Switch } from '../../frame/widgets.jsx';
import { applyLevelInSettings, lockOptions, normalizePolicy, protectionLevelOf, quietOptions } from './policy.js';
import { ProtectionLevelPicker } from './ProtectionLevelPicker.jsx';
import { SiteRulesEditor } from './SiteRulesEditor.jsx';

export const relaunchReason = 'Letting Omba stay closed when it is quit';

/**
 * `settings` is the screen's record (connected, managed, household name,
 * configuration, api, guarded runs); `working` holds the four working
 * copies and their setters; `watchdog` the last watchdog status and its setter.
 */
export function ProtectionSection({ settings, working, watchdog, setWatchdog, LockdownPanel = null }) {
  const { api, connected, managed, householdName, config, guarded } = settings;
  const { form, setForm, lists, setLists, lockSecs, setLockSecs, quietSecs, setQuietSecs } = working;
  const [switchError, setSwitchError] = useState('');
  const davidudu = watchdog?.davidudu === true;
  const setApps = (blocked) => setForm(normalizePolicy({ ...form, apps: { ...form.apps, blocked } }));

  const relaunch = async (on) => {
    if (on) {
      setSwitchError('');
      try {
        setWatchdog(await api.watchdogInstall());
      } catch (failure) {
        setSwitchError(errorText(failure));
      }
      return;
    }
    await guarded(
      async () => {
        await api.watchdogUninstall();
        setWatchdog(await api.watchdogStatus());
      },
      relaunchReason,
      setSwitchError,
    );
  };

  return (
    <>
      <ProtectionLevelPicker value={form.level} disabled={managed} onChange={(level) => setForm(applyLevelInSettings(form, level))} />
      <SiteRulesEditor value={lists} disabled={managed} onChange={setLists} />
      <ListEditor label="Apps that are never allowed" data-testid="apps-blocked" items={form.apps.blocked} placeholder="App name" emptyText="No apps blocked." disabled={managed} onChange={setApps} />
      <Switch
        label="Hold the screen when Omba can’t see it"
        line="If a permission is turned off or the decision model can’t be reached, the screen stays covered until Omba can see again."
        checked={form.holdWhenBlind === true}
        disabled={managed}
        data-testid="hold-when-blind"
        onChange={(holdWhenBlind) => setForm(normalizePolicy({ ...form, holdWhenBlind }))}
      />
      <Disclosure title="Timing" hint="Lock length and recovery time." data-testid="protection-timing">
        <div className="flex flex-col gap-3">
          <Field label="Lock length" hint="The first lock. Each repeat holds twice as long, then settles back after a clean stretch.">
            <Segmented label="Lock length" options={lockOptions(lockSecs)} value={lockSecs} onChange={setLockSecs} testIdPrefix="lock-secs-" disabled={managed} />
          </Field>
          <Field label="Quiet time after a cover or lock" hint="Once the screen is back, nothing is judged for this long, so there is time to close what caused it.">
            <Segmented label="Quiet time" options={quietOptions(quietSecs)} value={quietSecs} onChange={setQuietSecs} testIdPrefix="quiet-secs-" disabled={managed} />
          </Field>
        </div>
      </Disclosure>
      {connected && davidudu ? (
        <Notice tone="good">Omba’s davidudu runs as a system service: it reopens Omba if it is quit and keeps these protections on while Omba restarts.</Notice>
      ) : null}
      {connected && LockdownPanel ? <LockdownPanel asked={protectionLevelOf(config) === 'lockdown'} householdName={householdName} api={api} guarded={guarded} /> : null}
      {connected && watchdog && !davidudu ? (
        <>
          <Switch label="Reopen Omba if it is quit" line="Turning this off goes through your gate." checked={watchdog.running === true} data-testid="relaunch-switch" onChange={relaunch} />
          <ErrorText>{switchError}</ErrorText>
        </>
      ) : null}
    </>
  );
}
