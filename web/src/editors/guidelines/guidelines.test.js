import { describe, expect, test } from 'vitest';
import { composeGuidelines, guidelinePresets, guidelinesCounter, parseGuidelines, togglePreset } from './guidelines.js';

const sentence = (id) => guidelinePresets.find((preset) => preset.id === id).sentence;

describe('composeGuidelines', () => {
  const cases = [
    { desc: 'nothing chosen', ids: [], free: '', want: '' },
    { desc: 'blank free text adds nothing', ids: [], free: ' \n\t ', want: '' },
    { desc: 'catalogue order, not the order of choosing', ids: ['violence', 'porn'], free: '', want: `${sentence('porn')} ${sentence('violence')}` },
    { desc: 'free text last and trimmed', ids: ['gambling'], free: '  No dating apps.  ', want: `${sentence('gambling')} No dating apps.` },
    { desc: 'free text alone', ids: [], free: 'Only my words.', want: 'Only my words.' },
    { desc: 'unknown ids are ignored', ids: ['nope', 'allowed'], free: '', want: sentence('allowed') },
    { desc: 'a missing list and a non-text free text', ids: undefined, free: 42, want: '' },
  ];
  for (const c of cases) {
    test(c.desc, () => {
      expect(composeGuidelines(c.ids, c.free), c.desc).toBe(c.want);
    });
  }
});

describe('parseGuidelines', () => {
  const cases = [
    { desc: 'empty text', text: '', ids: [], free: '' },
    { desc: 'not a text', text: null, ids: [], free: '' },
    { desc: 'the older adult sentence reads as the porn preset', text: 'No pornography, nudity or sexual content.', ids: ['porn'], free: '' },
    {
      desc: 'the older suggestive sentence with words around it',
      text: 'Be kind. No suggestive or sexualised images, even when not explicit. Sleep early.',
      ids: ['suggestive'],
      free: 'Be kind. Sleep early.',
    },
    {
      desc: 'an older and a current sentence for the same preset leave the second behind',
      text: `No pornography, nudity or sexual content. ${sentence('porn')}`,
      ids: ['porn'],
      free: sentence('porn'),
    },
    { desc: 'a preset sentence typed in the free text is a preset', text: `My words. ${sentence('gambling')} More.`, ids: ['gambling'], free: 'My words. More.' },
    { desc: 'ids come out in catalogue order', text: `${sentence('allowed')} ${sentence('violence')} ${sentence('porn')}`, ids: ['porn', 'violence', 'allowed'], free: '' },
    { desc: 'white space runs become one space', text: '  a \n\n b\t\tc  ', ids: [], free: 'a b c' },
    { desc: 'markup stays as text', text: '<script>x()</script> hi', ids: [], free: '<script>x()</script> hi' },
  ];
  for (const c of cases) {
    test(c.desc, () => {
      expect(parseGuidelines(c.text), c.desc).toEqual({ presetIds: c.ids, freeText: c.free });
    });
  }

  test('compose then parse gives back the presets and the free text with single spaces', () => {
    const ids = ['selfharm', 'strangers', 'suggestive'];
    const back = parseGuidelines(composeGuidelines(ids, '  No  dating\napps after 10 pm.  '));
    expect(back).toEqual({ presetIds: ['suggestive', 'strangers', 'selfharm'], freeText: 'No dating apps after 10 pm.' });
  });

  test('every preset round-trips alone', () => {
    for (const preset of guidelinePresets) {
      expect(parseGuidelines(composeGuidelines([preset.id], '')), preset.id).toEqual({ presetIds: [preset.id], freeText: '' });
    }
  });
});

describe('togglePreset', () => {
  test('appends a new id at the end and removes a present one', () => {
    const once = togglePreset({ presetIds: ['violence'], freeText: 'x' }, 'porn');
    expect(once).toEqual({ presetIds: ['violence', 'porn'], freeText: 'x' });
    expect(togglePreset(once, 'violence')).toEqual({ presetIds: ['porn'], freeText: 'x' });
  });
});

describe('guidelinesCounter', () => {
  const cases = [
    { desc: 'hidden at 1,500', length: 1500, want: null },
    { desc: 'shown at 1,501', length: 1501, want: '1,501 / 2,000 characters' },
    { desc: 'past the limit it is still the real length', length: 2350, want: '2,350 / 2,000 characters' },
  ];
  for (const c of cases) {
    test(c.desc, () => {
      expect(guidelinesCounter('x'.repeat(c.length), 'en-US'), c.desc).toBe(c.want);
    });
  }

  test('presets plus a full free text go past the limit uncut', () => {
    const composed = composeGuidelines(['porn', 'strangers'], 'y'.repeat(2000));
    expect(composed.length).toBeGreaterThan(2000);
    expect(composed.endsWith('y'.repeat(2000))).toBe(true);
  });
});
