// Clicks and settling for the component tests (typing is the shared
// helper's, re-exported here).
import { act } from 'react';

export { typeInto } from '../testing/render.jsx';

export function click(element) {
  act(() => element.click());
}

/** Lets pending promise callbacks run inside act. */
export async function settle(rounds = 5) {
  for (let i = 0; i < rounds; i += 1) {
    await act(async () => {
      await new Promise((resolve) => setTimeout(resolve, 0));
    });
  }
}
