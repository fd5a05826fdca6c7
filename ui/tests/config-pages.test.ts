import { describe, expect, it } from 'vitest';
import {
  cardListed,
  choiceGrey,
  choiceWrites,
  dealColumns,
  rowDisabled,
  rowValueText,
} from '../src/lib/config/dropdown-rules';
import { configAreas, type DropdownCard, type SetpointEntry } from '../src/lib/config/menu-data';
import {
  bbmdAddressMessage,
  bbmdAddressSavable,
  bbmdPortMessage,
  bbmdPortSavable,
  dnsSummary,
  dottedMask,
  parseNetworkConfig,
} from '../src/lib/config/network-rules';
import {
  EchoFilter,
  editable,
  setpointPlaces,
  stepped,
  stepOf,
  sumLimitMessage,
  validationMessage,
} from '../src/lib/config/setpoint-rules';

// The dropdown, network and setpoint pages' rules: the A2L cards and choices, the network
// record and the BBMD checks, and the setpoint listing, limits, steps and echo filter.

const a2l = configAreas().a2l.pages;
const sensorCards = a2l.a2lSensors.widgets as DropdownCard[];
const priorities = (a2l.a2lPriority.widgets as DropdownCard[])[0];

describe('A2L pages', () => {
  it('list a board card only while a board is assigned to the slot', () => {
    const cool1 = sensorCards.find((c) => c.title === 'Cool Board 1 A2L Config')!;
    expect(cardListed(cool1, {}, '1.3.0')).toBe(false);
    expect(cardListed(cool1, { 'cfg/i/gc/boards/cooling/1/uuid': 'none' }, '1.3.0')).toBe(false);
    expect(cardListed(cool1, { 'cfg/i/gc/boards/cooling/1/uuid': 'CB-1' }, '1.3.0')).toBe(true);
    expect(sensorCards.find((c) => c.title === 'AHU Board 1 A2L Config')!.items.map((r) => r.title)).toEqual([
      'A2L Port 1',
      'A2L Port 2',
      'A2L Port 3',
    ]);
  });

  it('offer "Smoke Detector" once any BIN input is a smoke detector', () => {
    const smoke = priorities.items[0].options.find((o) => o.text === 'Smoke Detector')!;
    expect(choiceGrey(smoke, {}, '1.3.0', 2)).toEqual({
      greyed: true,
      message: 'No smoke detector configured',
    });
    const values = { 'cfg/i/gc/boards/airHandler/1/BIN/6/selection': 'smokeDetector' };
    expect(choiceGrey(smoke, values, '1.3.0', 2)).toEqual({ greyed: false });
  });

  it('disable the rows for a technician (role 3)', () => {
    expect(rowDisabled(priorities.items[0], priorities, 3)).toBe(true);
    expect(rowDisabled(priorities.items[0], priorities, 2)).toBe(false);
  });

  it('deal four cards left, middle, right, left', () => {
    expect(dealColumns(['a', 'b', 'c', 'd'])).toEqual([['a', 'd'], ['b'], ['c']]);
  });

  it('show the held choice and write a switch and a plain choice', () => {
    const row = priorities.items[1];
    expect(rowValueText(row, { 'cfg/i/manager/emergencyPriority/2': 'a2l' })).toBe('A2L');
    expect(rowValueText(row, {}, 'Fire Alarm')).toBe('Fire Alarm');
    expect(choiceWrites(row.options[1], undefined, row)).toEqual([
      { topic: 'cfg/i/manager/emergencyPriority/2', payload: 'a2l' },
    ]);
    const toggle = {
      title: 'T',
      options: [{ text: 't', publishTopics: ['t/x'], publishPayloads: ['boolean'] }],
    };
    expect(rowValueText(toggle, { 't/x': 'true' })).toBe('Enabled');
  });
});

describe('network pages', () => {
  it('read the network record and show its netmask and DNS servers', () => {
    const config = parseNetworkConfig(
      JSON.stringify({
        dhcp: false,
        dns: ['1.1.1.1', '8.8.8.8', 'a.local', 'b.local', 'c.local'],
        netmask: '24',
      }),
    );
    expect(config).toMatchObject({ dhcp: false, gateway: '', ip: '' });
    expect(dottedMask(config!.netmask)).toBe('255.255.255.0');
    expect(dnsSummary(config!.dns)).toBe('1.1.1.1, 8.8.8.8, a.local + 2 more');
    expect(dnsSummary([])).toBe('Add DNS');
    expect(parseNetworkConfig('{not json')).toBeNull();
  });

  it.each([
    ['010.1.1.1', '', false],
    ['10.1.1.1', '', true],
    ['10.1.1.256', 'IP octets must be 0-255', false],
    ['10.1.1', 'Invalid IP format', false],
  ])('check the BBMD address %s', (address, message, savable) => {
    expect(bbmdAddressMessage(address)).toBe(message);
    expect(bbmdAddressSavable(address)).toBe(savable);
  });

  it.each([
    ['0', 'Port must be 1-65535', false],
    ['1', '', true],
    ['47808', '', true],
    ['047808', 'Port must be a whole, non negative number between 1 and 65535', false],
    ['65535', '', true],
    ['65536', 'Port must be 1-65535', false],
  ])('check and save the BBMD port %s', (port, message, savable) => {
    expect([bbmdPortMessage(port), bbmdPortSavable(port)]).toEqual([message, savable]);
  });
});

