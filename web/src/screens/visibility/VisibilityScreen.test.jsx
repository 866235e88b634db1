// The screen over the store, with the engine's real browser build (loaded
// through the loader for other script hosts) for the read-back.
import { act } from 'react';
import { afterEach, beforeAll, describe, expect, test, vi } from 'vitest';
import { setEngineModuleForTests } from '../../frame/engine.js';
import { duvireConfigLoaded, makeStore, setActivePact } from '../../frame/store.js';
import { loadEngineBuild } from '../../testing/engineBuild.js';
import { render as renderIn, unmountAll } from '../../testing/render.jsx';
import { VisibilityScreen } from './VisibilityScreen.jsx';

let engine;
beforeAll(async () => {
  engine = await loadEngineBuild();
});
afterEach(() => {
  unmountAll();
  setEngineModuleForTests(async () => engine);
});

const flush = () =>
  act(async () => {
    for (let i = 0; i < 10; i += 1) await new Promise((resolve) => setTimeout(resolve, 0));
  });

const plain = (intention) => ({ mode: 'self', intention, strictness: 'firm', commitment_strength: 'firm', clauses: [] });

function renderWith(config) {
  const store = makeStore(null);
  if (config) store.dispatch(duvireConfigLoaded(config));
  return renderIn(<VisibilityScreen />, store, '/visibility');
}

describe('VisibilityScreen', () => {
  test('the read-back is the engine’s own text for the active pact, line breaks kept', async () => {
    setEngineModuleForTests(async () => engine);
    const pact = engine.compile_pact(plain('No gambling or betting. Games, videos, social media and schoolwork are fine.'));
    const view = renderWith({ governance: 'self', decider: { provider: 'vintora' } });
    expect(view.byId('visibility-readback')).toBeNull();
    act(() => view.store.dispatch(setActivePact(pact)));
    await flush();
    const want = engine.describe_pact(pact);
    expect(want.length).toBeGreaterThan(0);
    const shown = view.byId('visibility-readback-text');
    expect(shown.textContent).toBe(want);
    expect(shown.className).toContain('whitespace-pre-wrap');
    act(() => view.store.dispatch(setActivePact(null)));
    await flush();
    expect(view.byId('visibility-readback')).toBeNull();
  });

  test('a failing read-back keeps the last text; an answer for an older pact is dropped', async () => {
    const first = engine.compile_pact(plain('first guidelines'));
    const second = engine.compile_pact(plain('second guidelines'));
    const third = engine.compile_pact(plain('third guidelines'));
    const pending = [];
    setEngineModuleForTests(
      () =>
        new Promise((resolve) => {
          pending.push(resolve);
        }),
    );
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    const view = renderWith(null);
    act(() => view.store.dispatch(setActivePact(first)));
    await flush();
    pending.shift()({ describe_pact: () => 'text of the first' });
    await flush();
    expect(view.byId('visibility-readback-text').textContent).toBe('text of the first');

    act(() => view.store.dispatch(setActivePact(second)));
    await flush();
    const late = pending.shift();
    act(() => view.store.dispatch(setActivePact(third)));
    await flush();
    pending.shift()({
      describe_pact: () => {
        throw new Error('the engine refused');
      },
    });
    await flush();
    expect(view.byId('visibility-readback-text').textContent).toBe('text of the first');
    expect(warn).toHaveBeenCalled();
    late({ describe_pact: () => 'late text of the second' });
    await flush();
    expect(view.byId('visibility-readback-text').textContent).toBe('text of the first');
  });

  test('no configuration: Omba Cloud, the text row, no household section', async () => {
    const view = renderWith(null);
    await flush();
    expect(view.host.querySelector('h1').textContent).toBe('What Omba sees');
    expect(view.byId('visibility-summary').textContent).toContain('Screen checks can send private information to AI providers.');
    const rows = view.allById('visibility-read-row').map((row) => row.querySelector('dt').textContent);
    expect(rows).toEqual(['The app in front and its window title', 'The screen, at each check', 'Text on the screen', 'What you type']);
    expect(view.byId('visibility-household')).toBeNull();
  });

  test('under household governance the household lists show with its name, as text', async () => {
    const view = renderWith({
      governance: 'cloud',
      seat: { garden_name: '<b>Rivera</b> home', seat_id: 's', paired: true },
      data_collection: 'screenshots',
      capture_keystrokes: true,
      a11y_text: false,
      decider: { provider: 'local', model: 'mirel-1.5-0.8b' },
    });
    await flush();
    const household = view.byId('visibility-household');
    expect(household.querySelector('h2').textContent).toBe('<b>Rivera</b> home can see');
    expect(household.querySelector('b')).toBeNull();
    expect(view.byId('visibility-shared').children).toHaveLength(6);
    expect([...view.byId('visibility-never').children].map((li) => li.textContent)).toEqual([
      'The screen at any other moment.',
      'A direct export of your inbox, files, photo library or browser history.',
    ]);
    expect(view.byId('visibility-summary').textContent).toContain('AI checks run on this device. There is no online backup.');
    expect(view.allById('visibility-read-row').map((row) => row.querySelector('dt').textContent)).not.toContain('Text on the screen');
  });

  test('a household without a name is "your household"', async () => {
    const view = renderWith({ governance: 'cloud', seat: null });
    await flush();
    expect(view.byId('visibility-household').querySelector('h2').textContent).toBe('your household can see');
  });
});
