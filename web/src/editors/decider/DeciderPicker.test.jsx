import { act, useState } from 'react';
import { afterEach, describe, expect, test } from 'vitest';
import { makeDuvireApi } from '../../frame/api.js';
import { makeStore } from '../../frame/store.js';
import { render as renderIn, typeInto, unmountAll } from '../../testing/render.jsx';
import { deciderFormFromConfig, imagesOnlyModel, onDeviceForm } from './decider.js';
import { DeciderPicker } from './DeciderPicker.jsx';

afterEach(unmountAll);

const flush = () => act(async () => {
  for (let i = 0; i < 5; i += 1) await Promise.resolve();
});

// A command client over the real wrappers: each call waits until the test
// answers it; events go to whoever listens on their channel.
function fakeDuvire({ mirel = true } = {}) {
  const calls = [];
  const listeners = new Map();
  const invoke = (name, args) => {
    if (name === 'mirel_available') return mirel instanceof Error ? Promise.reject(mirel) : Promise.resolve(mirel);
    return new Promise((resolve, reject) => calls.push({ name, args, resolve, reject }));
  };
  const listen = async (channel, callback) => {
    listeners.set(channel, callback);
    return () => listeners.delete(channel);
  };
  return {
    api: makeDuvireApi(invoke, listen),
    calls,
    last: (name) => calls.filter((c) => c.name === name).at(-1),
    emit: (channel, payload) => act(() => listeners.get(channel)?.(payload)),
  };
}

function Host({ initial, api, seen, props = {} }) {
  const [form, setForm] = useState(initial);
  return (
    <DeciderPicker
      value={form}
      onChange={(next) => {
        seen.push(next);
        setForm(next);
      }}
      api={api}
      native
      platform="macos"
      {...props}
    />
  );
}

const render = (element) => renderIn(element, makeStore(null));

describe('on-device download', () => {
  test('0 % at once, then only its own model, then the verifying text, then ready', async () => {
    const duvire = fakeDuvire();
    const seen = [];
    const view = render(<Host initial={onDeviceForm('mirel-1.5-2b')} api={duvire.api} seen={seen} />);
    await flush();
    expect(view.byId('model-download').textContent).toBe('Download model · 5.03 GB');
    act(() => view.byId('model-download').click());
    await flush();
    expect(duvire.last('install_local_model').args).toEqual({ model: 'mirel-1.5-2b' });
    expect(view.byId('download-progress-text').textContent).toBe('0% of 5.03 GB');
    expect(view.byId('model-download').textContent).toBe('Preparing model…');
    expect(view.byId('model-download').disabled).toBe(true);
    expect(view.byId('model-verify').disabled).toBe(true);
    expect(view.byId('where-device').disabled).toBe(true);

    duvire.emit('local-model://progress', { model: 'mirel-1.5-2b', done: 250, total: 1000 });
    expect(view.byId('download-progress-text').textContent).toBe('25% of 5.03 GB');
    duvire.emit('local-model://progress', { model: 'mirel-1.5-0.8b', done: 900, total: 1000 });
    expect(view.byId('download-progress-text').textContent).toBe('25% of 5.03 GB');
    duvire.emit('local-model://progress', { model: 'mirel-1.5-2b', done: 5, total: 0 });
    duvire.emit('local-model://progress', { model: 'mirel-1.5-2b', done: 'lots', total: 1000 });
    duvire.emit('local-model://progress', { model: 'mirel-1.5-2b', done: Number.NaN, total: 1000 });
    expect(view.byId('download-progress-text').textContent).toBe('25% of 5.03 GB');
    duvire.emit('local-model://progress', { model: 'mirel-1.5-2b', done: -40, total: 1000 });
    expect(view.byId('download-progress-text').textContent).toBe('0% of 5.03 GB');
    duvire.emit('local-model://progress', { model: 'mirel-1.5-2b', done: 1000, total: 1000 });
    expect(view.byId('download-progress-text').textContent).toBe('Verifying files and running a sample check…');

    await act(async () => duvire.last('install_local_model').resolve(null));
    await flush();
    expect(view.byId('download-progress')).toBeNull();
    expect(view.byId('decider-message').textContent).toBe('Verified and ready. The model passed a sample check.');
    expect(view.byId('decider-message').dataset.ok).toBe('true');
    expect(seen.at(-1)).toMatchObject({ provider: 'local', model: 'mirel-1.5-2b', localReady: true });
    expect(view.byId('model-download').textContent).toBe('Download again');
  });

  test('a refused download shows the sentence and leaves the model not ready', async () => {
    const duvire = fakeDuvire();
    const seen = [];
    const view = render(<Host initial={{ ...onDeviceForm(), localReady: true }} api={duvire.api} seen={seen} />);
    await flush();
    act(() => view.byId('model-download').click());
    await flush();
    await act(async () => duvire.last('install_local_model').reject('A model download is already running.'));
    await flush();
    expect(view.byId('decider-message').textContent).toBe('A model download is already running.');
    expect(view.byId('decider-message').dataset.ok).toBe('false');
    expect(seen.at(-1).localReady).toBe(false);
  });

  test('the images-only download has no bar', async () => {
    const duvire = fakeDuvire();
    const view = render(<Host initial={onDeviceForm(imagesOnlyModel)} api={duvire.api} seen={[]} />);
    await flush();
    expect(view.byId('model-download').textContent).toBe('Download model · 13 MB');
    act(() => view.byId('model-download').click());
    await flush();
    expect(view.byId('download-progress')).toBeNull();
    await act(async () => duvire.last('install_local_model').resolve(null));
  });

  test('a result after the picker is gone is dropped', async () => {
    const duvire = fakeDuvire();
    const seen = [];
    const view = render(<Host initial={onDeviceForm()} api={duvire.api} seen={seen} />);
    await flush();
    act(() => view.byId('model-download').click());
    await flush();
    view.unmount();
    await act(async () => duvire.last('install_local_model').resolve(null));
    await flush();
    expect(seen).toEqual([]);
  });
});

