import { describe, expect, it, vi } from 'vitest';
import { configAreas, type MenuEntry, type RadioOption } from '../src/lib/config/menu-data';
import { entryGreyed, entrySubtitle, isEntryVisible, isValidationGreyed } from '../src/lib/config/menu-rules';
import {
  celsiusMessage,
  goBackStack,
  initialStack,
  navigateStack,
  pathCrumbs,
  unitScale,
} from '../src/lib/config/navigation';
import {
  checkText,
  cidrToMask,
  pressKey,
  savedText,
  type PadKey,
  type PadRules,
} from '../src/lib/config/numpad-rules';
import { preparePayload, twelveHourTime } from '../src/lib/config/popup-payload';
import { radioMatches } from '../src/lib/config/radio-rules';
import { displayValue, writtenValue } from '../src/lib/config/setpoint-values';

// The rules of the configuration pages apart from their components: navigation, the
// numeric pad, menu entries, dialog payloads and setpoint conversions.

describe('navigation stack', () => {
  it('pushes, ignores the page on top, jumps back by index and never empties', () => {
    let s = initialStack();
    s = navigateStack(s, 'cooling:cooling');
    s = navigateStack(s, 'cooling:cooling');
    s = navigateStack(s, 'cooling:circuitC');
    expect(s.map((e) => `${e.dictionary}:${e.page}`)).toEqual([
      'null:mainMenu',
      'cooling:cooling',
      'cooling:circuitC',
    ]);
    expect(navigateStack(s, 'circuitC', 2)).toBe(s);
    expect(navigateStack(s, 'mainMenu:mainMenu', 0)).toEqual(initialStack());
    expect(goBackStack(goBackStack(goBackStack(s)))).toEqual(initialStack());
  });

  it('names each page once in the path, at its first place', () => {
    let s = initialStack();
    for (const d of [
      'cooling:cooling',
      'cooling:circuitSuctionLine',
      'x:cooling',
      'cooling:coolingSetpoints',
    ]) {
      s = navigateStack(s, d);
    }
    expect(pathCrumbs(s).map((c) => [c.text, c.index])).toEqual([
      ['Main Menu', 0],
      ['Cooling', 1],
      ['Circuit Suction Line', 2],
      ['Cooling Setpoints', 4],
    ]);
  });

  it.each([
    ['ON', { scale: 'C', assumed: false }],
    [true, { scale: 'C', assumed: false }],
    [' off ', { scale: 'F', assumed: false }],
    [undefined, { scale: 'F', assumed: true }],
    ['maybe', { scale: 'F', assumed: true }],
  ])('reads the unit scale %j', (payload, expected) => expect(unitScale(payload)).toEqual(expected));

  it('rewrites Fahrenheit limits in error texts for Celsius users', () => {
    expect(celsiusMessage('Must be at least 5 °F above', 'C')).toBe('Must be at least 2.8°C above');
    expect(celsiusMessage('at least 9°F', 'C')).toBe('at least 5°C');
    expect(celsiusMessage('at least 5 °F', 'F')).toBe('at least 5 °F');
  });
});

