// The person's guidelines as one text the Duvire reads (`intention`), built
// from a catalogue of ready sentences and their own words, and read back
// into both; and the three firmness words (`strictness`).

export const guidelinePresets = [
  { id: 'porn', label: 'Block adult content', sentence: 'Block adult sites, mature images and videos, and searches for them.' },
  { id: 'suggestive', label: 'Filter sensitive images', sentence: 'Keep sensitive images and age-restricted previews out of my feeds.' },
  { id: 'violence', label: 'No graphic violence', sentence: 'No graphic violence or gore.' },
  { id: 'gambling', label: 'No gambling', sentence: 'No gambling or betting.' },
  {
    id: 'strangers',
    label: 'Flag strangers asking for photos or secrecy',
    sentence: 'Step in when someone asks for photos, asks to keep a conversation secret, or pushes to move it to another app.',
  },
  {
    id: 'selfharm',
    label: 'Self-harm: show help, never lock',
    sentence: 'Content about self-harm or suicide is never covered or locked: show a reminder that help is available.',
  },
  { id: 'allowed', label: 'Games, video and schoolwork are fine', sentence: 'Games, videos, social media and schoolwork are fine.' },
];

/** Sentences of earlier versions, read back as today's preset of that id. */
export const olderPresetSentences = [
  { id: 'porn', sentence: 'No pornography, nudity or sexual content.' },
  { id: 'suggestive', sentence: 'No suggestive or sexualised images, even when not explicit.' },
];

export const defaultPresets = ['porn', 'suggestive'];

export const defaultGuidelines = () => ({ presetIds: [...defaultPresets], freeText: '' });

export const guidelinesMaxChars = 2000;

/** The counter shows only above this many characters of composed text. */
export const guidelinesCounterFrom = 1500;

export const firmnessWords = ['gentle', 'firm', 'strict'];

export const defaultFirmness = 'firm';

export const firmnessTexts = {
  gentle: { label: 'Gentle', line: 'Mostly reminders. It covers the screen only when something is clearly over the line.' },
  firm: { label: 'Firm', line: 'A reminder first, then a cover if it stays on screen, then a short lock if it keeps coming back.' },
  strict: { label: 'Strict', line: 'Covers the screen at once, and locks quickly if it comes back.' },
};

const text = (value) => (typeof value === 'string' ? value : '');

/** The intention text: chosen sentences in catalogue order, then the person's own words. */
export function composeGuidelines(presetIds, freeText) {
  const chosen = new Set(Array.isArray(presetIds) ? presetIds : []);
  const parts = guidelinePresets.filter((preset) => chosen.has(preset.id)).map((preset) => preset.sentence);
  const own = text(freeText).trim();
  if (own) parts.push(own);
  return parts.join(' ');
}

function cutFirst(whole, piece) {
  const at = whole.indexOf(piece);
  return at < 0 ? null : whole.slice(0, at) + whole.slice(at + piece.length);
}

/** A stored intention read back into {presetIds, freeText}. */
export function parseGuidelines(intention) {
  let rest = text(intention);
  for (const older of olderPresetSentences) {
    const current = guidelinePresets.find((preset) => preset.id === older.id).sentence;
    const at = rest.indexOf(older.sentence);
    if (at >= 0) rest = rest.slice(0, at) + current + rest.slice(at + older.sentence.length);
  }
  const presetIds = [];
  for (const preset of guidelinePresets) {
    const cut = cutFirst(rest, preset.sentence);
    if (cut !== null) {
      presetIds.push(preset.id);
      rest = cut;
    }
  }
  return { presetIds, freeText: rest.replace(/\s+/g, ' ').trim() };
}

/** The value with `id` removed when present, else appended. */
export function togglePreset(value, id) {
  const ids = Array.isArray(value?.presetIds) ? value.presetIds : [];
  const presetIds = ids.includes(id) ? ids.filter((each) => each !== id) : [...ids, id];
  return { presetIds, freeText: text(value?.freeText) };
}

/** "1,650 / 2,000 characters" above the threshold, else null. */
export function guidelinesCounter(composed, locale = undefined) {
  const length = text(composed).length;
  if (length <= guidelinesCounterFrom) return null;
  const number = new Intl.NumberFormat(locale);
  return `${number.format(length)} / ${number.format(guidelinesMaxChars)} characters`;
}
