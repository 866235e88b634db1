// The two small controls the shared widgets lack: a plain checkbox with
// its sentence, and the setup wizard's step dots.
const join = (...names) => names.filter(Boolean).join(' ');

export function Checkbox({ checked, onChange, disabled = false, testId, children }) {
  return (
    <label className="flex items-start gap-2 text-small text-ink">
      <input type="checkbox" data-testid={testId} className="mt-1" checked={checked === true} disabled={disabled} onChange={(event) => onChange(event.target.checked)} />
      <span>{children}</span>
    </label>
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
