// The diagnostics details under Home's "Details": how the last check was
// answered, the backup model's usage, the live preview, the step-in tests
// and every recent check.
import { useCallback, useEffect, useRef, useState } from 'react';
import { duvireApi, errorText } from '../../frame/api.js';
import { formatAgo, formatClock } from '../../frame/format.js';
import { toneClasses } from '../../frame/tokens.js';
import { Button, ErrorText, Hint, SectionTitle, Switch } from '../../frame/widgets.jsx';
import { describeRoute, formatCount, layerLabel, loadNewSteps } from './details.js';
import { DetailRow } from './rows.jsx';
import { isObject, isNumber } from '../../frame/values.js';

const objectOf = (value) => (isObject(value) ? value : {});
const textOf = (value) => (typeof value === 'string' && value ? value : null);

export const PREVIEW_POLL_MS = 2000;
export const JUDGE_LOG_POLL_MS = 3000;

function answeredBy(judge, status) {
  const by = textOf(judge.by);
  if (by === null) return '—';
  if (by === 'llm') return `Backup (${textOf(objectOf(status.llm).id) ?? 'LLM'})`;
  if (by === 'decider') return 'Decision model';
  return by;
}

function deciderName(provider, status) {
  if (provider === 'local') return 'On this device';
  if (provider === 'omba') return 'Omba Cloud';
  return textOf(objectOf(status.decider).id) ?? textOf(provider) ?? '—';
}

/** The detail rows, in order, as [label, value] pairs. */
export function detailRows(status, config, now = Date.now()) {
  const s = objectOf(status);
  const decider = objectOf(objectOf(config).decider);
  const provider = decider.provider;
  const local = provider === 'local';
  const judge = objectOf(s.judge);
  const rows = [];
  rows.push(['Last check', isNumber(judge.at_ms) && judge.at_ms > 0 ? `${formatAgo(judge.at_ms, now)} · ${describeRoute(judge.route, judge.by)}` : '—']);
  if (local && typeof decider.model === 'string' && decider.model.startsWith('mirel-')) rows.push(['Text checks this session', formatCount(s.mirel_checks ?? 0)]);
  if (local) rows.push(['Image checks this session', formatCount(s.image_checks ?? 0)]);
  if (local && isNumber(s.last_mirel_ms)) rows.push(['Last text check', `${formatCount(s.last_mirel_ms)} ms`]);
  if (local) rows.push(['Last image check', isNumber(s.last_local_ms) ? `${formatCount(s.last_local_ms)} ms` : '—']);
  rows.push(['Answered by', answeredBy(judge, s)]);
  const error = textOf(judge.error);
  if (error) rows.push(['Last error', textOf(judge.code) ? `${judge.code}: ${error}` : error]);
  rows.push(['Decision model', deciderName(provider, s)]);
  rows.push(['Checks', local && objectOf(config).battery_saver === true ? 'Adaptive · Save battery' : 'Automatic']);
  rows.push(['Screens seen this run', formatCount(s.frames_attached)]);
  if (isNumber(s.displays)) rows.push(['Displays', String(s.displays)]);
  rows.push(['Typing', s.capture_keystrokes === true ? (s.secure_input_active === true ? 'recorded (paused in a password field)' : 'recorded') : 'not recorded']);
  const tier = textOf(s.enforcement_tier);
  if (tier) rows.push(['Enforcement', tier]);
  return rows;
}

/** The backup usage rows, or null when the backup was not asked. */
export function backupRows(status) {
  const stats = objectOf(objectOf(objectOf(status).ai).stats);
  if (!(isNumber(stats.calls) && stats.calls > 0)) return null;
  const failures = isNumber(stats.failures) ? stats.failures : 0;
  const rows = [
    ['Requests', `${formatCount(stats.calls)}${failures !== 0 ? ` (${formatCount(failures)} failed)` : ''}`],
    ['Average answer', formatCount(stats.avg_latency_ms, ' ms')],
    ['Tokens in / out', `${formatCount(stats.input_tokens)} / ${formatCount(stats.output_tokens)}`],
  ];
  if (isNumber(stats.cost_usd) && isNumber(stats.cost_calls) && stats.cost_calls !== 0) rows.push(['Cost reported', `$${stats.cost_usd.toFixed(4)}`]);
  return rows;
}

