// Activity: the decisions of this session with their timeline, and the
// hash-chained record with its verification and export.
import { useCallback, useEffect, useRef, useState } from 'react';
import { useDispatch, useSelector } from 'react-redux';
import { NavLink } from 'react-router';
import { duvireApi } from '../frame/api.js';
import { listenEvent } from '../frame/bridge.js';
import { useEventChannel } from '../frame/useEventChannel.js';
import { openEngineSession } from '../frame/engine.js';
import { badgeRung, episodeCounts, filterEpisodes, steppedIn, timelineSegments } from '../frame/episodes.js';
import { formatClock, formatDuration, rungTexts } from '../frame/format.js';
import { toneClasses } from '../frame/tokens.js';
import { Badge, Button, Card, EmptyState, Hint, PageHeader, Segmented } from '../frame/widgets.jsx';

const FILTERS = [
  { id: 'all', label: 'All' },
  { id: 'intervened', label: 'Stepped in' },
  { id: 'quiet', label: 'Quiet' },
];

function Tabs() {
  const tab = (to, id, label) => (
    <NavLink
      to={to}
      end
      data-testid={id}
      className={({ isActive }) => `rounded-chip px-3 py-1.5 text-small ${isActive ? 'bg-surface font-semibold text-ink shadow-sm' : 'text-muted'}`}
    >
      {label}
    </NavLink>
  );
  return (
    <nav aria-label="Activity view" className="inline-flex gap-1 rounded-chip bg-surface-alt p-1">
      {tab('/episodes', 'tab-episodes', 'Decisions')}
      {tab('/episodes/ledger', 'tab-ledger', 'Record')}
    </nav>
  );
}

function Stat({ label, value, extra }) {
  return (
    <div>
      <p className="text-caption font-semibold text-muted">{label}</p>
      <p className="text-title font-bold">
        {value}
        {extra ? <span className="ml-2 text-small font-normal text-muted">{extra}</span> : null}
      </p>
    </div>
  );
}

/** Each shown decision as a segment: where it started, how long, its tone. */
function Timeline({ rows }) {
  const segments = timelineSegments(rows);
  return (
    <div data-testid="episode-timeline" aria-hidden="true" className="relative my-3 h-3 overflow-hidden rounded-full bg-surface-alt">
      {segments.map((segment) => (
        <span
          key={segment.episodeId}
          data-testid="timeline-segment"
          data-rung={segment.rung}
          className={`absolute top-0 h-full min-w-1 rounded-full ${toneClasses(rungTexts[segment.rung].tone).dot}`}
          style={{ left: `${(segment.left * 100).toFixed(3)}%`, width: `${(segment.width * 100).toFixed(3)}%` }}
        />
      ))}
    </div>
  );
}

function DecisionsTab() {
  const rows = useSelector((state) => state.episodes.rows);
  const [filter, setFilter] = useState('all');
  const counts = episodeCounts(rows);
  const shown = filterEpisodes(rows, filter);
  return (
    <>
      <Card data-testid="episode-stats" className="mb-4 grid grid-cols-3 gap-3">
        <Stat label="Checks" value={counts.checks} />
        <Stat label="Stepped in" value={counts.steppedIn} extra={counts.steppedIn > 0 ? formatDuration(counts.steppedMs) : null} />
        <Stat label="Locks" value={counts.locks} />
      </Card>
      <div className="mb-3 flex items-center gap-3">
        <span className="text-small text-muted">Show</span>
        <Segmented label="Show" options={FILTERS} value={filter} onChange={setFilter} testIdPrefix="filter-" />
      </div>
      {shown.length === 0 ? (
        rows.length === 0 ? (
          <EmptyState data-testid="episodes-empty" title="Nothing yet this session" body="Decisions appear here as Omba checks the screen." />
        ) : (
          <EmptyState data-testid="episodes-empty" title="Nothing matches" body="No decisions match this filter." />
        )
      ) : (
        <>
          <Timeline rows={shown} />
          <ul data-testid="episode-list" className="flex flex-col gap-2">
            {shown.map((row, index) => {
              const rung = badgeRung(row);
              return (
                <li key={`${row.episodeId}-${index}`} data-testid="episode-row" className="rounded-card border border-line bg-surface p-3">
                  <div className="flex items-center gap-2">
                    <p className="min-w-0 flex-1 truncate text-body">
                      {formatClock(row.startTime)}
                      {row.app ? ` · ${row.app}` : ''}
                      {row.title ? ` — ${row.title}` : ''}
                    </p>
                    {row.durationMs > 0 ? <span className="text-small text-muted">{formatDuration(row.durationMs)}</span> : null}
                    <Badge tone={rungTexts[rung].tone} data-testid="episode-badge" data-stepped-in={String(steppedIn(row))}>
                      {rungTexts[rung].label}
                    </Badge>
                  </div>
                  {row.reason ? <Hint>{row.reason}</Hint> : null}
                </li>
              );
            })}
          </ul>
        </>
      )}
    </>
  );
}

