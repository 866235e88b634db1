// The gate's method settings as the editor changes them: the number fields'
// rule, the schedule rows, and the word count of a pass-sentence.
import { isObject } from '../../frame/values.js';

export const MAX_SCHEDULES = 20;

export const defaultAccessSettings = () => ({
  password_enabled: true,
  sentence_enabled: false,
  delayed_enabled: false,
  delay_mins: 120,
  window_mins: 5,
  scheduled_enabled: false,
  schedules: [],
});

export const newSchedule = () => ({ weekday: -1, hour: 9, minute: 0, duration_mins: 30 });

export const weekdayOptions = [
  { id: '-1', label: 'Every day' },
  ...['Sunday', 'Monday', 'Tuesday', 'Wednesday', 'Thursday', 'Friday', 'Saturday'].map((label, day) => ({ id: String(day), label })),
];

/** The number of words of a text: its non-empty pieces between blanks. */
export function countWords(text) {
  const trimmed = String(text ?? '').trim();
  return trimmed ? trimmed.split(/\s+/).length : 0;
}

/** A number field's value: at least 1, and 1 for what is not a number. */
export function wholeAtLeastOne(text) {
  const value = Math.floor(Number(text));
  if (String(text ?? '').trim() === '' || !Number.isFinite(value)) return 1;
  return Math.max(1, value);
}

const two = (n) => String(n).padStart(2, '0');

export function timeText(schedule) {
  return `${two(schedule.hour)}:${two(schedule.minute)}`;
}

/** Hours and minutes of a time field's value; a missing part reads 0. */
export function parseTime(text) {
  const [h, m] = String(text ?? '').split(':');
  const part = (piece, max) => {
    const value = Number.parseInt(piece ?? '', 10);
    return Number.isFinite(value) ? Math.min(max, Math.max(0, value)) : 0;
  };
  return { hour: part(h, 23), minute: part(m, 59) };
}

/** The working copy of a status's settings, every member present. */
export function settingsFromStatus(status) {
  const given = isObject(status) && isObject(status.settings) ? status.settings : {};
  const base = defaultAccessSettings();
  const out = { ...base };
  for (const key of Object.keys(base)) if (key !== 'schedules' && given[key] !== undefined) out[key] = given[key];
  out.schedules = Array.isArray(given.schedules) ? given.schedules.filter(isObject).map((row) => ({ ...newSchedule(), ...row })) : [];
  return out;
}

/** The key that says whether two statuses report the same settings. */
export function settingsKey(status) {
  return JSON.stringify(settingsFromStatus(status));
}

/** The access status that stands in before the first answer. */
export const defaultAccessStatus = () => ({
  governance: 'self',
  protected: false,
  unlocked: false,
  unlocked_until_ms: null,
  session_ms: 900000,
  settings: defaultAccessSettings(),
  has_password: false,
  has_sentence: false,
  delayed: { enabled: false, delay_mins: 120, window_mins: 5, requested_at_ms: null, opens_at_ms: null, expires_at_ms: null, window_open: false },
  scheduled: { enabled: false, open: false, next_start_ms: null, next_end_ms: null },
  cloud: null,
});
