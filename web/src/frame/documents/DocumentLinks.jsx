// The row of links to the beta documents and the sheet one of them is read
// in; used by the setup wizard and Settings. No properties.
import { useState } from 'react';
import { Button, Sheet } from '../widgets.jsx';
import { legalDocuments } from './legalDocuments.js';

export function DocumentSheet({ document: doc, onClose }) {
  return (
    <Sheet
      open
      title={doc.title}
      onClose={onClose}
      data-testid={`document-sheet-${doc.slug}`}
      footer={
        <Button variant="secondary" data-testid="document-close" onClick={onClose}>
          Close
        </Button>
      }
    >
      <p className="text-small text-muted" data-testid="document-version">{`US private beta · ${legalDocuments.version}`}</p>
      <p className="select-text text-small text-muted" data-testid="document-online">{`Online copy · ${legalDocuments.siteHost}/${doc.slug}`}</p>
      <p className="text-body">{doc.intro}</p>
      {doc.sections.map((part) => (
        <section key={part.heading} className="grid gap-1">
          <h3 className="text-heading font-semibold">{part.heading}</h3>
          <p className="text-body">{part.text}</p>
        </section>
      ))}
      <p className="text-body">{`${legalDocuments.operator}. Reply directly to your beta invitation for support, privacy requests or withdrawal.`}</p>
    </Sheet>
  );
}

export function DocumentLinks() {
  const [open, setOpen] = useState(null);
  const doc = legalDocuments.documents.find((each) => each.slug === open);
  return (
    <>
      <nav aria-label="Beta documents" className="flex flex-wrap justify-center gap-x-4 gap-y-1" data-testid="document-links">
        {legalDocuments.documents.map((each) => (
          <button key={each.slug} type="button" data-testid={`document-link-${each.slug}`} className="text-small text-accent underline" onClick={() => setOpen(each.slug)}>
            {each.label}
          </button>
        ))}
      </nav>
      {doc ? <DocumentSheet document={doc} onClose={() => setOpen(null)} /> : null}
    </>
  );
}
