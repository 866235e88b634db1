// The modal that opens the gate: a password, the pass-sentence, or a timed
// window. It holds nothing of the gate itself; what it shows comes from the
// access status in the store. A typed secret leaves its state as soon as it
// is sent. `unlockFor` is the action the unlock is made for ("session" when
// absent; see useAccessGate.jsx).
import { useEffect, useId, useRef, useState } from 'react';
import { useDispatch, useSelector } from 'react-redux';
import { duvireApi, errorText } from '../api.js';
import { formatCountdown, formatMinutes } from '../format.js';
import { accessLoaded } from '../store.js';
import { useSecondClock } from '../useSecondClock.js';
import { Button, ErrorText, Hint } from '../widgets.jsx';
import { delayedOf, METHOD_LABELS, scheduleOf, sentenceWordsOf, unlockMethods } from './gate.js';
import { matchSentence } from './sentence.js';
import { SentenceGuide } from './SentenceGuide.jsx';
import { isNumber } from '../values.js';

export function AccessGateDialog({ open, reason, unlockFor, onClose, onUnlocked, api = duvireApi }) {
  const access = useSelector((state) => state.ui.access);
  if (!open || access === null || typeof access !== 'object') return null;
  return <GateBody access={access} reason={reason} unlockFor={unlockFor} onClose={onClose} onUnlocked={onUnlocked} api={api} />;
}

function GateBody({ access, reason, unlockFor, onClose, onUnlocked, api }) {
  const dispatch = useDispatch();
  const methods = unlockMethods(access);
  const [chosen, setChosen] = useState(methods[0] ?? null);
  const method = chosen !== null && methods.includes(chosen) ? chosen : (methods[0] ?? null);
  const [text, setText] = useState('');
  const [error, setError] = useState('');
  const [busy, setBusy] = useState(false);
  const live = useRef(true);
  const titleId = useId();
  useEffect(() => {
    live.current = true;
    return () => {
      live.current = false;
    };
  }, []);
  useEffect(() => {
    if (method !== chosen) setChosen(method);
  }, [method, chosen]);

  const choose = (next) => {
    setChosen(next);
    setText('');
    setError('');
  };

  // One call at a time: the answer is stored first, then an unlock is
  // handed on; a refusal shows its own sentence and the dialog stays.
  const call = (request, unlocks) => {
    if (busy) return;
    setBusy(true);
    setError('');
    Promise.resolve()
      .then(request)
      .then(
        (status) => {
          if (status !== null && typeof status === 'object') dispatch(accessLoaded(status));
          if (!live.current) return;
          setBusy(false);
          if (unlocks) onUnlocked?.(status);
        },
        (failure) => {
          if (!live.current) return;
          setBusy(false);
          setError(errorText(failure));
        },
      );
  };

  const submitSecret = (kind) => {
    const secret = text;
    setText('');
    call(() => api.accessUnlock(kind, secret, unlockFor), true);
  };

  return (
    <div className="fixed inset-0 z-50 flex items-center justify-center bg-scrim p-4">
      <div
        role="dialog"
        aria-modal="true"
        aria-label="Unlock settings"
        aria-describedby={titleId}
        data-testid="access-gate"
        className="relative w-full max-w-[28rem] rounded-[20px] border border-line bg-surface p-5 text-ink shadow-card"
      >
        <button type="button" aria-label="Cancel" className="absolute top-3 right-3 size-8 rounded-chip text-muted" onClick={() => onClose?.()}>
          ✕
        </button>
        <h2 className="pr-8 text-title font-semibold">Unlock to continue</h2>
        <p id={titleId} className="mb-4 text-body text-muted">
          {reason || 'This change loosens the Duvire, so it needs your access method.'}
        </p>
        {methods.length === 0 ? <p className="text-body">No unlock method is available.</p> : null}
        {methods.length > 1 ? (
          <div role="tablist" aria-label="Unlock method" className="mb-4 inline-flex gap-1 rounded-chip bg-surface-alt p-1">
            {methods.map((each) => (
              <button
                key={each}
                type="button"
                role="tab"
                aria-selected={each === method}
                data-testid={`gate-tab-${each}`}
                className={`rounded-chip px-3 py-1 text-small ${each === method ? 'bg-surface font-semibold text-ink shadow-sm' : 'text-muted'}`}
                onClick={() => choose(each)}
              >
                {METHOD_LABELS[each]}
              </button>
            ))}
          </div>
        ) : null}
        {method === 'password' ? (
          <PasswordMethod text={text} setText={setText} busy={busy} onSubmit={() => submitSecret('password')} onCancel={onClose} />
        ) : null}
        {method === 'sentence' ? (
          <SentenceMethod words={sentenceWordsOf(access)} text={text} setText={setText} busy={busy} onSubmit={() => submitSecret('sentence')} onCancel={onClose} />
        ) : null}
        {method === 'timed' ? (
          <TimedMethod
            access={access}
            busy={busy}
            onUnlock={() => call(() => api.accessUnlock('timed', null, unlockFor), true)}
            onRequest={() => call(() => api.accessRequestDelay(), false)}
            onCancelRequest={() => call(() => api.accessCancelDelay(), false)}
            onCancel={onClose}
          />
        ) : null}
        {error ? (
          <div data-testid="gate-error" className="mt-3">
            <ErrorText>{error}</ErrorText>
          </div>
        ) : null}
      </div>
    </div>
  );
}

