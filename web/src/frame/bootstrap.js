// The bootstrap: loads the configuration, keeps the access and monitor
// status fresh, follows "duvire://config", and keeps the household policy
// subscription in step with the seat.
import { useEffect } from 'react';
import { useDispatch } from 'react-redux';
import { duvireApi } from './api.js';
import { isInShell, listenEvent } from './bridge.js';
import { ensureEngine } from './engine.js';
import { subscribePolicy } from './household.js';
import { accessLoaded, duvireConfigLoaded, monitorLoaded, setActivePact } from './store.js';
import { isObject } from './values.js';

export const ACCESS_POLL_MS = 5000;
export const MONITOR_POLL_MS = 2000;

/**
 * Starts everything against `api` and answers the function that stops it.
 * `deps` lets tests hand in the listener, the subscription and the engine.
 */
export function startBootstrap(dispatch, api = duvireApi, deps = {}) {
  const listen = deps.listen ?? listenEvent;
  const subscribe = deps.subscribe ?? subscribePolicy;
  const ensure = deps.ensure ?? ((intention, strictness) => ensureEngine(intention, strictness, api));
  const log = deps.log ?? console;
  let stopped = false;
  let endSubscription = null;
  let endListener = null;
  let seatTurn = 0;

  const renewSubscription = (config) => {
    endSubscription?.();
    endSubscription = null;
    const turn = ++seatTurn;
    if (!isObject(config.seat) || config.seat.paired !== true) return;
    api.seatGet().then(
      (seat) => {
        if (stopped || turn !== seatTurn) return;
        const version = isObject(config.cloud_policy) && typeof config.cloud_policy.version === 'number' ? config.cloud_policy.version : null;
        endSubscription = subscribe(seat, api, version);
      },
      (error) => log.warn('seat lookup for the cloud subscription failed:', error),
    );
  };

  const handleConfig = (config) => {
    if (stopped || !isObject(config)) return;
    dispatch(duvireConfigLoaded(config));
    renewSubscription(config);
    const intention = typeof config.intention === 'string' ? config.intention.trim() : '';
    if (config.setup_complete === true && intention) {
      Promise.resolve()
        .then(() => ensure(intention, config.strictness))
        .then(
          (pact) => stopped || dispatch(setActivePact(pact)),
          (error) => log.warn('engine ensure at bootstrap failed:', error),
        );
    }
  };

  const refresh = (call, action) =>
    Promise.resolve()
      .then(call)
      .then(
        (answer) => {
          if (!stopped && isObject(answer)) dispatch(action(answer));
        },
        () => {},
      );
  const refreshAccess = () => refresh(() => api.accessStatus(), accessLoaded);
  const refreshMonitor = () => refresh(() => api.monitorStatus(), monitorLoaded);

  api.configGet().then(handleConfig, (error) => log.warn('duvire_config_get failed at bootstrap:', error));
  refreshAccess();
  refreshMonitor();
  const accessTimer = setInterval(refreshAccess, ACCESS_POLL_MS);
  const monitorTimer = setInterval(refreshMonitor, MONITOR_POLL_MS);
  Promise.resolve()
    .then(() =>
      listen('duvire://config', (config) => {
        handleConfig(config);
        if (!stopped) refreshAccess();
      }),
    )
    .then(
      (end) => {
        if (stopped) end?.();
        else endListener = end;
      },
      (error) => log.warn('duvire://config subscription failed:', error),
    );

  return () => {
    stopped = true;
    clearInterval(accessTimer);
    clearInterval(monitorTimer);
    endListener?.();
    endSubscription?.();
  };
}

export function useBootstrap(api = duvireApi) {
  const dispatch = useDispatch();
  useEffect(() => {
    if (!isInShell()) return undefined;
    return startBootstrap(dispatch, api);
  }, [dispatch, api]);
}
