// Until the access gate's own hook lands, a small stand-in with the same
// contract: `run` (action, reason), `gate` (the dialog element), `locked`,
// and `isCancelled`. It offers only the password method.
import { useCallback, useRef, useState } from 'react';
import { useDispatch, useSelector } from 'react-redux';
import { duvireApi, errorText, refusalKind } from '../../frame/api.js';
import { accessLoaded } from '../../frame/store.js';
import { Button, ErrorText, Sheet } from '../../frame/widgets.jsx';

export const isCancelled = (error) => error instanceof Error && error.message === 'cancelled';

export function useAccessGate(api = duvireApi) {
  const access = useSelector((state) => state.ui.access);
  const dispatch = useDispatch();
  const locked = Boolean(access) && access.governance === 'self' && access.protected === true && access.unlocked !== true;
  const [open, setOpen] = useState(false);
  const [reason, setReason] = useState(null);
  const [text, setText] = useState('');
  const [error, setError] = useState('');
  const pending = useRef(null);

  const run = useCallback(
    (action, why) =>
      new Promise((resolve, reject) => {
        const wait = () => {
          pending.current = { action, resolve, reject };
          setReason(why ?? null);
          setOpen(true);
        };
        if (locked) return wait();
        Promise.resolve()
          .then(action)
          .then(resolve, (failure) => (refusalKind(failure) === 'locked' ? wait() : reject(failure)));
      }),
    [locked],
  );

  const close = () => {
    setOpen(false);
    setText('');
    setError('');
    const request = pending.current;
    pending.current = null;
    request?.reject(new Error('cancelled'));
  };
  const unlock = async () => {
    setError('');
    try {
      const status = await api.accessUnlock('password', text);
      dispatch(accessLoaded(status));
      setOpen(false);
      setText('');
      const request = pending.current;
      pending.current = null;
      if (request) Promise.resolve().then(request.action).then(request.resolve, request.reject);
    } catch (failure) {
      setError(errorText(failure));
    }
  };

  const gate = (
    <Sheet
      open={open && Boolean(access)}
      title="Unlock to continue"
      onClose={close}
      data-testid="access-gate"
      footer={
        <>
          <Button variant="ghost" onClick={close}>
            Cancel
          </Button>
          <Button data-testid="gate-submit" disabled={!text.trim()} onClick={unlock}>
            Unlock
          </Button>
        </>
      }
    >
      <p>{reason ?? 'This change loosens the Duvire, so it needs your access method.'}</p>
      <input type="password" aria-label="Master password" data-testid="gate-password" value={text} onChange={(event) => setText(event.target.value)} />
      <ErrorText>{error}</ErrorText>
    </Sheet>
  );
  return { run, gate, locked };
}
