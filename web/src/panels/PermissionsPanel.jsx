// The two macOS privacy permissions the Duvire needs to watch: shown,
// asked for, and checked every two seconds while the panel is open.
import { useCallback, useEffect, useRef, useState } from 'react';
import { errorText } from '../frame/api.js';
import { Badge, Button, ErrorText, Hint } from '../frame/widgets.jsx';

export const PERMISSIONS_POLL_MS = 2000;

export function permissionBadge(granted, required = true) {
  if (granted === true) return { tone: 'good', text: 'Granted' };
  if (granted === false) return required ? { tone: 'attention', text: 'Needed' } : { tone: 'neutral', text: 'Optional' };
  return { tone: 'neutral', text: 'Not reported' };
}

export function PermissionRow({ label, line, granted, required = true, action, children, testId }) {
  const badge = permissionBadge(granted, required);
  return (
    <li className="py-3" data-testid={testId}>
      <div className="flex items-start justify-between gap-3">
        <div>
          <p className="text-body font-semibold text-ink">{label}</p>
          <p className="text-small text-muted">{line}</p>
        </div>
        <div className="flex items-center gap-2">
          {granted !== true && action ? action : null}
          <Badge tone={badge.tone} data-testid={testId ? `${testId}-badge` : undefined}>
            {badge.text}
          </Badge>
        </div>
      </div>
      {children}
    </li>
  );
}

export function MacPermissions({ api, onReady, pollMs = PERMISSIONS_POLL_MS }) {
  const [answer, setAnswer] = useState(null);
  const [error, setError] = useState(null);
  const [busy, setBusy] = useState(false);
  const live = useRef(true);
  const report = useRef(onReady);
  report.current = onReady;

  const check = useCallback(
    () =>
      Promise.resolve()
        .then(() => api.sensingPermissions())
        .then(
          (perms) => {
            if (!live.current) return;
            setAnswer(perms ?? {});
            setError(null);
            report.current?.(perms?.accessibility === true && perms?.screen === true);
          },
          (failure) => {
            if (!live.current) return;
            report.current?.(false);
            setError(errorText(failure));
          },
        ),
    [api],
  );

  useEffect(() => {
    live.current = true;
    check();
    const timer = setInterval(check, pollMs);
    return () => {
      live.current = false;
      clearInterval(timer);
    };
  }, [check, pollMs]);

  const ask = async () => {
    setBusy(true);
    setError(null);
    try {
      await api.requestSensingPermissions();
      await check();
    } catch (failure) {
      if (live.current) setError(errorText(failure));
    } finally {
      if (live.current) setBusy(false);
    }
  };

  const missing = answer !== null && !(answer.accessibility === true && answer.screen === true);
  return (
    <div data-testid="permissions-panel">
      {missing ? (
        <div className="flex items-center justify-between gap-3">
          <Hint>Choose Ask macOS, then allow Omba Duvire in Privacy &amp; Security. Return here after each approval.</Hint>
          <Button variant="secondary" size="sm" busy={busy} data-testid="permissions-ask" onClick={ask}>
            Ask macOS
          </Button>
        </div>
      ) : null}
      <ul className="divide-y divide-line">
        <PermissionRow
          testId="permission-accessibility"
          label="Accessibility"
          line="Lets Omba read which app and page is open. System Settings → Privacy & Security → Accessibility."
          granted={answer === null ? undefined : answer.accessibility === true}
        />
        <PermissionRow
          testId="permission-screen"
          label="Screen Recording"
          line="Allows screen checks that can send images to AI providers. macOS may ask you to reopen Omba."
          granted={answer === null ? undefined : answer.screen === true}
        />
      </ul>
      <ErrorText>{error}</ErrorText>
    </div>
  );
}

export function PermissionsPanel({ platform, api, onReady }) {
  if (!platform) return <Hint>Checking this device…</Hint>;
  if (platform === 'macos') return <MacPermissions api={api} onReady={onReady} />;
  return <Hint>Permissions are asked for in the installed app. In this preview there is nothing to grant.</Hint>;
}
