// The current time, refreshed every `everyMs` while `active`.
import { useEffect, useState } from 'react';

export function useClock(active, everyMs) {
  const [now, setNow] = useState(() => Date.now());
  useEffect(() => {
    if (!active) return undefined;
    setNow(Date.now());
    const timer = setInterval(() => setNow(Date.now()), everyMs);
    return () => clearInterval(timer);
  }, [active, everyMs]);
  return now;
}

/** Every second, for countdowns. */
export const useSecondClock = (active) => useClock(active, 1000);
