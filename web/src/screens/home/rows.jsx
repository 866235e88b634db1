// Home's own layout pieces: the status line and a row of the details.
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

/** One row of a definition list: label left, value right. */
export function DetailRow({ label, children }) {
  return (
    <div className="flex justify-between gap-4 py-2 text-small">
      <dt className="text-muted">{label}</dt>
      <dd className="min-w-0 text-right break-words text-ink">{children}</dd>
    </div>
  );
}
