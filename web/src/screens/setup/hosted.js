// What the wizard uses of the editors it hosts: the guidelines, the
// decision-model form and the protection level. The editors' own modules
// replace these when they are in the tree; until then the wizard carries
// the small pure pieces it needs here, and nothing else imports them.

export const imagesOnlyModel = 'zureduzirad-ed-a1';
export const imagesOnlyIntro = 'Help me step away from mature or graphic images.';

const isObject = (value) => value !== null && typeof value === 'object' && !Array.isArray(value);

// Guidelines {presetIds, freeText}.
const PRESETS = [
  ['porn', 'Block adult sites, mature images and videos, and searches for them.'],
  ['suggestive', 'Keep sensitive images and age-restricted previews out of my feeds.'],
  ['violence', 'No graphic violence or gore.'],
  ['gambling', 'No gambling or betting.'],
  ['strangers', 'Step in when someone asks for photos, asks to keep a conversation secret, or pushes to move it to another app.'],
  ['selfharm', 'Content about self-harm or suicide is never covered or locked: show a reminder that help is available.'],
  ['allowed', 'Games, videos, social media and schoolwork are fine.'],
];
const OLDER = [
  ['No pornography, nudity or sexual content.', PRESETS[0][1]],
  ['No suggestive or sexualised images, even when not explicit.', PRESETS[1][1]],
];

export const defaultGuidelines = () => ({ presetIds: ['porn', 'suggestive'], freeText: '' });

export function composeGuidelines(presetIds, freeText) {
  const ids = new Set(presetIds ?? []);
  const parts = PRESETS.filter(([id]) => ids.has(id)).map(([, sentence]) => sentence);
  const own = String(freeText ?? '').trim();
  if (own) parts.push(own);
  return parts.join(' ');
}

export function parseGuidelines(intention) {
  let text = String(intention ?? '');
  for (const [old, current] of OLDER) text = text.replace(old, current);
  const presetIds = [];
  for (const [id, sentence] of PRESETS) {
    const at = text.indexOf(sentence);
    if (at < 0) continue;
    presetIds.push(id);
    text = text.slice(0, at) + text.slice(at + sentence.length);
  }
  return { presetIds, freeText: text.replace(/\s+/g, ' ').trim() };
}

// The decision-model form.
export function deciderFormFromConfig(config) {
  const decider = isObject(config?.decider) ? config.decider : {};
  return {
    localReady: false,
    managed: isObject(config?.seat),
    batterySaver: config?.battery_saver === true,
    provider: typeof decider.provider === 'string' && decider.provider ? decider.provider : 'vintora',
    relayed: decider.relayed === true,
    model: typeof decider.model === 'string' && decider.model ? decider.model : 'vintora-1.1-decision',
    endpoint: typeof decider.endpoint === 'string' ? decider.endpoint : '',
    key: '',
    hasKey: decider.has_api_key === true,
    sendScreenshot: decider.send_screenshot !== false,
  };
}

export const onDeviceForm = (model = 'mirel-1.5-0.8b') => ({ ...deciderFormFromConfig(null), provider: 'local', model });

export const isOnDevice = (form) => form?.provider === 'local';

export function deciderProblem(form) {
  if (form.provider === 'local') return form.localReady ? null : 'Download or verify the on-device model to continue.';
  if (form.provider === 'custom' && !String(form.endpoint ?? '').trim()) return 'A custom decision model needs its address.';
  if (!form.relayed && !form.hasKey && !String(form.key ?? '').trim()) return 'Paste the decision model’s key to continue.';
  return null;
}

export function deciderPatch(form, config) {
  if (form.provider === 'local' && form.managed) return { device_package: form.model, battery_saver: form.batterySaver };
  if (form.provider === 'local') {
    const cadence = isObject(config?.cadence) ? config.cadence : {};
    const textMs = typeof cadence.text_check_ms === 'number' ? cadence.text_check_ms : 1000;
    const screenSecs = typeof cadence.screen_check_secs === 'number' ? cadence.screen_check_secs : 5;
    const images = form.model === imagesOnlyModel;
    return {
      battery_saver: form.batterySaver,
      decider: { provider: 'local', model: form.model, endpoint: '', api_key: '', send_screenshot: true },
      llm_mode: 'off',
      llm: null,
      ...(images ? {} : { a11y_text: true, a11y_live: true }),
      cadence: { text_check_ms: images ? textMs : Math.min(1000, textMs), screen_check: true, screen_check_secs: Math.min(5, screenSecs) },
    };
  }
  return {
    decider: {
      provider: form.provider,
      model: String(form.model ?? '').trim(),
      endpoint: String(form.endpoint ?? '').trim(),
      api_key: String(form.key ?? '').trim(),
      send_screenshot: form.sendScreenshot !== false,
    },
    llm_mode: 'off',
    llm: null,
  };
}

// The protection level, on the configuration's own snake-case policy: the
// level moves, the person's lists stay.
export const LEVELS = ['standard', 'strict', 'lockdown'];
export const levelLabel = (level) => ({ standard: 'Standard', strict: 'Strict', lockdown: 'Lockdown' })[level] ?? 'Standard';
export const protectionLevelOf = (config) => (LEVELS.includes(config?.protection?.level) ? config.protection.level : 'standard');

export function protectionAtLevel(protection, level) {
  const policy = isObject(protection) ? structuredClone(protection) : {};
  policy.level = LEVELS.includes(level) ? level : 'standard';
  if (policy.level !== 'standard') {
    const dns = isObject(policy.dns) ? policy.dns : {};
    const categories = Array.isArray(dns.block_categories) ? dns.block_categories : [];
    policy.dns = { ...dns, enabled: true, block_categories: categories.includes('adult') ? categories : ['adult', ...categories] };
  }
  return policy;
}

// What a household sees.
export const dataCollectionLevels = [
  { id: 'interventions', label: 'When Omba steps in', sentence: 'Each time Omba steps in: its one-sentence reason, and whether it was a reminder, a cover or a lock.' },
  { id: 'observations', label: '+ Omba’s notes', sentence: 'Omba’s short running notes about what was on screen, so a step-in has context.' },
  { id: 'screenshots', label: '+ Screenshots', sentence: 'The screen at the moment Omba covered or locked it.' },
];
const LEVEL_ORDER = dataCollectionLevels.map((level) => level.id);

export function householdSharing({ dataCollection, captureKeystrokes } = {}) {
  const index = Math.max(0, LEVEL_ORDER.indexOf(dataCollection));
  const typing = captureKeystrokes === true && index >= 1;
  const shared = [
    'Whether the device is on, watching and protected.',
    'Anything that changes Omba or its protection, such as Omba being closed or a permission turned off.',
    dataCollectionLevels[0].sentence,
  ];
  if (index >= 1) shared.push(dataCollectionLevels[1].sentence);
  if (index >= 2) shared.push(dataCollectionLevels[2].sentence);
  if (typing) shared.push('What was typed, with local filtering that can miss sensitive details.');
  const never = [index === 2 ? 'The screen at any other moment.' : 'The screen itself.'];
  if (!typing) never.push('What is typed.');
  never.push('A direct export of your inbox, files, photo library or browser history.');
  return { shared, never };
}
