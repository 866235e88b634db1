// The screens that other parts of the interface fill in; until then each
// names itself and says where it belongs.
import { useParams } from 'react-router';
import { Card, PageHeader } from '../frame/widgets.jsx';

function Placeholder({ title, id, line }) {
  return (
    <div data-testid={id}>
      <PageHeader title={title} />
      <Card>
        <p className="text-body text-muted">{line}</p>
      </Card>
    </div>
  );
}

export function SetupScreen() {
  return <Placeholder title="Set up Omba Duvire" id="screen-setup" line="Choose how you want to manage this device." />;
}

export function VisibilityScreen() {
  return <Placeholder title="What Omba sees" id="screen-visibility" line="What Omba reads from the screen." />;
}

export function SettingsScreen() {
  const { section } = useParams();
  return <Placeholder title="Settings" id={section ? `screen-settings-${section}` : 'screen-settings'} line="How Omba behaves on this device." />;
}
