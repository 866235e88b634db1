// The screens that other parts of the interface fill in; until then each
// names itself and says where it belongs.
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

