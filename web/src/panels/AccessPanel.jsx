// The access section's rows after the gate's methods: handing the device
// to a household, watching, and the removal of the whole system.
import { useState } from 'react';
import { errorText } from '../frame/api.js';
import { Button, Disclosure, ErrorText, Notice, Sheet } from '../frame/widgets.jsx';
import { PairingForm } from './PairingForm.jsx';

export function WatchingRow({ api, connected, monitor, guarded, setControlError }) {
  const watching = monitor?.running === true;
  const stop = () => guarded(() => api.monitorStop(), 'Stopping Omba');
  const start = () =>
    Promise.resolve()
      .then(() => api.monitorStart())
      .then(
        () => setControlError(null),
        (error) => setControlError(errorText(error)),
      );
  return (
    <div className="flex items-center justify-between gap-3" data-testid="watching-row">
      <div>
        <h3 className="text-body font-semibold text-ink">{watching ? 'Omba is watching' : 'Omba is stopped'}</h3>
        <p className="text-small text-muted">{watching ? 'Stopping it goes through your gate.' : 'Start it from Home, or here.'}</p>
      </div>
      {watching ? (
        <Button variant="secondary" data-testid="watching-stop" disabled={!connected} onClick={stop}>
          Stop watching
        </Button>
      ) : (
        <Button data-testid="watching-start" disabled={!connected} onClick={start}>
          Start
        </Button>
      )}
    </div>
  );
}

export function RemovalRow({ api, guarded, note, setNote }) {
  const [open, setOpen] = useState(false);
  const remove = () => {
    setOpen(false);
    return guarded(async () => {
      const answer = await api.uninstall();
      setNote(typeof answer?.next === 'string' && answer.next ? answer.next : 'Omba stopped.');
    }, 'Removing Omba from this computer', undefined, { unlockFor: 'uninstall' });
  };
  return (
    <div className="flex items-center justify-between gap-3" data-testid="removal-row">
      <div>
        <h3 className="text-body font-semibold text-ink">Remove Omba from this computer</h3>
        <p className="text-small text-muted">Lifts every protection and removes the davidudu, so Omba can be uninstalled.</p>
      </div>
      <Button variant="danger" data-testid="removal-open" disabled={note !== null} onClick={() => setOpen(true)}>
        Remove…
      </Button>
      {open ? (
        <Sheet
          title="Remove Omba from this computer?"
          open
          data-testid="removal-sheet"
          onClose={() => setOpen(false)}
          footer={
            <>
              <Button variant="ghost" data-testid="removal-keep" onClick={() => setOpen(false)}>
                Keep Omba
              </Button>
              <Button variant="danger" data-testid="removal-confirm" onClick={remove}>
                Remove Omba
              </Button>
            </>
          }
        >
          <p>Omba stops watching, lifts every protection it set and removes its davidudu service. This goes through your gate.</p>
          <p className="text-muted">To protect this computer again later, set Omba up from the start.</p>
        </Sheet>
      ) : null}
    </div>
  );
}

/**
 * What the access section holds after the gate's methods on a
 * self-governed device: handing the device to a household, watching, and
 * removal with its note. `guarded(action, reason, setError?, options?)` runs an
 * action through the gate first (options: the gate's, e.g. { unlockFor }).
 */
export function AccessExtras({ api, client, address, platform, connected, monitor, guarded, reload, controlError, setControlError }) {
  const [note, setNote] = useState(null);
  return (
    <div className="space-y-4" data-testid="access-extras">
      <Disclosure title="Hand this device to a household" hint="An adult you trust sets the rules from the Omba Portal. Uses your gate." data-testid="pairing-disclosure">
        <PairingForm api={api} client={client} address={address} connected={connected} guarded={guarded} reload={reload} />
      </Disclosure>
      <WatchingRow api={api} connected={connected} monitor={monitor} guarded={guarded} setControlError={setControlError} />
      {connected && platform === 'macos' ? <RemovalRow api={api} guarded={guarded} note={note} setNote={setNote} /> : null}
      {note ? (
        <div data-testid="removal-note">
          <Notice tone="good">{note}</Notice>
        </div>
      ) : null}
      <ErrorText>{controlError}</ErrorText>
    </div>
  );
}
