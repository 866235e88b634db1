// What other parts of the interface put into Settings. Each entry is a
// component or null; the screen hands every one the same `settings`
// record (see SettingsScreen). Until a part lands its slot stays empty.
import { DocumentLinks } from '../../frame/documents/DocumentLinks.jsx';
import { LockdownPanel } from '../../editors/lockdown/LockdownPanel.jsx';
import { SettingsAccessExtras, SettingsHousehold, SettingsPrivacy } from '../../panels/slots.jsx';

export const settingsSlots = {
  // The access section on a self-governed device, after the methods
  // editor: pairing, the watching row, removal and its note.
  accessExtras: SettingsAccessExtras,
  // The access section on a household-managed device.
  household: SettingsHousehold,
  // The privacy section's body.
  privacy: SettingsPrivacy,
  // The Lockdown panel in the protection section; it also gets `asked`,
  // `householdName`, `api` and `guarded`.
  lockdownPanel: LockdownPanel,
  // Sheets the page holds at its end (the removal sheet).
  pageEnd: null,
  // The row of document links between the access and privacy sections.
  documentLinks: DocumentLinks,
};
