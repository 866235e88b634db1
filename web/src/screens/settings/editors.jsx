// Until the guidelines and decision-model editors land, small stand-ins
// with their names and contracts, so the sections and their saves work.
import { Field, Segmented, Switch, TextArea } from '../../frame/widgets.jsx';

export const imagesOnlyModel = 'zureduzirad-ed-a1';
export const imagesOnlyIntro = 'Help me step away from mature or graphic images.';

export function parseGuidelines(intention) {
  return { presetIds: [], freeText: String(intention ?? '').replace(/\s+/g, ' ').trim() };
}

export function composeGuidelines(presetIds, freeText) {
  return String(freeText ?? '').trim();
}

export function GuidelinesEditor({ value, onChange, disabled = false }) {
  return (
    <Field label="In your own words (optional)">
      <TextArea data-testid="guidelines-free-text" value={value.freeText} disabled={disabled} onChange={(freeText) => onChange({ ...value, freeText })} />
    </Field>
  );
}

const FIRMNESS = [
  { id: 'gentle', label: 'Gentle' },
  { id: 'firm', label: 'Firm' },
  { id: 'strict', label: 'Strict' },
];

export function FirmnessEditor({ value, onChange, disabled = false }) {
  return disabled ? <p className="text-small text-muted">{value}</p> : <Segmented label="How firm" options={FIRMNESS} value={value} onChange={onChange} testIdPrefix="firmness-" />;
}

const isObject = (value) => value !== null && typeof value === 'object' && !Array.isArray(value);

export function deciderFormFromConfig(config) {
  const decider = isObject(config) && isObject(config.decider) ? config.decider : {};
  return {
    localReady: false,
    managed: isObject(config) && isObject(config.seat),
    batterySaver: config?.battery_saver ?? false,
    provider: decider.provider ?? 'vintora',
    relayed: decider.relayed ?? false,
    model: decider.model ?? 'vintora-1.1-decision',
    endpoint: decider.endpoint ?? '',
    key: '',
    hasKey: decider.has_api_key ?? false,
    sendScreenshot: decider.send_screenshot ?? true,
  };
}

export function deciderProblem(form) {
  if (form.provider === 'local') return form.localReady ? null : 'Download or verify the on-device model to continue.';
  if (form.provider === 'custom' && !form.endpoint.trim()) return 'A custom decision model needs its address.';
  if (!form.relayed && !form.hasKey && !form.key.trim()) return 'Paste the decision model’s key to continue.';
  return null;
}

export function deciderPatch(form, config) {
  if (form.provider === 'local' && form.managed) return { device_package: form.model, battery_saver: form.batterySaver };
  if (form.provider === 'local') {
    const cadence = isObject(config?.cadence) ? config.cadence : {};
    const text = cadence.text_check_ms ?? 1000;
    const images = form.model === imagesOnlyModel;
    return {
      battery_saver: form.batterySaver,
      decider: { provider: 'local', model: form.model, endpoint: '', api_key: '', send_screenshot: true },
      llm_mode: 'off',
      llm: null,
      ...(images ? {} : { a11y_text: true, a11y_live: true }),
      cadence: { text_check_ms: images ? text : Math.min(1000, text), screen_check: true, screen_check_secs: Math.min(5, cadence.screen_check_secs ?? 5) },
    };
  }
  return {
    decider: { provider: form.provider, model: form.model.trim(), endpoint: form.endpoint.trim(), api_key: form.key.trim(), send_screenshot: form.sendScreenshot },
    llm_mode: 'off',
    llm: null,
  };
}

export function DeciderPicker({ value, onChange, disabled = false }) {
  return (
    <div data-testid="decider-picker">
      <p className="text-small text-muted">{`${value.provider} · ${value.model}`}</p>
      {value.provider === 'local' ? (
        <Switch label="Save battery" checked={value.batterySaver} disabled={disabled} onChange={(batterySaver) => onChange({ ...value, batterySaver })} data-testid="decider-battery" />
      ) : null}
    </div>
  );
}
