// The form controls the panels, the Lockdown panel and the setup wizard
// share: a labelled field and its input, a switch, a disclosure, a modal
// sheet, option cards in a radio group, a checkbox and the step dots.
import { useEffect, useId, useRef, useState } from 'react';

const join = (...names) => names.filter(Boolean).join(' ');

export function Field({ label, hint, children }) {
  return (
    <label className="block">
      <span className="text-caption font-semibold uppercase tracking-wide text-muted">{label}</span>
      <div className="mt-1">{children}</div>
      {hint ? <span className="mt-1 block text-small text-faint">{hint}</span> : null}
    </label>
  );
}

export function TextInput({ className, ...rest }) {
  return <input type="text" className={join('block w-full rounded-chip border border-line-strong bg-surface px-3 py-2 text-body text-ink disabled:opacity-60', className)} {...rest} />;
}

export function Switch({ label, line, checked, onChange, disabled = false, testId }) {
  return (
    <label className="flex items-start justify-between gap-4">
      <span>
        <span className="block text-body font-semibold text-ink">{label}</span>
        {line ? <span className="block text-small text-muted">{line}</span> : null}
      </span>
      <input type="checkbox" role="switch" data-testid={testId} className="mt-1 size-5" checked={checked === true} disabled={disabled} onChange={(event) => onChange(event.target.checked)} />
    </label>
  );
}

export function Checkbox({ checked, onChange, disabled = false, testId, children }) {
  return (
    <label className="flex items-start gap-2 text-small text-ink">
      <input type="checkbox" data-testid={testId} className="mt-1" checked={checked === true} disabled={disabled} onChange={(event) => onChange(event.target.checked)} />
      <span>{children}</span>
    </label>
  );
}

export function Disclosure({ title, hint, open: startOpen = false, testId, children }) {
  const [open, setOpen] = useState(startOpen);
  const body = useId();
  return (
    <div className="rounded-chip border border-line" data-testid={testId}>
      <button type="button" aria-expanded={open} aria-controls={body} className="flex w-full flex-col items-start p-3 text-left" onClick={() => setOpen(!open)}>
        <span className="text-body font-semibold text-ink">{title}</span>
        {hint ? <span className="text-small text-muted">{hint}</span> : null}
      </button>
      {open ? (
        <div id={body} className="border-t border-line p-3">
          {children}
        </div>
      ) : null}
    </div>
  );
}

/** A modal dialog: Escape and a click on the scrim close it; focus moves into it. */
export function Sheet({ title, onClose, footer, testId, children }) {
  const panel = useRef(null);
  useEffect(() => {
    panel.current?.focus();
    const onKey = (event) => {
      if (event.key === 'Escape') onClose?.();
    };
    document.addEventListener('keydown', onKey);
    return () => document.removeEventListener('keydown', onKey);
  }, [onClose]);
  const heading = useId();
  return (
    <div className="fixed inset-0 z-30 flex items-center justify-center bg-black/40 p-4" data-testid={testId ? `${testId}-scrim` : undefined} onClick={(event) => event.target === event.currentTarget && onClose?.()}>
      <div ref={panel} tabIndex={-1} role="dialog" aria-modal="true" aria-labelledby={heading} data-testid={testId} className="w-full max-w-md rounded-[20px] bg-surface p-5 shadow-card outline-none">
        <h2 id={heading} className="mb-3 text-heading font-semibold text-ink">
          {title}
        </h2>
        <div className="space-y-3 text-body text-ink">{children}</div>
        {footer ? <div className="mt-4 flex justify-end gap-2">{footer}</div> : null}
      </div>
    </div>
  );
}

export function RadioGroup({ label, children, className }) {
  return (
    <div role="radiogroup" aria-label={label} className={join('grid gap-2', className)}>
      {children}
    </div>
  );
}

export function OptionCard({ selected, onSelect, title, line, icon, testId, disabled = false }) {
  return (
    <button
      type="button"
      role="radio"
      aria-checked={selected}
      data-testid={testId}
      disabled={disabled}
      className={join('flex items-start gap-3 rounded-chip border p-3 text-left', selected ? 'border-primary bg-surface-alt' : 'border-line bg-surface')}
      onClick={onSelect}
    >
      {icon ? (
        <svg aria-hidden="true" viewBox="0 0 24 24" className="mt-0.5 size-5 shrink-0" fill="none" stroke="currentColor" strokeWidth="2" strokeLinecap="round" strokeLinejoin="round">
          <path d={icon} />
        </svg>
      ) : null}
      <span>
        <span className="block text-body font-semibold text-ink">{title}</span>
        {line ? <span className="block text-small text-muted">{line}</span> : null}
      </span>
    </button>
  );
}

export function StepDots({ count, index }) {
  return (
    <span data-testid="setup-step-dots" aria-label={`Step ${index + 1} of ${count}`} className="inline-flex gap-1.5">
      {Array.from({ length: count }, (_, at) => (
        <span key={at} aria-hidden="true" className={join('size-2 rounded-full', at === index ? 'bg-primary' : 'bg-line-strong')} />
      ))}
    </span>
  );
}
