// The picker's "Test" against a real Duvire and a real decision host: the
// Duvire probes a loopback stub (tests/web/host/decider_stub.py) that
// answers 402 and then 200, and the picker shows what the Duvire's answer
// means. Runs where OMBA_APP names the program (ctest sets it).
import { act, useState } from 'react';
import { afterAll, beforeAll, describe, expect, test } from 'vitest';
import { makeStore } from '../../frame/store.js';
import { bridgeApi, duvireProgram, startDuvire } from '../../testing/duvirePeer.js';
import { startDeciderStub } from '../../../../tests/web/host/decider_stub.mjs';
import { render, unmountAll } from '../../testing/render.jsx';
import { deciderFormFromConfig } from './decider.js';
import { DeciderPicker } from './DeciderPicker.jsx';

async function waitFor(condition, what) {
  for (let i = 0; i < 2400; i += 1) {
    if (condition()) return;
    await act(() => new Promise((resolve) => setTimeout(resolve, 25)));
  }
  throw new Error(`${what} did not happen in time`);
}

function Host({ initial, api }) {
  const [form, setForm] = useState(initial);
  return <DeciderPicker value={form} onChange={setForm} api={api} native platform="macos" />;
}

describe.skipIf(!duvireProgram)('Test against a real Duvire', () => {
  let app;
  let stub;
  beforeAll(async () => {
    [app, stub] = await Promise.all([startDuvire(), startDeciderStub(402, 200)]);
  });
  afterAll(async () => {
    unmountAll();
    await Promise.all([app?.stop(), stub?.stop()]);
  });

  test('a custom host answering 402 is out of credit; the same host answering 200 is working, with the latency', async () => {
    const api = bridgeApi(app);
    const form = {
      ...deciderFormFromConfig(await api.configGet()),
      provider: 'custom',
      model: 'stub-model',
      endpoint: `http://127.0.0.1:${stub.port}/v1`,
      key: 'stub-key',
    };
    const view = render(<Host initial={form} api={api} />, makeStore(null));
    const message = () => view.byId('decider-message');

    act(() => view.byId('decider-test').click());
    await waitFor(() => message() !== null, 'the first answer');
    expect(message().textContent).toBe('Custom says the account is out of credit.');
    expect(message().dataset.ok).toBe('false');

    act(() => view.byId('decider-test').click());
    await waitFor(() => message()?.dataset.ok === 'true', 'the second answer');
    expect(message().textContent).toMatch(/^Working\. Custom answered in \d+ ms\.$/);

    const posts = stub.seen.filter((request) => request.method === 'POST');
    expect(posts.map((request) => request.path)).toEqual(['/v1/orvandine', '/v1/orvandine']);
    expect(posts.every((request) => request.keyed)).toBe(true);
  });
});
