// The one agreement to household control, shared by both pairing forms.
export const householdConsentText =
  'I agree to household control and sharing. I reviewed the members, AI providers, exit plan and profile. Pairing shares device status and can share reasons, notes, typed content and intervention screenshots. My household may control pauses and removal.';

export function HouseholdConsent({ checked, onChange, disabled = false, testId = 'household-consent' }) {
  return (
    <label className="flex items-start gap-2 text-small text-ink">
      <input type="checkbox" data-testid={testId} className="mt-1" checked={checked === true} disabled={disabled} onChange={(event) => onChange?.(event.target.checked)} />
      <span>{householdConsentText}</span>
    </label>
  );
}
