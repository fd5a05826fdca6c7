// @vitest-environment jsdom
import { afterEach, beforeAll, describe, expect, it, vi } from 'vitest';
import './support/jsdom-shims';
import { FakeShell } from './support/native-shell';
import { act, h, render } from './support/render';

// The schedule page's conversation with a unit: the cached value, the export request
// and its time-out, and a saved edit that stays shown until the unit confirms it.

const shell = new FakeShell();
beforeAll(() => shell.install());
const hook = await import('../src/features/schedule/useUnitSchedule');
const records = await import('../src/lib/schedule/schedule-records');
const { dayListFromEvents } = await import('../src/lib/schedule/day-periods');

const unitSchedule = (monday: { TimeStart: string; Value: number }[]) =>
  JSON.stringify({ WeeklySchedule: { MondaySchedule: { TimePeriods: monday } }, Exceptions: [] });
const batch = (deviceId: string, payload: string) => ({
  critical: [],
  batches: [{ deviceId, updates: [{ topic: 'sch/2', payload }] }],
});
const flush = () =>
  act(async () => {
    for (let i = 0; i < 20; i += 1) await Promise.resolve();
  });

type Seen = ReturnType<typeof hook.useUnitSchedule>;
function mount(version: string | null) {
  const seen: { current: Seen | null } = { current: null };
  const connection = {
    subscribe: vi.fn(async () => true),
    unsubscribe: vi.fn(async () => true),
    liveVersion: () => version,
  };
  function Probe() {
    seen.current = hook.useUnitSchedule('unit-1', '127.0.0.1', connection);
    return null;
  }
  const view = render(h(Probe));
  return { seen, connection, view };
}

afterEach(() => {
  vi.useRealTimers();
  shell.calls = [];
});

describe('schedule page data', () => {
  it('shows the default schedule with the time-out text, then the unit answer', async () => {
    vi.useFakeTimers();
    shell.commands = { get_topic_values: () => [], publish_device_topic: () => null };
    const { seen, connection, view } = mount(null);
    await flush();
    expect(connection.subscribe).toHaveBeenCalledWith('unit-1', ['sch/2'], 'schedulePage');
    expect(shell.called('publish_device_topic')[0].args).toMatchObject({
      deviceId: 'unit-1',
      topic: 'BACnetService/ExportSchedule/2',
      payload: '{}',
      qos: 1,
    });
    expect(seen.current?.loading).toBe(true);
    await act(async () => vi.advanceTimersByTime(hook.ANSWER_TIMEOUT_MS));
    expect(seen.current?.loading).toBe(false);
    expect(seen.current?.error).toBe(hook.TIMED_OUT_TEXT);
    expect(records.sameSchedule(seen.current!.schedule!, records.emptySchedule())).toBe(true);

    await act(async () =>
      shell.emit('device_data_batch', batch('unit-1', unitSchedule([{ TimeStart: '08:00', Value: 1 }]))),
    );
    await flush();
    expect(seen.current?.error).toBeNull();
    expect(seen.current?.schedule?.Weekly.Monday).toEqual([
      { TimeStart: '08:00', TimeEnd: '24:00', Value: 1 },
    ]);
    view.unmount();
    await flush();
    expect(connection.unsubscribe).toHaveBeenCalledWith('unit-1', ['sch/2'], 'schedulePage');
  });

  it('takes the cached value and says so when the export request fails', async () => {
    shell.commands = {
      get_topic_values: () => [['sch/2', unitSchedule([{ TimeStart: '00:00', Value: 1 }])]],
      publish_device_topic: () => {
        throw new Error('Device not connected');
      },
    };
    const { seen, view } = mount(null);
    await flush();
    expect(seen.current?.error).toBe(hook.REQUEST_FAILED_TEXT);
    expect(seen.current?.schedule?.Weekly.Monday).toEqual([
      { TimeStart: '00:00', TimeEnd: '24:00', Value: 1 },
    ]);
    view.unmount();
  });

  it('keeps a saved edit over other unit data until the unit confirms it', async () => {
    vi.useFakeTimers();
    shell.commands = { get_topic_values: () => [], publish_device_topic: () => null };
    const { seen, view } = mount('1.1');
    await flush();
    await act(async () => shell.emit('device_data_batch', batch('unit-1', unitSchedule([]))));
    await flush();

    const edited = records.emptySchedule();
    edited.Weekly.Monday = dayListFromEvents([{ start: '08:00', end: '17:00' }]);
    let saving: Promise<void> = Promise.resolve();
    await act(async () => {
      saving = seen.current!.save(edited);
    });
    await flush();
    const imports = shell
      .called('publish_device_topic')
      .filter((c) => c.args.topic === 'BACnetService/ImportSchedule/2');
    expect(imports).toHaveLength(1);
    expect(JSON.parse(String(imports[0].args.payload)).WeeklySchedule.MondaySchedule.TimePeriods).toEqual([
      { TimeStart: '00:00', Value: 0 },
      { TimeStart: '08:00', Value: 1 },
      { TimeStart: '17:00', Value: 0 },
    ]);
    await act(async () => vi.advanceTimersByTime(hook.EXPORT_AFTER_IMPORT_MS));
    await act(async () => saving);

    // Stale data from before the edit is ignored, the confirmation is taken.
    await act(async () => shell.emit('device_data_batch', batch('unit-1', unitSchedule([]))));
    await flush();
    expect(records.sameSchedule(seen.current!.schedule!, edited)).toBe(true);
    const confirmed = JSON.stringify(records.scheduleToBacnet(edited));
    await act(async () => shell.emit('device_data_batch', batch('unit-1', confirmed)));
    await flush();
    await act(async () => shell.emit('device_data_batch', batch('unit-1', unitSchedule([]))));
    await flush();
    expect(seen.current?.schedule?.Weekly.Monday).toEqual([]);
    view.unmount();
  });
});

