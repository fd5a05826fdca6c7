// @vitest-environment jsdom
import './support/jsdom-shims';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { IOBoardWidget } from '../src/components/widgets/io-board/IOBoardWidget';
import { DeviceTopicCacheProvider } from '../src/lib/live/DeviceTopicCacheProvider';
import {
  boardConfigFor,
  boardTopics,
  cacheReader,
  KX5RN_POINTS,
  parseBoardPointInfo,
  payloadReader,
  pointMeasure,
  pointStatus,
  pointVoltage,
  type BoardPoint,
} from '../src/lib/monitoring/io-board';
import { UserPreferencesProvider } from '../src/lib/preferences/UserPreferencesProvider';
import { act, h, render } from './support/render';

afterEach(() => {
  vi.restoreAllMocks();
  document.body.replaceChildren();
});

const LAYOUT = {
  powerComm: {
    '1': {
      BIN1: [
        { type: 'binary', name: 'Fan Proof', statusTopic: 'sts/i/pc/1/bin1' },
        { type: 'binary', name: 'Fan Proof (spare)', statusTopic: 'sts/i/pc/1/bin1b' },
      ],
      AIN1: [
        {
          type: 'analog',
          name: 'Duct Static',
          voltageTopic: 'sts/i/pc/1/ain1v',
          valueTopic: 'sts/i/pc/1/ain1',
        },
      ],
    },
  },
  cooling: { '2': { VFD1: [{ type: 'singleValue', name: 'Comp', valueTopic: 'sts/i/c/2/vfd1' }] } },
};

describe('board data', () => {
  it('reads the published layout and the fixed KX-5RN board', () => {
    const info = parseBoardPointInfo(JSON.stringify(LAYOUT));
    expect(Object.keys(boardConfigFor(info, 'powerComm', '1'))).toEqual(['BIN1', 'AIN1']);
    expect(boardConfigFor(info, 'cooling', '2').VFD1[0].name).toBe('Comp');
    expect(boardConfigFor(info, 'cooling', '1')).toEqual({});
    expect(boardConfigFor(null, 'kx5rn', '1')).toBe(KX5RN_POINTS);
    expect(Object.keys(KX5RN_POINTS)).toEqual([
      'DDC',
      'G',
      'Y',
      'W',
      'DH',
      'O',
      'E',
      'SAT',
      'SAF',
      'RAF',
      'ECON',
    ]);
    expect(boardTopics(boardConfigFor(info, 'powerComm', '1'))).toEqual([
      'sts/i/pc/1/bin1',
      'sts/i/pc/1/bin1b',
      'sts/i/pc/1/ain1',
      'sts/i/pc/1/ain1v',
    ]);
  });

  it('gives no boards for text that is not a JSON object', () => {
    const error = vi.spyOn(console, 'error').mockImplementation(() => {});
    expect([
      parseBoardPointInfo('{"powerComm":'),
      parseBoardPointInfo('[1]'),
      parseBoardPointInfo(''),
    ]).toEqual([null, null, null]);
    expect(error).toHaveBeenCalledTimes(1);
    expect(error.mock.calls[0][0]).toBe('[useIOBoardData] Failed to parse IO board config:');
  });
});

