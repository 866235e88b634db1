// Pausing from Home: through the gate on a self-governed device, by the
// household's rule on a household-governed one.
import { useCallback, useState } from 'react';
import { duvireApi, errorText } from '../../frame/api.js';
import { isCancelled } from '../../frame/access/index.js';
import { Button, Sheet } from '../../frame/widgets.jsx';

export const PAUSE_CHOICES = [15, 30, 60];

/**
 * `household` is the household's name on a household-governed device, else
 * null; `run` is the gate's.
 */
export function PauseControl({ api = duvireApi, household, allowLocalPause, setError, onDone, run }) {
  const [sheet, setSheet] = useState(false);
  const close = useCallback(() => setSheet(false), []);
  const fail = (failure) => setError?.(errorText(failure));

  if (household !== null && household !== undefined) {
    if (!allowLocalPause) {
      return (
        <p data-testid="pause-managed" className="text-small text-muted">
          Only {household} can pause Omba on this device.
        </p>
      );
    }
    const pause = () => {
      setError?.('');
      Promise.resolve()
        .then(() => api.monitorPause(15))
        .then(() => onDone?.(), fail);
    };
    return (
      <Button variant="secondary" data-testid="pause-15" onClick={pause}>
        Pause for 15 minutes
      </Button>
    );
  }

  const choose = (minutes) => {
    setSheet(false);
    setError?.('');
    run(() => api.monitorPause(minutes), `Pausing Omba for ${minutes} minutes`).then(
      () => onDone?.(),
      (failure) => {
        if (!isCancelled(failure)) fail(failure);
      },
    );
  };
  return (
    <>
      <Button variant="secondary" data-testid="monitor-pause" onClick={() => setSheet(true)}>
        Pause…
      </Button>
      <Sheet
        open={sheet}
        title="Pause Omba"
        data-testid="pause-sheet"
        onClose={close}
        footer={
          <Button variant="ghost" onClick={close}>
            Cancel
          </Button>
        }
      >
        <p className="mb-3 text-body text-muted">Omba stops checking the screen for a while, then starts again by itself. Pausing goes through your gate.</p>
        <div className="flex flex-wrap gap-2">
          {PAUSE_CHOICES.map((minutes) => (
            <Button key={minutes} variant="secondary" data-testid={`pause-${minutes}`} onClick={() => choose(minutes)}>
              {minutes} minutes
            </Button>
          ))}
        </div>
      </Sheet>
    </>
  );
}
