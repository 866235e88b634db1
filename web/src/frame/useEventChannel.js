// Follows one event channel while the component lives and the page runs
// inside the shell; the latest `onPayload` gets each payload. A failed
// subscription goes to `onFailure`.
import { useEffect, useRef } from 'react';
import { isInShell, listenEvent } from './bridge.js';

export function useEventChannel(channel, onPayload, { listen = listenEvent, onFailure = () => {} } = {}) {
  const handler = useRef(onPayload);
  handler.current = onPayload;
  const failure = useRef(onFailure);
  failure.current = onFailure;
  useEffect(() => {
    if (!isInShell()) return undefined;
    let end = null;
    let gone = false;
    listen(channel, (payload) => handler.current(payload)).then(
      (stop) => (gone ? stop() : (end = stop)),
      (error) => failure.current(error),
    );
    return () => {
      gone = true;
      end?.();
    };
  }, [channel, listen]);
}
