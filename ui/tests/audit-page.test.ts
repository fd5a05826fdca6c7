// @vitest-environment jsdom
import { afterEach, beforeAll, describe, expect, it, vi } from 'vitest';
import './support/jsdom-shims';
import { button, click, texts } from './support/dom';
import { FakeShell } from './support/native-shell';
import { act, h, render } from './support/render';

// The Audit Log tab against a scripted history workspace: what one page of change
// records shows, and the query a column sort sends.

const shell = new FakeShell();
beforeAll(() => shell.install());

const { AuditPage } = await import('../src/features/audit/AuditPage');
const { ToastProvider } = await import('../src/components/toasts/ToastProvider');
const { UserPreferencesProvider } = await import('../src/lib/preferences/UserPreferencesProvider');

const ROW = {
  rowId: 'r1',
  changes: { ptName: 'Occupied Cooling Setpoint', payload: '74' },
  source: { client: 'Korbethimal', version: '1.3.0', user: 'ann', userRank: 'Admin' },
  time: 'Tue 2025-03-04 17:05:09 UTC',
};
const auditPage = (page: number) => ({
  generation: 'g1',
  rows: [ROW],
  totalCount: 250,
  page,
  nextCursor: null,
  dates: ['2025-03-04'],
  exportDays: [{ label: '2025-03-04', value: 250 }],
  aggregates: {
    total: 250,
    days: [{ label: '03/04/2025', value: 250 }],
    users: [{ label: 'ann', value: 200 }],
    hours: Array.from({ length: 24 }, (_, h) => (h === 17 ? 250 : 0)),
    points: [{ label: 'Occupied Cooling Setpoint', value: 120 }],
  },
});

const flush = async () => {
  for (let n = 0; n < 10; n++) await act(async () => void (await vi.advanceTimersByTimeAsync(0)));
};
const figure = (name: string) =>
  document.querySelector(`section[aria-label="${name}"] p, section[aria-label="${name}"] ol`)?.textContent;

afterEach(() => {
  vi.useRealTimers();
  document.body.replaceChildren();
});

describe('audit log page', () => {
  it('shows the figures, charts and rows of a page and sorts by point name through the back end', async () => {
    vi.useFakeTimers();
    shell.calls = [];
    shell.commands = {
      get_device_history_status: () => [],
      load_device_history: () => ({ generation: 'g1', source: 'server', loading: false }),
      query_device_history: ({ request }) => auditPage((request as { page: number }).page),
    };
    const view = render(
      h(
        UserPreferencesProvider,
        null,
        h(ToastProvider, null, h(AuditPage, { deviceId: 'd1', ipAddress: '10.0.0.2' })),
      ),
    );
    await flush();
    await act(async () => void (await vi.advanceTimersByTimeAsync(150)));

    expect(shell.called('load_device_history')[0].args.request).toMatchObject({
      deviceId: 'd1',
      kind: 'audit',
    });
    expect(
      ['Total Changes', 'Avg/Day', 'Most Active User', 'Busiest Day', 'Top 3 Most Changed Points'].map(
        figure,
      ),
    ).toEqual(['250', '8.3', 'ann', '03/04/2025', '#1Occupied Cooling Setpoint120']);
    expect(texts('.day-bar-row')).toEqual(['03/04/2025250']);
    expect(texts('.log-pager span')).toEqual(['1–100 of 250']);
    const cells = [...document.querySelectorAll('.audit-table tbody tr td')].map((td) => td.textContent);
    expect(cells).toEqual([
      'Occupied Cooling Setpoint',
      '74',
      'Korbethimal1.3.0',
      'annAdmin',
      '05:05 PM | 03/04/2025',
    ]);
    expect(button('Export').disabled).toBe(false);

    click(button(/^Point Name/));
    await act(async () => void (await vi.advanceTimersByTimeAsync(150)));
    expect(button(/^Point Name/).textContent).toBe('Point Name ▲');
    expect(shell.called('query_device_history').at(-1)!.args.request).toMatchObject({
      sort: 'changes',
      direction: 'asc',
      page: 0,
    });
    view.unmount();
  });
});
