import { describe, expect, test } from 'vitest';
import {
  deciderFormFromConfig,
  deciderPatch,
  deciderProblem,
  downloadPercent,
  imagesOnlyModel,
  offeredPackages,
  onDeviceForm,
  providerLabel,
  testResultText,
} from './decider.js';

describe('deciderFormFromConfig', () => {
  test('no configuration gives a Vintora form with screenshots on and no key; the key is asked for', () => {
    const form = deciderFormFromConfig(null);
    expect(form).toEqual({
      localReady: false,
      managed: false,
      batterySaver: false,
      provider: 'vintora',
      relayed: false,
      model: 'vintora-1.1-decision',
      endpoint: '',
      key: '',
      hasKey: false,
      sendScreenshot: true,
    });
    expect(deciderProblem(form)).toBe('Paste the decision model’s key to continue.');
  });

  const screenshots = [
    { desc: 'send_screenshot false stays off', value: false, want: false },
    { desc: 'send_screenshot true', value: true, want: true },
    { desc: 'send_screenshot absent defaults on', value: undefined, want: true },
    { desc: 'send_screenshot null defaults on', value: null, want: true },
  ];
  for (const c of screenshots) {
    test(c.desc, () => {
      const decider = { provider: 'openrouter', model: 'm' };
      if (c.value !== undefined) decider.send_screenshot = c.value;
      expect(deciderFormFromConfig({ decider }).sendScreenshot, c.desc).toBe(c.want);
    });
  }

  test('a configured key is never copied into the form, only its flag', () => {
    const form = deciderFormFromConfig({
      seat: { seat_id: 's', garden_name: 'Home' },
      battery_saver: true,
      decider: { provider: 'custom', model: 'x', endpoint: 'https://h', api_key: 'sk-secret', has_api_key: true, relayed: true },
    });
    expect(form).toMatchObject({ managed: true, batterySaver: true, provider: 'custom', relayed: true, endpoint: 'https://h', key: '', hasKey: true });
    expect(JSON.stringify(form)).not.toContain('sk-secret');
  });

  test('a null seat is not managed; an unknown provider reads as Vintora', () => {
    expect(deciderFormFromConfig({ seat: null, decider: { provider: 'evil' } })).toMatchObject({ managed: false, provider: 'vintora' });
  });
});

test('onDeviceForm is a fresh local form', () => {
  expect(onDeviceForm()).toMatchObject({ provider: 'local', model: 'mirel-1.5-0.8b', localReady: false, key: '', hasKey: false });
  expect(onDeviceForm(imagesOnlyModel).model).toBe(imagesOnlyModel);
});

describe('deciderProblem', () => {
  const base = deciderFormFromConfig(null);
  const cases = [
    { desc: 'local not ready', form: { ...onDeviceForm() }, want: 'Download or verify the on-device model to continue.' },
    { desc: 'local ready', form: { ...onDeviceForm(), localReady: true }, want: null },
    { desc: 'custom without an address', form: { ...base, provider: 'custom', endpoint: '  ', key: 'k' }, want: 'A custom decision model needs its address.' },
    { desc: 'custom with an address and a key', form: { ...base, provider: 'custom', endpoint: 'https://h', key: 'k' }, want: null },
    { desc: 'a blank typed key and none saved', form: { ...base, key: '   ' }, want: 'Paste the decision model’s key to continue.' },
    { desc: 'a saved key', form: { ...base, hasKey: true }, want: null },
    { desc: 'relayed needs no key', form: { ...base, provider: 'omba', relayed: true }, want: null },
  ];
  for (const c of cases) {
    test(c.desc, () => {
      expect(deciderProblem(c.form), c.desc).toBe(c.want);
    });
  }
});

