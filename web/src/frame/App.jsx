// The frame around every screen: routes and their guard, the header with
// its two pills, and the listener that follows the tray's navigation.
import { useDispatch, useSelector } from 'react-redux';
import { Navigate, NavLink, Route, Routes, useLocation, useNavigate } from 'react-router';
import logoUrl from '../assets/omba-logo.png';
import { duvireApi } from './api.js';
import { isInShell, listenEvent } from './bridge.js';
import { useEventChannel } from './useEventChannel.js';
import { useSecondClock } from './useSecondClock.js';
import { useBootstrap } from './bootstrap.js';
import { AccessGateProvider } from './access/index.js';
import { episodeRow } from './episodes.js';
import { formatCountdown } from './format.js';
import { monitorHealth } from './health.js';
import { accessLoaded, episodeResolved } from './store.js';
import { toneClasses } from './tokens.js';
import { ActivityScreen } from '../screens/ActivityScreen.jsx';
import { HomeScreen } from '../screens/home/index.js';
import { SettingsScreen } from '../screens/settings/SettingsScreen.jsx';
import { SetupWizard } from '../screens/setup/SetupWizard.jsx';
import { VisibilityScreen } from '../screens/visibility/VisibilityScreen.jsx';

export function RequireOnboarded({ children }) {
  const onboarded = useSelector((state) => state.ui.onboarded);
  return onboarded ? children : <Navigate to="/setup" replace />;
}

/** Follows "duvire://navigate": a text beginning with "/" is a route. */
export function NavigateListener({ listen = listenEvent }) {
  const navigate = useNavigate();
  useEventChannel(
    'duvire://navigate',
    (route) => {
      if (typeof route === 'string' && route.startsWith('/')) navigate(route);
    },
    { listen },
  );
  return null;
}

/** Appends a row for every verdict event. */
export function useVerdictEvents(listen = listenEvent) {
  const dispatch = useDispatch();
  useEventChannel(
    'monitor://intervention',
    (payload) => {
      const row = episodeRow(payload);
      if (row) dispatch(episodeResolved(row));
    },
    { listen, onFailure: (error) => console.warn('monitor intervention subscription failed:', error) },
  );
}

function MonitorPill() {
  const monitor = useSelector((state) => state.ui.monitor);
  const duvire = useSelector((state) => state.ui.duvire);
  const health = monitorHealth(isInShell() ? monitor : null, duvire, Date.now(), isInShell());
  return (
    <span data-testid="chrome-monitor" title={health.sentence} className="inline-flex items-center gap-1.5 rounded-full bg-nav-active px-2.5 py-1 text-small text-nav-text">
      <span aria-hidden="true" className={`size-2 rounded-full ${toneClasses(health.tone).dot}`} />
      {health.short}
    </span>
  );
}

function GovernancePill({ api }) {
  const access = useSelector((state) => state.ui.access);
  const dispatch = useDispatch();
  const unlocked = access && access.governance !== 'cloud' && access.protected === true && access.unlocked === true && typeof access.unlocked_until_ms === 'number';
  const now = useSecondClock(Boolean(unlocked));
  if (!access) return null;
  if (access.governance === 'cloud') {
    const name = typeof access.cloud?.garden_name === 'string' && access.cloud.garden_name ? access.cloud.garden_name : 'your household';
    return (
      <span data-testid="chrome-governance" title="Changes to Omba on this device are made in the Omba Portal." className="hidden rounded-full bg-nav-active px-2.5 py-1 text-small text-nav-text sm:inline-flex">
        Managed by {name}
      </span>
    );
  }
  if (!unlocked) return null;
  const lock = () =>
    api.accessLock().then(
      (status) => dispatch(accessLoaded(status)),
      () => {},
    );
  return (
    <span data-testid="chrome-governance" title="Changes are open until the countdown ends." className="inline-flex items-center gap-2 rounded-full bg-nav-active px-2.5 py-1 text-small text-nav-text">
      Unlocked · {formatCountdown(access.unlocked_until_ms - now)}
      <button type="button" data-testid="chrome-lock-now" className="underline" onClick={lock}>
        Lock now
      </button>
    </span>
  );
}

const NAV = [
  { to: '/monitor', label: 'Home', icon: 'M3 11 12 4l9 7v9h-6v-6H9v6H3z' },
  { to: '/episodes', label: 'Activity', icon: 'M3 12h4l3-7 4 14 3-7h4' },
  { to: '/settings', label: 'Settings', icon: 'M4 7h10M18 7h2M4 17h4M12 17h8M14 5v4M8 15v4' },
];

export function AppChrome({ api = duvireApi, children }) {
  const onboarded = useSelector((state) => state.ui.onboarded);
  const location = useLocation();
  useVerdictEvents();
  const header = onboarded && !location.pathname.startsWith('/setup');
  return (
    <>
      {header ? (
        <header className="sticky top-0 z-10 bg-nav text-nav-text">
          <div className="mx-auto flex max-w-3xl items-center gap-4 px-4 py-2">
            <span className="flex items-center gap-2">
              <img src={logoUrl} alt="" width="28" height="28" className="size-7 rounded-md" />
              <span className="font-brand text-heading font-semibold">Omba</span>
            </span>
            <nav aria-label="Main" className="flex gap-1">
              {NAV.map((item) => (
                <NavLink
                  key={item.to}
                  to={item.to}
                  className={({ isActive }) => `flex items-center gap-1.5 rounded-chip px-2.5 py-1.5 text-small ${isActive ? 'bg-nav-active text-nav-text' : 'text-nav-muted'}`}
                >
                  <svg aria-hidden="true" viewBox="0 0 24 24" className="size-4" fill="none" stroke="currentColor" strokeWidth="2" strokeLinecap="round" strokeLinejoin="round">
                    <path d={item.icon} />
                  </svg>
                  {item.label}
                </NavLink>
              ))}
            </nav>
            <span className="ml-auto flex items-center gap-2">
              <GovernancePill api={api} />
              <MonitorPill />
            </span>
          </div>
        </header>
      ) : null}
      <main className="mx-auto max-w-3xl p-4 sm:p-6">
        <AccessGateProvider api={api}>{children}</AccessGateProvider>
      </main>
      <NavigateListener />
    </>
  );
}

export function AppRoutes({ api = duvireApi }) {
  useBootstrap(api);
  const onboarded = useSelector((state) => state.ui.onboarded);
  const home = onboarded ? '/monitor' : '/setup';
  const guarded = (element) => <RequireOnboarded>{element}</RequireOnboarded>;
  return (
    <AppChrome api={api}>
      <Routes>
        <Route path="/setup" element={<SetupWizard />} />
        <Route path="/monitor" element={guarded(<HomeScreen />)} />
        <Route path="/episodes" element={guarded(<ActivityScreen tab="episodes" api={api} />)} />
        <Route path="/episodes/ledger" element={guarded(<ActivityScreen tab="ledger" api={api} />)} />
        <Route path="/ledger" element={<Navigate to="/episodes/ledger" replace />} />
        <Route path="/visibility" element={guarded(<VisibilityScreen />)} />
        <Route path="/settings" element={guarded(<SettingsScreen />)} />
        <Route path="/settings/model" element={<Navigate to="/settings/judge" replace />} />
        <Route path="/settings/:section" element={guarded(<SettingsScreen />)} />
        <Route path="*" element={<Navigate to={home} replace />} />
      </Routes>
    </AppChrome>
  );
}
