// The shared widgets the screens are built from.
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

export function Segmented({ label, options, value, onChange, testIdPrefix }) {
  return (
    <div role="radiogroup" aria-label={label} className="inline-flex gap-1 rounded-chip bg-surface-alt p-1">
      {options.map((option) => (
        <button
          key={option.id}
          type="button"
          role="radio"
          aria-checked={value === option.id}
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
