// @vitest-environment jsdom
import { afterEach, describe, expect, it, vi } from 'vitest';
import { DashboardWidget } from '../src/components/widgets/DashboardWidget';
import { LiveText } from '../src/lib/live/LiveText';
import { parseBatch } from '../src/lib/live';
import { TopicCacheStore } from '../src/lib/live/topic-cache-store';
import { inDisplayUnit, TopicValueStore, type TopicValueSource } from '../src/lib/live/topic-values';
import { useTopicSlice, useTopicValue } from '../src/lib/live/useTopicValues';
import { act, h, render } from './support/render';

const TEMP = 'sts/i/space/temp';
const HUMIDITY = 'sts/i/space/humidity';

/** Counts how often each key's listeners are woken. */
function wakes(source: TopicValueSource, keys: string[]) {
  const count: Record<string, number> = Object.fromEntries(keys.map((k) => [k, 0]));
  const offs = keys.map((k) => source.subscribe(k, () => count[k]++));
  return { count, off: () => offs.forEach((off) => off()) };
}

afterEach(() => document.body.replaceChildren());

describe('a unit source of the topic cache', () => {
  it('wakes a key only when its own value changes, through every way the cache changes', () => {
    const store = new TopicCacheStore();
    const a = store.source('a');
    expect(store.source('a')).toBe(a);
    const { count, off } = wakes(a, [TEMP, HUMIDITY, `${TEMP}:sc`]);

    store.updateTopicBatches(new Map([['a', { [TEMP]: '70', [HUMIDITY]: '40' }]]));
    expect(count).toEqual({ [TEMP]: 1, [HUMIDITY]: 1, [`${TEMP}:sc`]: 0 });
    // The same values again, another unit's values, then one of the two changing.
    store.updateTopicBatches(new Map([['a', { [TEMP]: '70', [HUMIDITY]: '40' }]]));
    store.updateTopicBatches(new Map([['b', { [TEMP]: '99' }]]));
    store.updateTopicBatches(new Map([['a', { [TEMP]: '71', [HUMIDITY]: '40' }]]));
    expect(count).toEqual({ [TEMP]: 2, [HUMIDITY]: 1, [`${TEMP}:sc`]: 0 });
    expect(a.read(TEMP)).toBe('71');

    store.storeRawValues({ [`a/${TEMP}`]: 212 });
    store.applyDisplayUnit(true);
    expect(a.read(TEMP)).toBe('100');
    store.clearErrorTopics('a', HUMIDITY);
    expect(count).toEqual({ [TEMP]: 3, [HUMIDITY]: 2, [`${TEMP}:sc`]: 0 });
    store.clearDeviceTopics('a');
    expect(count).toEqual({ [TEMP]: 4, [HUMIDITY]: 2, [`${TEMP}:sc`]: 0 });
    expect(a.read(TEMP)).toBeUndefined();

    off();
    store.updateTopicBatches(new Map([['a', { [TEMP]: '50' }]]));
    expect(count[TEMP]).toBe(4);
  });
});

describe('a window value store', () => {
  it('wakes the keys whose value differs and reads temperatures in the user unit', () => {
    const store = new TopicValueStore();
    const { count } = wakes(store, [TEMP, HUMIDITY]);
    const all = vi.fn();
    store.subscribeAll(all);
    store.replace({ [TEMP]: '212', [HUMIDITY]: '40' });
    store.replace({ [TEMP]: '212', [HUMIDITY]: '41' });
    store.replace({ [HUMIDITY]: '41' });
    expect(count).toEqual({ [TEMP]: 2, [HUMIDITY]: 2 });
    expect(all).toHaveBeenCalledTimes(3);
    store.replace({ [TEMP]: '212' });
    expect(inDisplayUnit(store, true).read(TEMP)).toBe('100');
    expect(inDisplayUnit(store, false)).toBe(store);
  });
});

