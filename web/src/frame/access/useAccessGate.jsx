// The one way a screen runs an action that loosens the Duvire.
//
//   const { run, gate, locked, managedBy } = useAccessGate(api);
//   run(() => api.monitorPause(15), 'Pausing Omba for 15 minutes')
//   run(() => api.lockdownOff(password), 'Turning Lockdown off', { unlockFor: 'break_glass' })
//
// `run` answers a promise of the action's result. While the gate is closed
// the dialog opens at once and the action is not tried; otherwise the
// action is tried and only a "locked:" refusal opens the dialog. After an
// unlock the action runs once more and its outcome, whatever it is, settles
// the promise. Closing the dialog rejects it with "cancelled" (test with
// `isCancelled`, then show nothing); any other refusal, a "managed:" one
// included, rejects it unchanged.
//
// `unlockFor` names the action the dialog's unlock is for: "session" (the
// default) opens the gate's window; "break_glass" and "uninstall" are
// one-shot actions that no window serves, so the unlock is made for them and
// lets that one action through once. Such an action tried while the gate
// shows open and refused "locked:" opens the dialog, and the person unlocks
// once more for it.
//
// Under `AccessGateProvider` (the frame mounts it once) every screen shares
// the frame's dialog and `gate` is null; without one the hook keeps its own
// dialog in `gate`, which the screen renders once at its top.
import { createContext, useCallback, useContext, useEffect, useMemo, useRef, useState } from 'react';
import { useSelector, useStore } from 'react-redux';
import { duvireApi, refusalKind } from '../api.js';
import { AccessGateDialog } from './AccessGateDialog.jsx';
import { cancelledError, gateLocked, managedByOf } from './gate.js';

const GateContext = createContext(null);

function useGateController(api) {
  const store = useStore();
  const access = useSelector((state) => state.ui.access);
  const [view, setView] = useState({ open: false, reason: undefined, unlockFor: undefined });
  const pending = useRef(null);

  // One request waits at a time; a newer one takes the place of an older.
  const openWith = useCallback((request, reason) => {
    const earlier = pending.current;
    pending.current = request;
    earlier?.reject(cancelledError());
    setView({ open: true, reason, unlockFor: request.unlockFor });
  }, []);

  const take = useCallback(() => {
    const request = pending.current;
    pending.current = null;
    setView({ open: false, reason: undefined, unlockFor: undefined });
    return request;
  }, []);

  const run = useCallback(
    (action, reason, { unlockFor } = {}) =>
      new Promise((resolve, reject) => {
        const request = { action, resolve, reject, unlockFor };
        if (gateLocked(store.getState().ui.access)) {
          openWith(request, reason);
          return;
        }
        Promise.resolve()
          .then(action)
          .then(resolve, (error) => (refusalKind(error) === 'locked' ? openWith(request, reason) : reject(error)));
      }),
    [store, openWith],
  );

  const onUnlocked = useCallback(() => {
    const request = take();
    if (request) Promise.resolve().then(request.action).then(request.resolve, request.reject);
  }, [take]);

  const onClose = useCallback(() => take()?.reject(cancelledError()), [take]);

  // A screen that goes away takes its waiting request with it.
  useEffect(
    () => () => {
      const request = pending.current;
      pending.current = null;
      request?.reject(cancelledError());
    },
    [],
  );

  const gate = (
    <AccessGateDialog open={view.open} reason={view.reason} unlockFor={view.unlockFor} onClose={onClose} onUnlocked={onUnlocked} api={api} />
  );
  return { run, gate, locked: gateLocked(access), managedBy: managedByOf(access) };
}

/** Mounts the one shared dialog; the screens under it call `useAccessGate`. */
export function AccessGateProvider({ api = duvireApi, children }) {
  const controller = useGateController(api);
  const { run, locked, managedBy } = controller;
  const shared = useMemo(() => ({ run, gate: null, locked, managedBy }), [run, locked, managedBy]);
  return (
    <GateContext.Provider value={shared}>
      {children}
      {controller.gate}
    </GateContext.Provider>
  );
}

/** {run, gate, locked, managedBy}: see the top of this file. */
export function useAccessGate(api = duvireApi) {
  const shared = useContext(GateContext);
  const own = useGateController(api);
  return shared ?? own;
}
