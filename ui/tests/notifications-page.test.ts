// @vitest-environment jsdom
import { afterEach, beforeAll, describe, expect, it, vi } from 'vitest';
import './support/jsdom-shims';
import { button, click, texts } from './support/dom';
import { FakeShell } from './support/native-shell';
import { act, h, render } from './support/render';

// The Notifications page and the log export dialog against a scripted back end: live
// and historical entries of one unit, the back end's pages, the export permission, and
// the dialog's road from the chosen days to the written file.

const shell = new FakeShell();
beforeAll(() => shell.install());

const { normalizeAlarms } = await import('../src/lib/alarms/alarm-records');
const { NotificationsPage } = await import('../src/features/notifications/NotificationsPage');
const { LogCsvExportModal } = await import('../src/components/log-export/LogCsvExportModal');
const { AlarmProvider, useAlarmContext } = await import('../src/lib/alarms/AlarmProvider');
const { ToastProvider } = await import('../src/components/toasts/ToastProvider');
const { UserPreferencesProvider } = await import('../src/lib/preferences/UserPreferencesProvider');
const { NotificationPanelContext } = await import('../src/hooks/notification-panel');

const GROUPS = [{ id: 'g1', name: 'Plant', devices: [{ id: 'd1', name: 'Roof', ip_address: '10.0.0.2' }] }];
const RAW_LIVE = {
  id: 1,
  name: 'High Head',
  level: 'Alarm',
  timeRaised: 'Mon 2025-03-03 10:00:00',
  alarmed: true,
};
const RAW_MOVED = {
  id: 2,
  name: 'Door Open',
  level: 'Fault',
  timeRaised: 'Mon 2025-03-03 11:00:00',
  ackReq: true,
  alarmed: false,
};
// As the side bar hands them on.
const [LIVE, MOVED] = normalizeAlarms([RAW_LIVE, RAW_MOVED]);

const flush = async () => {
  for (let n = 0; n < 10; n++) await act(async () => void (await vi.advanceTimersByTimeAsync(0)));
};
const advance = (ms: number) => act(async () => void (await vi.advanceTimersByTimeAsync(ms)));

type SetAlarms = ReturnType<typeof useAlarmContext>['setDeviceAlarms'];
let setAlarms: SetAlarms;
function GrabAlarms() {
  setAlarms = useAlarmContext().setDeviceAlarms;
  return null;
}

const opened: unknown[] = [];
function mountPage(deviceId = 'd1') {
  const panel = { openAlarm: (a: unknown) => opened.push(a), closePanel: () => {}, isOpen: true };
  return render(
    h(
      UserPreferencesProvider,
      null,
      h(
        ToastProvider,
        null,
        h(
          AlarmProvider,
          null,
          h(GrabAlarms),
          h(
            NotificationPanelContext.Provider,
            { value: panel },
            h(NotificationsPage, { groups: GROUPS, groupId: 'g1', deviceId, ipAddress: '10.0.0.2' }),
          ),
        ),
      ),
    ),
  );
}

const historyPage = (page: number) => ({
  generation: 'g1',
  rows: [
    {
      rowId: `r${page}`,
      id: 5,
      name: `Old Alarm ${page}`,
      level: 'Alarm',
      topic: 't',
      description: '',
      raisedAt: 'Sun 2025-03-02 08:00:00',
      clearedAt: 'Sun 2025-03-02 09:00:00',
    },
  ],
  totalCount: 250,
  page,
  nextCursor: `cursor-${page + 1}`,
  dates: ['2025-03-02'],
  exportDays: [{ label: '2025-03-02', value: 250 }],
  aggregates: {
    total: 250,
    levels: [{ label: 'Alarm', value: 250 }],
    names: [{ label: 'Old Alarm', value: 250 }],
    days: [],
    hours: [],
  },
});

afterEach(() => {
  vi.useRealTimers();
  vi.restoreAllMocks();
  sessionStorage.clear();
  document.body.replaceChildren();
  opened.length = 0;
});

vi.setConfig({ testTimeout: 20_000 });

