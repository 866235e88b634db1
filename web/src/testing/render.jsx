// Renders an element under the store and a router into the document, for
// the component tests; `unmountAll` cleans up after each test.
import { act } from 'react';
import { createRoot } from 'react-dom/client';
import { Provider } from 'react-redux';
import { MemoryRouter } from 'react-router';

globalThis.IS_REACT_ACT_ENVIRONMENT = true;

const mounted = new Set();

export function render(element, store, path = '/episodes') {
  const host = document.createElement('div');
  document.body.append(host);
  const root = createRoot(host);
  act(() =>
    root.render(
      <Provider store={store}>
        <MemoryRouter initialEntries={[path]}>{element}</MemoryRouter>
      </Provider>,
    ),
  );
  const view = {
    host,
    store,
    byId: (id) => host.querySelector(`[data-testid="${id}"]`),
    allById: (id) => [...host.querySelectorAll(`[data-testid="${id}"]`)],
    unmount() {
      if (!mounted.delete(view)) return;
      act(() => root.unmount());
      host.remove();
    },
  };
  mounted.add(view);
  return view;
}

export function unmountAll() {
  for (const view of [...mounted]) view.unmount();
}

/** Types `text` into an input or text area as a person would, through React's change event. */
export function typeInto(field, text) {
  const setter = Object.getOwnPropertyDescriptor(Object.getPrototypeOf(field), 'value').set;
  act(() => {
    setter.call(field, text);
    field.dispatchEvent(new Event('input', { bubbles: true }));
  });
}