export function DetailsPanel({ api = duvireApi, status, config, canTest = false }) {
  const rows = detailRows(status, config);
  const backup = backupRows(status);
  return (
    <div data-testid="details-panel" className="space-y-6">
      <dl data-testid="detail-rows" className="divide-y divide-line">
        {rows.map(([label, value]) => (
          <DetailRow key={label} label={label}>
            {value}
          </DetailRow>
        ))}
      </dl>
      {backup ? (
        <div data-testid="backup-usage">
          <SectionTitle>Backup usage this session</SectionTitle>
          <dl className="divide-y divide-line">
            {backup.map(([label, value]) => (
              <DetailRow key={label} label={label}>
                {value}
              </DetailRow>
            ))}
          </dl>
          <Button variant="ghost" size="sm" data-testid="backup-reset" onClick={() => Promise.resolve().then(() => api.aiStatsReset()).catch(() => {})}>
            Start the totals over
          </Button>
        </div>
      ) : null}
      <FramePreview api={api} />
      {canTest ? <StepInTests api={api} /> : null}
      <JudgeLog api={api} />
    </div>
  );
}

const BASE64 = /^[A-Za-z0-9+/]+={0,2}$/;

/** The picture's source, or null for what is not a JPEG in base 64. */
export function previewSource(jpeg) {
  if (typeof jpeg !== 'string' || jpeg === '') return null;
  if (jpeg.startsWith('data:')) return /^data:image\/(jpeg|png);base64,[A-Za-z0-9+/]+={0,2}$/.test(jpeg) ? jpeg : null;
  return BASE64.test(jpeg) ? `data:image/jpeg;base64,${jpeg}` : null;
}

export function FramePreview({ api = duvireApi }) {
  const [on, setOn] = useState(false);
  const [frame, setFrame] = useState(null);
  const [broken, setBroken] = useState(false);
  const turn = useRef(0);

  useEffect(() => {
    if (!on) return undefined;
    const mine = ++turn.current;
    const read = () =>
      Promise.resolve()
        .then(() => api.monitorCurrentFrame())
        .then(
          (answer) => {
            if (turn.current !== mine || !isObject(answer)) return;
            setFrame(answer);
            setBroken(false);
          },
          () => {},
        );
    Promise.resolve()
      .then(() => api.monitorPreviewSet(true))
      .then(read, () => {});
    const timer = setInterval(read, PREVIEW_POLL_MS);
    return () => {
      turn.current += 1;
      clearInterval(timer);
      setFrame(null);
      Promise.resolve()
        .then(() => api.monitorPreviewSet(false))
        .catch(() => {});
    };
  }, [on, api]);

  const source = frame && frame.available === true ? previewSource(frame.jpeg_b64) : null;
  return (
    <div data-testid="frame-preview">
      <Switch
        data-testid="preview-switch"
        label="Show what Omba sees"
        line="The last screen the decision model looked at. Shown only here, only while this is on."
        checked={on}
        onChange={setOn}
      />
      {on ? (
        <div className="mt-3">
          {source && !broken ? (
            <img data-testid="preview-image" src={source} alt="What Omba last saw" className="w-full rounded-chip border border-line" onError={() => setBroken(true)} />
          ) : (
            <Hint>Nothing to show yet.</Hint>
          )}
        </div>
      ) : null}
    </div>
  );
}

const STEP_INS = [
  { rung: 1, label: 'A reminder' },
  { rung: 2, label: 'A cover' },
  { rung: 3, label: 'A short lock' },
];

export function StepInTests({ api = duvireApi }) {
  const [error, setError] = useState('');
  const attempt = (call) => {
    setError('');
    Promise.resolve()
      .then(call)
      .catch((failure) => setError(errorText(failure)));
  };
  return (
    <div data-testid="stepin-tests">
      <SectionTitle hint="Each lifts on its own; nothing is recorded.">Try each step-in</SectionTitle>
      <div className="flex flex-wrap gap-2">
        {STEP_INS.map((each) => (
          <Button key={each.rung} variant="secondary" size="sm" data-testid={`stepin-${each.rung}`} onClick={() => attempt(() => api.enforcementTest(each.rung))}>
            {each.label}
          </Button>
        ))}
        <Button variant="ghost" size="sm" data-testid="stepin-release" onClick={() => attempt(() => api.enforcementRelease())}>
          Lift it
        </Button>
      </div>
      <div data-testid="stepin-error">
        <ErrorText>{error}</ErrorText>
      </div>
    </div>
  );
}

const OUTCOME_TONES = { quiet: 'good', message: 'info', intervene: 'attention', escalate: 'attention', error: 'alert', replayed: 'neutral' };

/** The tone of a step's outcome. */
export function outcomeTone(outcome) {
  return Object.hasOwn(OUTCOME_TONES, outcome) ? OUTCOME_TONES[outcome] : 'neutral';
}

