// The pieces every section is built from.
import { Button, Card, ErrorText, Notice } from '../../frame/widgets.jsx';

export function SaveResult({ saved, error }) {
  if (error) return <ErrorText>{error}</ErrorText>;
  if (saved) return <Notice tone="good">Saved.</Notice>;
  return null;
}

export function SaveRow({ label, state, disabled = false, problem, onSave, testId }) {
  return (
    <div className="mt-4 flex flex-col gap-2">
      <div className="flex flex-wrap items-center gap-3">
        <Button data-testid={testId} busy={state.busy} disabled={disabled || state.busy || Boolean(problem)} onClick={onSave}>
          {label}
        </Button>
        {problem ? <span className="text-small text-muted">{problem}</span> : null}
      </div>
      <SaveResult saved={state.saved} error={state.error} />
    </div>
  );
}

export function ManagedNote({ household }) {
  return <Notice tone="info">{`Managed by ${household}. Changes are made in the Omba Portal.`}</Notice>;
}

/**
 * One section of the page. While `waiting` (the settings not read yet) its
 * controls are held: a choice made on the defaults would be undone when the
 * settings arrive and seed the editors.
 */
export function SettingsSection({ section, waiting = false, children }) {
  return (
    <Card id={`settings-${section.id}`} data-testid={`settings-${section.id}`} aria-busy={waiting || undefined} className="mb-4 scroll-mt-16">
      <h2 className="text-heading font-semibold text-ink">{section.title}</h2>
      <p className="mb-3 text-small text-muted">{section.line}</p>
      <div className="flex flex-col gap-3" inert={waiting}>
        {children}
      </div>
    </Card>
  );
}
