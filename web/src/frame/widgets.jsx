// The shared widgets the screens are built from.
import { createContext, useContext, useEffect, useId, useRef, useState } from 'react';
import { toneClasses } from './tokens.js';

const join = (...names) => names.filter(Boolean).join(' ');

export function Card({ tone, flush = false, className, children, ...rest }) {
  return (
    <section
      className={join('rounded-[20px] border border-line bg-surface shadow-card', tone && toneClasses(tone).bg, !flush && 'p-5', className)}
      {...rest}
    >
      {children}
    </section>
  );
}

export function PageHeader({ title, subtitle, action }) {
  return (
    <header className="mb-5 flex flex-wrap items-end justify-between gap-3">
      <div>
        <h1 className="font-brand text-display text-ink">{title}</h1>
        {subtitle ? <p className="text-body text-muted">{subtitle}</p> : null}
      </div>
      {action ? <div>{action}</div> : null}
    </header>
  );
}

export function SectionTitle({ children, hint }) {
  return (
    <div className="mb-2">
      <h2 className="text-heading font-semibold">{children}</h2>
      {hint ? <Hint>{hint}</Hint> : null}
    </div>
  );
}

export function Hint({ children }) {
  return <p className="text-small text-muted">{children}</p>;
}

const BUTTON = {
  primary: 'bg-primary text-primary-on',
  secondary: 'border border-line-strong bg-surface text-ink',
  ghost: 'bg-transparent text-ink',
  danger: 'bg-danger text-danger-on',
};

export function Button({ variant = 'primary', size = 'md', busy = false, disabled, children, className, ...rest }) {
  return (
    <button
      type="button"
      className={join(
        'inline-flex items-center justify-center gap-2 rounded-button px-4 font-semibold disabled:opacity-60',
        size === 'sm' ? 'h-8 text-small' : 'min-h-11 text-body',
        BUTTON[variant] ?? BUTTON.primary,
        className,
      )}
      disabled={busy || disabled}
      {...rest}
    >
      {busy ? <span aria-hidden="true" className="size-4 animate-spin rounded-full border-2 border-current border-t-transparent" /> : null}
      {children}
    </button>
  );
}

export function Badge({ tone = 'neutral', dot = false, children, ...rest }) {
  const t = toneClasses(tone);
  return (
    <span className={join('inline-flex items-center gap-1.5 rounded-full px-2.5 py-0.5 text-caption font-semibold', t.bg, t.text)} {...rest}>
      {dot ? <span aria-hidden="true" className={join('size-2 rounded-full', t.dot)} /> : null}
      {children}
    </span>
  );
}

export function Segmented({ label, options, value, onChange, testIdPrefix, disabled = false }) {
  return (
    <div role="radiogroup" aria-label={label} className="inline-flex gap-1 rounded-chip bg-surface-alt p-1">
      {options.map((option) => (
        <button
          key={option.id}
          type="button"
          role="radio"
          aria-checked={value === option.id}
          disabled={disabled}
          data-testid={testIdPrefix ? `${testIdPrefix}${option.id}` : undefined}
          className={join('rounded-chip px-3 py-1 text-small', value === option.id ? 'bg-surface font-semibold text-ink shadow-sm' : 'text-muted')}
          onClick={() => onChange(option.id)}
        >
          {option.label}
        </button>
      ))}
    </div>
  );
}

export function EmptyState({ title, body, action, ...rest }) {
  return (
    <Card className="text-center" {...rest}>
      <p className="text-heading font-semibold">{title}</p>
      <p className="text-body text-muted">{body}</p>
      {action ? <div className="mt-3">{action}</div> : null}
    </Card>
  );
}

export function ErrorText({ children }) {
  if (!children) return null;
  return (
    <p role="alert" className="text-small text-tone-alert-fg">
      {children}
    </p>
  );
}

export function Notice({ tone = 'neutral', children }) {
  const t = toneClasses(tone);
  return <div className={join('rounded-chip p-3 text-small', t.bg, tone === 'neutral' ? 'text-muted' : t.text)}>{children}</div>;
}

