import { act } from 'react';
import { afterEach, describe, expect, test, vi } from 'vitest';
import { episodeResolved, ledgerSynced, makeStore, setActivePact } from '../frame/store.js';
import { render as renderIn, unmountAll } from '../testing/render.jsx';
import { ActivityScreen, RecordTab } from './ActivityScreen.jsx';

afterEach(unmountAll);

const render = (element, store = makeStore(null)) => renderIn(element, store);

const row = (id, rung, action, durationMs, extra = {}) => ({
  episodeId: id,
  startTime: Date.UTC(2026, 0, 1, 9, 0) + rung * 60000,
  endTime: null,
  durationMs,
  action,
  rung,
  frozen: false,
  reason: `reason ${id}`,
  aiInvoked: false,
  aiTier: null,
  ...extra,
});

describe('Decisions', () => {
  test('with no rows the empty card says so', () => {
    const view = render(<ActivityScreen />);
    expect(view.byId('episodes-empty').textContent).toContain('Nothing yet this session');
    expect(view.byId('tab-episodes').getAttribute('aria-current')).toBe('page');
  });

  test('counts, the filter and the timeline over three rows', () => {
    const store = makeStore(null);
    for (const each of [row('a', 0, 'none', 0), row('b', 1, 'message', 90000), row('c', 3, 'lock', 30000)]) store.dispatch(episodeResolved(each));
    const view = render(<ActivityScreen />, store);
    expect(view.byId('episode-stats').textContent).toBe('Checks3Stepped in22 minLocks1');
    expect(view.allById('timeline-segment')).toHaveLength(3);
    act(() => view.byId('filter-quiet').click());
    const badges = view.allById('episode-badge');
    expect(badges.map((b) => b.textContent)).toEqual(['Noted']);
    expect(view.allById('timeline-segment').map((s) => s.dataset.rung)).toEqual(['0']);
    act(() => view.byId('filter-intervened').click());
    expect(view.allById('episode-badge').map((b) => b.textContent)).toEqual(['Locked', 'Reminder']);
  });

  test('a filter that hides every row says nothing matches', () => {
    const store = makeStore(null);
    store.dispatch(episodeResolved(row('a', 0, 'none', 0)));
    const view = render(<ActivityScreen />, store);
    act(() => view.byId('filter-intervened').click());
    expect(view.byId('episodes-empty').textContent).toContain('Nothing matches');
  });

  test('a title holding markup shows as text', () => {
    const store = makeStore(null);
    store.dispatch(episodeResolved(row('a', 1, 'message', 1000, { app: 'Safari', title: '<img src=x onerror=alert(1)><b>bold</b>' })));
    const view = render(<ActivityScreen />, store);
    const list = view.byId('episode-list');
    expect(list.querySelector('img')).toBeNull();
    expect(list.querySelector('b')).toBeNull();
    expect(list.textContent).toContain('— <img src=x onerror=alert(1)><b>bold</b>');
  });
});

// A session the test drives: it records what was asked of it.
function fakeSession({ text = '', exportFails = false } = {}) {
  const session = {
    syncs: 0,
    disposed: 0,
    exportLedger: vi.fn(async () => {
      if (exportFails) throw new Error('engine not created');
      return text;
    }),
    syncLedger: vi.fn(async () => {
      session.syncs += 1;
    }),
    dispose: vi.fn(() => {
      session.disposed += 1;
    }),
  };
  return session;
}

const flush = () => act(async () => {});

describe('Record', () => {
  test('the badge is absent until a verification ran, then reads the problems', async () => {
    const store = makeStore(null);
    const view = render(<RecordTab open={async () => fakeSession()} />, store);
    expect(view.byId('ledger-verify')).toBeNull();
    expect(view.byId('ledger-empty')).not.toBeNull();
    for (const [verified, problems, want] of [
      [true, 0, 'Record intact'],
      [false, 1, 'Record altered (1 problem)'],
      [false, 3, 'Record altered (3 problems)'],
    ]) {
      act(() => store.dispatch(ledgerSynced({ rows: [], verified, problemCount: problems })));
      expect(view.byId('ledger-verify').textContent).toBe(want);
      expect(view.byId('ledger-verify').dataset.verified).toBe(String(verified));
    }
  });

  test('rows are drawn as a chain whose links take the badge’s tone', () => {
    const store = makeStore(null);
    const rows = [0, 1, 2].map((seq) => ({ seq, hash: `${seq}`.repeat(64), prevHash: '0'.repeat(64), kind: 'episode', summary: `<i>s${seq}</i>` }));
    store.dispatch(ledgerSynced({ rows, verified: false, problemCount: 1 }));
    const view = render(<RecordTab open={async () => fakeSession()} />, store);
    const list = view.byId('ledger-list');
    expect(list.querySelectorAll('li')).toHaveLength(3);
    expect(list.textContent).toContain('#1 · episode');
    expect(list.textContent).toContain('111111111111…');
    expect(list.querySelector('i')).toBeNull();
    const links = view.allById('chain-link');
    expect(links).toHaveLength(2);
    expect(links.every((link) => link.className.includes('bg-tone-alert-fg'))).toBe(true);
  });

  test('syncs on opening and after an export; an empty export reads (empty)', async () => {
    const store = makeStore(null);
    store.dispatch(setActivePact({ mode: 'self' }));
    const session = fakeSession({ text: '' });
    const view = render(<RecordTab open={async () => session} />, store);
    await flush();
    expect(session.syncs).toBe(1);
    await act(async () => view.byId('export-ledger').click());
    await flush();
    expect(view.byId('ledger-export').textContent).toBe('(empty)');
    expect(session.syncs).toBe(2);
  });

  test('a refused export keeps the previous text', async () => {
    const store = makeStore(null);
    store.dispatch(setActivePact({ mode: 'self' }));
    const first = fakeSession({ text: '{"seq":0}' });
    let session = first;
    const view = render(<RecordTab open={async () => session} />, store);
    await flush();
    await act(async () => view.byId('export-ledger').click());
    expect(view.byId('ledger-export').textContent).toBe('{"seq":0}');
    first.exportLedger.mockImplementation(async () => {
      throw new Error('engine not created');
    });
    vi.spyOn(console, 'warn').mockImplementation(() => {});
    await act(async () => view.byId('export-ledger').click());
    expect(view.byId('ledger-export').textContent).toBe('{"seq":0}');
    session = null;
  });

  test('a session that opens after the pact changed is disposed at once; leaving disposes the live one', async () => {
    const store = makeStore(null);
    const sessions = [];
    const waiting = [];
    const open = (pact) =>
      new Promise((resolve) => {
        const session = fakeSession();
        session.pact = pact;
        sessions.push(session);
        waiting.push(() => resolve(session));
      });
    store.dispatch(setActivePact({ id: 1 }));
    const view = render(<RecordTab open={open} />, store);
    act(() => store.dispatch(setActivePact({ id: 2 })));
    await act(async () => waiting[1]());
    await act(async () => waiting[0]());
    expect(sessions[0].disposed).toBe(1);
    expect(sessions[1].disposed).toBe(0);
    view.unmount();
    expect(sessions[1].disposed).toBe(1);
  });
});
