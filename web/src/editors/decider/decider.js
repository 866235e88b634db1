// Who decides: the picker's working value (`DeciderForm`), made from the
// redacted configuration, checked before saving and turned into the
// configuration patch; the catalogues of on-device packages and remote
// hosts; and the sentence shown after a test.
import { isObject } from '../../frame/values.js';

export const imagesOnlyModel = 'zureduzirad-ed-a1';
export const imagesOnlyIntro = 'Help me step away from mature or graphic images.';
export const imagesOnlySize = '13 MB';
export const defaultAdaptiveModel = 'mirel-1.5-0.8b';
export const defaultRemoteModel = 'vintora-1.1-decision';

export const mirelPackages = [
  { id: 'mirel-1.5-0.8b', title: 'Everyday', size: '2.36 GB' },
  { id: 'mirel-1.5-2b', title: 'Expanded', size: '5.03 GB' },
  { id: 'mirel-1.5-4b', title: 'Maximum', size: '10.42 GB', desktopOnly: true },
];

const DESKTOPS = new Set(['macos', 'windows']);

/** The packages offered on `platform` ("Maximum" only on the desktops). */
export function offeredPackages(platform) {
  return mirelPackages.filter((pkg) => !pkg.desktopOnly || DESKTOPS.has(platform));
}

export const packageOf = (model) => mirelPackages.find((pkg) => pkg.id === model);

export const deciderProviders = [
  { id: 'vintora', label: 'Vintora', line: 'Recommended. Decides in about 40 ms.', defaultModel: defaultRemoteModel },
  { id: 'openrouter', label: 'OpenRouter', line: 'A decision model through an OpenRouter key.', defaultModel: '' },
  { id: 'custom', label: 'Custom', line: 'Any host that speaks the Orvandine decision wire.', defaultModel: '' },
];

/** The provider's name in sentences. */
export function providerLabel(provider) {
  if (provider === 'omba') return 'Omba Cloud';
  return deciderProviders.find((row) => row.id === provider)?.label ?? 'Vintora';
}

const text = (value) => (typeof value === 'string' ? value : '');
const PROVIDERS = new Set(['local', 'vintora', 'omba', 'openrouter', 'custom']);

/**
 * The form for a redacted configuration (or none). The key is never taken
 * from the configuration; a screenshot opt-out stays off, and screenshots
 * default to on only when the configuration says nothing.
 */
export function deciderFormFromConfig(config) {
  const c = isObject(config) ? config : {};
  const d = isObject(c.decider) ? c.decider : {};
  return {
    localReady: false,
    managed: isObject(c.seat),
    batterySaver: c.battery_saver === true,
    provider: PROVIDERS.has(d.provider) ? d.provider : 'vintora',
    relayed: d.relayed === true,
    model: typeof d.model === 'string' && d.model !== '' ? d.model : defaultRemoteModel,
    endpoint: text(d.endpoint),
    key: '',
    hasKey: d.has_api_key === true,
    sendScreenshot: typeof d.send_screenshot === 'boolean' ? d.send_screenshot : true,
  };
}

/** A fresh on-device form for `model`. */
export function onDeviceForm(model = defaultAdaptiveModel) {
  return { ...deciderFormFromConfig(null), provider: 'local', model };
}

const blank = (value) => text(value).trim() === '';

/** The sentence that blocks saving, or null. */
export function deciderProblem(form) {
  if (form.provider === 'local') return form.localReady ? null : 'Download or verify the on-device model to continue.';
  if (form.provider === 'custom' && blank(form.endpoint)) return 'A custom decision model needs its address.';
  if (!form.relayed && !form.hasKey && blank(form.key)) return 'Paste the decision model’s key to continue.';
  return null;
}

/** The decider record of an on-device model, as saved and as verified. */
export const verifyConfigOf = (model) => ({ provider: 'local', model, endpoint: '', api_key: '', send_screenshot: true });

// A configured interval counts only when it is a positive number.
const configured = (value) => (typeof value === 'number' && Number.isFinite(value) && value > 0 ? value : null);

/** The `duvire_config_set` patch that saves the form. */
export function deciderPatch(form, config) {
  if (form.provider === 'local') {
    if (form.managed) return { device_package: form.model, battery_saver: form.batterySaver };
    const cadence = isObject(config) && isObject(config.cadence) ? config.cadence : {};
    const textMs = configured(cadence.text_check_ms);
    const screenSecs = configured(cadence.screen_check_secs);
    const imagesOnly = form.model === imagesOnlyModel;
    const patch = {
      battery_saver: form.batterySaver,
      decider: verifyConfigOf(form.model),
      llm_mode: 'off',
      llm: null,
    };
    if (!imagesOnly) {
      patch.a11y_text = true;
      patch.a11y_live = true;
    }
    patch.cadence = {
      text_check_ms: imagesOnly ? (textMs ?? 1000) : Math.min(1000, textMs ?? 1000),
      screen_check: true,
      screen_check_secs: Math.min(5, screenSecs ?? 5),
    };
    return patch;
  }
  return { decider: testConfigOf(form), llm_mode: 'off', llm: null };
}

/** The decider record of a remote form, as saved and as tested. */
export function testConfigOf(form) {
  return {
    provider: form.provider,
    model: text(form.model).trim(),
    endpoint: text(form.endpoint).trim(),
    api_key: text(form.key).trim(),
    send_screenshot: form.sendScreenshot,
  };
}

/** The sentence after a test of the host named `label`. */
export function testResultText(answer, label) {
  const a = isObject(answer) ? answer : {};
  if (a.ok === true) {
    const ms = typeof a.latency_ms === 'number' && Number.isFinite(a.latency_ms) ? Math.round(a.latency_ms) : null;
    return ms === null ? `Working. ${label} answered.` : `Working. ${label} answered in ${ms} ms.`;
  }
  switch (a.code) {
    case 'invalid_api_key':
      return `That key was refused. Check it in the ${label} dashboard and paste it again.`;
    case 'insufficient_quota':
    case 'insufficient_credits':
      return `${label} says the account is out of credit.`;
    case 'rate_limited':
      return `${label} is busy right now. Try again in a minute.`;
    default:
      break;
  }
  if (typeof a.error === 'string' && a.error.trim() !== '') return `${label} didn’t answer: ${a.error}`;
  return `${label} didn’t answer.`;
}

/** A progress report's percentage clamped to 0-100, or null for a value that is not a number. */
export function downloadPercent(value) {
  if (typeof value !== 'number' || !Number.isFinite(value)) return null;
  return Math.min(100, Math.max(0, Math.floor(value)));
}

/** The hint under the package select. */
export function packageHint(model) {
  if (model === 'mirel-1.5-0.8b') return 'Start with Everyday for quick checks and lower battery use.';
  if (model === 'mirel-1.5-4b') return 'Best on a plugged-in computer with ample memory. Starting up can take a minute. Longer pages can take several seconds to check.';
  return 'Uses more memory and battery than Everyday. Checks may take longer.';
}
