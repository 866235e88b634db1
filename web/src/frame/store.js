// The central store: the slices `pact`, `episodes`, `ledger` and `ui`, and
// the seven actions every screen changes it by.
import { combineReducers, configureStore, createSlice } from '@reduxjs/toolkit';

export const ONBOARDED_KEY = 'omba.duvire.onboarded';

function defaultStorage() {
  try {
    return typeof window === 'undefined' ? null : window.localStorage;
  } catch {
    return null;
  }
}

/** The stored onboarding flag; any storage error reads as false. */
export function readOnboarded(storage = defaultStorage()) {
  try {
    return storage?.getItem(ONBOARDED_KEY) === 'true';
  } catch {
    return false;
  }
}

function writeOnboarded(storage, value) {
  try {
    storage?.setItem(ONBOARDED_KEY, value ? 'true' : 'false');
  } catch {
    // A failed write is ignored: the flag in the store still changed.
  }
}

const pact = createSlice({
  name: 'pact',
  initialState: { active: null },
  reducers: {
    setActivePact(state, action) {
      state.active = action.payload ?? null;
    },
  },
});

const episodes = createSlice({
  name: 'episodes',
  initialState: { rows: [] },
  reducers: {
    episodeResolved(state, action) {
      state.rows.push(action.payload);
    },
  },
});

const ledger = createSlice({
  name: 'ledger',
  initialState: { rows: [], verified: null, problemCount: 0 },
  reducers: {
    ledgerSynced(state, action) {
      const { rows, verified, problemCount } = action.payload;
      state.rows = Array.isArray(rows) ? rows : [];
      state.verified = typeof verified === 'boolean' ? verified : null;
      state.problemCount = Number.isInteger(problemCount) ? problemCount : 0;
    },
  },
});

function makeUi(storage) {
  return createSlice({
    name: 'ui',
    initialState: () => ({ onboarded: readOnboarded(storage), duvire: null, access: null, monitor: null }),
    reducers: {
      completeOnboarding(state) {
        state.onboarded = true;
        writeOnboarded(storage, true);
      },
      duvireConfigLoaded(state, action) {
        const config = action.payload;
        if (config === null || typeof config !== 'object' || Array.isArray(config)) return;
        state.duvire = config;
        state.onboarded = config.setup_complete === true;
      },
      accessLoaded(state, action) {
        if (action.payload !== null && typeof action.payload === 'object') state.access = action.payload;
      },
      monitorLoaded(state, action) {
        if (action.payload !== null && typeof action.payload === 'object') state.monitor = action.payload;
      },
    },
  });
}

const ui = makeUi(null);

export const { setActivePact } = pact.actions;
export const { episodeResolved } = episodes.actions;
export const { ledgerSynced } = ledger.actions;
export const { completeOnboarding, duvireConfigLoaded, accessLoaded, monitorLoaded } = ui.actions;

/** A store over `storage` (the page's local storage unless given). */
export function makeStore(storage = defaultStorage()) {
  const uiSlice = makeUi(storage);
  return configureStore({
    reducer: combineReducers({
      pact: pact.reducer,
      episodes: episodes.reducer,
      ledger: ledger.reducer,
      ui: uiSlice.reducer,
    }),
    // Pacts and records come from the engine as plain JSON.
    middleware: (getDefault) => getDefault({ serializableCheck: false, immutableCheck: false }),
  });
}