describe('point readings', () => {
  const binary: BoardPoint = { type: 'binary', name: 'B', statusTopic: 'sts/i/b' };
  const analog: BoardPoint = { type: 'analog', name: 'A', voltageTopic: 'sts/i/av', valueTopic: 'sts/i/a' };
  const volts: BoardPoint = { type: 'singleValue', name: 'V', valueTopic: 'sts/i/v', isVoltage: true };
  const single: BoardPoint = { type: 'singleValue', name: 'S', valueTopic: 'sts/i/s' };
  const relay: BoardPoint = { type: 'relay', name: 'R', iStatusTopic: 'sts/i/r' };

  it.each<[string, BoardPoint, Record<string, string>, string, string, string, string?]>([
    ['binary on', binary, { 'sts/i/b': 'true', 'sts/i/b:sc': '0' }, 'On', '--', '--'],
    [
      'binary poll failure',
      binary,
      { 'sts/i/b': '--', 'sts/i/b:sc': '-16' },
      'Error',
      '--',
      '--',
      'Poll to read data has failed',
    ],
    [
      'binary unknown code',
      binary,
      { 'sts/i/b': '--', 'sts/i/b:sc': '-9' },
      'Error',
      '--',
      '--',
      'Unknown error',
    ],
    ['analog at 0 V', analog, { 'sts/i/av': '0', 'sts/i/a': '1.5' }, 'Off', '0.00 V', '1.50'],
    [
      'analog implausible value',
      analog,
      { 'sts/i/av': '4.2', 'sts/i/a': '2500000' },
      'On',
      '4.20 V',
      'Error',
    ],
    ['voltage point', volts, { 'sts/i/v': '7.5' }, 'On', '7.50 V', '--'],
    ['single value text', single, { 'sts/i/s': 'Auto' }, '--', '--', 'Auto'],
    [
      'i-status by measured voltage',
      relay,
      { 'sts/i/r': '3', 'sts/i/r:vMeasured': '0' },
      'Off',
      '0.00 V',
      '3.00',
    ],
    ['i-status by flag', relay, { 'sts/i/r': 'true', 'sts/i/r:vMeasured': '12' }, 'On', '12.00 V', '--'],
  ])('%s', (_name, point, fields, status, voltage, measure, tooltip) => {
    const read = cacheReader(fields);
    expect(pointStatus(point, read)).toEqual(tooltip ? { status, tooltip } : { status });
    expect(pointVoltage(point, read)).toBe(voltage);
    expect(pointMeasure(point, read)).toBe(measure);
  });

  it('reads nothing without a unit, and a pop-out reads fields from the raw payloads', () => {
    expect([
      pointStatus(analog, null).status,
      pointVoltage(analog, null),
      pointMeasure(analog, null),
    ]).toEqual(['--', '--', '--']);
    const read = payloadReader({
      'sts/i/b': '{"value":true,"sc":-16}',
      'sts/i/a': 'not json',
      'cfg/i/ebus/5rn/ddc': 'false',
    });
    expect([
      read('sts/i/b', 'value'),
      read('sts/i/b', 'sc'),
      read('sts/i/a', 'value'),
      read('sts/i/a', 'sc'),
    ]).toEqual(['true', '-16', 'not json', undefined]);
    expect(pointStatus(KX5RN_POINTS.DDC[0], read)).toEqual({ status: 'Off' });
  });
});

describe('I/O board widget', () => {
  it('shows each pin once, explains an error status on click, and says when a board has no points', () => {
    const config = boardConfigFor(parseBoardPointInfo(JSON.stringify(LAYOUT)), 'powerComm', '1');
    const device = { id: 'u1', name: 'Unit', ip_address: '127.0.0.2' };
    const values = {
      'sts/i/pc/1/bin1': '{"value":true,"sc":0}',
      'sts/i/pc/1/bin1b': '{"value":false,"sc":-16}',
      'sts/i/pc/1/ain1v': '{"value":0,"sc":0}',
      'sts/i/pc/1/ain1': '{"value":2500000,"sc":0}',
    };
    const widget = (boardConfig: typeof config) =>
      h(
        UserPreferencesProvider,
        null,
        h(
          DeviceTopicCacheProvider,
          null,
          h(IOBoardWidget, {
            widgetId: 'w',
            boardType: 'powerComm',
            boardNumber: '1',
            boardConfig,
            device,
            topicValues: values,
            isInPopout: true,
            minimalHeader: true,
          }),
        ),
      );
    const view = render(widget(config));
    const rows = [...document.querySelectorAll('tbody tr')].map((tr) =>
      [...tr.querySelectorAll('td')].map((td) => td.textContent),
    );
    expect(rows).toEqual([
      ['BIN1', 'Fan Proof', 'On', '--', '--'],
      ['', 'Fan Proof (spare)', 'Error', '--', '--'],
      ['AIN1', 'Duct Static', 'Off', '0.00 V', 'Error'],
    ]);
    expect(document.querySelectorAll('tr.io-board-row--continued')).toHaveLength(1);
    const error = document.querySelector<HTMLElement>('td.status-error')!;
    // Only an explained error carries the information icon.
    expect(document.querySelectorAll('td .io-board-info')).toHaveLength(1);
    expect(error.querySelector('.io-board-info')).not.toBeNull();
    act(() => error.click());
    expect(document.querySelector('.error-tooltip-portal')?.textContent).toContain(
      'Poll to read data has failed',
    );
    act(() =>
      document.querySelector<HTMLButtonElement>('.error-tooltip-portal button[aria-label="Close"]')!.click(),
    );
    expect(document.querySelector('.error-tooltip-portal')).toBeNull();
    // Without a nickname the unit goes by its saved name.
    expect(document.querySelector('.widget-title')?.textContent).toBe('PowerComm Board 1: Unit - 127.0.0.2');
    act(() => view.root.render(widget({})));
    expect(document.querySelector('.io-board-empty')?.textContent).toBe('No I/O points configured');
    view.unmount();
  });
});
