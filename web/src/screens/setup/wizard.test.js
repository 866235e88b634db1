import { describe, expect, test, vi } from 'vitest';
import { imagesOnlyModel, onDeviceForm } from './hosted.js';
import {
  chooseWho,
  initialState,
  intentionOf,
  moveTo,
  nextLabel,
  pageText,
  resume,
  saveSelfManaged,
  startInShell,
  startPreview,
  stepAfter,
  stepBefore,
  stepsFor,
  validate,
} from './wizard.js';

const fresh = (over = {}) => ({ ...initialState(true), ...over });

describe('the step lists', () => {
  test.each([
    { desc: 'nothing chosen yet', state: fresh(), steps: ['who', 'guidelines', 'firmness', 'protection', 'decider', 'permissions'] },
    { desc: 'my own key', state: chooseWho(fresh(), 'self'), steps: ['who', 'guidelines', 'firmness', 'protection', 'decider', 'permissions'] },
    { desc: 'on this device, adaptive', state: chooseWho(fresh(), 'local'), steps: ['who', 'guidelines', 'firmness', 'protection', 'decider', 'permissions'] },
    { desc: 'on this device, images only', state: { ...chooseWho(fresh(), 'local'), decider: onDeviceForm(imagesOnlyModel) }, steps: ['who', 'firmness', 'protection', 'decider', 'permissions'] },
    { desc: 'a household with an on-device profile', state: { ...chooseWho(fresh(), 'household'), decider: onDeviceForm() }, steps: ['who', 'decider', 'permissions'] },
    { desc: 'a household', state: chooseWho(fresh(), 'household'), steps: ['who', 'permissions'] },
  ])('$desc', ({ state, steps }) => {
    expect(stepsFor(state)).toEqual(steps);
  });

  test('Next and Back follow the list in force; the last step stays the last', () => {
    const state = { ...chooseWho(fresh(), 'local'), decider: onDeviceForm(imagesOnlyModel) };
    expect(stepAfter(state, 'who')).toBe('firmness');
    expect(stepAfter(state, 'permissions')).toBe('permissions');
    expect(stepBefore({ ...state, step: 'firmness' })).toBe('who');
    expect(stepBefore({ ...state, step: 'who' })).toBe('who');
  });

  test('images only makes the intention the fixed sentence whatever the guidelines hold', () => {
    const state = { ...chooseWho(fresh(), 'local'), decider: onDeviceForm(imagesOnlyModel), guidelines: { presetIds: ['gambling'], freeText: 'no poker' } };
    expect(intentionOf(state)).toBe('Help me step away from mature or graphic images.');
    expect(intentionOf({ ...state, who: 'self' })).toBe('No gambling or betting. no poker');
  });
});

