import { act } from 'react';
import { afterEach, describe, expect, test, vi } from 'vitest';
import { formatAgo } from '../../frame/format.js';
import { makeStore } from '../../frame/store.js';
import { render, unmountAll } from '../../testing/render.jsx';
import { fakeTimers, settle as flush, tick } from '../../testing/settle.js';
import { backupRows, DetailsPanel, detailRows, FramePreview, JudgeLog, previewSource, timelineMarks } from './DetailsPanel.jsx';

afterEach(() => {
  unmountAll();
  vi.useRealTimers();
});


const rowsOf = (status, config, now) => Object.fromEntries(detailRows(status, config, now));

describe('detail rows', () => {
  const now = Date.UTC(2026, 0, 1, 12, 0);
  test('a remote decider', () => {
    const status = {
      judge: { at_ms: now - 30000, route: 'llm:abc', by: 'llm', error: 'HTTP 429', code: 'rate_limited' },
      llm: { id: 'openai:gpt' },
      decider: { id: 'vintora:v1' },
      frames_attached: 12345,
      displays: 2,
      capture_keystrokes: true,
      secure_input_active: true,
      enforcement_tier: 'overlay',
    };
    const rows = detailRows(status, { decider: { provider: 'vintora' } }, now);
    expect(rows.map(([label]) => label)).toEqual(['Last check', 'Answered by', 'Last error', 'Decision model', 'Checks', 'Screens seen this run', 'Displays', 'Typing', 'Enforcement']);
    expect(Object.fromEntries(rows)).toEqual({
      'Last check': `${formatAgo(now - 30000, now)} · Asked the backup (abc)`,
      'Answered by': 'Backup (openai:gpt)',
      'Last error': 'rate_limited: HTTP 429',
      'Decision model': 'vintora:v1',
      Checks: 'Automatic',
      'Screens seen this run': (12345).toLocaleString(),
      Displays: '2',
      Typing: 'recorded (paused in a password field)',
      Enforcement: 'overlay',
    });
  });

  test('an on-device decider with a text model', () => {
    const rows = rowsOf({ judge: { by: 'decider' }, last_mirel_ms: 42.4, capture_keystrokes: true }, { decider: { provider: 'local', model: 'mirel-s' }, battery_saver: true }, now);
    expect(rows).toMatchObject({
      'Last check': '—',
      'Text checks this session': '0',
      'Image checks this session': '0',
      'Last text check': '42 ms',
      'Last image check': '—',
      'Answered by': 'Decision model',
      'Decision model': 'On this device',
      Checks: 'Adaptive · Save battery',
      'Screens seen this run': '—',
      Typing: 'recorded',
    });
  });

  test.each([
    { desc: 'no status at all', status: null, config: null, want: { 'Answered by': '—', 'Decision model': '—', Typing: 'not recorded' } },
    { desc: 'Omba Cloud', status: { judge: { by: 'hold' } }, config: { decider: { provider: 'omba' } }, want: { 'Answered by': 'hold', 'Decision model': 'Omba Cloud' } },
    { desc: 'the backup with no id', status: { judge: { by: 'llm' }, llm: { id: null } }, config: null, want: { 'Answered by': 'Backup (LLM)' } },
    { desc: 'the provider stands in for the id', status: {}, config: { decider: { provider: 'openai' } }, want: { 'Decision model': 'openai' } },
    { desc: 'an error with no code', status: { judge: { error: 'down' } }, config: null, want: { 'Last error': 'down' } },
  ])('$desc', ({ status, config, want }) => {
    expect(rowsOf(status, config, now)).toMatchObject(want);
  });

  test('backup usage hides with no calls and drops a zero failure count', () => {
    expect(backupRows({ ai: { stats: { calls: 0 } } })).toBeNull();
    expect(backupRows({})).toBeNull();
    expect(Object.fromEntries(backupRows({ ai: { stats: { calls: 3, failures: 0, avg_latency_ms: 812.6, input_tokens: 1200, output_tokens: 40 } } }))).toEqual({
      Requests: '3',
      'Average answer': '813 ms',
      'Tokens in / out': `${(1200).toLocaleString()} / 40`,
    });
    expect(Object.fromEntries(backupRows({ ai: { stats: { calls: 3, failures: 1, cost_usd: 0.01234, cost_calls: 2 } } }))).toMatchObject({ Requests: '3 (1 failed)', 'Cost reported': '$0.0123' });
    expect(Object.fromEntries(backupRows({ ai: { stats: { calls: 3, cost_usd: 1, cost_calls: 0 } } }))['Cost reported']).toBeUndefined();
  });
});