describe('numeric pad', () => {
  const type = (keys: string, rules: PadRules = {}) => {
    let text = '';
    let refused: string | undefined;
    for (const k of keys) ({ text, refused } = pressKey(text, k as PadKey, rules));
    return { text, refused };
  };

  it.each([
    ['-- toggles the sign off again', '5--', {}, '5', undefined],
    ['a third decimal is refused', '12.345', {}, '12.34', 'Only two decimal places allowed.'],
    ['a second point is ignored', '1..2', {}, '1.2', undefined],
    [
      'addresses take any number of points',
      '192.168.1.1',
      { networkingMode: true },
      '192.168.1.1',
      undefined,
    ],
    ['disabled keys do nothing', '-1.5', { disableDecimal: true, disableNegative: true }, '15', undefined],
    [
      '24 characters take only the sign',
      '123456789012345678901234' + '5-',
      {},
      '-123456789012345678901234',
      undefined,
    ],
  ])('%s', (_what, keys, rules, text, refused) => {
    expect(type(keys, rules)).toEqual({ text, refused });
  });

  it.each([
    ['', { min: 0 }, ''],
    ['15', { min: 1, max: 15, unit: 'min' }, ''],
    ['16', { min: 1, max: 15, unit: 'min' }, 'Input must be less than or equal to 15min'],
    ['15.01', { min: 1, max: 15, unit: 'min' }, 'Input must be less than or equal to 15min'],
    ['1', { min: 1, max: 15 }, ''],
    ['0', { min: 0 }, ''],
    ['-1', { min: 0 }, 'Input must be greater than or equal to 0'],
    ['73', { validation: { mustBe: 'greaterThan', difference: 5 }, compareValue: 68 }, ''],
    ['69.5', { validation: { mustBe: 'lessThan', difference: 1 }, compareValue: 70.5 }, ''],
    [
      '70',
      { validation: { mustBe: 'greaterThan', difference: 5 }, compareValue: 68, unit: '°F' },
      'Input must be at least 73°F (>68°F)',
    ],
    [
      '70',
      { validation: { mustBe: 'lessThan', difference: 1, errorMessage: 'Too high' }, compareValue: 70.5 },
      'Too high (<70.5)',
    ],
    [
      '71',
      { validation: { mustBe: 'greaterThan', difference: 5 }, compareValue: 68, temperatureUnit: 'C' },
      'Input must be at least 73 (>68)',
    ],
    [
      '10.0.0.255',
      { type: 'gateway', compareValue: '10.0.0.5' },
      'Gateway cannot be a broadcast address (.255)',
    ],
    ['10.0.0.5', { type: 'gateway', compareValue: '10.0.0.5' }, 'Gateway cannot be the same as device IP'],
    ['10.0.0.0', { type: 'gateway' }, 'Gateway cannot be a network address (.0)'],
    ['255.255.255.255', { type: 'ip' }, ''],
    ['256.1.1.1', { type: 'ip' }, 'IP octets must be 0-255'],
    ['300.1.1.1', { type: 'ip' }, 'IP octets must be 0-255'],
    ['1.1.1', { type: 'ip' }, 'Invalid IP format'],
    ['32', { type: 'netmask', networkingMode: true }, ''],
    ['0', { type: 'netmask', networkingMode: true }, ''],
    ['33', { type: 'netmask', networkingMode: true }, 'CIDR must be 0-32'],
    [
      'Server.Local',
      { type: 'dns', existingValues: ['8.8.8.8', 'server.local'], editIndex: 0 },
      'Duplicate DNS address',
    ],
    ['Server.Local', { type: 'dns', existingValues: ['8.8.8.8', 'server.local'], editIndex: 1 }, ''],
    ['-bad.host', { type: 'dns' }, 'Invalid DNS address (must be IPv4 or valid hostname)'],
    ['0', { type: 'port' }, 'Port must be 1-65535'],
    ['1', { type: 'port' }, ''],
    ['65535', { type: 'port' }, ''],
    ['65536', { type: 'port' }, 'Port must be 1-65535'],
    ['70000', { type: 'port' }, 'Port must be 1-65535'],
    ['-1', { type: 'port' }, 'Port must be a whole, non negative number between 1 and 65535'],
  ] as [string, PadRules, string][])('checks %s', (text, rules, message) => {
    expect(checkText(text, rules)).toBe(message);
  });

  it('shows Fahrenheit limits of validation messages in Celsius', () => {
    const rules: PadRules = {
      validation: { mustBe: 'greaterThan', difference: 5, errorMessage: 'Must be at least 5 °F above' },
      compareValue: 20,
      temperatureUnit: 'C',
    };
    expect(checkText('21', rules)).toBe('Must be at least 2.8°C above (>20)');
  });

  it.each([
    [24, '255.255.255.0'],
    [0, '0.0.0.0'],
    [32, '255.255.255.255'],
    [20, '255.255.240.0'],
  ])('turns /%i into %s', (bits, mask) => {
    expect(cidrToMask(bits)).toBe(mask);
    expect(savedText(String(bits), { type: 'netmask', networkingMode: true })).toBe(mask);
  });
});

