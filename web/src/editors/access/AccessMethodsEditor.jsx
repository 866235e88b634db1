// The gate's methods: a master password and a pass-sentence saved on their
// own, and the switches, delays and schedules saved together. Typed
// secrets go to the Duvire once and are cleared; nothing here logs them.
import { useEffect, useState } from 'react';
import { delayedOf, scheduleOf } from '../../frame/access/gate.js';
import { duvireApi, errorText } from '../../frame/api.js';
import { formatCountdown, formatMinutes } from '../../frame/format.js';
import { useSecondClock } from '../../frame/useSecondClock.js';
import { Button, Card, ErrorText, Field, Notice, Select, TextArea, TextInput } from '../../frame/widgets.jsx';
import { MAX_SCHEDULES, countWords, newSchedule, parseTime, settingsFromStatus, settingsKey, timeText, weekdayOptions, wholeAtLeastOne } from './methods.js';

const INPUT = 'rounded-chip border border-line-strong bg-surface px-3 py-2 text-body text-ink disabled:opacity-60';

function MethodToggle({ label, checked, isSet, disabled, onChange, testId }) {
  return (
    <label className="flex items-center gap-2">
      <input type="checkbox" data-testid={testId} checked={checked} disabled={disabled} onChange={(event) => onChange(event.target.checked)} className="size-4 accent-accent" />
      <span className="text-body font-semibold text-ink">{label}</span>
      {isSet === undefined ? null : <span className="text-small text-muted">{isSet ? 'set' : 'not set'}</span>}
    </label>
  );
}

function Message({ value, testId }) {
  if (!value) return null;
  return value.ok ? (
    <p role="status" data-testid={testId} className="text-small text-tone-good-fg">
      {value.text}
    </p>
  ) : (
    <p role="alert" data-testid={testId} className="text-small text-tone-alert-fg">
      {value.text}
    </p>
  );
}

function NumberField({ label, unit, value, max, disabled, onChange, testId }) {
  return (
    <label className="inline-flex items-center gap-2 text-small text-ink">
      {label}
      <input
        type="number"
        min={1}
        max={max}
        data-testid={testId}
        value={value}
        disabled={disabled}
        onChange={(event) => onChange(wholeAtLeastOne(event.target.value))}
        className={`${INPUT} w-24`}
      />
      {unit}
    </label>
  );
}

