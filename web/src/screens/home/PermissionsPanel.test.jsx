import { act } from 'react';
import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest';
import { makeStore } from '../../frame/store.js';
import { render, unmountAll } from '../../testing/render.jsx';
import { fakeTimers, settle as flush, tick } from '../../testing/settle.js';
import { permissionBadge, PermissionsPanel } from '../../panels/PermissionsPanel.jsx';

beforeEach(() => fakeTimers());
afterEach(() => {
  unmountAll();
  vi.useRealTimers();
});


function desktop(initial) {
  const state = { ...initial };
  return {
    state,
    sensingPermissions: vi.fn(async () => ({ ...state })),
    requestSensingPermissions: vi.fn(async () => null),
  };
}

const badges = (view) => ['permission-accessibility', 'permission-screen'].map((id) => view.byId(`${id}-badge`).textContent);
const hint = (view) => (view.byId('permissions-ask') ? view.byId('permissions-panel').textContent : null);

test.each([
  { granted: true, required: true, want: { tone: 'good', text: 'Granted' } },
  { granted: true, required: false, want: { tone: 'good', text: 'Granted' } },
  { granted: false, required: true, want: { tone: 'attention', text: 'Needed' } },
  { granted: false, required: false, want: { tone: 'neutral', text: 'Optional' } },
  { granted: undefined, required: true, want: { tone: 'neutral', text: 'Not reported' } },
])('badge of granted $granted, required $required', ({ granted, required, want }) => {
  expect(permissionBadge(granted, required)).toEqual(want);
});

describe('PermissionsPanel', () => {
  test('no platform word yet, and the preview', () => {
    const api = desktop({});
    const a = render(<PermissionsPanel platform={null} api={api} />, makeStore(null));
    expect(a.host.textContent).toBe('Checking this device…');
    const b = render(<PermissionsPanel platform="web" api={api} onReady={() => {}} />, makeStore(null));
    expect(b.host.textContent).toBe('Permissions are asked for in the installed app. In this preview there is nothing to grant.');
    expect(api.sensingPermissions).not.toHaveBeenCalled();
  });

  test('Screen Recording withheld: the hint, "Needed", a report of not ready every two seconds, then "Granted" once allowed', async () => {
    const api = desktop({ accessibility: true, screen: false });
    const reports = [];
    const view = render(<PermissionsPanel platform="macos" api={api} onReady={(ready) => reports.push(ready)} />, makeStore(null));
    expect(badges(view)).toEqual(['Not reported', 'Not reported']);
    expect(view.byId('permissions-ask')).toBeNull();
    await flush();
    expect(badges(view)).toEqual(['Granted', 'Needed']);
    expect(hint(view)).toContain('Choose Ask macOS, then allow Omba Duvire in Privacy & Security. Return here after each approval.');
    await tick(2000);
    await tick(2000);
    expect(reports).toEqual([false, false, false]);
    api.state.screen = true;
    await tick(2000);
    expect(badges(view)).toEqual(['Granted', 'Granted']);
    expect(view.byId('permissions-ask')).toBeNull();
    expect(view.byId('permissions-panel').textContent).not.toContain('Choose Ask macOS');
    expect(reports.at(-1)).toBe(true);
  });

  test('"Ask macOS" asks, then checks at once', async () => {
    const api = desktop({ accessibility: false, screen: false });
    api.requestSensingPermissions.mockImplementation(async () => {
      api.state.accessibility = true;
      return null;
    });
    const view = render(<PermissionsPanel platform="macos" api={api} />, makeStore(null));
    await flush();
    await act(async () => view.byId('permissions-ask').click());
    await flush();
    expect(api.requestSensingPermissions).toHaveBeenCalledTimes(1);
    expect(api.sensingPermissions).toHaveBeenCalledTimes(2);
    expect(badges(view)).toEqual(['Granted', 'Needed']);
    expect(view.byId('permissions-ask').disabled).toBe(false);
  });

  test('a failed check reports not ready and shows its text; a later success clears it; a failed ask leaves the rows', async () => {
    const api = desktop({ accessibility: true, screen: true });
    api.sensingPermissions.mockRejectedValueOnce('the Duvire is not open yet');
    const reports = [];
    const view = render(<PermissionsPanel platform="macos" api={api} onReady={(r) => reports.push(r)} />, makeStore(null));
    await flush();
    expect(view.host.textContent).toContain('the Duvire is not open yet');
    expect(reports).toEqual([false]);
    await tick(2000);
    expect(view.host.textContent).not.toContain('the Duvire is not open yet');
    expect(reports).toEqual([false, true]);
    api.state.screen = false;
    await tick(2000);
    api.requestSensingPermissions.mockRejectedValueOnce(new Error('no prompt'));
    await act(async () => view.byId('permissions-ask').click());
    await flush();
    expect(view.host.textContent).toContain('no prompt');
    expect(badges(view)).toEqual(['Granted', 'Needed']);
  });

  test('the poll stops when the panel goes away', async () => {
    const api = desktop({ accessibility: true, screen: false });
    const view = render(<PermissionsPanel platform="macos" api={api} />, makeStore(null));
    await flush();
    view.unmount();
    await tick(10000);
    expect(api.sensingPermissions).toHaveBeenCalledTimes(1);
  });
});
