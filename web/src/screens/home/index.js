// Home and the panels it is built from.
export { HomeScreen } from './HomeScreen.jsx';
export { PauseControl } from './PauseControl.jsx';
export { DetailsPanel, FramePreview, JudgeLog } from './DetailsPanel.jsx';
export { describeRoute, formatCount } from './details.js';
export { doingLine, judgeErrorTexts, missingPermissions, monitorHealth, protectionLevelOf, protectionLine, recentDecisions } from './status.js';
