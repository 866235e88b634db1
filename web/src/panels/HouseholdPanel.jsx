// The household section's body on a managed device (Settings gives it its
// title and the line naming the household): the connection's state, a
// manual sync, what the household sees and never sees, and how pausing
// and disconnecting work here.
import { useState } from 'react';
import { errorText } from '../frame/api.js';
import { formatAgo } from '../frame/format.js';
import { Badge, Button, ErrorText, Hint } from '../frame/widgets.jsx';
import { householdSharing } from '../screens/setup/hosted.js';
import { SharingList } from './SharingList.jsx';

export function cloudStatusLine(cloud, now) {
  const when = typeof cloud?.last_sync_ms === 'number' ? `Last update ${formatAgo(cloud.last_sync_ms, now)}` : 'Not updated yet';
  const version = typeof cloud?.policy_version === 'number' || (typeof cloud?.policy_version === 'string' && cloud.policy_version) ? ` · profile version ${cloud.policy_version}` : '';
  return when + version;
}

export function pauseHint(household, allowLocalPause) {
  const first = allowLocalPause ? 'You can pause Omba for 15 minutes from Home. ' : `Only ${household} can pause or stop Omba on this device. `;
  return `${first}To disconnect, someone in ${household} removes this device in the Omba Portal.`;
}

export function HouseholdPanel({ api, connected, household, config, cloud, reload, controlError, setControlError, now = Date.now() }) {
  const [syncing, setSyncing] = useState(false);
  const sharing = householdSharing({ dataCollection: config?.data_collection, captureKeystrokes: config?.capture_keystrokes });
  const removed = typeof cloud?.revoked_at_ms === 'number';
  const allowPause = config?.cloud_policy?.allow_local_pause === true;
  const check = async () => {
    setSyncing(true);
    setControlError(null);
    try {
      await api.cloudSyncNow();
      await reload?.();
    } catch (error) {
      setControlError(errorText(error));
    } finally {
      setSyncing(false);
    }
  };
  return (
    <div className="space-y-4" data-testid="household-panel">
      <div className="flex flex-wrap items-center gap-3">
        <Badge dot tone={removed ? 'alert' : 'good'} data-testid="household-state">
          {removed ? 'Removed' : 'Connected'}
        </Badge>
        <span className="text-small text-muted" data-testid="household-sync-line">
          {cloudStatusLine(cloud, now)}
        </span>
        <Button variant="secondary" size="sm" data-testid="household-check" busy={syncing} disabled={!connected || syncing} onClick={check}>
          Check for updates
        </Button>
      </div>
      <ErrorText>{typeof cloud?.last_error === 'string' ? cloud.last_error : null}</ErrorText>
      <div data-testid="household-sharing">
        <h3 className="text-body font-semibold text-ink">{household} can see</h3>
        <SharingList lines={sharing.shared} />
        <h3 className="mt-2 text-body font-semibold text-ink">It never sees</h3>
        <SharingList lines={sharing.never} />
      </div>
      <Hint>{pauseHint(household, allowPause)}</Hint>
      <ErrorText>{controlError}</ErrorText>
    </div>
  );
}