/** A radio group of option cards. */
export function RadioGroup({ label, children, className, ...rest }) {
  return (
    <div role="radiogroup" aria-label={label} className={join('flex flex-col gap-2', className)} {...rest}>
      {children}
    </div>
  );
}

export function OptionCard({ selected = false, title, line, extra, badge, icon, disabled = false, onSelect, ...rest }) {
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
      <span className="min-w-0 flex-1">
        <span className="flex items-center gap-2">
          <span className="text-body font-semibold text-ink">{title}</span>
          {badge ?? null}
        </span>
        {line ? <span className="block text-small text-muted">{line}</span> : null}
        {extra ? <span className="block text-caption text-faint">{extra}</span> : null}
      </span>
    </button>
  );
}

/** A toggle chip: pressed or not, with a check mark while pressed. */
export function Chip({ selected = false, disabled = false, onClick, children, ...rest }) {
  return (
    <button
      type="button"
      aria-pressed={selected}
      disabled={disabled}
      onClick={onClick}
      className={join(
        'inline-flex items-center gap-1 rounded-full border px-3 py-1 text-small disabled:opacity-60',
        selected ? 'border-accent bg-accent-soft font-semibold text-accent-strong' : 'border-line text-ink',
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
    <div className="flex items-start justify-between gap-3 py-1">
      <label htmlFor={id} className="min-w-0 flex-1">
        <span className="block text-body text-ink">{label}</span>
        {line ? <span className="block text-small text-muted">{line}</span> : null}
      </label>
      <input
        id={id}
        type="checkbox"
        role="switch"
        checked={checked}
        disabled={disabled}
        onChange={(event) => onChange?.(event.target.checked)}
        className="mt-1 size-5 accent-accent disabled:opacity-60"
        {...rest}
      />
    </div>
  );
}

// A field's caption names the control inside it.
const FieldLabel = createContext(null);

export function Field({ label, hint, children, className }) {
  const id = useId();
  return (
    <div className={join('flex flex-col gap-1', className)}>
      <span id={id} className="text-caption font-semibold text-muted">
        {label}
      </span>
      <FieldLabel.Provider value={id}>{children}</FieldLabel.Provider>
      {hint ? <p className="text-caption text-faint">{hint}</p> : null}
    </div>
  );
}

const INPUT = 'rounded-chip border border-line-strong bg-surface px-3 py-2 text-body text-ink disabled:opacity-60';

function useLabelled(rest) {
  const labelId = useContext(FieldLabel);
  return rest['aria-label'] || rest['aria-labelledby'] || !labelId ? {} : { 'aria-labelledby': labelId };
}

export function TextInput({ value, onChange, className, ...rest }) {
  const labelled = useLabelled(rest);
  return <input value={value ?? ''} onChange={(event) => onChange?.(event.target.value)} className={join(INPUT, className)} {...labelled} {...rest} />;
}

export function TextArea({ value, onChange, className, ...rest }) {
  const labelled = useLabelled(rest);
  return <textarea value={value ?? ''} onChange={(event) => onChange?.(event.target.value)} className={join(INPUT, 'min-h-[88px]', className)} {...labelled} {...rest} />;
}

/** A select over {id, label} options. */
export function Select({ value, options, onChange, className, ...rest }) {
  const labelled = useLabelled(rest);
  return (
    <select value={value} onChange={(event) => onChange?.(event.target.value)} className={join(INPUT, className)} {...labelled} {...rest}>
      {options.map((option) => (
        <option key={option.id} value={option.id}>
          {option.label}
        </option>
      ))}
    </select>
  );
}

/** A header button that opens and closes a bordered body; closed unless told. */
export function Disclosure({ title, hint, defaultOpen = false, children, ...rest }) {
  const [open, setOpen] = useState(defaultOpen);
  const body = useId();
  return (
    <div className="rounded-card border border-line" {...rest}>
      <button type="button" aria-expanded={open} aria-controls={body} onClick={() => setOpen(!open)} className="flex w-full items-center justify-between gap-3 p-3 text-left">
        <span>
          <span className="block text-body font-semibold text-ink">{title}</span>
          {hint ? <span className="block text-small text-muted">{hint}</span> : null}
        </span>
        <span aria-hidden="true">{open ? '−' : '+'}</span>
      </button>
      {open ? (
        <div id={body} className="border-t border-line p-3">
          {children}
        </div>
      ) : null}
    </div>
  );
}

/** A modal dialog over the scrim; Escape and a click on the scrim close it. */
export function Sheet({ open, title, onClose, footer, children, ...rest }) {
  const panel = useRef(null);
  const titleId = useId();
  // The latest `onClose` is read at the key press: a host that hands a new
  // function on each render must not move the focus back to the panel.
  const close = useRef(onClose);
  close.current = onClose;
  useEffect(() => {
    if (!open) return undefined;
    panel.current?.focus();
    const onKey = (event) => {
      if (event.key === 'Escape') close.current?.();
    };
    document.addEventListener('keydown', onKey);
    return () => document.removeEventListener('keydown', onKey);
  }, [open]);
  if (!open) return null;
  return (
    <div className="fixed inset-0 z-30 flex items-center justify-center bg-scrim p-4" onClick={(event) => event.target === event.currentTarget && onClose?.()}>
      <div ref={panel} role="dialog" aria-modal="true" aria-labelledby={titleId} tabIndex={-1} className="max-h-[90vh] w-full max-w-lg overflow-y-auto rounded-[20px] bg-surface p-5 shadow-card" {...rest}>
        <h2 id={titleId} className="mb-3 text-heading font-semibold text-ink">
          {title}
        </h2>
        <div className="flex flex-col gap-3 text-body text-ink">{children}</div>
        {footer ? <div className="mt-4 flex flex-wrap justify-end gap-2">{footer}</div> : null}
      </div>
    </div>
  );
}

const trimmedEntry = (text) => {
  const entry = String(text ?? '').trim();
  return entry ? entry : null;
};

export const LIST_EXAMPLE = 'example.com';

/**
 * An editable list: each new entry goes through `normalize` (trimmed and not
 * empty by default); a rejected one shows a message, a duplicate is not added.
 */
export function ListEditor({ label, items, onChange, normalize = trimmedEntry, placeholder, emptyText = 'None yet.', disabled = false, ...rest }) {
  const [text, setText] = useState('');
  const [rejected, setRejected] = useState(false);
  const list = Array.isArray(items) ? items : [];
  const add = () => {
    const entry = normalize(text);
    if (entry === null || entry === undefined) {
      setRejected(true);
      return;
    }
    if (!list.includes(entry)) onChange?.([...list, entry]);
    setText('');
    setRejected(false);
  };
  return (
    <div className="flex flex-col gap-2" {...rest}>
      <span className="text-caption font-semibold text-muted">{label}</span>
      {list.length === 0 ? (
        <p className="text-small text-muted">{emptyText}</p>
      ) : (
        <ul className="flex flex-wrap gap-1.5">
          {list.map((item) => (
            <li key={item} className="inline-flex items-center gap-1 rounded-full bg-surface-alt px-2.5 py-0.5 text-small text-ink">
              {item}
              <button type="button" aria-label={`Remove ${item}`} disabled={disabled} onClick={() => onChange?.(list.filter((each) => each !== item))} className="text-muted">
                ×
              </button>
            </li>
          ))}
        </ul>
      )}
      <div className="flex gap-2">
        <input
          aria-label={`Add to ${label}`}
          value={text}
          placeholder={placeholder}
          disabled={disabled}
          onChange={(event) => setText(event.target.value)}
          onKeyDown={(event) => {
            if (event.key === 'Enter') {
              event.preventDefault();
              add();
            }
          }}
          className={join(INPUT, 'min-w-0 flex-1')}
        />
        <Button variant="secondary" size="sm" disabled={disabled} onClick={add} className="self-center">
          Add
        </Button>
      </div>
      {rejected ? <p role="alert" className="text-small text-tone-alert-fg">{`That doesn’t look like a site. Try “${LIST_EXAMPLE}”`}</p> : null}
    </div>
  );
}