describe('the page texts', () => {
  test.each([
    { step: 'who', state: fresh(), want: { eyebrow: null, title: 'Set up Omba Duvire', subtitle: 'Choose how you want to manage this device.' } },
    { step: 'guidelines', state: fresh({ who: 'self' }), want: { eyebrow: 'Guidelines', title: 'Choose your guidelines', subtitle: 'Select a starting point, write your own rule, or do both. You can review the exact wording below.' } },
    { step: 'guidelines', state: fresh({ who: 'local' }), want: { eyebrow: 'Guidelines', title: 'What should Omba look for?', subtitle: 'Use one or two short sentences. Name what you want to avoid and include any exceptions.' } },
    { step: 'firmness', state: fresh(), want: { eyebrow: 'Response', title: 'How should Omba respond?', subtitle: 'Choose what happens when a screen conflicts with your guidelines.' } },
    { step: 'protection', state: fresh(), want: { eyebrow: 'Protection', title: 'Choose a protection level', subtitle: 'For a first test, start with Standard. Higher levels can restrict device settings and removal.' } },
    { step: 'decider', state: fresh(), want: { eyebrow: 'Checks', title: 'Connect your AI provider', subtitle: 'Paste your API key and select Test to send a sample page. Your provider may charge for each check.' } },
    { step: 'decider', state: fresh({ decider: onDeviceForm() }), want: { eyebrow: 'Checks', title: 'Keep checks on this device', subtitle: 'Download once, then use Omba offline.' } },
    { step: 'permissions', state: fresh(), want: { eyebrow: 'Permissions', title: 'Review and start', subtitle: 'Read the details and confirm your choices to see the permissions this device needs.' } },
    { step: 'done', state: fresh(), want: { eyebrow: null, title: 'Setup complete', subtitle: null } },
    { step: 'done', state: fresh(), preview: true, want: { eyebrow: null, title: 'Preview complete', subtitle: 'This browser preview hasn’t turned on monitoring.' } },
  ])('$step ($state.who, preview $preview)', ({ step, state, preview = false, want }) => {
    expect(pageText(step, state, preview)).toEqual(want);
  });

  test.each([
    { desc: 'household before connecting', step: 'who', state: fresh({ who: 'household' }), want: 'Connect' },
    { desc: 'household after connecting', step: 'who', state: fresh({ who: 'household', household: 'Home' }), want: 'Continue' },
    { desc: 'the decider', step: 'decider', state: fresh({ who: 'self' }), want: 'Review setup' },
    { desc: 'any other', step: 'firmness', state: fresh({ who: 'self' }), want: 'Continue' },
  ])('Next reads "$want" for $desc', ({ step, state, want }) => {
    expect(nextLabel(step, state)).toBe(want);
  });
});

const savedPassword = { has_password: true, access: { password_enabled: true } };
const savedSentence = { has_sentence: true, access: { sentence_enabled: true } };
const household = (over = {}) => fresh({ who: 'household', terms: true, consent: true, code: 'ABCDEF12', ...over });

describe('the checks before Next', () => {
  test.each([
    { desc: 'no choice', step: 'who', state: fresh(), want: 'Choose who this is for.' },
    { desc: 'household without the terms', step: 'who', state: household({ terms: false }), want: 'Accept the beta terms before pairing.' },
    { desc: 'household without consent', step: 'who', state: household({ consent: false }), want: 'Review household sharing before connecting.' },
    { desc: 'household with a short code', step: 'who', state: household({ code: 'ABCD' }), want: 'Type the 8-character code from the Portal.' },
    { desc: 'household ready', step: 'who', state: household(), want: null },
    { desc: 'household connected needs no code', step: 'who', state: household({ code: '', household: 'Home' }), want: null },
    { desc: 'preview household skips terms and consent', step: 'who', state: household({ terms: false, consent: false }), inShell: false, want: null },
    { desc: 'preview household still needs the code', step: 'who', state: household({ terms: false, consent: false, code: '' }), inShell: false, want: 'Type the 8-character code from the Portal.' },
    { desc: 'blank guidelines', step: 'guidelines', state: fresh({ who: 'self', guidelines: { presetIds: [], freeText: '   ' } }), want: 'Pick at least one guideline or write your own.' },
    { desc: 'own words only', step: 'guidelines', state: fresh({ who: 'self', guidelines: { presetIds: [], freeText: 'no dating apps' } }), want: null },
    { desc: 'a three-word sentence', step: 'firmness', state: fresh({ method: 'sentence', sentence: 'I choose this' }), want: 'Write a sentence of at least four words.' },
    { desc: 'a four-word sentence', step: 'firmness', state: fresh({ method: 'sentence', sentence: ' I  choose this calmly ' }), want: null },
    { desc: 'an empty sentence with one saved', step: 'firmness', state: fresh({ method: 'sentence', sentence: '  ', config: savedSentence }), want: null },
    { desc: 'an empty sentence with a disabled saved one', step: 'firmness', state: fresh({ method: 'sentence', sentence: '', config: { has_sentence: true, access: { sentence_enabled: false } } }), want: 'Write a sentence of at least four words.' },
    { desc: 'no password', step: 'firmness', state: fresh({ method: 'password', password: '' }), want: 'Type the password.' },
    { desc: 'a password of blanks', step: 'firmness', state: fresh({ method: 'password', password: '   ' }), want: 'Type the password.' },
    { desc: 'a password of blanks with one saved', step: 'firmness', state: fresh({ method: 'password', password: '   ', config: savedPassword }), want: 'Type the password.' },
    { desc: 'an empty password with one saved', step: 'firmness', state: fresh({ method: 'password', password: '', config: savedPassword }), want: null },
    { desc: 'the wait needs nothing', step: 'firmness', state: fresh({ method: 'wait' }), want: null },
    { desc: 'a remote decider without a key', step: 'decider', state: fresh({ who: 'self' }), want: 'Paste the decision model’s key to continue.' },
    { desc: 'an on-device decider not verified', step: 'decider', state: fresh({ who: 'local', decider: onDeviceForm() }), want: 'Download or verify the on-device model to continue.' },
    { desc: 'the preview checks no decider', step: 'decider', state: fresh({ who: 'self' }), inShell: false, want: null },
  ])('$desc', ({ step, state, inShell = true, want }) => {
    expect(validate(step, state, inShell)).toBe(want);
  });
});