describe('verification', () => {
  const cases = [
    { desc: 'ok false without an error', answer: { ok: false }, text: 'Verification failed. Download the model again.', ready: false },
    { desc: 'ok false with the Duvire’s error', answer: { ok: false, code: 'local_unavailable', error: 'the model files are missing' }, text: 'the model files are missing', ready: false },
    { desc: 'an answer that is not a record', answer: 'yes', text: 'Verification failed. Download the model again.', ready: false },
    { desc: 'ok true', answer: { ok: true, latency_ms: 3 }, text: 'Verified and ready. The model passed a sample check.', ready: true },
  ];
  for (const c of cases) {
    test(c.desc, async () => {
      const duvire = fakeDuvire();
      const seen = [];
      const view = render(<Host initial={onDeviceForm('mirel-1.5-0.8b')} api={duvire.api} seen={seen} />);
      await flush();
      act(() => view.byId('model-verify').click());
      await flush();
      expect(view.byId('download-progress'), 'no bar while verifying').toBeNull();
      expect(duvire.last('decide_test').args).toEqual({ config: { provider: 'local', model: 'mirel-1.5-0.8b', endpoint: '', api_key: '', send_screenshot: true } });
      await act(async () => duvire.last('decide_test').resolve(c.answer));
      await flush();
      expect(view.byId('decider-message').textContent, c.desc).toBe(c.text);
      expect(seen.at(-1).localReady, c.desc).toBe(c.ready);
    });
  }
});