describe('deciderPatch', () => {
  const config = (cadence) => ({ cadence });
  const cases = [
    {
      desc: 'Adaptive with a 3000 ms text interval is brought to 1000 ms and live text',
      form: { ...onDeviceForm('mirel-1.5-2b'), batterySaver: true },
      config: config({ text_check_ms: 3000, screen_check: false, screen_check_secs: 30 }),
      want: {
        battery_saver: true,
        decider: { provider: 'local', model: 'mirel-1.5-2b', endpoint: '', api_key: '', send_screenshot: true },
        llm_mode: 'off',
        llm: null,
        a11y_text: true,
        a11y_live: true,
        cadence: { text_check_ms: 1000, screen_check: true, screen_check_secs: 5 },
      },
    },
    {
      desc: 'Adaptive keeps faster intervals',
      form: onDeviceForm(),
      config: config({ text_check_ms: 500, screen_check_secs: 2 }),
      wantCadence: { text_check_ms: 500, screen_check: true, screen_check_secs: 2 },
    },
    {
      desc: 'images only keeps the text interval and sets no live text',
      form: onDeviceForm(imagesOnlyModel),
      config: config({ text_check_ms: 3000, screen_check_secs: 3 }),
      want: {
        battery_saver: false,
        decider: { provider: 'local', model: imagesOnlyModel, endpoint: '', api_key: '', send_screenshot: true },
        llm_mode: 'off',
        llm: null,
        cadence: { text_check_ms: 3000, screen_check: true, screen_check_secs: 3 },
      },
    },
    { desc: 'images only without a cadence', form: onDeviceForm(imagesOnlyModel), config: null, wantCadence: { text_check_ms: 1000, screen_check: true, screen_check_secs: 5 } },
    {
      desc: 'intervals that are not positive numbers count as absent',
      form: onDeviceForm(imagesOnlyModel),
      config: config({ text_check_ms: -5, screen_check_secs: 'x' }),
      wantCadence: { text_check_ms: 1000, screen_check: true, screen_check_secs: 5 },
    },
    {
      desc: 'on a managed device only the package and the battery switch',
      form: { ...onDeviceForm('mirel-1.5-4b'), managed: true, batterySaver: true },
      config: config({ text_check_ms: 3000 }),
      want: { device_package: 'mirel-1.5-4b', battery_saver: true },
    },
    {
      desc: 'a remote form is trimmed; a blank key is sent blank so the saved one stays',
      form: { ...deciderFormFromConfig(null), provider: 'custom', model: ' m1 ', endpoint: ' https://h/v1 ', key: '   ', hasKey: true, sendScreenshot: false },
      config: null,
      want: { decider: { provider: 'custom', model: 'm1', endpoint: 'https://h/v1', api_key: '', send_screenshot: false }, llm_mode: 'off', llm: null },
    },
  ];
  for (const c of cases) {
    test(c.desc, () => {
      const patch = deciderPatch(c.form, c.config);
      if (c.want) expect(patch, c.desc).toEqual(c.want);
      if (c.wantCadence) expect(patch.cadence, c.desc).toEqual(c.wantCadence);
    });
  }
});

describe('testResultText', () => {
  const cases = [
    { desc: 'rounded latency', answer: { ok: true, latency_ms: 41.6 }, want: 'Working. Vintora answered in 42 ms.' },
    { desc: 'half rounds up', answer: { ok: true, latency_ms: 40.5 }, want: 'Working. Vintora answered in 41 ms.' },
    { desc: 'no latency', answer: { ok: true }, want: 'Working. Vintora answered.' },
    { desc: 'latency not a number', answer: { ok: true, latency_ms: '12' }, want: 'Working. Vintora answered.' },
    { desc: 'refused key', answer: { ok: false, code: 'invalid_api_key' }, want: 'That key was refused. Check it in the Vintora dashboard and paste it again.' },
    { desc: 'out of credit as the command sends it', answer: { ok: false, code: 'insufficient_quota', error: 'HTTP 402' }, want: 'Vintora says the account is out of credit.' },
    { desc: 'rate limited', answer: { ok: false, code: 'rate_limited' }, want: 'Vintora is busy right now. Try again in a minute.' },
    { desc: 'an error text', answer: { ok: false, code: 'unreachable', error: 'connection refused' }, want: 'Vintora didn’t answer: connection refused' },
    { desc: 'nothing to say', answer: { ok: false }, want: 'Vintora didn’t answer.' },
    { desc: 'not an object', answer: 'garbage', want: 'Vintora didn’t answer.' },
    { desc: 'null', answer: null, want: 'Vintora didn’t answer.' },
  ];
  for (const c of cases) {
    test(c.desc, () => {
      expect(testResultText(c.answer, 'Vintora'), c.desc).toBe(c.want);
    });
  }
});

test('provider labels', () => {
  expect(['omba', 'vintora', 'openrouter', 'custom', 'local', undefined].map(providerLabel)).toEqual(['Omba Cloud', 'Vintora', 'OpenRouter', 'Custom', 'Vintora', 'Vintora']);
});

test('Maximum is offered only on the desktops', () => {
  expect(offeredPackages('macos').map((p) => p.title)).toEqual(['Everyday', 'Expanded', 'Maximum']);
  expect(offeredPackages('windows')).toHaveLength(3);
  expect(offeredPackages('ios').map((p) => p.title)).toEqual(['Everyday', 'Expanded']);
});

describe('downloadPercent', () => {
  const cases = [
    { desc: 'whole', value: 42, want: 42 },
    { desc: 'fraction floors', value: 42.9, want: 42 },
    { desc: 'negative clamps to 0', value: -7, want: 0 },
    { desc: 'above 100 clamps', value: 250, want: 100 },
    { desc: 'NaN is ignored', value: Number.NaN, want: null },
    { desc: 'a text is ignored', value: '50', want: null },
    { desc: 'infinity is ignored', value: Infinity, want: null },
  ];
  for (const c of cases) {
    test(c.desc, () => {
      expect(downloadPercent(c.value), c.desc).toBe(c.want);
    });
  }
});
