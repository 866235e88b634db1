// The pairing code field both pairing forms use: it stores the normalised
// code and shows it in two groups of four.
import { formatPairingCode, normalizePairingCode, pairingHint } from './pairing.js';

export function PairingCodeField({ code, onChange, disabled = false, testId = 'pairing-code' }) {
  return (
    <label className="block">
      <span className="text-small font-semibold text-ink">Pairing code</span>
      <input
        type="text"
        data-testid={testId}
        className="mt-1 block w-full rounded-chip border border-line-strong bg-surface px-3 py-2 font-mono tracking-[0.3em] text-ink"
        placeholder="XXXX XXXX"
        autoComplete="off"
        autoCapitalize="characters"
        spellCheck={false}
        disabled={disabled}
        value={formatPairingCode(code)}
        onChange={(event) => onChange(normalizePairingCode(event.target.value))}
      />
      <span className="mt-1 block text-small text-muted">{pairingHint}</span>
    </label>
  );
}
