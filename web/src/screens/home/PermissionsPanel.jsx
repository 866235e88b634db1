// The two macOS privacy permissions the Duvire needs to see the screen:
// their state, a button that asks macOS for the missing ones, and a check
// every two seconds while the panel is shown.
import { useCallback, useEffect, useRef, useState } from 'react';
import { duvireApi, errorText } from '../../frame/api.js';
import { Badge, Button, ErrorText, Hint } from '../../frame/widgets.jsx';

export const PERMISSIONS_POLL_MS = 2000;

/** {tone, text} of a row's badge. */
export function permissionBadge(granted, required = true) {
  if (granted === true) return { tone: 'good', text: 'Granted' };
  if (granted === false) return required ? { tone: 'attention', text: 'Needed' } : { tone: 'neutral', text: 'Optional' };
  return { tone: 'neutral', text: 'Not reported' };
}

export function PermissionRow({ label, line, granted, required = true, action, children, ...rest }) {
  const badge = permissionBadge(granted, required);
  return (
    <li className="py-3" {...rest}>
      <div className="flex items-start justify-between gap-3">
        <div className="min-w-0">
          <p className="text-body font-semibold">{label}</p>
          <p className="text-small text-muted">{line}</p>
        </div>
        <div className="flex shrink-0 items-center gap-2">
          {granted !== true && action ? action : null}
          <Badge tone={badge.tone} dot data-testid="permission-badge">
            {badge.text}
          </Badge>
        </div>
      </div>
      {children}
    </li>
  );
}

const ROWS = [
  { key: 'accessibility', id: 'permission-accessibility', label: 'Accessibility', line: 'Lets Omba read which app and page is open. System Settings → Privacy & Security → Accessibility.' },
  { key: 'screen', id: 'permission-screen', label: 'Screen Recording', line: 'Allows screen checks that can send images to AI providers. macOS may ask you to reopen Omba.' },
];

const reported = (value) => (typeof value === 'boolean' ? value : undefined);

export function MacPermissions({ api = duvireApi, onReady }) {
  const [answer, setAnswer] = useState(null);
  const [error, setError] = useState('');
  const [busy, setBusy] = useState(false);
  const live = useRef(true);
  const ready = useRef(onReady);
  ready.current = onReady;

  const check = useCallback(
    () =>
      Promise.resolve()
        .then(() => api.sensingPermissions())
        .then(
          (next) => {
            if (!live.current) return;
            const value = next !== null && typeof next === 'object' ? next : {};
            setAnswer(value);
            setError('');
            ready.current?.(value.accessibility === true && value.screen === true);
          },
          (failure) => {
            if (!live.current) return;
            ready.current?.(false);
            setError(errorText(failure));
          },
        ),
    [api],
  );

  useEffect(() => {
    live.current = true;
    check();
    const timer = setInterval(check, PERMISSIONS_POLL_MS);
    return () => {
      live.current = false;
      clearInterval(timer);
    };
  }, [check]);

  const ask = () => {
    setBusy(true);
    setError('');
    Promise.resolve()
      .then(() => api.requestSensingPermissions())
      .then(check, (failure) => live.current && setError(errorText(failure)))
      .finally(() => live.current && setBusy(false));
  };

  const allGranted = answer !== null && answer.accessibility === true && answer.screen === true;
  return (
    <div data-testid="mac-permissions">
      {answer !== null && !allGranted ? (
        <div data-testid="permissions-hint" className="mb-2 flex flex-wrap items-center justify-between gap-2">
          <Hint>Choose Ask macOS, then allow Omba Duvire in Privacy &amp; Security. Return here after each approval.</Hint>
          <Button variant="secondary" size="sm" busy={busy} data-testid="permissions-ask" onClick={ask}>
            Ask macOS
          </Button>
        </div>
      ) : null}
      <ul className="divide-y divide-line">
        {ROWS.map((row) => (
          <PermissionRow key={row.key} data-testid={row.id} label={row.label} line={row.line} granted={answer === null ? undefined : reported(answer[row.key])} />
        ))}
      </ul>
      <ErrorText>{error}</ErrorText>
    </div>
  );
}

/** The permissions for the platform word (none until it has arrived). */
export function PermissionsPanel({ platform, api = duvireApi, onReady }) {
  if (!platform) return <Hint>Checking this device…</Hint>;
  if (platform === 'macos') return <MacPermissions api={api} onReady={onReady} />;
  return <Hint>Permissions are asked for in the installed app. In this preview there is nothing to grant.</Hint>;
}
