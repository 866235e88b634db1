// The design tokens: one style element "omba-tokens" with the light set on
// the root, the dark set under a dark colour scheme (unless the root asks
// for light) and always under data-theme "dark".

export const colourTokens = {
  bg: ['#F6F7F2', '#101513'],
  surface: ['#FFFFFF', '#171D1A'],
  'surface-alt': ['#EFF3ED', '#1E2521'],
  border: ['#DFE5DC', '#29322D'],
  'border-strong': ['#B9C8BE', '#3A4540'],
  text: ['#143B33', '#E9EDEA'],
  'text-muted': ['#52665F', '#A3ADA7'],
  'text-faint': ['#65756F', '#96AFA3'],
  accent: ['#287961', '#79CEAC'],
  'accent-strong': ['#17634F', '#A2E3C6'],
  'accent-soft': ['#E4F3EB', '#18372E'],
  primary: ['#143B33', '#E3E8E4'],
  'on-primary': ['#FFFBEF', '#101513'],
  danger: ['#B93A3A', '#C95353'],
  'on-danger': ['#FFFFFF', '#FFFFFF'],
  nav: ['#0B302A', '#0B0F0D'],
  'nav-text': ['#FFFBEF', '#E9EDEA'],
  'nav-muted': ['#B5D2C5', '#8D9791'],
  'nav-active': ['rgba(255,255,255,0.12)', 'rgba(255,255,255,0.08)'],
  scrim: ['rgba(16, 21, 19, 0.5)', 'rgba(0, 0, 0, 0.6)'],
  focus: ['#287961', '#79CEAC'],
};

export const TONES = ['good', 'attention', 'alert', 'info', 'warm', 'neutral'];

export const toneTokens = {
  good: ['#17634F', '#E4F3EB', '#A2E3C6', '#18372E'],
  attention: ['#875A0E', '#FBF1DD', '#E8B65C', '#33280F'],
  alert: ['#9B2C2C', '#FBE7E7', '#F09A9A', '#3A1C1C'],
  info: ['#2B5772', '#E6F0F6', '#9CC6E0', '#16283A'],
  warm: ['#6E5236', '#F3ECE3', '#D9BC98', '#2E261C'],
  neutral: ['#52665F', '#EFF3ED', '#A3ADA7', '#1E2521'],
};

function declarations(dark) {
  const lines = Object.entries(colourTokens).map(([name, pair]) => `--omba-${name}: ${pair[dark ? 1 : 0]};`);
  for (const [tone, [lfg, lbg, dfg, dbg]] of Object.entries(toneTokens)) {
    lines.push(`--omba-tone-${tone}-fg: ${dark ? dfg : lfg};`, `--omba-tone-${tone}-bg: ${dark ? dbg : lbg};`);
  }
  lines.push(`color-scheme: ${dark ? 'dark' : 'light'};`);
  return lines.join(' ');
}

export function tokenStyleText() {
  return [
    `:root { ${declarations(false)} }`,
    `@media (prefers-color-scheme: dark) { :root:not([data-theme="light"]) { ${declarations(true)} } }`,
    `:root[data-theme="dark"] { ${declarations(true)} }`,
  ].join('\n');
}

/** Adds the token style element unless the document has one. */
export function installTokens(doc = document) {
  if (doc.getElementById('omba-tokens')) return;
  const style = doc.createElement('style');
  style.id = 'omba-tokens';
  style.textContent = tokenStyleText();
  doc.head.append(style);
}

// Written out whole so the style sheet's build finds every class.
const TONE_CLASSES = {
  good: { text: 'text-tone-good-fg', bg: 'bg-tone-good-bg', dot: 'bg-tone-good-fg' },
  attention: { text: 'text-tone-attention-fg', bg: 'bg-tone-attention-bg', dot: 'bg-tone-attention-fg' },
  alert: { text: 'text-tone-alert-fg', bg: 'bg-tone-alert-bg', dot: 'bg-tone-alert-fg' },
  info: { text: 'text-tone-info-fg', bg: 'bg-tone-info-bg', dot: 'bg-tone-info-fg' },
  warm: { text: 'text-tone-warm-fg', bg: 'bg-tone-warm-bg', dot: 'bg-tone-warm-fg' },
  neutral: { text: 'text-tone-neutral-fg', bg: 'bg-tone-neutral-bg', dot: 'bg-tone-neutral-fg' },
};

/** The three utility classes of a tone; an unknown tone is neutral. */
export function toneClasses(tone) {
  return TONE_CLASSES[tone] ?? TONE_CLASSES.neutral;
}