describe('menu entries', () => {
  it.each([
    [{ title: 'A', role: 1 }, 2, false],
    [{ title: 'A', role: 1 }, null, false],
    [{ title: 'A', role: 1 }, 1, true],
    [{ title: 'A', role: null }, null, true],
    [{ title: 'A', deprecated: '1.3.5' }, 0, false],
    [{ role: 0 }, 0, false],
  ] as [MenuEntry, number | null, boolean][])('shows %j to role %s: %s', (entry, role, shown) => {
    expect(isEntryVisible(entry, role, '1.3.5')).toBe(shown);
  });

  it.each([
    [
      'any, reversed: one match greys',
      { validationSelectionMatch: 'any', validationReverse: true },
      { a: '1' },
      true,
    ],
    ['any, reversed: no match', { validationSelectionMatch: 'any', validationReverse: true }, {}, false],
    ['any: no match greys', { validationSelectionMatch: 'any' }, { a: '0' }, true],
    ['all: one missing greys', {}, { a: '1' }, true],
    ['all: both match', {}, { a: '1', b: '2' }, false],
    ['all, reversed: both match greys', { validationReverse: true }, { a: '1', b: '2' }, true],
  ] as [string, MenuEntry, Record<string, string>, boolean][])('%s', (_what, extra, values, greyed) => {
    const entry: MenuEntry = {
      title: 'X',
      validationTopics: ['a', 'b'],
      validationPayloads: ['1', '2'],
      ...extra,
    };
    expect(isValidationGreyed(entry, values)).toBe(greyed);
  });

  it('greys split-face staging below two heat boards and before 1.3.0', () => {
    vi.spyOn(console, 'error').mockImplementation(() => {});
    const entry: MenuEntry = {
      title: 'Split Face Staging',
      implemented: '1.3.0',
      validationTopics: ['cfg/i/gc/boardCount/heating'],
      validationPayloads: [{ atLeast: 2 }],
      grayedOutError: 'Split Face Staging requires 2 or more heat boards',
    };
    const count = (v: unknown) => entryGreyed(entry, { 'cfg/i/gc/boardCount/heating': v }, '1.3.0');
    expect(count('1')).toEqual({ greyed: true, reason: 'Split Face Staging requires 2 or more heat boards' });
    expect(count('[2]')).toEqual({ greyed: false });
    expect(count('not json')).toEqual({
      greyed: true,
      reason: 'Split Face Staging requires 2 or more heat boards',
    });
    expect(entryGreyed(entry, { 'cfg/i/gc/boardCount/heating': '2' }, '1.2.9')).toEqual({
      greyed: true,
      reason: 'Requires version 1.3.0+, please update',
    });
  });

  it.each([
    ['a number rounded down', 'x', { subtitleTopics: ['t'] }, { t: '72.6' }, 'Dehum', '72'],
    [
      'a labelled value',
      'x',
      { subtitleTopics: ['cfg/i/gc/boardCount/cooling'] },
      { 'cfg/i/gc/boardCount/cooling': '3' },
      '',
      '3 Boards',
    ],
    [
      'the network mode',
      'network',
      { subtitleTopics: ['Corvane/IP'] },
      { 'Corvane/IP': '{"dhcp":true}' },
      '',
      'Auto',
    ],
    [
      'a heat pump',
      'heatingMainMenu',
      { subtitleTopics: ['h', 'p'] },
      { h: 'gas', p: 'true' },
      '',
      'Heat Pump',
    ],
    ['a heat type', 'heatingMainMenu', { subtitleTopics: ['h', 'p'] }, { h: 'gas', p: 'false' }, '', 'Gas'],
    [
      'dehum by dewpoint',
      'x',
      { subtitleTopics: ['a', 'b'] },
      { a: 'true', b: 'true' },
      'Dehum',
      'Dewpoint Control',
    ],
    [
      'the exhaust damper',
      'x',
      { subtitleTopics: ['t'] },
      { t: 'ExhaustDamperBuildingPressure' },
      '',
      'Exhaust Damper',
    ],
    ['a fixed label', 'x', { subtitleLabel: 'fixed' }, {}, '', 'Fixed'],
  ] as [string, string, MenuEntry, Record<string, string>, string, string][])(
    'subtitles %s',
    (_what, key, entry, values, pageTitle, subtitle) => {
      expect(entrySubtitle(key, { title: 'E', ...entry }, values, pageTitle)).toBe(subtitle);
    },
  );
});

