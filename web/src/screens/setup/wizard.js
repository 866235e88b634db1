// The setup wizard's rules: its state, the step lists, the page texts, the
// checks before Next, picking a half-done setup up again, and the two write
// sequences (the self-managed save and Start). Everything here is plain
// data and functions over a command client; the screen only renders it.
import { errorText } from '../../frame/api.js';
import { defaultDeviceName, isCompletePairingCode } from '../../frame/household/pairing.js';
import {
  composeGuidelines,
  defaultGuidelines,
  deciderFormFromConfig,
  deciderPatch,
  deciderProblem,
  imagesOnlyIntro,
  imagesOnlyModel,
  isOnDevice,
  onDeviceForm,
  parseGuidelines,
  protectionAtLevel,
  protectionLevelOf,
} from './hosted.js';
import { isObject } from '../../frame/values.js';

export const WAIT_MINS = 15;
export const WINDOW_MINS = 5;
export const PREVIEW_INTENTION = 'Block adult sites and mature content.';

const blank = (text) => String(text ?? '').trim() === '';

export function initialState(inShell) {
  return {
    who: null,
    decider: deciderFormFromConfig(null),
    guidelines: defaultGuidelines(),
    firmness: 'firm',
    method: 'wait',
    sentence: '',
    password: '',
    level: 'standard',
    code: '',
    name: '',
    household: null,
    terms: false,
    consent: false,
    monitoring: false,
    permissionsReady: !inShell,
    config: null,
    step: 'who',
    error: null,
    busy: false,
  };
}

export const imagesOnly = (state) => state.who === 'local' && state.decider.model === imagesOnlyModel;

export const intentionOf = (state) => (imagesOnly(state) ? imagesOnlyIntro : composeGuidelines(state.guidelines.presetIds, state.guidelines.freeText));

export const reviewed = (state, inShell) => !inShell || (state.terms && state.monitoring);

export function methodAlreadySaved(method, config) {
  if (!isObject(config)) return false;
  const access = isObject(config.access) ? config.access : {};
  if (method === 'password') return config.has_password === true && access.password_enabled === true;
  if (method === 'sentence') return config.has_sentence === true && access.sentence_enabled === true;
  return false;
}

export const STEP_LISTS = {
  full: ['who', 'guidelines', 'firmness', 'protection', 'decider', 'permissions'],
  imagesOnly: ['who', 'firmness', 'protection', 'decider', 'permissions'],
  householdOnDevice: ['who', 'decider', 'permissions'],
  household: ['who', 'permissions'],
};

export function stepsFor(state) {
  if (state.who === 'household') return isOnDevice(state.decider) ? STEP_LISTS.householdOnDevice : STEP_LISTS.household;
  if (imagesOnly(state)) return STEP_LISTS.imagesOnly;
  return STEP_LISTS.full;
}

/** Eyebrow, title and subtitle of a step; absent parts are null. */
export function pageText(step, state, preview) {
  const local = state.who === 'local';
  const onDevice = isOnDevice(state.decider);
  switch (step) {
    case 'who':
      return { eyebrow: null, title: 'Set up Omba Duvire', subtitle: 'Choose how you want to manage this device.' };
    case 'guidelines':
      return {
        eyebrow: 'Guidelines',
        title: local ? 'What should Omba look for?' : 'Choose your guidelines',
        subtitle: local
          ? 'Use one or two short sentences. Name what you want to avoid and include any exceptions.'
          : 'Select a starting point, write your own rule, or do both. You can review the exact wording below.',
      };
    case 'firmness':
      return { eyebrow: 'Response', title: 'How should Omba respond?', subtitle: 'Choose what happens when a screen conflicts with your guidelines.' };
    case 'protection':
      return { eyebrow: 'Protection', title: 'Choose a protection level', subtitle: 'For a first test, start with Standard. Higher levels can restrict device settings and removal.' };
    case 'decider':
      return onDevice
        ? { eyebrow: 'Checks', title: 'Keep checks on this device', subtitle: 'Download once, then use Omba offline.' }
        : { eyebrow: 'Checks', title: 'Connect your AI provider', subtitle: 'Paste your API key and select Test to send a sample page. Your provider may charge for each check.' };
    case 'permissions':
      return { eyebrow: 'Permissions', title: 'Review and start', subtitle: 'Read the details and confirm your choices to see the permissions this device needs.' };
    case 'done':
      return preview
        ? { eyebrow: null, title: 'Preview complete', subtitle: 'This browser preview hasn’t turned on monitoring.' }
        : { eyebrow: null, title: 'Setup complete', subtitle: null };
    default:
      return { eyebrow: null, title: '', subtitle: null };
  }
}

/** The first failing check of a step before Next, or null. */
export function validate(step, state, inShell) {
  if (step === 'who') {
    if (state.who === null) return 'Choose who this is for.';
    if (state.who === 'household') {
      if (inShell && !state.terms) return 'Accept the beta terms before pairing.';
      if (inShell && !state.consent) return 'Review household sharing before connecting.';
      if (!state.household && !isCompletePairingCode(state.code)) return 'Type the 8-character code from the Portal.';
    }
    return null;
  }
  if (step === 'guidelines') return blank(intentionOf(state)) ? 'Pick at least one guideline or write your own.' : null;
  if (step === 'firmness') {
    const saved = methodAlreadySaved(state.method, state.config);
    if (state.method === 'sentence') {
      const words = String(state.sentence).split(/\s+/).filter(Boolean).length;
      if (words < 4 && !(saved && blank(state.sentence))) return 'Write a sentence of at least four words.';
    }
    if (state.method === 'password' && blank(state.password) && !(saved && state.password === '')) return 'Type the password.';
    return null;
  }
  if (step === 'decider' && inShell) return deciderProblem(state.decider) ?? null;
  return null;
}