describe('choosing who and moving', () => {
  test('a new choice resets the decider, clears the consent and names the device', () => {
    const local = chooseWho(fresh({ consent: true, error: 'x' }), 'local');
    expect(local.decider).toMatchObject({ provider: 'local', model: 'mirel-1.5-0.8b' });
    expect(local).toMatchObject({ consent: false, error: null, name: '' });
    const home = chooseWho({ ...local, consent: true }, 'household');
    expect(home.decider).toMatchObject({ provider: 'vintora', model: 'vintora-1.1-decision' });
    expect(home.name).toBe('My Mac');
    expect(chooseWho({ ...home, name: 'Study' }, 'household').name).toBe('Study');
  });

  test('the same choice keeps the decider', () => {
    const local = { ...chooseWho(fresh(), 'local'), decider: onDeviceForm(imagesOnlyModel) };
    expect(chooseWho(local, 'local').decider.model).toBe(imagesOnlyModel);
  });

  test('leaving "permissions" clears the monitoring consent; the terms stay', () => {
    const at = fresh({ step: 'permissions', terms: true, monitoring: true, permissionsReady: true });
    const back = moveTo(at, 'decider', true);
    expect(back).toMatchObject({ monitoring: false, terms: true, permissionsReady: false });
    expect(moveTo({ ...back, monitoring: true }, 'permissions', true).monitoring).toBe(true);
    expect(moveTo(at, 'decider', false).permissionsReady).toBe(true);
  });
});

const resumable = {
  setup_complete: false,
  governance: 'self',
  intention: 'Block adult sites, mature images and videos, and searches for them. No casinos.',
  strictness: 'strict',
  protection: { level: 'strict' },
  decider: { provider: 'vintora', model: 'vintora-1.1-decision', configured: true, has_api_key: true },
  access: { delayed_enabled: false, delay_mins: 15, password_enabled: true, sentence_enabled: false },
  has_password: true,
  has_sentence: false,
};

