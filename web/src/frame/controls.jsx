// The input widgets the editors are built from: option cards in a radio
// group, toggle chips, a switch, labelled fields with their inputs, a
// disclosure and a modal sheet. Each is presentational: the value comes in
// as a property and every change goes out through a callback.
import { createContext, useContext, useEffect, useId, useRef, useState } from 'react';
import { Badge } from './widgets.jsx';

const join = (...names) => names.filter(Boolean).join(' ');

/** A radio group of option cards; `label` names the group. */
export function RadioGroup({ label, children, className, ...rest }) {
  const id = useId();
  return (
    <div role="radiogroup" aria-labelledby={label ? id : undefined} className={join('grid gap-2', className)} {...rest}>
      {label ? (
        <p id={id} className="text-caption font-semibold text-muted">
          {label}
        </p>
      ) : null}
      {children}
    </div>
  );
}

/** One card of a `RadioGroup`: title, optional line, extra line and badge. */
export function OptionCard({ selected = false, disabled = false, title, line, extra, badge, icon, onSelect, ...rest }) {
  return (
    <button
      type="button"
      role="radio"
      aria-checked={selected}
      disabled={disabled}
      onClick={() => onSelect?.()}
      className={join(
        'flex w-full items-start gap-3 rounded-card border bg-surface p-3 text-left disabled:opacity-60',
        selected ? 'border-accent ring-2 ring-accent' : 'border-line',
      )}
      {...rest}
    >
      {icon ? <span aria-hidden="true">{icon}</span> : null}
      <span className="grid flex-1 gap-0.5">
        <span className="flex flex-wrap items-center gap-2">
          <span className="text-body font-semibold text-ink">{title}</span>
          {badge ? <Badge tone={badge.tone ?? 'good'}>{badge.text}</Badge> : null}
        </span>
        {line ? <span className="text-small text-muted">{line}</span> : null}
        {extra ? <span className="text-small text-faint">{extra}</span> : null}
      </span>
    </button>
  );
}

/** A pressed or unpressed toggle chip with a check mark when selected. */
export function Chip({ selected = false, disabled = false, onToggle, children, ...rest }) {
  return (
    <button
      type="button"
      aria-pressed={selected}
      disabled={disabled}
      onClick={() => onToggle?.()}
      className={join(
        'inline-flex items-center gap-1.5 rounded-chip border px-3 py-1.5 text-small disabled:opacity-60',
        selected ? 'border-accent bg-accent-soft font-semibold text-accent-strong' : 'border-line bg-surface text-ink',
      )}
      {...rest}
    >
      {selected ? <span aria-hidden="true">✓</span> : null}
      {children}
    </button>
  );
}

/** A labelled on/off switch with an optional line under the label. */
export function Switch({ label, line, checked = false, disabled = false, onChange, ...rest }) {
  const id = useId();
  return (
    <div className="flex items-start justify-between gap-3">
      <span className="grid gap-0.5">
        <span id={id} className="text-body text-ink">
          {label}
        </span>
        {line ? <span className="text-small text-muted">{line}</span> : null}
      </span>
      <button
        type="button"
        role="switch"
        aria-checked={checked}
        aria-labelledby={id}
        disabled={disabled}
        onClick={() => onChange?.(!checked)}
        className={join('relative h-6 w-11 shrink-0 rounded-full disabled:opacity-60', checked ? 'bg-accent' : 'bg-line-strong')}
        {...rest}
      >
        <span aria-hidden="true" className={join('absolute top-0.5 size-5 rounded-full bg-surface', checked ? 'left-5' : 'left-0.5')} />
      </button>
    </div>
  );
}

const FieldId = createContext(undefined);

/** A labelled field: caption-style label, its control, a faint hint. */
export function Field({ label, hint, children, ...rest }) {
  const id = useId();
  return (
    <div className="grid gap-1" {...rest}>
      <label htmlFor={id} className="text-caption font-semibold text-muted">
        {label}
      </label>
      <FieldId.Provider value={id}>{children}</FieldId.Provider>
      {hint ? <p className="text-small text-faint">{hint}</p> : null}
    </div>
  );
}

const INPUT = 'w-full rounded-button border border-line-strong bg-surface px-3 py-2 text-body text-ink disabled:opacity-60';

export function TextInput({ value, onChange, className, ...rest }) {
  const id = useContext(FieldId);
  return <input id={id} value={value ?? ''} onChange={(event) => onChange?.(event.target.value)} className={join(INPUT, className)} {...rest} />;
}

export function TextArea({ value, onChange, className, ...rest }) {
  const id = useContext(FieldId);
  return <textarea id={id} value={value ?? ''} onChange={(event) => onChange?.(event.target.value)} className={join(INPUT, 'min-h-[88px]', className)} {...rest} />;
}

/** A select over `options` [{value, label}]. */
export function Select({ value, options, onChange, className, ...rest }) {
  const id = useContext(FieldId);
  return (
    <select id={id} value={value} onChange={(event) => onChange?.(event.target.value)} className={join(INPUT, className)} {...rest}>
      {options.map((option) => (
        <option key={option.value} value={option.value}>
          {option.label}
        </option>
      ))}
    </select>
  );
}

/** A header button with title and hint over a bordered body; closed unless `defaultOpen`. */
export function Disclosure({ title, hint, defaultOpen = false, children, ...rest }) {
  const [open, setOpen] = useState(defaultOpen);
  const id = useId();
  return (
    <div className="rounded-card border border-line" {...rest}>
      <button type="button" aria-expanded={open} aria-controls={id} onClick={() => setOpen(!open)} className="flex w-full items-center justify-between gap-3 p-3 text-left">
        <span className="grid">
          <span className="text-body font-semibold text-ink">{title}</span>
          {hint ? <span className="text-small text-muted">{hint}</span> : null}
        </span>
        <span aria-hidden="true">{open ? '−' : '+'}</span>
      </button>
      {open ? (
        <div id={id} className="grid gap-3 border-t border-line p-3">
          {children}
        </div>
      ) : null}
    </div>
  );
}

/** A modal dialog over the scrim; Escape and a click on the scrim call `onClose`. */
export function Sheet({ title, footer, onClose, children, ...rest }) {
  const box = useRef(null);
  const titleId = useId();
  const close = useRef(onClose);
  close.current = onClose;
  useEffect(() => {
    box.current?.focus();
    const onKey = (event) => {
      if (event.key === 'Escape') close.current?.();
    };
    document.addEventListener('keydown', onKey);
    return () => document.removeEventListener('keydown', onKey);
  }, []);
  return (
    <div className="fixed inset-0 z-20 flex items-end justify-center bg-scrim p-4 sm:items-center" data-sheet-scrim="" onClick={(event) => event.target === event.currentTarget && close.current?.()}>
      <div ref={box} role="dialog" aria-modal="true" aria-labelledby={titleId} tabIndex={-1} className="flex max-h-[90vh] w-full max-w-xl flex-col rounded-[20px] bg-surface shadow-card" {...rest}>
        <h2 id={titleId} className="p-5 pb-2 text-title font-semibold">
          {title}
        </h2>
        <div className="grid gap-3 overflow-y-auto px-5 pb-3">{children}</div>
        {footer ? <div className="flex justify-end gap-2 border-t border-line p-4">{footer}</div> : null}
      </div>
    </div>
  );
}
