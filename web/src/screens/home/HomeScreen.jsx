// Home: is Omba watching, and if not, why and what fixes it; the protection
// in force; pause, start and resume; what was checked last; the last ten
// decisions; and the details for support and testing.
import { useCallback, useEffect, useState } from 'react';
import { useDispatch, useSelector } from 'react-redux';
import { Link, useNavigate } from 'react-router';
import { useAccessGate } from '../../frame/access/index.js';
import { duvireApi, errorText } from '../../frame/api.js';
import { isInShell } from '../../frame/bridge.js';
import { clampRung, formatClock, rungTexts } from '../../frame/format.js';
import { usePlatform } from '../../frame/platform.js';
import { monitorLoaded } from '../../frame/store.js';
import { useEventChannel } from '../../frame/useEventChannel.js';
import { useClock } from '../../frame/useSecondClock.js';
import { Badge, Button, Card, Disclosure, EmptyState, ErrorText, Hint, Notice, PageHeader, Sheet } from '../../frame/widgets.jsx';
import { DetailsPanel } from './DetailsPanel.jsx';
import { PauseControl } from './PauseControl.jsx';
import { PermissionsPanel } from '../../panels/PermissionsPanel.jsx';
import { StatusLine } from './rows.jsx';
import { doingLine, missingPermissions, monitorHealth, protectionLine, recentDecisions } from './status.js';
import { isObject } from '../../frame/values.js';

export const HOME_CLOCK_MS = 5000;

const textOf = (value) => (typeof value === 'string' ? value : null);

/** The last "monitor://signal": when it came and the app and title it named. */
function useLastSignal(inShell, listen) {
  const [signal, setSignal] = useState(null);
  useEventChannel(
    'monitor://signal',
    (payload) => {
      if (!inShell || !isObject(payload)) return;
      const inner = isObject(payload.signal) ? payload.signal : {};
      setSignal({ at: Date.now(), app: textOf(inner.app), title: textOf(inner.title) });
    },
    { listen, onFailure: (error) => console.warn('monitor signal subscription failed:', error) },
  );
  return signal;
}

function DecisionRow({ row }) {
  const rung = rungTexts[clampRung(row.rung)];
  const when = typeof row.endTime === 'number' ? row.endTime : row.startTime;
  return (
    <li data-testid="decision-row" className="flex flex-wrap items-center gap-2 py-2 text-small">
      <span className="text-muted">
        {typeof when === 'number' ? formatClock(when) : '—'}
        {typeof row.app === 'string' && row.app ? ` · ${row.app}` : ''}
      </span>
      <Badge tone={rung.tone}>{rung.label}</Badge>
      <span className="min-w-0 flex-1 break-words">{typeof row.reason === 'string' && row.reason ? row.reason : 'No reason was given.'}</span>
    </li>
  );
}