describe('resuming', () => {
  test('a self-managed setup comes back on "permissions" with its choices', () => {
    const state = resume(fresh(), resumable);
    expect(state).toMatchObject({ step: 'permissions', who: 'self', firmness: 'strict', level: 'strict', method: 'password', config: resumable });
    expect(state.guidelines).toEqual({ presetIds: ['porn'], freeText: 'No casinos.' });
    expect(state.decider).toMatchObject({ provider: 'vintora', hasKey: true });
  });

  test.each([
    { desc: 'setup already complete', config: { ...resumable, setup_complete: true } },
    { desc: 'a delayed-only gate with another wait', config: { ...resumable, has_password: false, access: { delayed_enabled: true, delay_mins: 30 } } },
    { desc: 'no gate method', config: { ...resumable, access: {}, has_password: false } },
    { desc: 'a blank intention', config: { ...resumable, intention: '  ' } },
    { desc: 'a decider not configured', config: { ...resumable, decider: { provider: 'vintora', configured: false } } },
    { desc: 'household governance without a seat', config: { ...resumable, governance: 'cloud' } },
    { desc: 'no answer', config: null },
  ])('starts fresh with $desc', ({ config }) => {
    const start = fresh();
    expect(resume(start, config)).toBe(start);
  });

  test.each([
    { desc: 'a 15-minute wait', access: { delayed_enabled: true, delay_mins: 15 }, flags: {}, method: 'wait' },
    { desc: 'a saved sentence', access: { sentence_enabled: true }, flags: { has_sentence: true }, method: 'sentence' },
    { desc: 'a 30-minute wait beside a saved password', access: { delayed_enabled: true, delay_mins: 30, password_enabled: true }, flags: { has_password: true }, method: 'password' },
  ])('the gate method of $desc', ({ access, flags, method }) => {
    const state = resume(fresh(), { ...resumable, has_password: false, ...flags, access });
    expect(state.method).toBe(method);
  });

  test('an on-device local setup restores "local"', () => {
    const state = resume(fresh(), { ...resumable, decider: { provider: 'local', model: 'mirel-1.5-2b', configured: true } });
    expect(state).toMatchObject({ who: 'local', decider: { provider: 'local', model: 'mirel-1.5-2b' } });
  });

  test.each([
    { desc: 'an on-device profile', provider: 'local', step: 'decider' },
    { desc: 'a cloud profile', provider: 'omba', step: 'permissions' },
  ])('a stored seat with $desc', ({ provider, step }) => {
    const config = { setup_complete: false, seat: { garden_name: 'The Garden', paired: true }, decider: { provider, model: 'mirel-1.5-0.8b' } };
    expect(resume(fresh(), config)).toMatchObject({ who: 'household', household: 'The Garden', step });
  });

  test('a wizard already past "who" keeps its step', () => {
    expect(resume(fresh({ step: 'guidelines' }), resumable).step).toBe('guidelines');
  });
});

function recordingApi(over = {}) {
  const calls = [];
  const api = {};
  for (const name of ['configGet', 'configSet', 'passwordSet', 'accessSentenceSet', 'accessSettingsSet', 'monitorStart']) {
    api[name] = vi.fn(async (...args) => {
      calls.push([name, ...args]);
      if (over[name]) return over[name](...args);
      if (name === 'configGet') return { protection: { level: 'standard', dns: { block_domains: ['kept.example'], block_categories: ['gambling'] } } };
      if (name === 'configSet') return { ...args[0], setup_complete: args[0].setup_complete ?? false, intention: 'stored intention', strictness: 'gentle' };
      return undefined;
    });
  }
  return { api, calls };
}

const access = (method) => ({
  password_enabled: method === 'password',
  sentence_enabled: method === 'sentence',
  delayed_enabled: method === 'wait',
  delay_mins: 15,
  window_mins: 5,
  scheduled_enabled: false,
  schedules: [],
});