describe('cells following their own topic', () => {
  it('re-render a cell for its own value, and a slice only when one of its keys changes', () => {
    const store = new TopicValueStore();
    const renders: Record<string, number> = {};
    const Cell = ({ topic }: { topic: string }) => {
      renders[topic] = (renders[topic] ?? 0) + 1;
      return h('span', { 'data-topic': topic }, useTopicValue(store, topic) ?? '--');
    };
    const slices: object[] = [];
    const keys = [HUMIDITY];
    const Slice = () => {
      slices.push(useTopicSlice(store, keys));
      return null;
    };
    const view = render(h('div', null, h(Cell, { topic: TEMP }), h(Cell, { topic: HUMIDITY }), h(Slice)));
    const before = { ...renders };
    act(() => store.replace({ [TEMP]: '70' }));
    act(() => store.replace({ [TEMP]: '71' }));
    expect(renders).toEqual({ [TEMP]: before[TEMP] + 2, [HUMIDITY]: before[HUMIDITY] });
    expect(new Set(slices).size).toBe(1);
    act(() => store.replace({ [TEMP]: '71', [HUMIDITY]: '40' }));
    expect(renders[HUMIDITY]).toBe(before[HUMIDITY] + 1);
    expect(slices.at(-1)).toEqual({ [HUMIDITY]: '40' });
    expect(view.container.textContent).toBe('7140');
    view.unmount();
  });

  it('write a live text without rendering, and keep it current through renders and key changes', () => {
    const store = new TopicValueStore();
    store.replace({ [TEMP]: '70' });
    let renders = 0;
    let subscribed = 0;
    const source: TopicValueSource = {
      read: store.read,
      subscribe: (key, listener) => {
        const off = store.subscribe(key, listener);
        subscribed++;
        return () => {
          subscribed--;
          off();
        };
      },
    };
    const formats = {
      a: ([value]: readonly (string | undefined)[]) => `${value ?? '--'}`,
      b: ([value]: readonly (string | undefined)[]) => `${value ?? '--'}`,
    };
    const Cell = ({ keys, tag }: { keys: readonly (string | undefined)[]; tag: 'a' | 'b' }) => {
      renders++;
      return h('p', null, h(LiveText, { source, keys, format: formats[tag] }));
    };
    const temp = [TEMP];
    const view = render(h(Cell, { keys: temp, tag: 'a' }));
    const cell = () => view.container.querySelector('p')!;
    expect(cell().textContent).toBe('70');
    act(() => store.replace({ [TEMP]: '71' }));
    expect(cell().textContent).toBe('71');
    expect(renders).toBe(1);
    // The cell rendered again for another reason, with the value back at the first one.
    act(() => store.replace({ [TEMP]: '70' }));
    act(() => view.root.render(h(Cell, { keys: temp, tag: 'b' })));
    act(() => store.replace({ [TEMP]: '70' }));
    expect(cell().textContent).toBe('70');
    // Other keys, then none: the text follows the new key and drops the old one's values.
    act(() => view.root.render(h(Cell, { keys: [HUMIDITY], tag: 'b' })));
    expect(cell().textContent).toBe('--');
    act(() => store.replace({ [TEMP]: '72', [HUMIDITY]: '40' }));
    expect(cell().textContent).toBe('40');
    expect(subscribed).toBe(1);
    act(() => view.root.render(h(Cell, { keys: [undefined], tag: 'b' })));
    act(() => store.replace({ [TEMP]: '72', [HUMIDITY]: '41' }));
    expect(cell().textContent).toBe('--');
    expect(subscribed).toBe(0);
    view.unmount();
    expect(() => act(() => store.replace({ [TEMP]: '73', [HUMIDITY]: '42' }))).not.toThrow();
  });

  it('update a dashboard row alone and show its tooltip only while hovered, kept current', () => {
    const store = new TopicValueStore();
    store.replace({ [TEMP]: '70', [HUMIDITY]: '40' });
    const view = render(
      h(DashboardWidget, {
        widgetId: 'd',
        initialRows: [
          { type: 'single', topic: 'Space Temp' },
          { type: 'single', topic: 'Space Humidity' },
        ],
        topicValues: store,
        editable: false,
      }),
    );
    const rows = [...view.container.querySelectorAll<HTMLElement>('.dashboard-row')];
    const [temp, humidity] = rows.map((r) => r.querySelector('.dashboard-value')!);
    const untouched = humidity.firstChild;
    act(() => store.replace({ [TEMP]: '72.25', [HUMIDITY]: '40' }));
    expect(temp.textContent).toBe('72.3 °F');
    expect(humidity.firstChild).toBe(untouched);
    expect(rows[0].getAttribute('title')).toBeNull();

    act(() => rows[0].dispatchEvent(new Event('pointerover', { bubbles: true })));
    expect(rows[0].getAttribute('title')).toBe('Space Temp: 72.3 °F');
    act(() => store.replace({ [TEMP]: '73', [HUMIDITY]: '40' }));
    expect(rows[0].getAttribute('title')).toBe('Space Temp: 73.0 °F');
    act(() => rows[0].dispatchEvent(new Event('pointerout', { bubbles: true })));
    expect(rows[0].getAttribute('title')).toBeNull();
    view.unmount();
  });
});

describe('a batch text', () => {
  it('is read once however many listeners of the window parse it', () => {
    const text = JSON.stringify({
      critical: [],
      batches: [{ deviceId: 'a', updates: [{ topic: TEMP, payload: '70', source: 'mqtt', live: true }] }],
    });
    const parse = vi.spyOn(JSON, 'parse');
    try {
      const first = parseBatch(text);
      const second = parseBatch(text);
      expect(parse).toHaveBeenCalledTimes(1);
      expect(second).toEqual(first);
      expect(second).not.toBe(first);
    } finally {
      parse.mockRestore();
    }
  });
});
