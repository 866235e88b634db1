// The five sections of Settings, the route words that reach them, and the
// save machinery every section shares.
import { errorText, refusalKind } from '../../frame/api.js';
import { duvireConfigLoaded } from '../../frame/store.js';
import { isCancelled } from '../../frame/access/index.js';

export const settingsSections = [
  { id: 'guidelines', label: 'Guidelines', title: 'Guidelines & firmness', line: 'What Omba holds you to, and how firmly it steps in.' },
  { id: 'protection', label: 'Protection', title: 'Protection', line: 'How hard this device holds, and what is never allowed.' },
  { id: 'decider', label: 'Decision model', title: 'Decision model', line: 'Omba checks new tabs first and skips repeated content automatically.' },
  { id: 'access', label: 'Access', title: 'Access', line: 'What it takes to loosen Omba on this device.' },
  { id: 'privacy', label: 'Privacy', title: 'Privacy', line: 'What Omba reads and what it keeps.' },
];

/** A section's link label, title and line; the access section turns "Household" when managed. */
export function sectionText(id, managed, household) {
  const section = settingsSections.find((each) => each.id === id);
  if (id === 'access' && managed) return { ...section, label: 'Household', title: 'Household', line: `${household} looks after Omba on this device.` };
  return section;
}

export const sectionAliases = {
  directive: 'guidelines',
  judge: 'decider',
  model: 'decider',
  detection: 'protection',
  checks: 'protection',
  cloud: 'access',
  household: 'access',
  seat: 'access',
};

/** The section a route word names, or null. */
export function resolveSection(word) {
  if (typeof word !== 'string') return null;
  if (settingsSections.some((section) => section.id === word)) return word;
  return Object.hasOwn(sectionAliases, word) ? sectionAliases[word] : null;
}

export const idleSave = () => ({ busy: false, saved: false, error: null });

/** Sends a patch and stores the configuration the Duvire answers. */
export async function configWrite(api, dispatch, patch) {
  const config = await api.configSet(patch);
  dispatch(duvireConfigLoaded(config));
  return config;
}

/**
 * A section's save: the action runs at once; a "locked:" refusal goes to the
 * gate, which runs it again after an unlock. A closed dialog ends quietly.
 */
export async function runSave(setState, action, reason, gateRun) {
  setState({ busy: true, saved: false, error: null });
  try {
    try {
      await action();
    } catch (failure) {
      if (refusalKind(failure) !== 'locked') throw failure;
      await gateRun(action, reason);
    }
    setState({ busy: false, saved: true, error: null });
  } catch (failure) {
    setState({ busy: false, saved: false, error: isCancelled(failure) ? null : errorText(failure) });
  }
}

/** A control that always loosens or stops something: the gate first.
 * `options` go to the gate's `run` as they are ({ unlockFor }). */
export async function runGuarded(action, reason, setError, gateRun, options = undefined) {
  setError('');
  try {
    return await gateRun(action, reason, options);
  } catch (failure) {
    if (!isCancelled(failure)) setError(errorText(failure));
    return undefined;
  }
}

/** True for the edit that only switches "Save battery" of the configured on-device model. */
export function batteryOnlyEdit(config, form) {
  const decider = config?.decider;
  return (
    decider?.provider === 'local' &&
    form.provider === 'local' &&
    form.model === decider.model &&
    form.batterySaver !== (config.battery_saver ?? false)
  );
}
