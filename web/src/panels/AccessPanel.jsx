// The access section on a self-governed device: the unlock shortcut, the
// gate's methods, handing the device to a household, watching, and the
// removal of the whole system.
import { useState } from 'react';
import { errorText } from '../frame/api.js';
import { Button, Disclosure, ErrorText, Hint, Notice, Sheet } from '../frame/widgets.jsx';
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
    }, 'Removing Omba from this computer');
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
 * `guarded(action, reason, setError?)` runs an action through the gate;
 * `accessEditor` renders the gate's methods editor (disabled while locked).
 */
export function AccessPanel({ api, client, address, platform, connected, locked, monitor, guarded, reload, controlError, setControlError, removalNote, setRemovalNote, accessEditor }) {
  const [ownNote, setOwnNote] = useState(null);
  const note = removalNote !== undefined ? removalNote : ownNote;
  const setNote = setRemovalNote ?? setOwnNote;
  return (
    <div className="space-y-4" data-testid="access-panel">
      {!connected ? (
        <Hint>The gate is set up in the installed app.</Hint>
      ) : (
        <>
          {locked ? (
            <div className="flex items-center justify-between gap-3">
              <p className="text-small text-muted">Changing how Omba is loosened goes through your gate.</p>
              <Button variant="secondary" size="sm" data-testid="access-unlock" onClick={() => guarded(async () => {}, 'Changing how Omba is loosened')}>
                Unlock
              </Button>
            </div>
          ) : null}
          {accessEditor ? accessEditor({ disabled: locked }) : null}
        </>
      )}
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
