// What the wizard uses of the pieces it hosts, in one place: the
// guidelines and the decision-model form from their editors; the
// protection level and the household's sharing lists are carried here
// until the protection catalogue and the visibility screen provide them.

export { composeGuidelines, defaultGuidelines, parseGuidelines } from '../../editors/guidelines/guidelines.js';
export { deciderFormFromConfig, deciderPatch, deciderProblem, imagesOnlyIntro, imagesOnlyModel, onDeviceForm } from '../../editors/decider/decider.js';

const isObject = (value) => value !== null && typeof value === 'object' && !Array.isArray(value);

export const isOnDevice = (form) => form?.provider === 'local';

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
