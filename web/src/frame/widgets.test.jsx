import { act, useState } from 'react';
import { afterEach, describe, expect, test } from 'vitest';
import { makeStore } from './store.js';
import { render, typeInto, unmountAll } from '../testing/render.jsx';
import { Field, ListEditor, Sheet, TextInput } from './widgets.jsx';

afterEach(unmountAll);


function List({ normalize, start = [] }) {
  const [items, setItems] = useState(start);
  return <ListEditor label="Sites" items={items} onChange={setItems} normalize={normalize} />;
}

describe('ListEditor', () => {
  const upperOnly = (text) => (/^[a-z.]+$/.test(text.trim()) ? text.trim() : null);
  test('adds, ignores a duplicate, rejects with the message and removes', () => {
    const view = render(<List normalize={upperOnly} />, makeStore(null));
    const input = view.host.querySelector('input[aria-label="Add to Sites"]');
    const add = [...view.host.querySelectorAll('button')].find((b) => b.textContent === 'Add');
    expect(view.host.textContent).toContain('None yet.');
    typeInto(input, 'a.b');
    act(() => add.click());
    expect(input.value).toBe('');
    typeInto(input, ' a.b ');
    act(() => input.dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', bubbles: true })));
    expect([...view.host.querySelectorAll('li')].map((li) => li.firstChild.textContent)).toEqual(['a.b']);
    typeInto(input, 'No Good');
    act(() => add.click());
    expect(view.host.querySelector('[role="alert"]').textContent).toBe('That doesn’t look like a site. Try “example.com”');
    expect(input.value).toBe('No Good');
    act(() => view.host.querySelector('button[aria-label="Remove a.b"]').click());
    expect(view.host.querySelectorAll('li')).toHaveLength(0);
  });

  test('Enter on an empty input is a rejected entry with the default normaliser', () => {
    const view = render(<List />, makeStore(null));
    const input = view.host.querySelector('input');
    act(() => input.dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', bubbles: true })));
    expect(view.host.querySelector('[role="alert"]')).not.toBeNull();
  });
});

describe('Sheet and Field', () => {
  test('Escape and the scrim close the sheet; a field names its input', () => {
    let closed = 0;
    const view = render(
      <Sheet open title="Sure?" onClose={() => (closed += 1)}>
        <Field label="Name">
          <TextInput value="" />
        </Field>
      </Sheet>,
      makeStore(null),
    );
    const dialog = view.host.querySelector('[role="dialog"]');
    expect(document.activeElement).toBe(dialog);
    const input = dialog.querySelector('input');
    expect(document.getElementById(input.getAttribute('aria-labelledby')).textContent).toBe('Name');
    act(() => document.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape' })));
    act(() => dialog.parentElement.click());
    act(() => dialog.click());
    expect(closed).toBe(2);
  });

  test('a host re-rendering with a new closing function leaves the focus in the field; Escape calls the latest one', () => {
    const calls = [];
    let rerender;
    function Host() {
      const [turn, setTurn] = useState(0);
      rerender = () => setTurn((n) => n + 1);
      return (
        <Sheet open title="Sure?" onClose={() => calls.push(turn)}>
          <TextInput value="" aria-label="Password" />
        </Sheet>
      );
    }
    const view = render(<Host />, makeStore(null));
    const input = view.host.querySelector('input');
    act(() => input.focus());
    act(() => rerender());
    expect(document.activeElement).toBe(input);
    act(() => document.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape' })));
    expect(calls).toEqual([1]);
  });
});
