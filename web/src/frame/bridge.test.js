import { afterEach, describe, expect, test, vi } from 'vitest';
import { invokeCommand, isInShell, takeTokenForTests } from './bridge.js';

function tab(href) {
  const url = new URL(href);
  const store = new Map();
  const location = {
    get hash() {
      return url.hash;
    },
    get pathname() {
      return url.pathname;
    },
    get search() {
      return url.search;
    },
  };
  const history = {
    state: null,
    replaceState: vi.fn((_state, _title, next) => {
      const target = new URL(next, url);
      url.hash = target.hash;
      url.pathname = target.pathname;
      url.search = target.search;
    }),
  };
  const storage = { getItem: (k) => store.get(k) ?? null, setItem: (k, v) => store.set(k, v) };
  return { url, location, history, storage, load: () => takeTokenForTests(location, storage, history) };
}

afterEach(() => {
  vi.unstubAllGlobals();
});

describe('the launch token', () => {
  test('is taken from the fragment, cleared from the address and kept for the tab', () => {
    const page = tab('http://127.0.0.1:5000/episodes?x=1#token=abc');
    expect(page.load()).toBe(true);
    expect(page.url.href).toBe('http://127.0.0.1:5000/episodes?x=1');
    expect(page.history.replaceState).toHaveBeenCalledTimes(1);
    // A reload finds it in the tab's storage.
    expect(page.load()).toBe(true);
    expect(isInShell()).toBe(true);
  });

  test('without a token the page is a preview and calls nothing', async () => {
    const page = tab('http://127.0.0.1:5000/#other=1');
    const fetch = vi.fn();
    vi.stubGlobal('fetch', fetch);
    expect(page.load()).toBe(false);
    expect(page.history.replaceState).not.toHaveBeenCalled();
    await expect(invokeCommand('monitor_status')).rejects.toThrow(/preview/);
    expect(fetch).not.toHaveBeenCalled();
  });

  test('a failing tab storage still keeps the token for this load', () => {
    const page = tab('http://127.0.0.1:5000/#token=abc');
    page.storage.setItem = () => {
      throw new Error('denied');
    };
    expect(page.load()).toBe(true);
    expect(page.url.hash).toBe('');
  });
});

describe('commands', () => {
  test.each([
    { desc: 'a result', status: 200, body: { ok: true, result: { a: 1 } }, want: { a: 1 } },
    { desc: 'a refusal rejects with its text', status: 200, body: { ok: false, error: 'locked: unlock first' }, reject: 'locked: unlock first' },
    { desc: 'a transport failure', status: 403, body: { error: 'token' }, reject: /HTTP 403/ },
  ])('$desc', async ({ status, body, want, reject }) => {
    tab('http://127.0.0.1:5000/#token=tok').load();
    const fetch = vi.fn(async () => ({ ok: status === 200, status, json: async () => body }));
    vi.stubGlobal('fetch', fetch);
    const outcome = invokeCommand('access_lock', { a: 1 });
    if (reject) await expect(outcome).rejects.toSatisfy((e) => (typeof reject === 'string' ? e === reject : reject.test(e.message)));
    else expect(await outcome).toEqual(want);
    const [url, init] = fetch.mock.calls[0];
    expect(url).toBe('/bridge/invoke/access_lock');
    expect(init.headers['X-Omba-Token']).toBe('tok');
    expect(init.body).toBe('{"a":1}');
  });
});

describe('events', () => {
  test('every channel shares one stream, which carries the token in its query; odd data is dropped', async () => {
    const { listenEvent } = await import('./bridge.js');
    tab('http://127.0.0.1:5000/#token=t%2B1').load();
    const sources = [];
    class FakeSource {
      constructor(url) {
        this.url = url;
        this.handlers = new Map();
        sources.push(this);
      }
      addEventListener(channel, handler) {
        this.handlers.set(channel, handler);
      }
      deliver(channel, data) {
        this.handlers.get(channel)?.({ data });
      }
    }
    vi.stubGlobal('EventSource', FakeSource);
    const seen = [];
    const endA = await listenEvent('duvire://navigate', (p) => seen.push(['a', p]));
    await listenEvent('duvire://navigate', (p) => seen.push(['b', p]));
    await listenEvent('monitor://intervention', (p) => seen.push(['c', p]));
    expect(sources).toHaveLength(1);
    // The fragment's token is "t+1"; the query carries it encoded again.
    expect(sources[0].url).toBe('/bridge/events?token=t%2B1');
    sources[0].deliver('duvire://navigate', '"/settings"');
    sources[0].deliver('duvire://navigate', '{not json');
    endA();
    sources[0].deliver('duvire://navigate', '"/episodes"');
    sources[0].deliver('monitor://intervention', '{"kind":"verdict"}');
    expect(seen).toEqual([
      ['a', '/settings'],
      ['b', '/settings'],
      ['b', '/episodes'],
      ['c', { kind: 'verdict' }],
    ]);
  });
});