describe('notifications page of one unit', () => {
  it('lists live and moved alarms apart, pages the history with cursors and sends what it saw clear', async () => {
    vi.useFakeTimers();
    sessionStorage.setItem('device:d1:userRole', '4');
    shell.calls = [];
    shell.commands = {
      get_groups: () => JSON.stringify({ groups: GROUPS }),
      get_device_history_status: () => [],
      load_device_history: () => ({ generation: 'g1', source: 'server', loading: false }),
      query_device_history: ({ request }) => historyPage((request as { page: number }).page),
      get_device_history_detail: () => ({
        kind: 'alarm',
        rowId: 'r0',
        name: 'Old Alarm 0',
        level: 'Alarm',
        raisedAt: 'Sun 2025-03-02 08:00:00',
      }),
    };
    const view = mountPage();
    act(() => setAlarms(() => ({ d1: [LIVE, MOVED] })));
    await flush();
    await advance(150);

    expect(document.querySelector('h2')?.textContent).toBe('Untitled 1 Live & Historical Notifications');
    expect(texts('.notification-row .notification-name')).toEqual(['High Head']);
    const exportButton = button('Export');
    expect([exportButton.disabled, exportButton.title]).toEqual([true, 'Permission denied']);

    click(button(/^Historical/));
    expect(texts('.log-pager span')).toEqual(['1–100 of 250']);
    expect(texts('.notification-row .notification-name')).toEqual(['Old Alarm 0']);
    click(button('Next >'));
    await advance(150);
    const queries = shell
      .called('query_device_history')
      .map((c) => c.args.request as Record<string, unknown>);
    expect(queries.at(-1)).toMatchObject({ page: 1, cursor: 'cursor-1', kind: 'alarm', generation: 'g1' });
    expect(texts('.log-pager span')).toEqual(['101–200 of 250']);

    // The live alarm clears while the page is open: the next query carries it.
    act(() => setAlarms(() => ({ d1: [MOVED] })));
    await advance(150);
    const additional = (
      shell.called('query_device_history').at(-1)!.args.request as {
        additionalAlarms: { rowId?: string; name: string }[];
      }
    ).additionalAlarms;
    expect(additional.map((a) => [a.name, a.rowId])).toEqual([
      ['Door Open', undefined],
      ['High Head', 'observed:1||Mon 2025-03-03 10:00:00'],
    ]);

    // A history row opens in the panel, then again in full.
    click(document.querySelector('.notification-row')!);
    await flush();
    expect(opened).toHaveLength(2);
    expect(shell.called('get_device_history_detail')[0].args).toMatchObject({
      generation: 'g1',
      rowId: 'r1',
    });
    view.unmount();
  });

  it('shows moved alarms and observed clears as history when the back end has no history', async () => {
    vi.useFakeTimers();
    vi.spyOn(console, 'warn').mockImplementation(() => {});
    vi.spyOn(console, 'error').mockImplementation(() => {});
    sessionStorage.setItem('device:d1:userRole', '2');
    shell.calls = [];
    shell.commands = {
      get_groups: () => JSON.stringify({ groups: GROUPS }),
      get_device_history_status: () => [],
      load_device_history: () => {
        throw new Error('Trend server unreachable');
      },
      begin_mqtt_history_import: () => {
        throw new Error('Device not connected');
      },
      cancel_device_history_import: () => true,
    };
    const view = mountPage();
    act(() => setAlarms(() => ({ d1: [LIVE, MOVED] })));
    await flush();
    act(() => setAlarms(() => ({ d1: [MOVED] })));
    await flush();

    click(button(/^Historical/));
    const times = texts('.notification-row .notification-time');
    expect(texts('.notification-row .notification-name')).toEqual(['Door Open', 'High Head']);
    expect(times[0]).toMatch(/^Set: 11:00 AM \| 03\/03\/2025$/);
    expect(times[1]).toMatch(/^Set: 10:00 AM \| 03\/03\/2025Reset: /);
    expect(texts('.toast-stack')[0]).toContain('Unable to load notifications. Please try again.');
    expect(texts('.notification-warning')).toEqual([
      'Trend Server is unavailable; using legacy MQTT history.',
    ]);
    // An Admin may export what the page holds.
    expect(button('Export').disabled).toBe(false);
    view.unmount();
  });
});

