// "/visibility": what Omba reads on this device, who decides, what is kept,
// what a household can see, and the guidelines as the engine reads them
// back. It changes nothing and calls no command.
import { useEffect, useState } from 'react';
import { useSelector } from 'react-redux';
import { engineModule } from '../../frame/engine.js';
import { Card, PageHeader, SectionTitle } from '../../frame/widgets.jsx';
import { householdSharing, readList } from './visibility.js';

/** The engine's read-back of the active pact; '' without one. A failure keeps the last text; a late answer is dropped. */
export function usePactReadBack(pact, load = engineModule) {
  const [text, setText] = useState('');
  useEffect(() => {
    if (!pact) {
      setText('');
      return undefined;
    }
    let current = true;
    Promise.resolve()
      .then(load)
      .then((engine) => engine.describe_pact(pact))
      .then(
        (described) => {
          if (current && typeof described === 'string') setText(described);
        },
        (error) => {
          if (current) console.warn('reading the guidelines back failed:', error);
        },
      );
    return () => {
      current = false;
    };
  }, [pact, load]);
  return text;
}

function Sentences({ items, testId }) {
  return (
    <ul className="grid list-disc gap-1 pl-5 text-body" data-testid={testId}>
      {items.map((item) => (
        <li key={item}>{item}</li>
      ))}
    </ul>
  );
}

export function VisibilityScreen() {
  const config = useSelector((state) => state.ui.duvire);
  const pact = useSelector((state) => state.pact.active);
  const readBack = usePactReadBack(pact);
  const local = config?.decider?.provider === 'local';
  const household = config?.governance === 'cloud';
  const sharing = householdSharing({ dataCollection: config?.data_collection, captureKeystrokes: config?.capture_keystrokes });
  const gardenName = typeof config?.seat?.garden_name === 'string' && config.seat.garden_name.trim() !== '' ? config.seat.garden_name : 'your household';
  return (
    <div data-testid="screen-visibility" className="grid gap-5">
      <PageHeader title="What Omba sees" subtitle="Exactly what Omba reads on this device, who decides, and what is kept." />
      <Card tone="good" data-testid="visibility-summary">
        <p className="text-body">{local ? 'AI checks run on this device. There is no online backup.' : 'Screen checks can send private information to AI providers.'}</p>
        <p className="text-body">What Omba keeps is each decision: when, where, the sentence it gave and how far it stepped in.</p>
      </Card>
      <section>
        <SectionTitle>At each check, Omba reads</SectionTitle>
        <Card>
          <dl className="grid gap-3" data-testid="visibility-read-list">
            {readList(config).map((row) => (
              <div key={row.label} data-testid="visibility-read-row">
                <dt className="font-semibold">{row.label}</dt>
                <dd className="text-body text-muted">{row.detail}</dd>
              </div>
            ))}
          </dl>
        </Card>
      </section>
      {household ? (
        <section data-testid="visibility-household">
          <SectionTitle>{`${gardenName} can see`}</SectionTitle>
          <Card className="grid gap-3">
            <Sentences items={sharing.shared} testId="visibility-shared" />
            <h3 className="text-heading font-semibold">It never sees</h3>
            <Sentences items={sharing.never} testId="visibility-never" />
          </Card>
        </section>
      ) : null}
      {readBack ? (
        <Card data-testid="visibility-readback">
          <h2 className="text-heading font-semibold">Your guidelines, as Omba reads them</h2>
          <p className="whitespace-pre-wrap break-words text-body" data-testid="visibility-readback-text">
            {readBack}
          </p>
        </Card>
      ) : null}
    </div>
  );
}
