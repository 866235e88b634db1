// What the Duvire reads at each check, who decides, and what a household
// can and never can see, all from the redacted configuration.
import { isObject } from '../../frame/values.js';

export const dataCollectionLevels = [
  {
    id: 'interventions',
    label: 'When Omba steps in',
    sentence: 'Each time Omba steps in: its one-sentence reason, and whether it was a reminder, a cover or a lock.',
  },
  { id: 'observations', label: '+ Omba’s notes', sentence: 'Omba’s short running notes about what was on screen, so a step-in has context.' },
  { id: 'screenshots', label: '+ Screenshots', sentence: 'The screen at the moment Omba covered or locked it.' },
];

const levelIndex = (word) => Math.max(0, dataCollectionLevels.findIndex((level) => level.id === word));

/** {shared, never}: what a household can see at this data-collection level, and what it never sees. */
export function householdSharing({ dataCollection, captureKeystrokes } = {}) {
  const index = levelIndex(dataCollection ?? 'interventions');
  const typing = captureKeystrokes === true && index >= 1;
  const shared = [
    'Whether the device is on, watching and protected.',
    'Anything that changes Omba or its protection, such as Omba being closed or a permission turned off.',
    ...dataCollectionLevels.slice(0, index + 1).map((level) => level.sentence),
  ];
  if (typing) shared.push('What was typed, with local filtering that can miss sensitive details.');
  const never = [index === 2 ? 'The screen at any other moment.' : 'The screen itself.'];
  if (!typing) never.push('What is typed.');
  never.push('A direct export of your inbox, files, photo library or browser history.');
  return { shared, never };
}

const deciderOf = (config) => (isObject(config) && isObject(config.decider) ? config.decider : {});

/** Who decides, in words. */
export function deciderName(config) {
  if (!isObject(config)) return 'Omba Cloud';
  switch (deciderOf(config).provider) {
    case 'local':
      return 'on-device protection';
    case 'omba':
      return 'Omba Cloud';
    case 'vintora':
      return 'Vintora';
    case 'openrouter':
      return 'OpenRouter';
    default:
      return 'your decision model';
  }
}

/** The rows {label, detail} of what is read at each check. */
export function readList(config) {
  const c = isObject(config) ? config : {};
  const decider = deciderOf(config);
  const local = decider.provider === 'local';
  const name = deciderName(config);
  const rows = [
    {
      label: 'The app in front and its window title',
      detail: 'Which app you are using and the title of its window, and the address of the page in a browser.',
    },
  ];
  let screen;
  if (local) screen = 'Images are checked on this device. Household sharing can still include intervention screenshots.';
  else if (decider.send_screenshot === false) screen = `A picture of the screen is not sent to ${name}; it decides from the app, title and page text.`;
  else screen = `A picture of the screen goes to ${name} to decide. Household settings can also allow intervention screenshots.`;
  rows.push({ label: 'The screen, at each check', detail: screen });
  if (c.a11y_text !== false) {
    const model = typeof decider.model === 'string' ? decider.model : '';
    rows.push({
      label: 'Text on the screen',
      detail:
        local && model.startsWith('mirel-')
          ? 'Omba checks changing visible words, page titles and search context against your guidelines on this device.'
          : 'The words in the window, read through the system’s accessibility features.',
    });
  }
  rows.push({
    label: 'What you type',
    detail:
      c.capture_keystrokes === true
        ? 'Included in the check, with local filtering that can miss sensitive details. Paused in password fields.'
        : 'Typing capture is off. Typed words can still appear in screenshots or on-screen text.',
  });
  if (decider.provider === 'omba') {
    rows.push({ label: 'Uncertain checks', detail: 'If the first check is uncertain, Omba Cloud asks a second model to review the same information.' });
  }
  return rows;
}