describe('log export dialog', () => {
  const ROWS = [
    { name: 'A', setDate: '3/5/2025', setTime: '10:00' },
    { name: 'B', setDate: '03/05/2025', setTime: '11:00' },
    { name: 'C', setDate: '3/1/2025', setTime: '12:00' },
  ];
  const mountDialog = (onClose = () => {}) =>
    render(
      h(
        ToastProvider,
        null,
        h(LogCsvExportModal, {
          title: 'Export Notifications',
          data: { kind: 'notifications', rows: ROWS },
          fileNamePrefix: 'Roof_alarms',
          initialRange: { startDate: new Date(2025, 2, 5), endDate: null },
          onClose,
        }),
      ),
    );

  it('writes the rows of the chosen days to the chosen file and offers its folder', async () => {
    shell.calls = [];
    shell.commands = {
      'plugin:dialog|save': () => '/tmp/out.csv',
      export_log_csv: ({ request }) => ({
        rows_exported: (request as { rows: unknown[] }).rows.length,
        output_path: '/tmp/out.csv',
      }),
      reveal_in_file_explorer: () => null,
    };
    const view = mountDialog();
    expect(texts('.export-days-summary')).toEqual(['March 5, 2025']);
    expect(texts('.export-count')).toEqual(['2 entries · 1 day(s)']);
    await act(async () => click(button('Export CSV')));
    await vi.waitFor(() =>
      expect(texts('.export-complete [role="status"]')).toEqual(['2 entries exported successfully']),
    );
    expect(shell.called('plugin:dialog|save')[0].args).toMatchObject({
      title: 'Export Notifications',
      defaultPath: 'Roof_alarms_2025-03-05.csv',
      filters: [{ name: 'CSV', extensions: ['csv'] }],
    });
    expect(shell.called('export_log_csv')[0].args.request).toEqual({
      kind: 'notifications',
      outputPath: '/tmp/out.csv',
      rows: [ROWS[0], ROWS[1]],
    });
    await act(async () => click(button('Show in Folder')));
    expect(shell.called('reveal_in_file_explorer')[0].args).toEqual({ path: '/tmp/out.csv' });
    view.unmount();
  });

  it('stops the back end when closed during an export and reports no error', async () => {
    shell.calls = [];
    let finish!: (error: Error) => void;
    shell.commands = {
      'plugin:dialog|save': () => '/tmp/out.csv',
      export_log_csv: () => new Promise((_, reject) => (finish = reject)),
      cancel_trend_export: () => true,
    };
    const closed = vi.fn();
    const view = mountDialog(closed);
    await act(async () => click(button('Export CSV')));
    await vi.waitFor(() => expect(button('Cancel Export')).toBeDefined());
    click(button('Cancel Export'));
    expect(closed).toHaveBeenCalledTimes(1);
    await vi.waitFor(() => expect(shell.called('cancel_trend_export')).toHaveLength(1));
    await act(async () => finish(new Error('Export canceled')));
    expect(texts('.toast-stack')[0] ?? '').toBe('');
    view.unmount();
  });

  it('refuses to finish editing without a day and tells a failing save dialog', async () => {
    vi.spyOn(console, 'error').mockImplementation(() => {});
    shell.calls = [];
    shell.commands = {
      'plugin:dialog|save': () => {
        throw new Error('no portal');
      },
    };
    const view = mountDialog();
    click(button('Edit'));
    click(button('Clear'));
    click(button('Done'));
    expect(texts('.export-error')).toEqual(['At least 1 day must be selected to export']);
    click(button('Select all'));
    click(button('Done'));
    expect(texts('.export-days-summary')).toEqual(['March 1, 2025 - March 5, 2025 (All days)']);
    await act(async () => click(button('Export CSV')));
    await vi.waitFor(() =>
      expect(texts('.toast-stack')[0]).toContain('Unable to open the save dialog. Please try again.'),
    );
    expect(shell.called('export_log_csv')).toHaveLength(0);
    view.unmount();
  });
});