function Footer({ onCancel, children }) {
  return (
    <div className="mt-4 flex justify-end gap-2">
      <Button variant="ghost" onClick={() => onCancel?.()}>
        Cancel
      </Button>
      {children}
    </div>
  );
}

/** The form both secret methods share: a label, their field, and Unlock. */
function SecretForm({ id, label, ready, onSubmit, onCancel, children }) {
  return (
    <form
      onSubmit={(event) => {
        event.preventDefault();
        if (ready) onSubmit();
      }}
    >
      <label htmlFor={id} className="mb-1 block text-caption font-semibold text-muted">
        {label}
      </label>
      {children}
      <Footer onCancel={onCancel}>
        <Button type="submit" data-testid="gate-submit" disabled={!ready}>
          Unlock
        </Button>
      </Footer>
    </form>
  );
}

function PasswordMethod({ text, setText, busy, onSubmit, onCancel }) {
  const id = useId();
  const ready = !busy && text.trim() !== '';
  return (
    <SecretForm id={id} label="Master password" ready={ready} onSubmit={onSubmit} onCancel={onCancel}>
      <input
        id={id}
        type="password"
        data-testid="gate-password"
        autoComplete="current-password"
        autoFocus
        className="min-h-11 w-full rounded-chip border border-line-strong bg-surface px-3 text-body"
        value={text}
        onChange={(event) => setText(event.target.value)}
      />
    </SecretForm>
  );
}

function SentenceMethod({ words, text, setText, busy, onSubmit, onCancel }) {
  const id = useId();
  const guided = words.length > 0;
  const done = guided && matchSentence(words, text).done;
  const ready = !busy && text.trim() !== '' && (!guided || done);
  return (
    <SecretForm id={id} label={guided ? 'Say your sentence as you type it' : 'Type your pass-sentence'} ready={ready} onSubmit={onSubmit} onCancel={onCancel}>
      {guided ? (
        <div className="mb-2">
          <SentenceGuide words={words} typed={text} />
        </div>
      ) : null}
      <textarea
        id={id}
        rows={3}
        data-testid="gate-sentence"
        autoFocus
        autoCapitalize="off"
        autoCorrect="off"
        autoComplete="off"
        spellCheck={false}
        className="min-h-[88px] w-full rounded-chip border border-line-strong bg-surface px-3 py-2 text-body"
        value={text}
        onChange={(event) => setText(event.target.value)}
        onKeyDown={(event) => {
          // Enter submits once the sentence may be sent; Shift+Enter is a new line.
          if (event.key !== 'Enter' || event.shiftKey) return;
          event.preventDefault();
          if (ready) onSubmit();
        }}
      />
      <Hint>
        {guided ? 'The next word appears as you go. Capitalisation and punctuation don’t matter.' : 'Word for word. Capitalisation and punctuation don’t matter.'}
      </Hint>
    </SecretForm>
  );
}

function TimedMethod({ access, busy, onUnlock, onRequest, onCancelRequest, onCancel }) {
  const now = useSecondClock(true);
  const delayed = delayedOf(access);
  const schedule = scheduleOf(access);
  const delayedOpen = delayed.window_open === true && isNumber(delayed.expires_at_ms);
  const scheduleOpen = schedule.open === true;
  const requested = isNumber(delayed.requested_at_ms) && isNumber(delayed.opens_at_ms);
  let body;
  let action = null;
  if (delayedOpen || scheduleOpen) {
    const closesAt = delayedOpen ? delayed.expires_at_ms : schedule.next_end_ms;
    body = (
      <div className="rounded-chip bg-tone-good-bg p-3 text-body text-tone-good-fg">
        <p>{delayedOpen ? 'Your requested access window is open.' : 'A scheduled access window is open.'}</p>
        {isNumber(closesAt) ? <p>Closes in {formatCountdown(closesAt - now)}.</p> : null}
      </div>
    );
    action = (
      <Button data-testid="gate-unlock-timed" disabled={busy} onClick={onUnlock}>
        Unlock now
      </Button>
    );
  } else if (requested) {
    body = (
      <div className="rounded-chip bg-tone-attention-bg p-3 text-body text-tone-attention-fg">
        <p>Access requested.</p>
        <p data-testid="gate-countdown" className="font-brand text-display">
          {formatCountdown(delayed.opens_at_ms - now)}
        </p>
        {isNumber(delayed.window_mins) ? <p>Settings unlock for {formatMinutes(delayed.window_mins)} once the countdown ends.</p> : null}
      </div>
    );
    action = (
      <Button variant="secondary" data-testid="gate-cancel-delay" disabled={busy} onClick={onCancelRequest}>
        Cancel request
      </Button>
    );
  } else {
    const lines = [];
    if (delayed.enabled === true) {
      lines.push(
        <p key="delayed">
          Request access now, unlock in <strong>{formatMinutes(Number(delayed.delay_mins) || 0)}</strong> for {formatMinutes(Number(delayed.window_mins) || 0)}.
        </p>,
      );
      action = (
        <Button data-testid="gate-request-delay" disabled={busy} onClick={onRequest}>
          Request access
        </Button>
      );
    }
    if (schedule.enabled === true) {
      lines.push(
        <p key="schedule">
          {isNumber(schedule.next_start_ms) ? `Next scheduled window opens in ${formatCountdown(schedule.next_start_ms - now)}.` : 'No scheduled window is coming up.'}
        </p>,
      );
    }
    body = <div className="text-body">{lines}</div>;
  }
  return (
    <div data-testid="gate-timed">
      {body}
      <Footer onCancel={onCancel}>{action}</Footer>
    </div>
  );
}