describe('the remote panel', () => {
  test('the key field starts empty with the saved placeholder and never holds the configured key', async () => {
    const duvire = fakeDuvire();
    const config = { decider: { provider: 'vintora', model: 'vintora-1.1-decision', api_key: 'vt-live-secret', has_api_key: true } };
    const view = render(<Host initial={deciderFormFromConfig(config)} api={duvire.api} seen={[]} />);
    await flush();
    const key = view.byId('decider-key');
    expect(key.value).toBe('');
    expect(key.type).toBe('password');
    expect(key.getAttribute('autocomplete')).toBe('off');
    expect(key.getAttribute('placeholder')).toBe('•••••••• saved');
    expect(view.host.textContent).toContain('A key is saved on this device. Paste a new one to replace it.');
    expect(view.host.innerHTML).not.toContain('vt-live-secret');
    expect(view.byId('decider-test').disabled).toBe(false);
  });

  test('choosing the selected host card again resets the model and the saved-key flag', async () => {
    const duvire = fakeDuvire();
    const seen = [];
    const start = { ...deciderFormFromConfig(null), model: 'vintora-2-custom', hasKey: true, key: 'typed' };
    const view = render(<Host initial={start} api={duvire.api} seen={seen} />);
    await flush();
    act(() => view.byId('decider-endpoint').querySelector('button').click());
    expect(view.byId('decider-host-vintora').getAttribute('aria-checked')).toBe('true');
    act(() => view.byId('decider-host-vintora').click());
    expect(seen.at(-1)).toMatchObject({ provider: 'vintora', model: 'vintora-1.1-decision', endpoint: '', key: '', hasKey: false });
    expect(view.byId('decider-test').disabled).toBe(true);
    act(() => view.byId('decider-host-custom').click());
    expect(seen.at(-1)).toMatchObject({ provider: 'custom', model: '', endpoint: '', hasKey: false });
    expect(view.byId('decider-address')).not.toBeNull();
  });

  test('On this device, then My API key, gives a fresh Vintora form without the saved-key flag', async () => {
    const duvire = fakeDuvire();
    const seen = [];
    const view = render(<Host initial={{ ...deciderFormFromConfig(null), hasKey: true }} api={duvire.api} seen={seen} />);
    await flush();
    act(() => view.byId('where-device').click());
    expect(seen.at(-1)).toMatchObject({ provider: 'local', model: 'mirel-1.5-0.8b', localReady: false });
    act(() => view.byId('where-key').click());
    expect(seen.at(-1)).toEqual(deciderFormFromConfig(null));
  });

  const tests = [
    { desc: 'out of credit', answer: { ok: false, code: 'insufficient_quota', error: 'x' }, text: 'Custom says the account is out of credit.', ok: 'false' },
    { desc: 'working', answer: { ok: true, latency_ms: 12.4 }, text: 'Working. Custom answered in 12 ms.', ok: 'true' },
    { desc: 'an answer missing members', answer: {}, text: 'Custom didn’t answer.', ok: 'false' },
  ];
  for (const c of tests) {
    test(`Test: ${c.desc}`, async () => {
      const duvire = fakeDuvire();
      const start = { ...deciderFormFromConfig(null), provider: 'custom', model: ' m ', endpoint: ' http://127.0.0.1:9/v1 ', key: ' k1 ', sendScreenshot: false };
      const view = render(<Host initial={start} api={duvire.api} seen={[]} />);
      await flush();
      act(() => view.byId('decider-test').click());
      await flush();
      expect(duvire.last('decide_test').args).toEqual({ config: { provider: 'custom', model: 'm', endpoint: 'http://127.0.0.1:9/v1', api_key: 'k1', send_screenshot: false } });
      await act(async () => duvire.last('decide_test').resolve(c.answer));
      await flush();
      expect(view.byId('decider-message').textContent, c.desc).toBe(c.text);
      expect(view.byId('decider-message').dataset.ok, c.desc).toBe(c.ok);
    });
  }

  test('a failed test command shows its text without the refusal word; a change clears it', async () => {
    const duvire = fakeDuvire();
    const seen = [];
    const view = render(<Host initial={{ ...deciderFormFromConfig(null), key: 'k' }} api={duvire.api} seen={seen} />);
    await flush();
    act(() => view.byId('decider-test').click());
    await flush();
    await act(async () => duvire.last('decide_test').reject('managed: these settings are managed in the Omba portal'));
    await flush();
    expect(view.byId('decider-message').textContent).toBe('these settings are managed in the Omba portal');
    typeInto(view.byId('decider-key'), 'k2');
    expect(view.byId('decider-message')).toBeNull();
  });

  test('relayed: no key field, the household hint and Test', async () => {
    const duvire = fakeDuvire();
    const form = deciderFormFromConfig({ seat: { seat_id: 's' }, decider: { provider: 'omba', relayed: true } });
    const view = render(<Host initial={form} api={duvire.api} seen={[]} />);
    await flush();
    expect(view.byId('decider-key')).toBeNull();
    expect(view.byId('where-device')).toBeNull();
    expect(view.host.textContent).toContain('Omba Cloud is included in your plan.');
    expect(view.byId('decider-test').disabled).toBe(false);
  });
});