/** The label of Next on a step. */
export function nextLabel(step, state) {
  if (step === 'who' && state.who === 'household' && !state.household) return 'Connect';
  if (step === 'decider') return 'Review setup';
  return 'Continue';
}

/** The gate method a stored access record stands for, or null. */
export function storedMethod(config) {
  const access = isObject(config?.access) ? config.access : {};
  if (access.delayed_enabled === true && access.delay_mins === WAIT_MINS) return 'wait';
  if (access.sentence_enabled === true && config.has_sentence === true) return 'sentence';
  if (access.password_enabled === true && config.has_password === true) return 'password';
  return null;
}

/**
 * What a stored configuration restores of a half-done setup, merged over
 * `state`; the state unchanged when there is nothing to pick up.
 */
export function resume(state, config) {
  if (!isObject(config) || config.setup_complete === true) return state;
  let next = state;
  if (isObject(config.seat)) {
    next = { ...state, who: 'household', household: typeof config.seat.garden_name === 'string' ? config.seat.garden_name : '', decider: deciderFormFromConfig(config) };
  } else {
    const method = storedMethod(config);
    const decider = isObject(config.decider) ? config.decider : {};
    if (method === null || blank(config.intention) || decider.configured !== true || config.governance !== 'self') return state;
    next = {
      ...state,
      who: decider.provider === 'local' ? 'local' : 'self',
      guidelines: parseGuidelines(config.intention),
      firmness: ['gentle', 'firm', 'strict'].includes(config.strictness) ? config.strictness : 'firm',
      level: protectionLevelOf(config),
      method,
      decider: deciderFormFromConfig(config),
    };
  }
  next = { ...next, config };
  if (next.step === 'who') {
    const target = isObject(config.seat) && isOnDevice(next.decider) ? 'decider' : 'permissions';
    next = moveTo(next, target, true);
  }
  return next;
}

/** Choosing whom the device is for. */
export function chooseWho(state, who) {
  let next = state;
  if (who !== state.who) next = { ...next, decider: who === 'local' ? onDeviceForm('mirel-1.5-0.8b') : deciderFormFromConfig(null) };
  next = { ...next, who, consent: false, error: null };
  if (who === 'household' && blank(next.name)) next = { ...next, name: defaultDeviceName };
  return next;
}

/** A step change: the error goes, the monitoring consent too unless the step is "permissions". */
export function moveTo(state, step, inShell) {
  return { ...state, step, error: null, monitoring: step === 'permissions' ? state.monitoring : false, permissionsReady: !inShell };
}

export function stepAfter(state, from = state.step) {
  const list = stepsFor(state);
  const at = list.indexOf(from);
  if (at < 0) return list[0];
  return list[Math.min(at + 1, list.length - 1)];
}

export function stepBefore(state) {
  const list = stepsFor(state);
  const at = list.indexOf(state.step);
  return at <= 0 ? list[0] : list[at - 1];
}

export const GATE_SENTENCES = {
  wait: 'wait 15 minutes, then confirm.',
  sentence: 'type the sentence you wrote.',
  password: 'enter the password held by your trusted person.',
};

/**
 * The self-managed save, in its order: the configuration with the chosen
 * level, the intention, strictness and decider; the new secret; the gate's
 * methods. A failure stops it; what was written stays. Answers the
 * configuration as it stands after the last write.
 */
export async function saveSelfManaged(state, api) {
  const current = await api.configGet();
  const protection = protectionAtLevel(current?.protection, state.level);
  const config = await api.configSet({
    intention: intentionOf(state),
    strictness: state.firmness,
    protection,
    ...deciderPatch(state.decider, current),
  });
  if (state.method === 'password' && state.password !== '') await api.passwordSet(null, state.password);
  if (state.method === 'sentence' && !blank(state.sentence)) await api.accessSentenceSet(state.sentence.trim());
  await api.accessSettingsSet({
    password_enabled: state.method === 'password',
    sentence_enabled: state.method === 'sentence',
    delayed_enabled: state.method === 'wait',
    delay_mins: WAIT_MINS,
    window_mins: WINDOW_MINS,
    scheduled_enabled: false,
    schedules: [],
  });
  // The configuration as it stands now says which secret is saved, so a
  // step back to "firmness" can leave the field empty.
  try {
    return await api.configGet();
  } catch {
    return config;
  }
}

/**
 * Start inside the shell: setup marked complete, the engine armed with the
 * stored intention and strictness, monitoring started. `deps`: {dispatch,
 * actions: {duvireConfigLoaded, setActivePact, completeOnboarding},
 * ensureEngine, armEngine}. `onConfig` hears the configuration at once, so
 * a later failure still leaves the wizard with it.
 */
export async function startInShell(state, api, deps, onConfig = () => {}) {
  const { dispatch, actions } = deps;
  const config = await api.configSet({ setup_complete: true });
  onConfig(config);
  dispatch(actions.duvireConfigLoaded(config));
  const build = state.who === 'household' ? deps.ensureEngine : deps.armEngine;
  const pact = await build(config?.intention, config?.strictness, api);
  dispatch(actions.setActivePact(pact));
  await api.monitorStart();
  dispatch(actions.completeOnboarding());
  return config;
}

/** Start in the preview: a pact of the page's own, nothing stored. */
export async function startPreview(state, deps) {
  const { dispatch, actions } = deps;
  const intention = blank(intentionOf(state)) ? PREVIEW_INTENTION : intentionOf(state);
  const pact = await deps.pactFromIntention(intention, state.firmness);
  dispatch(actions.setActivePact(pact));
  dispatch(actions.completeOnboarding());
}

export const failureText = (error) => errorText(error) || 'Something went wrong. Try again.';
