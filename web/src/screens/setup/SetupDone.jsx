// The last page of the setup wizard: whether the first check has come in,
// where Omba lives now, and what the household sees.
import { useEffect, useState } from 'react';
import { monitorHealth } from '../../frame/health.js';
import { toneClasses } from '../../frame/tokens.js';
import { SharingList } from '../../panels/SharingList.jsx';
import { householdSharing } from './hosted.js';
import { GATE_SENTENCES } from './wizard.js';

export const DONE_POLL_MS = 2000;

/** The status line of the done page, or null before the first answer. */
export function doneStatus(status, config) {
  if (!status) return null;
  const health = monitorHealth(status, config);
  if (health.tone === 'good' && status.judge?.answered === true) {
    return { tone: 'good', label: 'First check received', sentence: 'Omba is checking this device. Review decisions in Activity.' };
  }
  if (health.tone === 'good') return { tone: 'neutral', label: 'Waiting for a screen check', sentence: 'Switch to a test page. Home shows the latest check and any issues.' };
  return { tone: health.tone, label: health.label, sentence: health.sentence };
}

export function SetupDone({ api, inShell, who, method, household, config, pollMs = DONE_POLL_MS }) {
  const [status, setStatus] = useState(null);
  useEffect(() => {
    if (!inShell) return undefined;
    let live = true;
    const read = () =>
      Promise.resolve()
        .then(() => api.monitorStatus())
        .then(
          (answer) => live && setStatus(answer !== null && typeof answer === 'object' ? answer : null),
          () => live && setStatus(null),
        );
    read();
    const timer = setInterval(read, pollMs);
    return () => {
      live = false;
      clearInterval(timer);
    };
  }, [api, inShell, pollMs]);

  if (!inShell) {
    return <p className="text-body text-muted">Explore Home and Settings, or install Duvire from your beta invitation to start real checks.</p>;
  }
  const line = doneStatus(status, config);
  const sharing = who === 'household' && household ? householdSharing({ dataCollection: config?.data_collection, captureKeystrokes: config?.capture_keystrokes }) : null;
  return (
    <div className="space-y-3">
      {line ? (
        <div data-testid="setup-done-status" className={`rounded-chip p-3 ${toneClasses(line.tone).bg}`}>
          <p className={`text-body font-semibold ${toneClasses(line.tone).text}`}>{line.label}</p>
          <p className="text-small text-ink">{line.sentence}</p>
        </div>
      ) : (
        <p data-testid="setup-done-status" className="text-small text-muted">
          Checking status… Open Home to see whether Omba is running.
        </p>
      )}
      <p className="text-body text-ink" data-testid="setup-done-where">
        You’ll find it in the menu bar.{who !== 'household' ? ` To pause or stop, ${GATE_SENTENCES[method]}` : ''}
      </p>
      {sharing ? (
        <details open className="rounded-chip border border-line p-3" data-testid="setup-done-sharing">
          <summary className="cursor-pointer text-body font-semibold text-ink">What {household} can see</summary>
          <SharingList lines={sharing.shared} />
          <p className="mt-2 text-small font-semibold">It never sees</p>
          <SharingList lines={sharing.never} />
        </details>
      ) : null}
    </div>
  );
}
