// What the wizard uses of the pieces it hosts, in one place: the
// guidelines, the decision-model form and the protection level from their
// editors; the household's sharing lists are carried here until the
// visibility screen provides them.

export { composeGuidelines, defaultGuidelines, parseGuidelines } from '../../editors/guidelines/guidelines.js';
export { deciderFormFromConfig, deciderPatch, deciderProblem, imagesOnlyIntro, imagesOnlyModel, onDeviceForm } from '../../editors/decider/decider.js';

const isObject = (value) => value !== null && typeof value === 'object' && !Array.isArray(value);

export const isOnDevice = (form) => form?.provider === 'local';

export { ProtectionLevelPicker } from '../../editors/protection/ProtectionLevelPicker.jsx';
export { protectionLevelOf } from '../../editors/protection/policy.js';
import { applyLevel, levelTexts, policyFromConfig, policyToConfig } from '../../editors/protection/policy.js';

export const levelLabel = (level) => levelTexts[level]?.label ?? levelTexts.standard.label;

/** The configuration's policy moved to `level`, ready for a patch. */
export const protectionAtLevel = (protection, level) => policyToConfig(applyLevel(policyFromConfig(protection), level));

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
