// What the wizard uses of the pieces it hosts, in one place: the
// guidelines, the decision-model form and the protection level from their
// editors, what a household sees from the visibility screen, and the
// permissions panel Home shows too.
import { applyLevel, levelTexts, policyFromConfig, policyToConfig } from '../../editors/protection/policy.js';

export { composeGuidelines, defaultGuidelines, parseGuidelines } from '../../editors/guidelines/guidelines.js';
export { deciderFormFromConfig, deciderPatch, deciderProblem, imagesOnlyIntro, imagesOnlyModel, onDeviceForm } from '../../editors/decider/decider.js';
export { ProtectionLevelPicker } from '../../editors/protection/ProtectionLevelPicker.jsx';
export { protectionLevelOf } from '../../editors/protection/policy.js';
export { dataCollectionLevels, householdSharing } from '../visibility/visibility.js';
export { DocumentLinks } from '../../frame/documents/DocumentLinks.jsx';
export { PermissionsPanel } from '../../panels/PermissionsPanel.jsx';

export const isOnDevice = (form) => form?.provider === 'local';

export const levelLabel = (level) => levelTexts[level]?.label ?? levelTexts.standard.label;

/** The configuration's policy moved to `level`, ready for a patch. */
export const protectionAtLevel = (protection, level) => policyToConfig(applyLevel(policyFromConfig(protection), level));