/** The timeline's marks: where each step sits, how tall its bar is. */
export function timelineMarks(steps) {
  const list = Array.isArray(steps) ? steps : [];
  const times = list.map((step) => step.atMs);
  const timed = times.every(isNumber);
  const first = timed ? Math.min(...times) : 0;
  const span = timed ? Math.max(...times) - first : 0;
  const slowest = Math.max(0, ...list.map((step) => (isNumber(step.latencyMs) ? step.latencyMs : 0)));
  return list.map((step, index) => ({
    seq: step.seq,
    left: span > 0 ? (100 * (step.atMs - first)) / span : list.length > 1 ? (100 * index) / (list.length - 1) : 0,
    height: isNumber(step.latencyMs) && slowest > 0 ? Math.max(4, (100 * step.latencyMs) / slowest) : 4,
    tone: outcomeTone(step.outcome),
    label: `${isNumber(step.atMs) ? formatClock(step.atMs) : '—'} · ${isNumber(step.latencyMs) ? formatCount(step.latencyMs, ' ms') : 'no latency'} · ${step.outcome || '—'}`,
  }));
}

function JudgeTimeline({ steps }) {
  const marks = timelineMarks(steps);
  return (
    <div data-testid="judge-timeline" aria-hidden="true" className="relative mb-3 h-16 rounded-chip bg-surface-alt">
      {marks.map((mark) => (
        <span
          key={mark.seq}
          data-testid="judge-timeline-bar"
          data-seq={mark.seq}
          data-tone={mark.tone}
          title={mark.label}
          className={`absolute bottom-1 w-1.5 -translate-x-1/2 rounded-t ${toneClasses(mark.tone).dot}`}
          style={{ left: `calc(${mark.left}% * 0.96 + 2%)`, height: `calc(${mark.height}% * 0.85)` }}
        />
      ))}
    </div>
  );
}

export function JudgeLog({ api = duvireApi }) {
  const [view, setView] = useState({ steps: [], highest: 0 });
  const [error, setError] = useState('');
  const state = useRef({ steps: [], highest: 0 });
  const live = useRef(true);
  const running = useRef(null);

  // One load at a time; a load asks only for steps above the highest seen.
  const load = useCallback(() => {
    if (running.current) return running.current;
    const job = loadNewSteps(api, state.current.steps, state.current.highest)
      .then(
        (next) => {
          if (!live.current) return;
          state.current = next;
          setView(next);
          setError('');
        },
        (failure) => live.current && setError(errorText(failure)),
      )
      .finally(() => {
        running.current = null;
      });
    running.current = job;
    return job;
  }, [api]);

  useEffect(() => {
    live.current = true;
    load();
    const timer = setInterval(load, JUDGE_LOG_POLL_MS);
    return () => {
      live.current = false;
      clearInterval(timer);
    };
  }, [load]);

  const clear = () =>
    Promise.resolve()
      .then(() => api.judgeLogClear())
      .then(
        async () => {
          await running.current;
          // The trace goes on numbering after a clear: keep the highest seen.
          state.current = { steps: [], highest: state.current.highest };
          if (live.current) setView(state.current);
          return load();
        },
        (failure) => live.current && setError(errorText(failure)),
      );

  const newestFirst = [...view.steps].reverse();
  return (
    <div data-testid="judge-log">
      <div className="mb-2 flex items-center justify-between gap-2">
        <SectionTitle>Every check</SectionTitle>
        <Button variant="ghost" size="sm" data-testid="judge-log-clear" onClick={clear}>
          Clear
        </Button>
      </div>
      {view.steps.length ? <JudgeTimeline steps={view.steps} /> : null}
      {newestFirst.length === 0 ? <Hint>No checks yet this session.</Hint> : null}
      <ol className="divide-y divide-line">
        {newestFirst.map((step) => {
          const where = [step.app, step.title].filter(Boolean).join(' — ') || '—';
          return (
            <li key={step.seq} data-testid="judge-step" data-seq={step.seq} className="py-2 text-small">
              <div className="flex justify-between gap-3">
                <span className="font-semibold">
                  {layerLabel(step.layer)} · {step.outcome}
                </span>
                <span className="shrink-0 text-muted">
                  {step.atMs !== null ? formatClock(step.atMs) : '—'}
                  {step.latencyMs !== null ? ` · ${formatCount(step.latencyMs)} ms` : ''}
                </span>
              </div>
              <p className="break-words text-muted">
                {where} · {step.trigger}
              </p>
              {step.message ? <p className="break-words">“{step.message}”</p> : null}
              {step.error ? <p className="break-words text-tone-alert-fg">{step.error}</p> : null}
            </li>
          );
        })}
      </ol>
      <ErrorText>{error}</ErrorText>
    </div>
  );
}
