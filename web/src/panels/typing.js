// Typing into a controlled input the way a person does, for the component
// tests: the value goes through the element's own setter so the view hears it.
import { act } from 'react';

export function typeInto(input, text) {
  const setter = Object.getOwnPropertyDescriptor(Object.getPrototypeOf(input), 'value').set;
  act(() => {
    setter.call(input, text);
    input.dispatchEvent(new Event('input', { bubbles: true }));
  });
}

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