export function AccessMethodsEditor({ status, disabled = false, onChanged, api = duvireApi }) {
  const [working, setWorking] = useState(() => settingsFromStatus(status));
  const seededFrom = settingsKey(status);
  useEffect(() => {
    setWorking(settingsFromStatus(status));
    // Only a change of the reported settings re-seeds; a refresh that
    // reports the same settings keeps unsaved edits.
  }, [seededFrom]);
  const [password, setPassword] = useState('');
  const [confirm, setConfirm] = useState('');
  const [sentence, setSentence] = useState('');
  const [again, setAgain] = useState('');
  const [passwordMessage, setPasswordMessage] = useState(null);
  const [sentenceMessage, setSentenceMessage] = useState(null);
  const [busy, setBusy] = useState(false);
  const [saved, setSaved] = useState(false);
  const [error, setError] = useState('');

  const hasPassword = status?.has_password === true;
  const hasSentence = status?.has_sentence === true;
  const delayed = delayedOf(status);
  // The Duvire names it `schedule`; `scheduleOf` reads either name.
  const scheduled = scheduleOf(status);
  const requested = typeof delayed.requested_at_ms === 'number' && typeof delayed.opens_at_ms === 'number';
  const now = useSecondClock(requested || scheduled.enabled === true);
  const sessionMins = Math.round((typeof status?.session_ms === 'number' ? status.session_ms : 900000) / 60000);
  const locked = disabled;

  const edit = (change) => {
    setWorking((current) => ({ ...current, ...change }));
    setSaved(false);
  };
  const editRow = (index, change) => edit({ schedules: working.schedules.map((row, i) => (i === index ? { ...row, ...change } : row)) });

  const tell = (handed) => onChanged?.(handed);

  const savePassword = async (remove) => {
    setPasswordMessage(null);
    if (!remove) {
      if (password.length < 4) return setPasswordMessage({ ok: false, text: 'At least 4 characters.' });
      if (confirm !== password) return setPasswordMessage({ ok: false, text: "Passwords don't match." });
    }
    setBusy(true);
    try {
      await api.passwordSet(null, remove ? '' : password);
      setPassword('');
      setConfirm('');
      setPasswordMessage({ ok: true, text: remove ? 'Password removed.' : 'Password saved.' });
      try {
        tell(await api.accessStatus());
      } catch {
        // The frame's poll brings the new status all the same.
      }
    } catch (failure) {
      setPasswordMessage({ ok: false, text: errorText(failure) });
    } finally {
      setBusy(false);
    }
  };

  const saveSentence = async (remove) => {
    setSentenceMessage(null);
    if (!remove) {
      if (countWords(sentence) < 4) return setSentenceMessage({ ok: false, text: 'At least 4 words.' });
      if (sentence.trim().toLowerCase() !== again.trim().toLowerCase()) return setSentenceMessage({ ok: false, text: "The two sentences don't match." });
    }
    setBusy(true);
    try {
      const answer = await api.accessSentenceSet(remove ? '' : sentence);
      tell(answer);
      setSentence('');
      setAgain('');
      setSentenceMessage({ ok: true, text: remove ? 'Pass-sentence removed.' : 'Pass-sentence saved and enabled.' });
    } catch (failure) {
      const text = errorText(failure);
      setError(text);
      setSentenceMessage({ ok: false, text: text || 'Could not save.' });
    } finally {
      setBusy(false);
    }
  };

  const saveMethods = async () => {
    setError('');
    setSaved(false);
    setBusy(true);
    try {
      tell(await api.accessSettingsSet(working));
      setSaved(true);
    } catch (failure) {
      setError(errorText(failure));
    } finally {
      setBusy(false);
    }
  };

  let delayedLine = null;
  if (requested) {
    delayedLine =
      delayed.window_open === true
        ? `A requested window is open now (closes in ${formatCountdown(delayed.expires_at_ms - now)}).`
        : `Access requested — opens in ${formatCountdown(delayed.opens_at_ms - now)}.`;
  }
  let scheduledLine = null;
  if (scheduled.enabled === true) {
    if (scheduled.open === true) scheduledLine = `A scheduled window is open now (closes in ${formatCountdown(scheduled.next_end_ms - now)}).`;
    else if (typeof scheduled.next_start_ms === 'number') scheduledLine = `Next window opens in ${formatCountdown(scheduled.next_start_ms - now)}.`;
    else scheduledLine = 'No upcoming window.';
  }
  const full = working.schedules.length >= MAX_SCHEDULES;

  return (
    <div data-testid="access-methods" className="flex flex-col gap-3">
      <p className="text-small text-muted">
        {`Each method can be enabled independently; any one of them unlocks, and at least one always stays active. A successful unlock opens settings for ${formatMinutes(sessionMins)}.`}
      </p>

      <Card data-testid="access-password-card">
        <MethodToggle label="Master password" testId="access-password-enabled" checked={working.password_enabled} isSet={hasPassword} disabled={locked} onChange={(on) => edit({ password_enabled: on })} />
        <p className="mb-2 text-small text-muted">A password you type to unlock. Also the fallback the lockout guard turns on if nothing else is usable.</p>
        <div className="flex flex-wrap gap-2">
          <Field label={hasPassword ? 'New password' : 'Password'}>
            <TextInput type="password" autoComplete="new-password" data-testid="access-password" value={password} disabled={locked} onChange={setPassword} />
          </Field>
          <Field label="Confirm">
            <TextInput type="password" autoComplete="new-password" data-testid="access-password-confirm" value={confirm} disabled={locked} onChange={setConfirm} />
          </Field>
        </div>
        <div className="mt-2 flex gap-2">
          <Button size="sm" data-testid="access-password-save" disabled={locked || busy} onClick={() => savePassword(false)}>
            {hasPassword ? 'Change password' : 'Set password'}
          </Button>
          {hasPassword ? (
            <Button size="sm" variant="ghost" data-testid="access-password-remove" disabled={locked || busy} onClick={() => savePassword(true)}>
              Remove password
            </Button>
          ) : null}
        </div>
        <Message value={passwordMessage} testId="access-password-message" />
      </Card>

      <Card data-testid="access-sentence-card">
        <MethodToggle label="Pass-sentence" testId="access-sentence-enabled" checked={working.sentence_enabled} isSet={hasSentence} disabled={locked || !hasSentence} onChange={(on) => edit({ sentence_enabled: on })} />
        {hasSentence && (status?.sentence_words === null || status?.sentence_words === undefined) ? (
          <p className="text-small text-tone-attention-fg">Save your sentence again to turn on word-by-word guidance when unlocking.</p>
        ) : null}
        <p className="mb-2 text-small text-muted">
          A sentence in your own words that you say as you type it to unlock — a moment to ground yourself, not a secret. The unlock screen shows the next word as you go. Four words minimum; capitalisation and punctuation don't matter when you retype it.
        </p>
        <div className="flex flex-col gap-2">
          <Field label="Sentence">
            <TextArea rows={2} data-testid="access-sentence" placeholder="I am choosing to protect the person I am becoming." autoComplete="off" spellCheck={false} value={sentence} disabled={locked} onChange={setSentence} />
          </Field>
          <Field label="Type it again">
            <TextArea rows={2} data-testid="access-sentence-again" autoComplete="off" spellCheck={false} value={again} disabled={locked} onChange={setAgain} />
          </Field>
        </div>
        <div className="mt-2 flex gap-2">
          <Button size="sm" data-testid="access-sentence-save" disabled={locked || busy} onClick={() => saveSentence(false)}>
            {hasSentence ? 'Change sentence' : 'Set sentence'}
          </Button>
          {hasSentence ? (
            <Button size="sm" variant="ghost" data-testid="access-sentence-remove" disabled={locked || busy} onClick={() => saveSentence(true)}>
              Remove sentence
            </Button>
          ) : null}
        </div>
        <Message value={sentenceMessage} testId="access-sentence-message" />
      </Card>

      <Card data-testid="access-delayed-card">
        <MethodToggle label="Delayed access" testId="access-delayed-enabled" checked={working.delayed_enabled} disabled={locked} onChange={(on) => edit({ delayed_enabled: on })} />
        <p className="mb-2 text-small text-muted">Request access, wait, then unlock during a short window. A cooling-off period that a moment of weakness can't skip; a request can be cancelled but never shortened.</p>
        <div className="flex flex-wrap gap-3">
          <NumberField label="Wait" unit="min" max={43200} value={working.delay_mins} disabled={locked} testId="access-delay-mins" onChange={(v) => edit({ delay_mins: v })} />
          <NumberField label="then open for" unit="min" max={1440} value={working.window_mins} disabled={locked} testId="access-window-mins" onChange={(v) => edit({ window_mins: v })} />
        </div>
        {delayedLine ? (
          <p data-testid="access-delayed-line" className="mt-2 text-small text-tone-attention-fg">
            {delayedLine}
          </p>
        ) : null}
      </Card>

      <Card data-testid="access-scheduled-card">
        <MethodToggle label="Scheduled access" testId="access-scheduled-enabled" checked={working.scheduled_enabled} disabled={locked} onChange={(on) => edit({ scheduled_enabled: on })} />
        <p className="mb-2 text-small text-muted">Recurring windows (local time) when settings can be unlocked — e.g. Sunday 9:00 for 30 min. Up to 20; windows may span midnight.</p>
        <ul className="flex flex-col gap-2">
          {working.schedules.map((row, index) => (
            <li key={index} data-testid="access-schedule-row" className="flex flex-wrap items-center gap-2">
              <Select aria-label="Day" value={String(row.weekday < 0 ? -1 : row.weekday)} options={weekdayOptions} disabled={locked} onChange={(day) => editRow(index, { weekday: Number(day) })} />
              <input type="time" aria-label="Start" value={timeText(row)} disabled={locked} onChange={(event) => editRow(index, parseTime(event.target.value))} className={INPUT} />
              <NumberField label="for" unit="min" max={1440} value={row.duration_mins} disabled={locked} testId="access-schedule-mins" onChange={(v) => editRow(index, { duration_mins: v })} />
              <Button size="sm" variant="ghost" disabled={locked} onClick={() => edit({ schedules: working.schedules.filter((_, i) => i !== index) })}>
                Remove
              </Button>
            </li>
          ))}
        </ul>
        <Button
          size="sm"
          variant="secondary"
          data-testid="access-schedule-add"
          className="mt-2"
          disabled={locked || full}
          onClick={() => {
            if (!full) edit({ schedules: [...working.schedules, newSchedule()] });
          }}
        >
          Add window
        </Button>
        {scheduledLine ? (
          <p data-testid="access-scheduled-line" className="mt-2 text-small text-muted">
            {scheduledLine}
          </p>
        ) : null}
      </Card>

      <div className="flex flex-col gap-2">
        <Button data-testid="access-save" className="self-start" disabled={locked || busy} busy={busy} onClick={saveMethods}>
          Save access methods
        </Button>
        {saved ? <Notice tone="good">Saved.</Notice> : null}
        <ErrorText>{error}</ErrorText>
      </div>
    </div>
  );
}
