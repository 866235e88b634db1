// Formatting shared by the screens. Clock texts follow the system's locale
// and zone; the others are fixed English texts.

export function formatClock(ms, locale = undefined, timeZone = undefined) {
  return new Date(ms).toLocaleTimeString(locale, { hour: 'numeric', minute: '2-digit', timeZone });
}

export function formatAgo(ms, now) {
  const s = Math.max(0, Math.round((now - ms) / 1000));
  if (s < 5) return 'just now';
  if (s < 60) return `${s} s ago`;
  const m = Math.round(s / 60);
  if (m < 60) return `${m} min ago`;
  return `${Math.round(m / 60)} h ago`;
}

const two = (n) => String(n).padStart(2, '0');

export function formatCountdown(ms) {
  const total = Math.max(0, Math.round(ms / 1000));
  const h = Math.floor(total / 3600);
  const m = Math.floor((total % 3600) / 60);
  const s = total % 60;
  if (h > 0) return `${h}h ${two(m)}m`;
  if (m > 0) return `${m}m ${two(s)}s`;
  return `${s}s`;
}

export function formatMinutes(n) {
  if (n % 1440 === 0 && n !== 0) return n === 1440 ? '1 day' : `${n / 1440} days`;
  if (n % 60 === 0 && n !== 0) return n === 60 ? '1 hour' : `${n / 60} hours`;
  return `${n} min`;
}

export function formatDuration(ms) {
  const s = Math.round(ms / 1000);
  if (s < 60) return `${s} s`;
  const m = Math.floor(s / 60);
  if (m < 60) {
    const r = s - m * 60;
    return r === 0 ? `${m} min` : `${m} min ${r} s`;
  }
  const h = Math.floor(m / 60);
  const r = m - h * 60;
  return r === 0 ? `${h} h` : `${h} h ${r} min`;
}

export const rungTexts = [
  { label: 'Noted', did: 'noted something but did not step in', tone: 'neutral' },
  { label: 'Reminder', did: 'showed a reminder', tone: 'info' },
  { label: 'Covered', did: 'covered the screen', tone: 'attention' },
  { label: 'Locked', did: 'locked the screen for a while', tone: 'attention' },
];

export function clampRung(r) {
  const rounded = Math.round(Number(r));
  if (!Number.isFinite(rounded)) return 0;
  return Math.min(3, Math.max(0, rounded));
}
