import { afterEach, describe, expect, test, vi } from 'vitest';
import { makeStore } from '../../frame/store.js';
import { render, unmountAll } from '../../testing/render.jsx';
import { settle } from '../../panels/typing.js';
import { doneStatus, SetupDone } from './SetupDone.jsx';

afterEach(unmountAll);

const watching = { running: true, judge_ready: true, permissions: { accessibility: true, screen: true } };
const config = { judge_configured: true, decider: { provider: 'vintora' } };

describe('the done page’s status line', () => {
  test.each([
    { desc: 'no answer yet', status: null, want: null },
    { desc: 'a first check answered', status: { ...watching, judge: { answered: true } }, want: { tone: 'good', label: 'First check received', sentence: 'Omba is checking this device. Review decisions in Activity.' } },
    { desc: 'watching, no check yet', status: { ...watching, judge: null }, want: { tone: 'neutral', label: 'Waiting for a screen check', sentence: 'Switch to a test page. Home shows the latest check and any issues.' } },
    { desc: 'stopped', status: { running: false }, want: { tone: 'alert', label: 'Omba is not watching', sentence: 'It is stopped on this device.' } },
  ])('$desc', ({ status, want }) => {
    expect(doneStatus(status, config)).toEqual(want);
  });
});

describe('SetupDone', () => {
  test('inside the shell it asks at once; a failed read leaves the checking line', async () => {
    const api = { monitorStatus: vi.fn(async () => Promise.reject('the Duvire is not open yet')) };
    const view = render(<SetupDone api={api} inShell who="self" method="wait" household={null} config={config} />, makeStore(null), '/setup');
    await settle();
    expect(api.monitorStatus).toHaveBeenCalled();
    expect(view.byId('setup-done-status').textContent).toBe('Checking status… Open Home to see whether Omba is running.');
    expect(view.byId('setup-done-where').textContent).toBe('You’ll find it in the menu bar. To pause or stop, wait 15 minutes, then confirm.');
  });

  test('a household sees what it shares, open at first, and no gate sentence', async () => {
    const api = { monitorStatus: vi.fn(async () => ({ ...watching, judge: { answered: true } })) };
    const view = render(<SetupDone api={api} inShell who="household" method="wait" household="The Garden" config={{ ...config, data_collection: 'observations' }} />, makeStore(null), '/setup');
    await settle();
    expect(view.byId('setup-done-status').textContent).toContain('First check received');
    expect(view.byId('setup-done-where').textContent).toBe('You’ll find it in the menu bar.');
    const sharing = view.byId('setup-done-sharing');
    expect(sharing.open).toBe(true);
    expect(sharing.textContent).toContain('What The Garden can see');
    expect(sharing.textContent).toContain('Omba’s short running notes about what was on screen, so a step-in has context.');
    expect(sharing.textContent).toContain('It never sees');
  });

  test('the preview asks nothing', () => {
    const api = { monitorStatus: vi.fn() };
    const view = render(<SetupDone api={api} inShell={false} who="self" method="wait" household={null} config={null} />, makeStore(null), '/setup');
    expect(view.host.textContent).toBe('Explore Home and Settings, or install Duvire from your beta invitation to start real checks.');
    expect(api.monitorStatus).not.toHaveBeenCalled();
  });
});