describe('previewSource', () => {
  test.each([
    { desc: 'bare base 64', jpeg: 'QUJD', want: 'data:image/jpeg;base64,QUJD' },
    { desc: 'already a data address', jpeg: 'data:image/jpeg;base64,QUJD', want: 'data:image/jpeg;base64,QUJD' },
    { desc: 'empty', jpeg: '', want: null },
    { desc: 'not base 64', jpeg: '"><script>', want: null },
    { desc: 'another kind of data', jpeg: 'data:text/html;base64,QUJD', want: null },
    { desc: 'not a text', jpeg: 5, want: null },
  ])('$desc', ({ jpeg, want }) => {
    expect(previewSource(jpeg)).toBe(want);
  });
});

describe('FramePreview', () => {
  test('on: asks the Duvire to keep frames, shows the picture, polls; off: forgets it and says so', async () => {
    fakeTimers();
    const api = {
      monitorPreviewSet: vi.fn(async () => undefined),
      monitorCurrentFrame: vi.fn(async () => ({ enabled: true, available: true, jpeg_b64: 'QUJD' })),
    };
    const view = render(<FramePreview api={api} />, makeStore(null));
    expect(api.monitorPreviewSet).not.toHaveBeenCalled();
    await act(async () => view.byId('preview-switch').click());
    await flush();
    expect(api.monitorPreviewSet.mock.calls).toEqual([[true]]);
    expect(view.byId('preview-image').getAttribute('src')).toBe('data:image/jpeg;base64,QUJD');
    expect(view.byId('preview-image').getAttribute('alt')).toBe('What Omba last saw');
    api.monitorCurrentFrame.mockRejectedValueOnce('gone');
    await tick(2000);
    expect(api.monitorCurrentFrame).toHaveBeenCalledTimes(2);
    expect(view.byId('preview-image')).not.toBeNull();
    await act(async () => view.byId('preview-switch').click());
    await flush();
    expect(api.monitorPreviewSet.mock.calls).toEqual([[true], [false]]);
    expect(view.byId('preview-image')).toBeNull();
    await tick(10000);
    expect(api.monitorCurrentFrame).toHaveBeenCalledTimes(2);
  });

  test('nothing held, an undecodable picture, and an answer after switching off', async () => {
    let answer;
    const api = {
      monitorPreviewSet: vi.fn(async () => undefined),
      monitorCurrentFrame: vi.fn(() => new Promise((resolve) => (answer = resolve))),
    };
    const view = render(<FramePreview api={api} />, makeStore(null));
    await act(async () => view.byId('preview-switch').click());
    await flush();
    expect(view.byId('frame-preview').textContent).toContain('Nothing to show yet.');
    await act(async () => answer({ available: true, jpeg_b64: 'QUJD' }));
    await flush();
    act(() => view.byId('preview-image').dispatchEvent(new Event('error')));
    expect(view.byId('preview-image')).toBeNull();
    expect(view.byId('frame-preview').textContent).toContain('Nothing to show yet.');
    view.unmount();
    await flush();
    expect(api.monitorPreviewSet.mock.calls.at(-1)).toEqual([false]);
  });

  test('a frame that arrives after the switch went off is dropped', async () => {
    const answers = [];
    const api = {
      monitorPreviewSet: vi.fn(async () => undefined),
      monitorCurrentFrame: vi.fn(() => new Promise((resolve) => answers.push(resolve))),
    };
    const view = render(<FramePreview api={api} />, makeStore(null));
    await act(async () => view.byId('preview-switch').click());
    await flush();
    await act(async () => view.byId('preview-switch').click());
    await act(async () => view.byId('preview-switch').click());
    await flush();
    expect(answers).toHaveLength(2);
    await act(async () => answers[0]({ available: true, jpeg_b64: 'T0xE' }));
    await flush();
    expect(view.byId('preview-image')).toBeNull();
    await act(async () => answers[1]({ available: true, jpeg_b64: 'TkVX' }));
    await flush();
    expect(view.byId('preview-image').getAttribute('src')).toBe('data:image/jpeg;base64,TkVX');
  });
});

describe('step-in tests', () => {
  test('each button tries its rung, a failure shows its text, the next try clears it', async () => {
    const api = {
      enforcementTest: vi.fn(async () => undefined),
      enforcementRelease: vi.fn(async () => undefined),
      judgeLog: vi.fn(async () => []),
    };
    api.enforcementTest.mockRejectedValueOnce('rung must be 1, 2 or 3');
    const view = render(<DetailsPanel api={api} status={{}} config={{}} canTest />, makeStore(null));
    await flush();
    expect(view.byId('stepin-tests').textContent).toContain('Each lifts on its own; nothing is recorded.');
    await act(async () => view.byId('stepin-1').click());
    await flush();
    expect(view.byId('stepin-error').textContent).toBe('rung must be 1, 2 or 3');
    for (const id of ['stepin-2', 'stepin-3']) await act(async () => view.byId(id).click());
    await act(async () => view.byId('stepin-release').click());
    await flush();
    expect(api.enforcementTest.mock.calls).toEqual([[1], [2], [3]]);
    expect(api.enforcementRelease).toHaveBeenCalledTimes(1);
    expect(view.byId('stepin-error').textContent).toBe('');
  });

  test('no step-ins without canTest', async () => {
    const view = render(<DetailsPanel api={{ judgeLog: async () => [] }} status={{}} config={{}} />, makeStore(null));
    await flush();
    expect(view.byId('stepin-tests')).toBeNull();
  });
});

