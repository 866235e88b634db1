import { describe, expect, test } from 'vitest';
import { deciderName, householdSharing, readList } from './visibility.js';

const BASE_SHARED = [
  'Whether the device is on, watching and protected.',
  'Anything that changes Omba or its protection, such as Omba being closed or a permission turned off.',
  'Each time Omba steps in: its one-sentence reason, and whether it was a reminder, a cover or a lock.',
];
const NOTES = 'Omba’s short running notes about what was on screen, so a step-in has context.';
const SHOTS = 'The screen at the moment Omba covered or locked it.';
const TYPED = 'What was typed, with local filtering that can miss sensitive details.';
const EXPORT = 'A direct export of your inbox, files, photo library or browser history.';

describe('householdSharing', () => {
  const cases = [
    { desc: 'interventions, no typing', level: 'interventions', keys: false, shared: BASE_SHARED, never: ['The screen itself.', 'What is typed.', EXPORT] },
    { desc: 'interventions with typing: typing is not shared', level: 'interventions', keys: true, shared: BASE_SHARED, never: ['The screen itself.', 'What is typed.', EXPORT] },
    { desc: 'observations, no typing', level: 'observations', keys: false, shared: [...BASE_SHARED, NOTES], never: ['The screen itself.', 'What is typed.', EXPORT] },
    { desc: 'observations with typing', level: 'observations', keys: true, shared: [...BASE_SHARED, NOTES, TYPED], never: ['The screen itself.', EXPORT] },
    { desc: 'screenshots, no typing', level: 'screenshots', keys: false, shared: [...BASE_SHARED, NOTES, SHOTS], never: ['The screen at any other moment.', 'What is typed.', EXPORT] },
    { desc: 'screenshots with typing: six sentences ending with typing', level: 'screenshots', keys: true, shared: [...BASE_SHARED, NOTES, SHOTS, TYPED], never: ['The screen at any other moment.', EXPORT] },
    { desc: 'no level reads as interventions', level: undefined, keys: true, shared: BASE_SHARED, never: ['The screen itself.', 'What is typed.', EXPORT] },
    { desc: 'an unknown word reads as interventions', level: 'everything', keys: true, shared: BASE_SHARED, never: ['The screen itself.', 'What is typed.', EXPORT] },
    { desc: 'a typing flag that is not true is off', level: 'screenshots', keys: 'yes', shared: [...BASE_SHARED, NOTES, SHOTS], never: ['The screen at any other moment.', 'What is typed.', EXPORT] },
  ];
  for (const c of cases) {
    test(c.desc, () => {
      expect(householdSharing({ dataCollection: c.level, captureKeystrokes: c.keys }), c.desc).toEqual({ shared: c.shared, never: c.never });
    });
  }

  test('no argument at all', () => {
    expect(householdSharing().shared).toEqual(BASE_SHARED);
  });
});

describe('deciderName', () => {
  const cases = [
    { desc: 'no configuration', config: null, want: 'Omba Cloud' },
    { desc: 'local', config: { decider: { provider: 'local' } }, want: 'on-device protection' },
    { desc: 'omba', config: { decider: { provider: 'omba' } }, want: 'Omba Cloud' },
    { desc: 'vintora', config: { decider: { provider: 'vintora' } }, want: 'Vintora' },
    { desc: 'openrouter', config: { decider: { provider: 'openrouter' } }, want: 'OpenRouter' },
    { desc: 'custom', config: { decider: { provider: 'custom' } }, want: 'your decision model' },
    { desc: 'a configuration without a decider', config: {}, want: 'your decision model' },
  ];
  for (const c of cases) {
    test(c.desc, () => {
      expect(deciderName(c.config), c.desc).toBe(c.want);
    });
  }
});

describe('readList', () => {
  const labels = (rows) => rows.map((row) => row.label);
  const detail = (rows, label) => rows.find((row) => row.label === label)?.detail;

  test('no configuration yet: Omba Cloud decides, the text row shows, typing is off', () => {
    const rows = readList(null);
    expect(labels(rows)).toEqual(['The app in front and its window title', 'The screen, at each check', 'Text on the screen', 'What you type']);
    expect(detail(rows, 'The screen, at each check')).toBe('A picture of the screen goes to Omba Cloud to decide. Household settings can also allow intervention screenshots.');
    expect(detail(rows, 'Text on the screen')).toBe('The words in the window, read through the system’s accessibility features.');
    expect(detail(rows, 'What you type')).toBe('Typing capture is off. Typed words can still appear in screenshots or on-screen text.');
  });

  const cases = [
    {
      desc: 'Adaptive on the device',
      config: { decider: { provider: 'local', model: 'mirel-1.5-2b' }, a11y_text: true, capture_keystrokes: true },
      screen: 'Images are checked on this device. Household sharing can still include intervention screenshots.',
      text: 'Omba checks changing visible words, page titles and search context against your guidelines on this device.',
      typing: 'Included in the check, with local filtering that can miss sensitive details. Paused in password fields.',
    },
    {
      desc: 'images only reads text through accessibility',
      config: { decider: { provider: 'local', model: 'zureduzirad-ed-a1' } },
      screen: 'Images are checked on this device. Household sharing can still include intervention screenshots.',
      text: 'The words in the window, read through the system’s accessibility features.',
    },
    {
      desc: 'a screenshot opt-out',
      config: { decider: { provider: 'vintora', send_screenshot: false } },
      screen: 'A picture of the screen is not sent to Vintora; it decides from the app, title and page text.',
    },
    {
      desc: 'a custom host with screenshots',
      config: { decider: { provider: 'custom', send_screenshot: true } },
      screen: 'A picture of the screen goes to your decision model to decide. Household settings can also allow intervention screenshots.',
    },
    { desc: 'screen text off hides its row', config: { a11y_text: false, decider: { provider: 'vintora' } }, text: undefined },
  ];
  for (const c of cases) {
    test(c.desc, () => {
      const rows = readList(c.config);
      if ('screen' in c) expect(detail(rows, 'The screen, at each check'), c.desc).toBe(c.screen);
      if ('text' in c) expect(detail(rows, 'Text on the screen'), c.desc).toBe(c.text);
      if ('typing' in c) expect(detail(rows, 'What you type'), c.desc).toBe(c.typing);
      expect(labels(rows).includes('Uncertain checks'), c.desc).toBe(false);
    });
  }

  test('Omba Cloud adds the uncertain checks row last', () => {
    const rows = readList({ decider: { provider: 'omba' } });
    expect(rows.at(-1)).toEqual({ label: 'Uncertain checks', detail: 'If the first check is uncertain, Omba Cloud asks a second model to review the same information.' });
  });
});