describe('the self-managed save', () => {
  const base = fresh({ who: 'self', level: 'strict', firmness: 'gentle', decider: { ...fresh().decider, key: ' sk-1 ' } });

  test.each([
    { desc: 'a password', state: { ...base, method: 'password', password: 'hunter2' }, secret: ['passwordSet', null, 'hunter2'] },
    { desc: 'a sentence', state: { ...base, method: 'sentence', sentence: '  I choose this calmly ' }, secret: ['accessSentenceSet', 'I choose this calmly'] },
    { desc: 'the wait', state: { ...base, method: 'wait' }, secret: null },
    { desc: 'a kept password', state: { ...base, method: 'password', password: '' }, secret: null },
  ])('with $desc writes in order', async ({ state, secret }) => {
    const { api, calls } = recordingApi();
    await saveSelfManaged(state, api);
    const names = calls.map((c) => c[0]);
    expect(names).toEqual(['configGet', 'configSet', ...(secret ? [secret[0]] : []), 'accessSettingsSet', 'configGet']);
    const patch = calls[1][1];
    expect(patch).toMatchObject({ intention: intentionOf(state), strictness: 'gentle', llm_mode: 'off', llm: null });
    expect(patch.decider).toMatchObject({ provider: 'vintora', api_key: 'sk-1' });
    expect(patch.protection.level).toBe('strict');
    expect(patch.protection.dns.block_domains).toEqual(['kept.example']);
    expect(patch.protection.dns.block_categories).toEqual(['adult', 'gambling']);
    if (secret) expect(calls[2]).toEqual(secret);
    expect(calls.at(-2)).toEqual(['accessSettingsSet', access(state.method)]);
  });

  test('a failure stops the sequence', async () => {
    const { api, calls } = recordingApi({ passwordSet: () => Promise.reject('locked: unlock settings first') });
    await expect(saveSelfManaged({ ...base, method: 'password', password: 'p' }, api)).rejects.toBe('locked: unlock settings first');
    expect(calls.map((c) => c[0])).toEqual(['configGet', 'configSet', 'passwordSet']);
  });
});

describe('Start', () => {
  const actions = {
    duvireConfigLoaded: (c) => ({ type: 'config', c }),
    setActivePact: (p) => ({ type: 'pact', p }),
    completeOnboarding: () => ({ type: 'done' }),
  };

  test.each([
    { desc: 'a self-managed setup arms', who: 'self', builder: 'armEngine' },
    { desc: 'a household ensures', who: 'household', builder: 'ensureEngine' },
  ])('$desc with the stored intention and strictness', async ({ who, builder }) => {
    const { api, calls } = recordingApi();
    const dispatched = [];
    const deps = {
      dispatch: (a) => dispatched.push(a.type),
      actions,
      armEngine: vi.fn(async () => 'pact-armed'),
      ensureEngine: vi.fn(async () => 'pact-ensured'),
    };
    await startInShell(fresh({ who }), api, deps);
    expect(calls.map((c) => c[0])).toEqual(['configSet', 'monitorStart']);
    expect(calls[0][1]).toEqual({ setup_complete: true });
    expect(deps[builder]).toHaveBeenCalledWith('stored intention', 'gentle', api);
    expect(dispatched).toEqual(['config', 'pact', 'done']);
  });

  test('a failed start keeps the configuration it got and does not complete onboarding', async () => {
    const { api } = recordingApi({ monitorStart: () => Promise.reject('Finish setup before starting Omba.') });
    const dispatched = [];
    let kept = null;
    const deps = { dispatch: (a) => dispatched.push(a.type), actions, armEngine: async () => 'p', ensureEngine: async () => 'p' };
    await expect(startInShell(fresh({ who: 'self' }), api, deps, (c) => (kept = c))).rejects.toBe('Finish setup before starting Omba.');
    expect(kept.setup_complete).toBe(true);
    expect(dispatched).toEqual(['config', 'pact']);
  });

  test('the preview builds a pact of its own; an empty intention takes the default', async () => {
    const pactFromIntention = vi.fn(async () => 'pact');
    const dispatched = [];
    const deps = { dispatch: (a) => dispatched.push(a.type), actions, pactFromIntention };
    await startPreview(fresh({ who: 'self', guidelines: { presetIds: [], freeText: '' }, firmness: 'strict' }), deps);
    expect(pactFromIntention).toHaveBeenCalledWith('Block adult sites and mature content.', 'strict');
    expect(dispatched).toEqual(['pact', 'done']);
  });
});
