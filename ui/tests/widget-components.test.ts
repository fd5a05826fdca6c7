// @vitest-environment jsdom
import './support/jsdom-shims';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { DashboardWidget } from '../src/components/widgets/DashboardWidget';
import { fixedTopicValues } from '../src/lib/live/topic-values';
import { WidgetConfigModal } from '../src/components/widgets/WidgetConfigModal';
import { WidgetHeader } from '../src/components/widgets/WidgetHeader';
import { MONITORING_POINTS } from '../src/lib/catalogue';
import { act, h, render } from './support/render';

afterEach(() => {
  vi.restoreAllMocks();
  document.body.replaceChildren();
});

const button = (label: string) => document.querySelector<HTMLButtonElement>(`button[aria-label="${label}"]`);
const byText = (selector: string, text: string) =>
  [...document.querySelectorAll<HTMLElement>(selector)].find((e) => e.textContent?.trim() === text);
function type(input: HTMLInputElement, value: string) {
  const setter = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value')!.set!;
  act(() => {
    setter.call(input, value);
    input.dispatchEvent(new Event('input', { bubbles: true }));
  });
}

describe('widget header', () => {
  it.each<[object, string[]]>([
    [{}, ['Pop out widget', 'Edit widget', 'Delete widget']],
    [{ minimalHeader: true }, ['Pop out widget']],
    [{ isInPopout: true, minimalHeader: true }, []],
  ])('%j shows %j', (props, shown) => {
    const view = render(
      h(WidgetHeader, { title: 'G', onPopOut: () => {}, onEdit: () => {}, onDelete: () => {}, ...props }),
    );
    for (const label of ['Pop out widget', 'Edit widget', 'Delete widget']) {
      expect(button(label) !== null).toBe(shown.includes(label));
    }
    view.unmount();
  });

  it('checks the Y range before applying it', () => {
    const alert = vi.spyOn(window, 'alert').mockImplementation(() => {});
    const set = vi.fn();
    render(h(WidgetHeader, { title: 'G', onSetCustomYRange: set, onClearCustomYRange: () => {} }));
    act(() => button('Toggle Y-axis controls')!.click());
    const [min, max] = [...document.querySelectorAll<HTMLInputElement>('.widget-y-range-panel input')];
    const apply = byText('.widget-y-range-panel button', 'Apply')!;
    type(min, '5');
    type(max, '5');
    act(() => apply.click());
    type(max, '');
    act(() => apply.click());
    expect(alert.mock.calls).toEqual([
      ['Y-Min must be less than Y-Max'],
      ['Please enter finite numbers for Y-Min and Y-Max'],
    ]);
    type(max, '9.5');
    act(() => apply.click());
    expect(set).toHaveBeenCalledWith(5, 9.5);
  });

  it('names the unit in a minimal header', () => {
    render(
      h(WidgetHeader, { title: 'Graph', minimalHeader: true, deviceName: 'RTU', deviceIp: '127.0.0.2' }),
    );
    const title = document.querySelector('.widget-title')!;
    expect([title.textContent, title.getAttribute('title')]).toEqual([
      'Graph: RTU - 127.0.0.2',
      'RTU - 127.0.0.2 - Graph',
    ]);
  });
});

describe('widget configuration dialog', () => {
  it('allows ten points on a graph and needs a title', () => {
    const submit = vi.fn();
    const options = MONITORING_POINTS.slice(0, 12);
    render(
      h(WidgetConfigModal, {
        type: 'graph',
        mode: 'add',
        onSubmit: submit,
        onCancel: () => {},
        topicOptions: options,
      }),
    );
    const save = byText('.wcm-primary', 'Add Widget')!;
    const boxes = () => [...document.querySelectorAll<HTMLInputElement>('.topic-picker-item input')];
    for (const box of boxes().slice(0, 10)) act(() => box.click());
    expect(document.querySelector('.topic-picker-limit')?.textContent).toBe(
      'Maximum 10 topics can be selected.',
    );
    expect(boxes().filter((b) => b.disabled)).toHaveLength(boxes().length - 10);
    type(document.querySelector<HTMLInputElement>('.wcm-field input')!, '   ');
    expect((save as HTMLButtonElement).disabled).toBe(true);
    act(() => boxes()[0].click());
    expect(boxes().some((b) => b.disabled)).toBe(false);
    type(document.querySelector<HTMLInputElement>('.wcm-field input')!, ' Temps ');
    act(() => save.click());
    expect(submit.mock.calls[0][0]).toMatchObject({ title: 'Temps', topic_titles: expect.any(Array) });
    expect(submit.mock.calls[0][0].topic_titles).toHaveLength(9);
  });
});

// Rendering the whole point catalogue in jsdom is slow on a loaded machine.
vi.setConfig({ testTimeout: 20_000 });

describe('dashboard widget', () => {
  it('keeps its dual rows first when its single rows are edited', () => {
    const save = vi.fn();
    render(
      h(DashboardWidget, {
        widgetId: 'd',
        initialTitle: 'Mine',
        initialRows: [
          { type: 'single', topic: 'Space Temp' },
          { type: 'dual', title: 'Humidity | SP', topics: ['Space Humidity', 'Humidity SP'] },
        ],
        topicValues: fixedTopicValues({ 'sts/i/space/temp': '1250000' }),
        onSave: save,
        editable: true,
      }),
    );
    expect(document.querySelector('.dashboard-value')?.textContent).toBe('Error °F');
    act(() => button('Edit widget')!.click());
    const checked = [...document.querySelectorAll<HTMLInputElement>('.topic-picker-item input')].find(
      (b) => b.checked,
    )!;
    act(() => checked.click()); // drop Space Temp
    const other = [...document.querySelectorAll<HTMLInputElement>('.topic-picker-item input')].find(
      (b) => !b.checked,
    )!;
    act(() => other.click());
    act(() => byText('.wcm-primary', 'Save')!.click());
    const [, saved] = save.mock.calls[0];
    expect(saved.rows[0]).toEqual({
      type: 'dual',
      title: 'Humidity | SP',
      topics: ['Space Humidity', 'Humidity SP'],
    });
    expect(saved.rows.slice(1).every((r: { type: string }) => r.type === 'single')).toBe(true);
    expect(saved.topic_titles).not.toContain('Space Temp');
  });
});