describe('schedule transfer', () => {
  it('gives up on a target that does not answer its export request in 5 s', async () => {
    vi.useFakeTimers();
    shell.commands = { publish_device_topic: () => null };
    const { readTargetSchedule, TARGET_READ_MS } =
      await import('../src/features/schedule/TransferScheduleModal');
    let answer: unknown = 'pending';
    const reading = readTargetSchedule('unit-2').then((value) => {
      answer = value;
    });
    await flush();
    expect(shell.called('publish_device_topic')[0].args).toMatchObject({
      deviceId: 'unit-2',
      topic: 'BACnetService/ExportSchedule/2',
      payload: '',
      retain: false,
    });
    await act(async () => vi.advanceTimersByTime(TARGET_READ_MS));
    await reading;
    expect(answer).toBeUndefined();
  });
});

describe('holiday quick schedule', () => {
  it('counts the chosen dates in its own words and applies them with priority 1', async () => {
    const { HolidayQuickScheduleModal } = await import('../src/features/schedule/HolidayQuickScheduleModal');
    const saved: unknown[][] = [];
    const toasts: string[] = [];
    const view = render(
      h(HolidayQuickScheduleModal, {
        editing: null,
        existingDates: [],
        use24Hour: true,
        onSave: (...args: unknown[]) => void saved.push(args),
        onClose: () => {},
        toast: { success: (t: string) => void toasts.push(t), error: (t: string) => void toasts.push(t) },
      }),
    );
    const year = new Date().getFullYear();
    const month = String(new Date().getMonth() + 1).padStart(2, '0');
    const day = (d: string) =>
      document.querySelector<HTMLButtonElement>(`[aria-label="${year}/${month}/${d}"]`)!;
    act(() => day('10').click());
    act(() => day('11').click());
    const counts = [...document.querySelectorAll('div')]
      .map((d) => d.textContent)
      .filter((t) => /selected$/.test(t ?? ''));
    expect(counts).toEqual(['2 date(s) selected']);
    act(() => day('10').click());
    expect(document.body.textContent).toContain('1 date(s) selected');
    const apply = [...document.querySelectorAll('button')].find(
      (b) => b.textContent === 'Apply to Selected Dates',
    )!;
    act(() => apply.click());
    expect(saved.map(([dates, , priority]) => [dates, priority])).toEqual([[[`${year}/${month}/11`], 1]]);
    expect(toasts).toEqual(['Holiday schedule applied to 1 date successfully']);
    view.unmount();
  });
});
