// Settings' form that hands this device to a household: the code, the
// device's name, the consent for the code that stands, and Connect through
// the gate. Errors are shown as the backend or the Duvire words them.
import { useState } from 'react';
import { errorText } from '../frame/api.js';
import { HOUSEHOLD_ORIGIN, householdClient } from '../frame/household.js';
import { HouseholdConsent } from '../frame/household/HouseholdConsent.jsx';
import { PairingCodeField } from '../frame/household/PairingCodeField.jsx';
import { isCompletePairingCode } from '../frame/household/pairing.js';
import { Button, ErrorText, Field, TextInput } from '../frame/widgets.jsx';

export function PairingForm({ api, client = householdClient, address = HOUSEHOLD_ORIGIN, connected, guarded, reload }) {
  const [code, setCode] = useState('');
  const [name, setName] = useState('');
  const [consentFor, setConsentFor] = useState(null);
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState(null);
  const consented = consentFor !== null && consentFor === code;
  const ready = connected && consented && !busy && isCompletePairingCode(code) && name.trim() !== '';

  const connect = () => {
    setError(null);
    return guarded(
      async () => {
        setBusy(true);
        try {
          const claimed = await client.claim(address, code, name.trim());
          await api.seatSet({ convex_url: address, seat_id: claimed.seatId, device_token: claimed.deviceToken, garden_name: claimed.gardenName });
          try {
            await api.cloudSyncNow();
          } catch {
            // The Duvire's seat thread syncs later.
          }
          setConsentFor(null);
          setCode('');
          await reload?.();
        } finally {
          setBusy(false);
        }
      },
      'Handing Omba on this device to a household',
      (text) => setError(text ? errorText(text) : null),
    );
  };

  return (
    <div className="space-y-3" data-testid="pairing-form">
      <PairingCodeField
        code={code}
        testId="settings-pairing-code"
        onChange={(next) => {
          setCode(next);
          setConsentFor(null);
        }}
      />
      <Field label="Name for this device" hint="The household sees this name.">
        <TextInput data-testid="settings-pairing-name" value={name} onChange={setName} />
      </Field>
      <HouseholdConsent testId="settings-household-consent" checked={consented} onChange={(checked) => setConsentFor(checked ? code : null)} />
      <Button data-testid="settings-pairing-connect" busy={busy} disabled={!ready} onClick={connect}>
        Connect
      </Button>
      <ErrorText>{error}</ErrorText>
    </div>
  );
}
