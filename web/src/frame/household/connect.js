// The setup wizard's connect sequence: claim a seat from the household
// backend, hand it to the Duvire, ask for a sync, and read back what the
// household's profile chose.
import { errorText } from '../api.js';
import { claimFailureText, defaultDeviceName } from './pairing.js';

/**
 * `wizard`: {code, name, connected, deciderOnDevice}; `deps`: {api, client,
 * address, inShell, onConnected(gardenName), onConfig(config)}. Resolves
 * with whether the household's decision model runs on the device; fails
 * with a sentence for the person. The device token goes only to the
 * Duvire: it is neither kept nor handed to a callback.
 */
export async function connectHousehold(wizard, deps) {
  const { api, client, address, inShell, onConnected = () => {}, onConfig = () => {} } = deps;
  if (!inShell) return false;
  if (wizard.connected) return wizard.deciderOnDevice === true;
  const name = String(wizard.name ?? '').trim() || defaultDeviceName;
  let claimed;
  try {
    claimed = await client.claim(address, wizard.code, name);
  } catch (error) {
    throw new Error(claimFailureText(error));
  }
  try {
    await api.seatSet({ convex_url: address, seat_id: claimed.seatId, device_token: claimed.deviceToken, garden_name: claimed.gardenName });
  } catch (error) {
    throw new Error(errorText(error));
  }
  onConnected(claimed.gardenName);
  try {
    await api.cloudSyncNow();
  } catch {
    // The Duvire's seat thread syncs later.
  }
  let config = null;
  try {
    config = await api.configGet();
  } catch {
    config = null;
  }
  if (config !== null && typeof config === 'object') onConfig(config);
  return config?.decider?.provider === 'local';
}
