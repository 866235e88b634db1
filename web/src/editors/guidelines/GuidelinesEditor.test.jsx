import { act, useState } from 'react';
import { afterEach, describe, expect, test, vi } from 'vitest';
import { makeStore } from '../../frame/store.js';
import { render as renderIn, typeInto, unmountAll } from '../../testing/render.jsx';
import { FirmnessEditor, GuidelinesEditor } from './GuidelinesEditor.jsx';
import { guidelinePresets } from './guidelines.js';

afterEach(unmountAll);

const render = (element) => renderIn(element, makeStore(null));

function Hosted({ initial, onValue }) {
  const [value, setValue] = useState(initial);
  return (
    <GuidelinesEditor
      value={value}
      onChange={(next) => {
        onValue(next);
        setValue(next);
      }}
    />
  );
}

describe('GuidelinesEditor', () => {
  test('chips in catalogue order; toggling appends, then removes; the read-back follows the catalogue', () => {
    const seen = [];
    const view = render(<Hosted initial={{ presetIds: [], freeText: '' }} onValue={(v) => seen.push(v)} />);
    const chips = [...view.host.querySelectorAll('[data-testid^="guideline-chip-"]')];
    expect(chips.map((c) => c.textContent)).toEqual(guidelinePresets.map((p) => p.label));
    expect(view.byId('guidelines-readback')).toBeNull();
    act(() => view.byId('guideline-chip-violence').click());
    act(() => view.byId('guideline-chip-porn').click());
    expect(seen.at(-1)).toEqual({ presetIds: ['violence', 'porn'], freeText: '' });
    expect(view.byId('guideline-chip-porn').getAttribute('aria-pressed')).toBe('true');
    const readback = view.byId('guidelines-readback').textContent;
    expect(readback.startsWith('This is what Omba will read')).toBe(true);
    expect(readback.indexOf('Block adult sites')).toBeLessThan(readback.indexOf('No graphic violence'));
    act(() => view.byId('guideline-chip-violence').click());
    expect(seen.at(-1)).toEqual({ presetIds: ['porn'], freeText: '' });
  });

  test('the field keeps at most 2,000 characters; the counter appears past 1,500', () => {
    const seen = [];
    const view = render(<Hosted initial={{ presetIds: [], freeText: '' }} onValue={(v) => seen.push(v)} />);
    const area = view.byId('guidelines-free-text');
    expect(area.getAttribute('maxlength')).toBe('2000');
    expect(area.getAttribute('placeholder')).toBe('Anything else, in your own words. ‘No dating apps after 10 pm.’');
    typeInto(area, 'a'.repeat(1500));
    expect(view.byId('guidelines-counter')).toBeNull();
    typeInto(area, 'a'.repeat(1501));
    expect(view.byId('guidelines-counter').textContent).toBe('1,501 / 2,000 characters');
    typeInto(area, 'b'.repeat(2600));
    expect(seen.at(-1).freeText).toHaveLength(2000);
  });

  test('markup and control characters in the text render as text', () => {
    const nasty = '<img src=x onerror=alert(1)>\u0007\u0000 end';
    const view = render(<GuidelinesEditor value={{ presetIds: [], freeText: nasty }} onChange={() => {}} />);
    const box = view.byId('guidelines-readback');
    expect(box.querySelector('img')).toBeNull();
    expect(box.textContent).toContain('<img src=x onerror=alert(1)>');
  });

  test('disabled: no chip or field changes anything', () => {
    const onChange = vi.fn();
    const view = render(<GuidelinesEditor value={{ presetIds: ['porn'], freeText: 'x' }} onChange={onChange} disabled />);
    act(() => view.byId('guideline-chip-gambling').click());
    expect(view.byId('guideline-chip-gambling').disabled).toBe(true);
    expect(view.byId('guidelines-free-text').disabled).toBe(true);
    expect(onChange).not.toHaveBeenCalled();
  });

  test('a malformed value shows as empty without throwing', () => {
    const view = render(<GuidelinesEditor value={{ presetIds: 'porn', freeText: 7 }} onChange={() => {}} />);
    expect(view.byId('guidelines-free-text').value).toBe('');
    expect(view.byId('guidelines-readback')).toBeNull();
  });
});

describe('FirmnessEditor', () => {
  test('three cards in order, the chosen one checked, a choice reports its word', () => {
    const onChange = vi.fn();
    const view = render(<FirmnessEditor value="firm" onChange={onChange} />);
    const cards = [...view.host.querySelectorAll('[role="radio"]')];
    expect(cards.map((c) => c.dataset.testid)).toEqual(['firmness-gentle', 'firmness-firm', 'firmness-strict']);
    expect(cards.map((c) => c.getAttribute('aria-checked'))).toEqual(['false', 'true', 'false']);
    expect(view.byId('firmness-strict').textContent).toContain('Covers the screen at once, and locks quickly if it comes back.');
    expect(view.host.querySelector('[role="radiogroup"]').getAttribute('aria-label')).toBe('How firm');
    act(() => view.byId('firmness-strict').click());
    expect(onChange).toHaveBeenCalledWith('strict');
  });

  test('disabled cards report nothing', () => {
    const onChange = vi.fn();
    const view = render(<FirmnessEditor value="firm" onChange={onChange} disabled />);
    act(() => view.byId('firmness-gentle').click());
    expect(onChange).not.toHaveBeenCalled();
  });
});
