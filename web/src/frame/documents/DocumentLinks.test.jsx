import { act, useState } from 'react';
import { afterEach, describe, expect, test } from 'vitest';
import { makeStore } from '../store.js';
import { render as renderIn, unmountAll } from '../../testing/render.jsx';
import { DocumentLinks } from './DocumentLinks.jsx';
import { legalDocuments } from './legalDocuments.js';

afterEach(unmountAll);

const render = () => renderIn(<DocumentLinks />, makeStore(null));
const sheets = () => [...document.querySelectorAll('[role="dialog"]')];

const HEADINGS = {
  terms: ['Who can participate', 'What you agree to', 'License and ownership', 'Cost and third parties', 'Cancellation and device removal', 'Accounts and device control', 'Beta risks', 'Content and feedback', 'Leaving and changes', 'Warranties and responsibility', 'Resolving concerns'],
  privacy: ['Visiting and contacting us', 'Accounts and households', 'Subscription payments', 'Monitoring and automated decisions', 'Where checks go', 'Who else can see information', 'Other disclosures', 'Cookies and local storage', 'Retention and security', 'Your choices and requests', 'Children and updates'],
  consent: ['Before pairing', 'Collection and transmission', 'Household sharing', 'Device effects', 'Withdrawing', 'Record for each participant'],
  use: ['No surveillance or coercion', 'Limit collection', 'Household responsibilities', 'Protect access', 'Reporting and enforcement'],
};

describe('legalDocuments', () => {
  test('four documents in order with their headings; every text is one paragraph of 20 to 240 words', () => {
    expect(legalDocuments.version).toBe('2026-12-14.3');
    expect(legalDocuments.siteHost).toMatch(/^[a-z0-9.-]+$/);
    expect(legalDocuments.documents.map((d) => d.slug)).toEqual(['terms', 'privacy', 'consent', 'use']);
    for (const doc of legalDocuments.documents) {
      expect(doc.sections.map((s) => s.heading), doc.slug).toEqual(HEADINGS[doc.slug]);
      for (const text of [doc.intro, ...doc.sections.map((s) => s.text)]) {
        const words = text.split(/\s+/).length;
        expect(words >= 20 && words <= 240, `${doc.slug}: ${text.slice(0, 40)} has ${words} words`).toBe(true);
        expect(text.includes('\n'), doc.slug).toBe(false);
      }
    }
  });
});

describe('DocumentLinks', () => {
  test('four links in order', () => {
    const view = render();
    expect([...view.byId('document-links').querySelectorAll('button')].map((b) => b.textContent)).toEqual(['Beta terms', 'Privacy', 'Monitoring consent', 'Acceptable use']);
    expect(sheets()).toHaveLength(0);
  });

  for (const doc of legalDocuments.documents) {
    test(`the ${doc.slug} sheet opens with the version and online-copy lines, then the text, then Close`, () => {
      const view = render();
      act(() => view.byId(`document-link-${doc.slug}`).click());
      const [sheet] = sheets();
      expect(sheet.querySelector('h2').textContent).toBe(doc.title);
      const paragraphs = [...sheet.querySelectorAll('p')].map((p) => p.textContent);
      expect(paragraphs[0]).toBe('US private beta · 2026-12-14.3');
      expect(paragraphs[1]).toBe(`Online copy · ${legalDocuments.siteHost}/${doc.slug}`);
      expect(paragraphs[2]).toBe(doc.intro);
      expect(paragraphs.at(-1)).toBe('The Omba beta operator identified in your invitation. Reply directly to your beta invitation for support, privacy requests or withdrawal.');
      expect([...sheet.querySelectorAll('h3')].map((h) => h.textContent)).toEqual(HEADINGS[doc.slug]);
      expect(document.activeElement).toBe(sheet);
      act(() => view.byId('document-close').click());
      expect(sheets()).toHaveLength(0);
    });
  }

  test('one sheet at a time; Escape and the scrim close it', () => {
    const view = render();
    act(() => view.byId('document-link-terms').click());
    act(() => view.byId('document-link-use').click());
    expect(sheets()).toHaveLength(1);
    expect(sheets()[0].querySelector('h2').textContent).toBe('Acceptable use policy');
    act(() => document.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', bubbles: true })));
    expect(sheets()).toHaveLength(0);
    act(() => view.byId('document-link-privacy').click());
    act(() => sheets()[0].parentElement.click());
    expect(sheets()).toHaveLength(0);
  });

  test('a click inside the sheet keeps it open', () => {
    const view = render();
    act(() => view.byId('document-link-consent').click());
    act(() => sheets()[0].querySelector('h3').click());
    expect(sheets()).toHaveLength(1);
  });
});

test('a re-render of the host leaves the focus where the person put it', () => {
  const store = makeStore(null);
  let rerender;
  function Host() {
    const [, setTick] = useState(0);
    rerender = () => setTick((n) => n + 1);
    return <DocumentLinks />;
  }
  const view = renderIn(<Host />, store);
  act(() => view.byId('document-link-terms').click());
  const close = view.byId('document-close');
  act(() => close.focus());
  act(() => rerender());
  expect(document.activeElement).toBe(close);
});