describe('the Unit Settings list', () => {
  const areas = configAreas();
  const entry = areas.unitSettings.pages.unitSettings.menuOptions!.appType;
  const options = Object.values(areas.appType.pages.appType.radioOptions!);
  const writes = (option: RadioOption) =>
    Object.fromEntries((option.publishTopics ?? []).map((t, i) => [t, option.publishPayloads![i]]));

  it.each(options.map((o) => [o.text, o] as const))(
    'names the application type the unit holds as its page selects it: %s',
    (text, option) => {
      const values = writes(option);
      expect(options.filter((o) => radioMatches(o, values)).map((o) => o.text)).toEqual([text]);
      expect(entrySubtitle('appType', entry, values, 'Unit Settings')).toBe(text);
    },
  );

  it('reads any space control mode but "precision" as standard, and names nothing it does not know', () => {
    const space = { 'cfg/i/mainSequence': 'SpaceControlDemandSZVAV' };
    const named = (values: Record<string, string>) =>
      entrySubtitle('appType', entry, values, 'Unit Settings');
    expect(named({ ...space, 'cfg/i/spaceControl/mode': 'PRECISION' })).toBe('Space Control - Precision');
    expect(named({ ...space, 'cfg/i/spaceControl/mode': 'auto' })).toBe('Space Control - Standard');
    expect(named({ 'cfg/i/mainSequence': 'SomethingNew' })).toBe('');
    expect(named({})).toBe('');
  });
});

describe('dialog payloads', () => {
  it('fills the first time marker and the circuit markers of a text, and stamps objects', () => {
    expect(preparePayload('{time}/{time} {circuitLetter} {circuit/x}', 'B', 'T')).toBe('T/{time} B B');
    expect(preparePayload('{"command":"restore"}', undefined, 'T')).toBe('{"command":"restore"}');
    expect(JSON.parse(preparePayload({ mode: 'x' }, 'A', 'T'))).toEqual({ mode: 'x', time: 'T' });
  });

  it.each([
    ['2026-12-15T00:05:00', '12:05 AM'],
    ['13:45', '1:45 PM'],
    ['no time', 'no time'],
    ['', 'Loading. . .'],
  ])('shows %s as %s', (text, shown) => expect(twelveHourTime(text)).toBe(shown));
});

describe('setpoint values', () => {
  const float = { unit: '°F', payload1: 'float' as const };
  const integer = { unit: '°F', payload1: 'integer' as const };
  it.each([
    ['a float °F shown in Celsius', float, '72', 'C', 22, 23, '73.4'],
    ['an integer °F', integer, '72', 'C', 22, 23, '73'],
    ['a differential', { ...integer, simpleConversion: true }, '5', 'C', 3, 3, '5'],
    [
      'minutes stored as seconds',
      { payload1: 'integer' as const, backendScaling: 60, unit: 'min' },
      '300',
      'F',
      5,
      6,
      '360',
    ],
  ] as const)('%s', (_what, sp, raw, unit, shown, typed, written) => {
    expect(displayValue(sp, raw, unit)).toBe(shown);
    expect(writtenValue(sp, typed, unit)).toBe(written);
  });
});
