// The panels as Settings places them: each takes the screen's `settings`
// record and hands its parts to the panel.
import { HOUSEHOLD_ORIGIN, householdClient } from '../frame/household.js';
import { FramePreview } from '../screens/home/DetailsPanel.jsx';
import { AccessExtras } from './AccessPanel.jsx';
import { HouseholdPanel } from './HouseholdPanel.jsx';
import { PrivacyPanel } from './PrivacyPanel.jsx';

export function SettingsAccessExtras({ settings, client = householdClient, address = HOUSEHOLD_ORIGIN }) {
  return (
    <AccessExtras
      api={settings.api}
      client={client}
      address={address}
      platform={settings.platform}
      connected={settings.connected}
      monitor={settings.monitor}
      guarded={settings.guarded}
      reload={settings.reload}
      controlError={settings.controlError}
      setControlError={settings.setControlError}
    />
  );
}

export function SettingsHousehold({ settings }) {
  return (
    <HouseholdPanel
      api={settings.api}
      connected={settings.connected}
      household={settings.householdName}
      config={settings.config}
      cloud={settings.cloudStatus}
      reload={settings.reload}
      controlError={settings.controlError}
      setControlError={settings.setControlError}
      now={Date.now()}
    />
  );
}

export function SettingsPrivacy({ settings }) {
  return (
    <PrivacyPanel
      config={settings.config}
      managed={settings.managed}
      connected={settings.connected}
      household={settings.householdName}
      save={settings.savePrivacy}
      saveState={settings.privacySave}
      framePreview={() => <FramePreview api={settings.api} />}
    />
  );
}
