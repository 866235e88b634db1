// Mounts the interface: the design tokens, then the store and the router
// around the routes, into #root.
import './styles.css';
import { StrictMode } from 'react';
import { createRoot } from 'react-dom/client';
import { Provider } from 'react-redux';
import { BrowserRouter } from 'react-router';
import { AppRoutes } from './frame/App.jsx';
import { makeStore } from './frame/store.js';
import { installTokens } from './frame/tokens.js';

export function mount(doc = document) {
  installTokens(doc);
  const root = doc.getElementById('root');
  if (!root) throw new Error('missing #root');
  const store = makeStore();
  const app = createRoot(root);
  app.render(
    <StrictMode>
      <Provider store={store}>
        <BrowserRouter>
          <AppRoutes />
        </BrowserRouter>
      </Provider>
    </StrictMode>,
  );
  return { store, unmount: () => app.unmount() };
}

mount();
