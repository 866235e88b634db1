import { describe, expect, test } from 'vitest';
import {
  accessLoaded,
  completeOnboarding,
  duvireConfigLoaded,
  episodeResolved,
  ledgerSynced,
  makeStore,
  monitorLoaded,
  ONBOARDED_KEY,
  setActivePact,
} from './store.js';

function memoryStorage(initial = {}) {
  const data = new Map(Object.entries(initial));
  return { data, getItem: (k) => (data.has(k) ? data.get(k) : null), setItem: (k, v) => data.set(k, String(v)) };
}

const failing = {
  getItem() {
    throw new Error('denied');
  },
  setItem() {
    throw new Error('denied');
  },
};

describe('the store', () => {
  test('initial values', () => {
    const store = makeStore(memoryStorage());
    expect(store.getState()).toEqual({
      pact: { active: null },
      episodes: { rows: [] },
      ledger: { rows: [], verified: null, problemCount: 0 },
      ui: { onboarded: false, duvire: null, access: null, monitor: null },
    });
  });

  test.each([
    { desc: 'stored true', storage: memoryStorage({ [ONBOARDED_KEY]: 'true' }), want: true },
    { desc: 'stored false', storage: memoryStorage({ [ONBOARDED_KEY]: 'false' }), want: false },
    { desc: 'stored anything else', storage: memoryStorage({ [ONBOARDED_KEY]: 'yes' }), want: false },
    { desc: 'failing storage', storage: failing, want: false },
    { desc: 'no storage', storage: null, want: false },
  ])('onboarded from $desc', ({ storage, want }) => {
    expect(makeStore(storage).getState().ui.onboarded).toBe(want);
  });

  test('completing onboarding stores the flag; failing storage is ignored', () => {
    const storage = memoryStorage();
    const store = makeStore(storage);
    store.dispatch(completeOnboarding());
    expect(store.getState().ui.onboarded).toBe(true);
    expect(storage.data.get(ONBOARDED_KEY)).toBe('true');

    const other = makeStore(failing);
    expect(() => other.dispatch(completeOnboarding())).not.toThrow();
    expect(other.getState().ui.onboarded).toBe(true);
  });

  test('a loaded configuration decides onboarding without writing the flag', () => {
    const storage = memoryStorage({ [ONBOARDED_KEY]: 'true' });
    const store = makeStore(storage);
    store.dispatch(duvireConfigLoaded({ setup_complete: false }));
    expect(store.getState().ui.onboarded).toBe(false);
    expect(storage.data.get(ONBOARDED_KEY)).toBe('true');
  });

  test.each([
    { desc: 'null', payload: null },
    { desc: 'a list', payload: [] },
    { desc: 'a text', payload: 'config' },
  ])('a configuration that is $desc keeps the last good one', ({ payload }) => {
    const store = makeStore(memoryStorage());
    store.dispatch(duvireConfigLoaded({ setup_complete: true, intention: 'x' }));
    store.dispatch(duvireConfigLoaded(payload));
    expect(store.getState().ui.duvire).toEqual({ setup_complete: true, intention: 'x' });
    expect(store.getState().ui.onboarded).toBe(true);
  });

  test('the other actions', () => {
    const store = makeStore(memoryStorage());
    store.dispatch(setActivePact({ mode: 'self' }));
    store.dispatch(episodeResolved({ episodeId: 'a' }));
    store.dispatch(episodeResolved({ episodeId: 'b' }));
    store.dispatch(ledgerSynced({ rows: [{ seq: 0 }], verified: false, problemCount: 2 }));
    store.dispatch(accessLoaded({ governance: 'self' }));
    store.dispatch(monitorLoaded({ running: true }));
    store.dispatch(monitorLoaded(null));
    const state = store.getState();
    expect(state.pact.active).toEqual({ mode: 'self' });
    expect(state.episodes.rows.map((r) => r.episodeId)).toEqual(['a', 'b']);
    expect(state.ledger).toEqual({ rows: [{ seq: 0 }], verified: false, problemCount: 2 });
    expect(state.ui.access).toEqual({ governance: 'self' });
    expect(state.ui.monitor).toEqual({ running: true });
  });
});
