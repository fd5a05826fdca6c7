import { describe, expect, it, vi } from 'vitest';
import type { RadioOption } from '../src/lib/config/menu-data';
import {
  autoDisableKeys,
  listOptions,
  nextArrayList,
  optionGrey,
  optionSelected,
  pageColumns,
  pageCount,
} from '../src/lib/config/radio-rules';

// The radio page's rules over small option sets: listing and paging, greying by the
// page's topic check, by value pairs and by choices taken elsewhere, the selected state,
// the list an array checkbox writes and the automatic switch-off.

const opt = (topic: string, payload: string, extra: Partial<RadioOption> = {}): RadioOption => ({
  text: payload,
  publishTopics: [topic],
  publishPayloads: [payload],
  ...extra,
});
const greyed = (key: string, option: RadioOption, values: Record<string, unknown>, more = {}) =>
  optionGrey(key, option, { values, version: '1.3.0', role: 2, ...more }).greyed;

describe('radio listing', () => {
  it('puts "None" first, drops empty keys and deprecated options, and pages ten at a time', () => {
    vi.spyOn(console, 'warn').mockImplementation(() => {});
    const options: Record<string, RadioOption> = {};
    for (let i = 1; i <= 11; i++) options[`o${i}`] = opt('t', `p${i}`);
    options[''] = opt('t', 'empty');
    options.gone = opt('t', 'gone', { deprecated: '1.2.0' });
    options.None = opt('t', 'none');
    const listed = listOptions(options, '1.3.0');
    expect(listed.map(([k]) => k)).toEqual(['None', ...Array.from({ length: 11 }, (_, i) => `o${i + 1}`)]);
    expect(pageCount(listed)).toBe(2);
    const [left, right] = pageColumns(listed, 0);
    expect([left.length, right.length]).toEqual([5, 5]);
    expect(pageColumns(listed, 1).map((c) => c.map(([k]) => k))).toEqual([['o10', 'o11'], []]);
  });
});

describe('radio greying', () => {
  const x = opt('t/mode', 'x');
  const y = opt('t/mode', 'y');
  it.each([
    ['no value yet', {}, { x: true, y: false }],
    ['the topic holds the payload', { 't/flag': 'true' }, { x: false, y: true }],
    ['the topic holds another value', { 't/flag': 'false' }, { x: true, y: false }],
  ])('by a topic check [topic, payload, key] with %s', (_what, values, expected) => {
    const topicCheck = ['t/flag', true, 'x'];
    expect({ x: greyed('x', x, values, { topicCheck }), y: greyed('y', y, values, { topicCheck }) }).toEqual(
      expected,
    );
  });

  it('by a topic check of pairs: all must hold to leave only its option', () => {
    const topicCheck = [['a', '1'], ['b', '2'], 'x'];
    expect(greyed('y', y, { a: '1', b: '2' }, { topicCheck })).toBe(true);
    expect(greyed('x', x, { a: '1', b: '2' }, { topicCheck })).toBe(false);
    expect(greyed('x', x, { a: '1', b: '3' }, { topicCheck })).toBe(true);
    expect(greyed('x', x, { a: '1' }, { topicCheck })).toBe(true);
  });

  it.each([
    ['first does not match, second does', { a: 'no', b: '2' }, false],
    ['both match', { a: '1', b: '2' }, true],
    ['neither matches', { a: 'no', b: 'no' }, true],
  ])('by pairs reversed per pair [true, false]: %s', (_what, values, expected) => {
    const option = opt('t', 'p', {
      validationTopics: ['a', 'b'],
      validationPayloads: ['1', '2'],
      validationReverse: [true, false],
    });
    expect(greyed('k', option, values)).toBe(expected);
  });

  it('by a choice taken elsewhere, by role, and by version with its message', () => {
    const serial = opt('uuid/1', 'SN-7', { singleSelection: ['uuid/2'] });
    expect(greyed('k', serial, { 'uuid/2': ' SN-7 ' })).toBe(true);
    expect(greyed('k', serial, { 'uuid/2': 'SN-8' })).toBe(false);
    // The greyed context signs in as role 2: an option of role 2 is its own, of role 1 above it.
    expect(greyed('k', opt('t', 'p', { role: 1 }), {})).toBe(true);
    expect(greyed('k', opt('t', 'p', { role: 2 }), {})).toBe(false);
    expect(
      optionGrey('k', opt('t', 'p', { role: 2 }), { values: {}, version: '1.3.0', role: null }).greyed,
    ).toBe(true);
    expect(
      optionGrey('k', opt('t', 'p', { implemented: '1.3.5' }), { values: {}, version: '1.3.0', role: 0 }),
    ).toEqual({ greyed: true, reason: 'Requires version 1.3.5+, please update' });
  });
});

describe('radio selection', () => {
  const parent = opt('t/p', 'on');
  const child = opt('t/c', 'a', { isChild: true, parent: 'parent' });
  const options = { parent, child };
  const ctx = (values: Record<string, unknown>, arrayPublish = false) => ({
    values,
    arrayPublish,
    options,
    greyed: () => false,
  });

  it('shows a child selected only under its selected parent, and never a greyed option', () => {
    expect(optionSelected('child', child, ctx({ 't/c': 'a', 't/p': 'on' }))).toBe(true);
    expect(optionSelected('child', child, ctx({ 't/c': 'a', 't/p': 'off' }))).toBe(false);
    expect(optionSelected('parent', parent, { ...ctx({ 't/p': 'on' }), greyed: () => true })).toBe(false);
  });

  it.each([
    ['an array checkbox in the list', { isCheckbox: true }, { list: '["x","y"]' }, true, 'list', 'y'],
    [
      'a reversed boolean checkbox',
      { isCheckbox: true, reverseBoolean: true },
      { b: 'true' },
      false,
      'b',
      'boolean',
    ],
    ['a checkbox on while null', { isCheckbox: true, trueWhileNull: true }, {}, true, 'b', 'boolean'],
    ['a radio matching any pair', { selectionMatch: 'any' as const }, { b: 'boolean' }, true, 'b', 'boolean'],
  ])('reads %s', (_what, extra, values, expected, topic, payload) => {
    const option = opt(topic, payload, extra);
    expect(optionSelected('k', option, ctx(values, topic === 'list'))).toBe(expected);
  });

  it('keeps an array checkbox list to available choices, removing or appending once', () => {
    expect(nextArrayList('["a","gone","b"]', 'a', false, ['a', 'b', 'c'])).toEqual(['b']);
    expect(nextArrayList('["a","b"]', 'c', true, ['a', 'b', 'c'])).toEqual(['a', 'b', 'c']);
    expect(nextArrayList('not json', 'c', true, ['c'])).toEqual(['c']);
  });

  it('switches a greyed checkbox off once per greyed spell', () => {
    const done = new Set<string>();
    expect(autoDisableKeys([{ key: 'k', greyed: true, on: true }], done)).toEqual(['k']);
    expect(autoDisableKeys([{ key: 'k', greyed: true, on: true }], done)).toEqual([]);
    expect(autoDisableKeys([{ key: 'k', greyed: false, on: true }], done)).toEqual([]);
    expect(autoDisableKeys([{ key: 'k', greyed: true, on: true }], done)).toEqual(['k']);
  });
});