describe('setpoint pages', () => {
  const sp = (extra: Partial<SetpointEntry>): SetpointEntry => ({
    topic1: 't/a',
    payload1: 'integer',
    ...extra,
  });

  it('pad a page break to the next six and leave out setpoints whose condition fails', () => {
    const places = setpointPlaces(
      {
        a: sp({}),
        b: sp({ topic1: 't/b' }),
        br: { pageBreak: true },
        c: sp({ topic1: 't/c', validationTopics: ['t/mode'], validationPayloads: ['off'] }),
        d: sp({ topic1: 't/d' }),
      },
      {},
    );
    expect(places.map((p) => p?.[0] ?? null)).toEqual(['a', 'b', null, null, null, null, 'd']);
    const on = setpointPlaces(
      { c: sp({ validationTopics: ['t/mode'], validationPayloads: ['off'] }) },
      { 't/mode': 'on' },
    );
    expect(on.map((p) => p?.[0])).toEqual(['c']);
  });

  it.each([
    [3, null, false],
    [3, 4, false],
    [3, 3, true],
    [3, 2, true],
    [0, 0, true],
    [0, 1, false],
    [undefined, null, true],
  ])('let a setpoint of role %s be changed by role %s: %s', (limit, role, allowed) => {
    expect(editable(sp({ role: limit }), role)).toBe(allowed);
  });

  it('step by the increment, start a Celsius temperature at -18 and stop at the limits', () => {
    expect(stepOf(sp({ payload1: 'float', increment: 0, incrementString: '.00' }))).toBe(0.01);
    expect(stepOf(sp({ payload1: 'float' }))).toBe(0.1);
    expect(stepped(sp({ unit: '°F' }), null, 1, {}, 'C')).toBe(-17);
    expect(stepped(sp({ increment: 1 }), 10, 1, { max: 10 }, 'F')).toBe(10);
    expect(stepped(sp({ increment: 1 }), 9, 1, { max: 10 }, 'F')).toBe(10);
    expect(stepped(sp({ increment: 1 }), 1, -1, { min: 0 }, 'F')).toBe(0);
    expect(stepped(sp({ increment: 1 }), 0, -1, { min: 0 }, 'F')).toBe(0);
  });

  it('refuse a value that breaks the sum limit, counting missing topics as 0', () => {
    const limited = sp({ topic1: 't/a', sumLimit: { topics: ['t/a', 't/b', 't/c'], maxSum: 10 } });
    expect(sumLimitMessage(limited, 6, { 't/b': '4' }, 'F')).toBe('');
    expect(sumLimitMessage(limited, 6.01, { 't/b': '4' }, 'F')).toBe(
      'Total across related setpoints cannot exceed 10.',
    );
    expect(sumLimitMessage(limited, 7, { 't/b': '4', 't/c': 'x' }, 'F')).toBe(
      'Total across related setpoints cannot exceed 10.',
    );
  });

  it('compare with the page setpoint on the topic, else with the topic in Fahrenheit', () => {
    const heat = sp({
      topic1: 'sp/heat',
      unit: '°F',
      validation: {
        compareTo: 'sp/occCoolSpaceTempSP',
        mustBe: 'lessThan',
        difference: 1,
        errorMessage: 'too high',
      },
    });
    // 77 °F is 25 °C, and 1 °F of difference is 0.56 °C.
    expect(validationMessage(heat, 24, { heat }, { 'sp/occCoolSpaceTempSP': '77' }, 'C')).toBe('');
    expect(validationMessage(heat, 24, { heat }, { 'sp/occCoolSpaceTempSP': '75' }, 'C')).toBe('too high');
    expect(validationMessage(heat, 80, { heat }, {}, 'F')).toBe('');
    // In Fahrenheit the limit itself holds and a hundredth above it does not.
    expect(validationMessage(heat, 76, { heat }, { 'sp/occCoolSpaceTempSP': '77' }, 'F')).toBe('');
    expect(validationMessage(heat, 76.01, { heat }, { 'sp/occCoolSpaceTempSP': '77' }, 'F')).toBe('too high');
  });

  it('ignore the echo of a write and values within the hold, not a different later value', () => {
    let now = 0;
    const filter = new EchoFilter(() => now);
    filter.wrote('t/a', 420);
    now = 30;
    expect(filter.accepts('t/a', '300')).toBe(false);
    now = 100;
    expect([filter.accepts('t/a', '420'), filter.accepts('t/a', '300')]).toEqual([false, true]);
    now = 600;
    expect(filter.accepts('t/a', '420')).toBe(true);
    now = 1000;
    filter.forget();
    now = 1010;
    expect(filter.accepts('t/a', '420')).toBe(true);
  });
});