/**
 * The session of the active pact: opened when the pact comes, disposed
 * when it changes or the tab goes; one that opens too late is disposed.
 */
export function useEngineSession(pact, { api = duvireApi, open = openEngineSession } = {}) {
  const dispatch = useDispatch();
  const [state, setState] = useState({ session: null, error: null });
  useEffect(() => {
    setState({ session: null, error: null });
    if (!pact) return undefined;
    let current = true;
    let opened = null;
    open(pact, dispatch, { api }).then(
      (session) => {
        if (!current) {
          session.dispose();
          return;
        }
        opened = session;
        setState({ session, error: null });
      },
      (error) => current && setState({ session: null, error: error instanceof Error ? error.message : String(error) }),
    );
    return () => {
      current = false;
      opened?.dispose();
    };
  }, [pact, dispatch, api, open]);
  const exportLedger = useCallback(async () => (state.session ? state.session.exportLedger() : ''), [state.session]);
  return { ready: state.session !== null, error: state.error, exportLedger, session: state.session };
}

function verifyLabel(verified, problems) {
  if (verified) return 'Record intact';
  return `Record altered (${problems} ${problems === 1 ? 'problem' : 'problems'})`;
}

export function RecordTab({ api = duvireApi, listen = listenEvent, open = openEngineSession }) {
  const pact = useSelector((state) => state.pact.active);
  const { rows, verified, problemCount } = useSelector((state) => state.ledger);
  const { session, exportLedger } = useEngineSession(pact, { api, open });
  const [exported, setExported] = useState(null);
  const sessionRef = useRef(null);
  sessionRef.current = session;

  const sync = useCallback(() => {
    const live = sessionRef.current;
    if (!live) return;
    Promise.resolve()
      .then(() => live.syncLedger())
      .catch((error) => console.warn('record sync failed:', error));
  }, []);

  // The record fills when the tab opens, after each export and on each verdict.
  useEffect(() => {
    if (session) sync();
  }, [session, sync]);
  useEventChannel(
    'monitor://intervention',
    (payload) => {
      if (payload && typeof payload === 'object' && (payload.kind === undefined || payload.kind === 'verdict')) sync();
    },
    { listen },
  );

  const doExport = async () => {
    try {
      setExported(await exportLedger());
    } catch (error) {
      // A refused export keeps the last text.
      console.warn('record export failed:', error);
      return;
    }
    sync();
  };

  return (
    <>
      <Card className="mb-4">
        <p className="text-body">A tamper-evident record: every entry is sealed to the one before it, so any edit shows.</p>
        {verified !== null ? (
          <div className="mt-2">
            <Badge tone={verified ? 'good' : 'alert'} dot data-testid="ledger-verify" data-verified={String(verified)}>
              {verifyLabel(verified, problemCount)}
            </Badge>
          </div>
        ) : null}
      </Card>
      {rows.length === 0 ? (
        <p data-testid="ledger-empty" className="text-body text-muted">
          No ledger entries yet this session. They are written as episodes resolve.
        </p>
      ) : (
        <ol data-testid="ledger-list" className="chain flex flex-col">
          {rows.map((row, index) => (
            <li key={`${row.seq}-${row.hash}`} className="flex flex-col items-stretch">
              {index > 0 ? (
                <span aria-hidden="true" data-testid="chain-link" className={`mx-auto h-4 w-1 rounded-full ${toneClasses(verified === false ? 'alert' : verified ? 'good' : 'neutral').dot}`} />
              ) : null}
              <Card className="p-3">
                <p className="font-mono text-caption text-muted">
                  #{row.seq} · {row.kind}
                </p>
                <p className="font-mono text-small" title={row.hash}>
                  {row.hash.slice(0, 12)}…
                </p>
                <p className="text-body">{row.summary}</p>
              </Card>
            </li>
          ))}
        </ol>
      )}
      <div className="mt-4">
        <Button variant="secondary" data-testid="export-ledger" onClick={doExport}>
          Export record
        </Button>
      </div>
      {exported !== null ? (
        <Card className="mt-4">
          <h2 className="text-heading font-semibold">Export</h2>
          <pre data-testid="ledger-export" className="max-h-64 overflow-auto whitespace-pre font-mono text-caption">
            {exported === '' ? '(empty)' : exported}
          </pre>
        </Card>
      ) : null}
    </>
  );
}

export function ActivityScreen({ tab = 'episodes', api = duvireApi }) {
  return (
    <div>
      <PageHeader title="Activity" action={<Tabs />} />
      {tab === 'ledger' ? <RecordTab api={api} /> : <DecisionsTab />}
    </div>
  );
}
