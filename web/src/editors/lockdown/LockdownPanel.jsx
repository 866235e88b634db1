// Finishing Lockdown on this Mac: the Davidudu's readiness, turning it on
// with the login password, and turning it off through the gate. The login
// password lives in this panel only while a sheet is open: it is sent once
// and dropped, never stored, logged or shown.
import { useCallback, useEffect, useRef, useState } from 'react';
import { errorText } from '../../frame/api.js';
import { Button, ErrorText, Field, Hint, Notice, Sheet, TextInput } from '../../frame/widgets.jsx';

export const LOCKDOWN_ON_DONE = 'Lockdown is on. Sign out and back in for your account’s new role to take effect everywhere.';
export const LOCKDOWN_OFF_DONE = 'Lockdown is off. Your account is an administrator again.';

function PasswordField({ value, onChange }) {
  return (
    <Field label="Your login password" hint="Used once to move the Mac’s ownership, then forgotten. Omba never stores it.">
      <TextInput type="password" data-testid="lockdown-password" autoComplete="current-password" value={value} onChange={onChange} />
    </Field>
  );
}

/** `householdName` is the household's on a managed device, else null. */
export function LockdownPanel({ api, platform = 'macos', asked = false, householdName: managedBy = null, guarded }) {
  const [status, setStatus] = useState(null);
  const [sheet, setSheet] = useState(null);
  const [password, setPassword] = useState('');
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState(null);
  const [done, setDone] = useState(null);
  const live = useRef(true);

  const readStatus = useCallback(
    () =>
      Promise.resolve()
        .then(() => api.lockdownStatus())
        .then(
          (answer) => live.current && setStatus(answer !== null && typeof answer === 'object' ? answer : null),
          () => live.current && setStatus(null),
        ),
    [api],
  );

  useEffect(() => {
    live.current = true;
    readStatus();
    return () => {
      live.current = false;
    };
  }, [readStatus]);

  if (platform !== 'macos' || !status || status.available !== true) return null;
  if (status.on !== true && !asked) return null;

  const needsPassword = status.needs_password !== false;
  const missing = needsPassword && password === '';
  const close = () => {
    setSheet(null);
    setPassword('');
  };

  const apply = async () => {
    setBusy(true);
    setError(null);
    const sent = needsPassword ? password : '';
    try {
      await api.lockdownApply(sent);
      if (!live.current) return;
      close();
      setDone(LOCKDOWN_ON_DONE);
      readStatus();
    } catch (failure) {
      if (live.current) {
        setPassword('');
        setError(errorText(failure));
      }
    } finally {
      if (live.current) setBusy(false);
    }
  };

  const turnOff = () => {
    const sent = needsPassword ? password : '';
    close();
    setError(null);
    return guarded(
      async () => {
        await api.lockdownOff(sent);
        if (!live.current) return;
        setDone(LOCKDOWN_OFF_DONE);
        readStatus();
      },
      'Turning Lockdown off',
      setError,
      // Lockdown off is one-shot: it needs an unlock of its own.
      { unlockFor: 'break_glass' },
    );
  };

  const on = status.on === true;
  return (
    <div data-testid="lockdown-panel" className="space-y-3">
      {on ? (
        <>
          <Notice tone="good">Lockdown is on. Your account is a standard user; a hidden Omba account holds administrator rights, and its password changes at every startup.</Notice>
          {managedBy ? (
            <Hint>Only {managedBy} can turn Lockdown off.</Hint>
          ) : (
            <div className="flex items-center justify-between gap-3">
              <p className="text-small text-muted">Turning it off gives your account administrator rights back. It goes through your gate.</p>
              <Button variant="secondary" size="sm" data-testid="lockdown-turn-off" onClick={() => setSheet('off')}>
                Turn off…
              </Button>
            </div>
          )}
        </>
      ) : (
        <>
          <h3 className="text-body font-semibold text-ink">Finish turning on Lockdown</h3>
          <ul className="list-disc space-y-1 pl-5 text-small text-ink">
            <li>Your account stops being an administrator. A hidden Omba account takes that role, and only Omba’s davidudu knows its password.</li>
            <li>Omba also becomes the Mac’s owner for Recovery and updates, so Recovery stops accepting your password.</li>
            <li>Installing software that needs an administrator, or loosening Omba, goes through your gate.</li>
          </ul>
          {status.ready !== true && status.reason ? (
            <div data-testid="lockdown-reason">
              <Notice tone="attention">Lockdown can’t be turned on yet: {status.reason}</Notice>
            </div>
          ) : null}
          <Button data-testid="lockdown-turn-on" disabled={status.ready !== true} onClick={() => setSheet('on')}>
            Turn on Lockdown…
          </Button>
        </>
      )}
      {done ? (
        <div data-testid="lockdown-done">
          <Notice tone="good">{done}</Notice>
        </div>
      ) : null}
      <ErrorText>{error}</ErrorText>
      {sheet === 'on' ? (
        <Sheet
          title="Turn on Lockdown?"
          open
          data-testid="lockdown-sheet-on"
          onClose={() => busy || close()}
          footer={
            <>
              <Button variant="ghost" data-testid="lockdown-not-now" disabled={busy} onClick={close}>
                Not now
              </Button>
              <Button data-testid="lockdown-apply" busy={busy} disabled={busy || missing} onClick={apply}>
                Turn on Lockdown
              </Button>
            </>
          }
        >
          <p>
            Your account becomes a standard user. {managedBy ? `Only ${managedBy} can undo it.` : 'Undoing it later goes through your gate.'}
          </p>
          {needsPassword ? <PasswordField value={password} onChange={setPassword} /> : null}
          <ErrorText>{error}</ErrorText>
        </Sheet>
      ) : null}
      {sheet === 'off' ? (
        <Sheet
          title="Turn off Lockdown?"
          open
          data-testid="lockdown-sheet-off"
          onClose={close}
          footer={
            <>
              <Button variant="ghost" data-testid="lockdown-keep" onClick={close}>
                Keep Lockdown
              </Button>
              <Button variant="danger" data-testid="lockdown-off-confirm" disabled={missing} onClick={turnOff}>
                Turn off Lockdown
              </Button>
            </>
          }
        >
          <p>Your account becomes an administrator again and Omba’s hidden account is removed. This goes through your gate.</p>
          {needsPassword ? <PasswordField value={password} onChange={setPassword} /> : null}
        </Sheet>
      ) : null}
    </div>
  );
}