describe('in the setup wizard', () => {
  test('no "Where to check", no mode picker and no saving hint on a device of its own', async () => {
    const duvire = fakeDuvire();
    const view = render(<Host initial={onDeviceForm()} api={duvire.api} seen={[]} props={{ setup: true }} />);
    await flush();
    expect(view.byId('where-device')).toBeNull();
    expect(view.byId('on-device-mode')).toBeNull();
    expect(view.byId('decider-on-device')).not.toBeNull();
    expect(view.host.textContent).not.toContain('Saving replaces your provider key.');
  });

  test('a managed device still picks its package, with the on-device badge', async () => {
    const duvire = fakeDuvire();
    const view = render(<Host initial={{ ...onDeviceForm(), managed: true }} api={duvire.api} seen={[]} props={{ setup: true }} />);
    await flush();
    expect(view.byId('package-select')).not.toBeNull();
    expect(view.byId('mode-adaptive')).toBeNull();
    expect(view.byId('decider-on-device').textContent).toContain('On device');
  });
});

describe('OnDeviceModePicker', () => {
  test('unavailable text checks pick images only by themselves', async () => {
    const duvire = fakeDuvire({ mirel: false });
    const seen = [];
    const view = render(<Host initial={onDeviceForm()} api={duvire.api} seen={seen} />);
    await flush();
    expect(seen.at(-1)).toMatchObject({ provider: 'local', model: imagesOnlyModel });
    expect(view.byId('mode-adaptive')).toBeNull();
  });

  test('a failing availability on a managed device shows only the notice', async () => {
    const duvire = fakeDuvire({ mirel: new Error('boom') });
    const view = render(<Host initial={{ ...onDeviceForm(), managed: true }} api={duvire.api} seen={[]} />);
    await flush();
    expect(view.host.textContent).toContain('This build doesn’t support on-device text checks.');
    expect(view.byId('package-select')).toBeNull();
  });

  test('picking a package keeps the other fields and clears ready', async () => {
    const duvire = fakeDuvire();
    const seen = [];
    const view = render(<Host initial={{ ...onDeviceForm(), localReady: true, batterySaver: true }} api={duvire.api} seen={seen} />);
    await flush();
    const select = view.byId('package-select');
    expect([...select.options].map((o) => o.textContent)).toEqual(['Everyday · 2.36 GB', 'Expanded · 5.03 GB', 'Maximum · 10.42 GB']);
    act(() => {
      select.value = 'mirel-1.5-4b';
      select.dispatchEvent(new Event('change', { bubbles: true }));
    });
    expect(seen.at(-1)).toMatchObject({ model: 'mirel-1.5-4b', localReady: false, batterySaver: true });
    expect(view.host.textContent).toContain('Best on a plugged-in computer with ample memory.');
    act(() => view.byId('mode-images-only').click());
    expect(seen.at(-1)).toMatchObject({ model: imagesOnlyModel, localReady: false });
    expect(view.byId('on-device-title').textContent).toBe('On-device image protection');
  });

  test('the licences: the credit line and the MIT text, then the Apache text from the build', async () => {
    const duvire = fakeDuvire();
    const view = render(<Host initial={onDeviceForm()} api={duvire.api} seen={[]} />);
    await flush();
    expect(view.byId('model-credit').textContent).toMatch(/^Image classifier by \S.* · Text analysis licensed under Apache 2\.0$/);
    const text = view.byId('model-license-text').textContent;
    expect(text.startsWith('MIT License')).toBe(true);
    expect(text.indexOf('Apache License')).toBeGreaterThan(text.indexOf('MIT License'));
    expect(text).toContain('Version 2.0, January 2004');
    act(() => view.byId('mode-images-only').click());
    expect(view.byId('model-credit').textContent).not.toContain('Apache');
  });

  test('not connected: the buttons are off and the hint says why', async () => {
    const duvire = fakeDuvire();
    const view = render(<Host initial={onDeviceForm()} api={duvire.api} seen={[]} props={{ native: false }} />);
    await flush();
    expect(view.byId('model-download').disabled).toBe(true);
    expect(view.byId('model-verify').disabled).toBe(true);
    expect(view.host.textContent).toContain('Open Duvire on your device to download the model.');
    expect(view.byId('mode-adaptive')).not.toBeNull();
  });
});