describe('JudgeLog', () => {
  const step = (seq, extra = {}) => ({ seq, at_ms: Date.UTC(2026, 0, 1, 12, 0, seq), layer: 'decide', outcome: 'quiet', trigger: 'timer', app: 'Safari', title: 'News', latency_ms: 100 + seq, message: '', error: null, ...extra });

  test('newest first, every three seconds from the highest seen, markup as text', async () => {
    fakeTimers();
    const trace = [step(1), step(2, { layer: 'ai', outcome: 'message', message: '<b>hi</b>', error: '<i>bad</i>', app: '', title: '', latency_ms: null })];
    const api = { judgeLog: vi.fn(async (since) => trace.filter((s) => s.seq > since)), judgeLogClear: vi.fn(async () => undefined) };
    const view = render(<JudgeLog api={api} />, makeStore(null));
    await flush();
    const items = view.allById('judge-step');
    expect(items.map((i) => i.dataset.seq)).toEqual(['2', '1']);
    expect(items[0].textContent).toContain('Backup · message');
    expect(items[0].textContent).toContain('— · timer');
    expect(items[0].textContent).toContain('“<b>hi</b>”');
    expect(items[0].textContent).toContain('<i>bad</i>');
    expect(items[0].querySelector('b, i')).toBeNull();
    expect(items[0].textContent).not.toContain(' ms');
    expect(items[1].textContent).toContain('Decision model · quiet');
    expect(items[1].textContent).toContain('101 ms');
    expect(items[1].textContent).toContain('Safari — News · timer');
    expect(view.allById('judge-timeline-bar').map((b) => [b.dataset.seq, b.dataset.tone])).toEqual([
      ['1', 'good'],
      ['2', 'info'],
    ]);
    trace.push(step(3, { outcome: 'error' }));
    await tick(3000);
    expect(api.judgeLog.mock.calls.map((c) => c[0])).toEqual([0, 2]);
    expect(view.allById('judge-step').map((i) => i.dataset.seq)).toEqual(['3', '2', '1']);
  });

  test('"Clear" empties the list and later steps go on from the numbering reached', async () => {
    const trace = [step(7), step(8)];
    const api = {
      judgeLog: vi.fn(async (since) => trace.filter((s) => s.seq > since)),
      judgeLogClear: vi.fn(async () => {
        trace.length = 0;
      }),
    };
    const view = render(<JudgeLog api={api} />, makeStore(null));
    await flush();
    expect(view.allById('judge-step')).toHaveLength(2);
    await act(async () => view.byId('judge-log-clear').click());
    await flush();
    expect(api.judgeLogClear).toHaveBeenCalledTimes(1);
    expect(view.byId('judge-log').textContent).toContain('No checks yet this session.');
    expect(view.byId('judge-timeline')).toBeNull();
    expect(api.judgeLog.mock.calls.at(-1)[0]).toBe(8);
  });

  test('a failed load shows its text', async () => {
    const api = { judgeLog: vi.fn(() => Promise.reject('the Duvire is not open yet')) };
    const view = render(<JudgeLog api={api} />, makeStore(null));
    await flush();
    expect(view.byId('judge-log').textContent).toContain('the Duvire is not open yet');
  });

  test('timeline marks: time on the axis, latency as the height, null and huge latencies', () => {
    const marks = timelineMarks([
      { seq: 1, atMs: 0, latencyMs: null, outcome: 'quiet' },
      { seq: 2, atMs: 500, latencyMs: 1e12, outcome: 'intervene' },
      { seq: 3, atMs: 1000, latencyMs: 5e11, outcome: 'mystery' },
    ]);
    expect(marks.map((m) => [m.left, m.height, m.tone])).toEqual([
      [0, 4, 'good'],
      [50, 100, 'attention'],
      [100, 50, 'neutral'],
    ]);
    expect(timelineMarks([{ seq: 1, atMs: null, latencyMs: 0, outcome: '' }, { seq: 2, atMs: null, latencyMs: 0, outcome: '' }]).map((m) => m.left)).toEqual([0, 100]);
    expect(timelineMarks([])).toEqual([]);
  });
});
