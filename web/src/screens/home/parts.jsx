// The small widgets Home and its panels are laid out with.
import { useEffect, useId, useRef, useState } from 'react';
import { toneClasses } from '../../frame/tokens.js';

/** A status region: tone dot, label, a sentence under it, actions to the right. */
export function StatusLine({ tone = 'neutral', label, sentence, size = 'lg', actions, ...rest }) {
  return (
    <div role="status" className="flex flex-wrap items-start gap-3" {...rest}>
      <span aria-hidden="true" className={`mt-2 size-3 shrink-0 rounded-full ${toneClasses(tone).dot}`} />
      <div className="min-w-0 flex-1">
        <p className={size === 'lg' ? 'text-title font-bold' : 'text-heading font-semibold'}>{label}</p>
        {sentence ? <p className="text-body text-muted">{sentence}</p> : null}
      </div>
      {actions ? <div className="flex shrink-0 gap-2">{actions}</div> : null}
    </div>
  );
}

/** A header button with title and hint over a bordered body; closed at first. */
export function Disclosure({ title, hint, defaultOpen = false, children, ...rest }) {
  const [open, setOpen] = useState(defaultOpen);
  const bodyId = useId();
  return (
    <section className="rounded-[20px] border border-line bg-surface" {...rest}>
      <button type="button" aria-expanded={open} aria-controls={bodyId} className="flex w-full items-center justify-between gap-3 p-4 text-left" onClick={() => setOpen(!open)}>
        <span>
          <span className="block text-heading font-semibold">{title}</span>
          {hint ? <span className="block text-small text-muted">{hint}</span> : null}
        </span>
        <span aria-hidden="true" className="text-muted">
          {open ? '▴' : '▾'}
        </span>
      </button>
      {open ? (
        <div id={bodyId} className="border-t border-line p-4">
          {children}
        </div>
      ) : null}
    </section>
  );
}

/** A modal over the scrim; Escape and a click on the scrim close it. */
export function Sheet({ open, title, onClose, footer, children, ...rest }) {
  const panel = useRef(null);
  const titleId = useId();
  useEffect(() => {
    if (open) panel.current?.focus();
  }, [open]);
  if (!open) return null;
  return (
    <div
      className="fixed inset-0 z-40 flex items-end justify-center bg-scrim p-4 sm:items-center"
      onMouseDown={(event) => {
        if (event.target === event.currentTarget) onClose?.();
      }}
    >
      <div
        ref={panel}
        role="dialog"
        aria-modal="true"
        aria-labelledby={titleId}
        tabIndex={-1}
        className="w-full max-w-lg rounded-[20px] border border-line bg-surface p-5 text-ink shadow-card"
        onKeyDown={(event) => {
          if (event.key === 'Escape') {
            event.stopPropagation();
            onClose?.();
          }
        }}
        {...rest}
      >
        <h2 id={titleId} className="mb-3 text-title font-semibold">
          {title}
        </h2>
        <div>{children}</div>
        {footer ? <div className="mt-4 flex justify-end gap-2">{footer}</div> : null}
      </div>
    </div>
  );
}

/** A labelled on/off switch with an optional line under the label. */
export function Switch({ label, line, checked, onChange, disabled, ...rest }) {
  const id = useId();
  return (
    <div className="flex items-start justify-between gap-4">
      <label htmlFor={id} className="min-w-0">
        <span className="block text-body font-semibold">{label}</span>
        {line ? <span className="block text-small text-muted">{line}</span> : null}
      </label>
      <button
        id={id}
        type="button"
        role="switch"
        aria-checked={checked}
        disabled={disabled}
        className={`relative h-7 w-12 shrink-0 rounded-full transition-colors disabled:opacity-60 ${checked ? 'bg-accent' : 'bg-line-strong'}`}
        onClick={() => onChange?.(!checked)}
        {...rest}
      >
        <span aria-hidden="true" className={`absolute top-1 size-5 rounded-full bg-surface shadow transition-all ${checked ? 'left-6' : 'left-1'}`} />
      </button>
    </div>
  );
}

/** One row of a definition list: label left, value right. */
export function DetailRow({ label, children }) {
  return (
    <div className="flex justify-between gap-4 py-2 text-small">
      <dt className="text-muted">{label}</dt>
      <dd className="min-w-0 text-right break-words text-ink">{children}</dd>
    </div>
  );
}
