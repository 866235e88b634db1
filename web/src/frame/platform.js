// The platform word: "web" at once without the bridge; inside the shell the
// Duvire's answer to `app_platform`, asked once, where it is a known word.
import { useEffect, useState } from 'react';
import { duvireApi } from './api.js';
import { isInShell } from './bridge.js';

const KNOWN = new Set(['macos', 'windows', 'android', 'ios']);

export async function askPlatform(api = duvireApi, inShell = isInShell()) {
  if (!inShell) return 'web';
  try {
    const answer = await api.appPlatform();
    return KNOWN.has(answer) ? answer : 'web';
  } catch {
    return 'web';
  }
}

export function usePlatform(api = duvireApi) {
  const [platform, setPlatform] = useState(isInShell() ? null : 'web');
  useEffect(() => {
    if (!isInShell()) return undefined;
    let live = true;
    askPlatform(api, true).then((word) => live && setPlatform(word));
    return () => {
      live = false;
    };
  }, [api]);
  return platform;
}
