// The privacy section: the typing-capture switch, what stays on the
// device, the reading list and the record, and the frame preview.
import { Link } from 'react-router';
import { ErrorText, Switch } from '../frame/widgets.jsx';
import { dataCollectionLevels } from '../screens/setup/hosted.js';

export function receivedLevelLabel(dataCollection) {
  const level = dataCollectionLevels.find((each) => each.id === dataCollection) ?? dataCollectionLevels[0];
  return level.label.replace(/^\+ /, '');
}

/**
 * `save(patch, reason)` is the section's save flow (it answers when done);
 * `saveState` its {busy, error}; `framePreview` renders the frame preview.
 */
export function PrivacyPanel({ config, managed, connected, household, save, saveState, framePreview }) {
  const typing = config?.capture_keystrokes === true;
  const busy = saveState?.busy === true;
  return (
    <div className="space-y-4" data-testid="privacy-panel">
      <div>
        <Switch
          label="Include what is typed"
          line="The decision sees typed text alongside the screen, with local filtering that can miss sensitive details. Paused in password fields."
          checked={typing}
          data-testid="privacy-typing"
          disabled={managed || !connected || busy}
          onChange={(on) => save({ capture_keystrokes: on }, on ? 'Including what is typed' : 'Leaving out what is typed')}
        />
        <ErrorText>{saveState?.error ?? null}</ErrorText>
      </div>
      <div>
        <h3 className="text-body font-semibold text-ink">Kept on this device</h3>
        <p className="text-small text-ink" data-testid="privacy-kept">
          Each decision: when, where, the sentence Omba gave and how far it stepped in. AI checks may include screenshots. Household profiles may also save intervention images.
          {managed ? ` ${household} receives: ${receivedLevelLabel(config?.data_collection)}.` : ''}
        </p>
      </div>
      <div className="flex gap-4 text-small">
        <Link to="/visibility" className="underline" data-testid="privacy-visibility">
          Everything Omba reads
        </Link>
        <Link to="/episodes/ledger" className="underline" data-testid="privacy-record">
          The record
        </Link>
      </div>
      {connected && framePreview ? framePreview() : null}
    </div>
  );
}