export function HomeScreen({ api = duvireApi, inShell = isInShell(), listen }) {
  const dispatch = useDispatch();
  const navigate = useNavigate();
  const monitor = useSelector((state) => state.ui.monitor);
  const config = useSelector((state) => state.ui.duvire);
  const access = useSelector((state) => state.ui.access);
  const rows = useSelector((state) => state.episodes.rows);
  const platform = usePlatform(api);
  const { run, gate } = useAccessGate(api);
  const now = useClock(true, HOME_CLOCK_MS);
  const lastSignal = useLastSignal(inShell, listen);
  const [controlError, setControlError] = useState('');
  const [sheet, setSheet] = useState(null);
  const [busy, setBusy] = useState(false);
  const closeSheet = useCallback(() => setSheet(null), []);

  const status = inShell ? monitor : null;
  const health = monitorHealth(status, config, now, inShell);
  const protection = protectionLine(config, status);

  const reload = () =>
    Promise.resolve()
      .then(() => api.monitorStatus())
      .then(
        (answer) => {
          if (isObject(answer)) dispatch(monitorLoaded(answer));
        },
        (failure) => setControlError(errorText(failure)),
      );

  const control = (call) => {
    setControlError('');
    setBusy(true);
    return Promise.resolve()
      .then(call)
      .then(reload, (failure) => setControlError(errorText(failure)))
      .finally(() => setBusy(false));
  };

  let action = null;
  if (health.fix === 'start') {
    action = (
      <Button data-testid="monitor-start" busy={busy} onClick={() => control(() => api.monitorStart())}>
        Start
      </Button>
    );
  } else if (health.fix === 'resume') {
    action = (
      <Button data-testid="monitor-resume" busy={busy} onClick={() => control(() => api.monitorResume())}>
        Resume now
      </Button>
    );
  } else if (health.fix === 'permissions') {
    action = (
      <Button data-testid="fix-permissions" onClick={() => setSheet('permissions')}>
        Fix
      </Button>
    );
  } else if (health.fix === 'decider') {
    action = (
      <Button data-testid="fix-decider" onClick={() => navigate('/settings/decider')}>
        Fix
      </Button>
    );
  }

  const running = isObject(status) && status.running === true;
  const paused = running && status.paused === true;
  const holding = running && (status.holding === true || (isObject(status.showing) && status.showing.kind === 'hold'));
  const showPause = inShell && running && !paused;
  const showDoing = inShell && running && !paused && !holding && missingPermissions(status).length === 0;

  const cloud = isObject(access) && isObject(access.cloud) ? access.cloud : {};
  const governed = isObject(access) && access.governance === 'cloud';
  const household = textOf(cloud.garden_name) || textOf(isObject(config) && isObject(config.seat) ? config.seat.garden_name : null) || 'your household';
  const allowLocalPause =
    typeof cloud.allow_local_pause === 'boolean'
      ? cloud.allow_local_pause
      : isObject(config) && isObject(config.cloud_policy) && config.cloud_policy.allow_local_pause === true;

  const decisions = recentDecisions(rows);

  return (
    <div data-testid="screen-home">
      {gate}
      <PageHeader title="Home" />
      {!inShell ? (
        <div data-testid="web-banner" className="mb-4">
          <Notice tone="attention">A preview. Omba watches the screen only in the installed app on a Mac, PC or Android phone.</Notice>
        </div>
      ) : null}
      <Card data-testid="monitor-status">
        <div className="valley" aria-hidden="true" />
        <StatusLine data-testid="monitor-health" data-tone={health.tone} tone={health.tone} label={health.label} sentence={health.sentence} actions={action} />
        <hr className="my-4 border-line" />
        <p data-testid="protection-line" className="flex flex-wrap items-center gap-2">
          <Badge tone={protection.tone} dot>
            {protection.text}
          </Badge>
          {protection.why ? <span className="text-small text-muted">{protection.why}</span> : null}
        </p>
        {showPause ? (
          <div className="mt-4">
            <PauseControl
              api={api}
              household={governed ? household : null}
              allowLocalPause={allowLocalPause}
              setError={setControlError}
              onDone={reload}
              run={run}
            />
          </div>
        ) : null}
        <div data-testid="control-error" className="mt-2">
          <ErrorText>{controlError}</ErrorText>
        </div>
      </Card>
      {showDoing ? (
        <p data-testid="doing-line" className="mt-3 px-1 text-small text-muted">
          {doingLine(status, lastSignal, now)}
        </p>
      ) : null}
      <section data-testid="recent-decisions" className="mt-6">
        <div className="mb-2 flex items-center justify-between">
          <h2 className="text-heading font-semibold">Recent decisions</h2>
          <Link to="/episodes" className="text-small text-accent underline">
            See all
          </Link>
        </div>
        {decisions.length ? (
          <Card>
            <ul className="divide-y divide-line">
              {decisions.map((row, index) => (
                <DecisionRow key={`${row.episodeId}-${index}`} row={row} />
              ))}
            </ul>
          </Card>
        ) : (
          <EmptyState title="Nothing yet" body="When Omba steps in, it shows here with the reason it gave." />
        )}
      </section>
      <div className="mt-6">
        {inShell ? (
          <Disclosure data-testid="monitor-details" title="Details" hint="For support and testing: how each check was answered, what Omba sees, the step-ins.">
            <DetailsPanel api={api} status={monitor} config={config} canTest={inShell} />
          </Disclosure>
        ) : (
          <Hint>Details appear in the installed app.</Hint>
        )}
      </div>
      <Sheet
        open={sheet === 'permissions'}
        title="Permissions"
        data-testid="permissions-sheet"
        onClose={closeSheet}
        footer={
          <Button data-testid="permissions-done" onClick={closeSheet}>
            Done
          </Button>
        }
      >
        <PermissionsPanel platform={platform} api={api} />
      </Sheet>
    </div>
  );
}
