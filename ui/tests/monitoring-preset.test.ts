import { describe, expect, it, vi } from 'vitest';
import { readMonitoringPreset, writeMonitoringPreset } from '../src/lib/monitoring/monitoring-preset';

// A unit record's preset as the back end gives it back after a save.
const STORED = {
  dashboards: [
    {
      id: 'd1',
      title: 'Air',
      topic_titles: ['Space Temp'],
      widget_size: '1x2',
      rows: [
        { type: 'dual', title: 'Space Humidity | SP', topics: ['Space Humidity', 'Humidity SP'] },
        { type: 'single', topic: 'Space Temp' },
        'junk',
      ],
    },
  ],
  graphs: [{ id: 'g1', title: 'Temps', topic_titles: ['Space Temp'], widget_size: null }],
  envelopes: [{ id: 'e1', title: 'Envelope', circuit: null, envelopeName: 'Heating', widget_size: '1x1' }],
  psych_charts: [{ id: null, title: null, selected_group: null, widget_size: '1x2' }],
  ioboards: [
    { id: 'b1', title: 'Cooling Board 2', board_type: 'cooling', board_number: '2', source_device_id: 'u0' },
  ],
  widget_order: ['gone', 'b1', 'g1'],
};

describe('monitoring preset', () => {
  it('reads every kind with its defaults and keeps the order of the ids that exist', () => {
    vi.spyOn(console, 'warn').mockImplementation(() => {});
    const read = readMonitoringPreset(STORED, () => 'newid123');
    expect(read.widgets.map((w) => [w.type, w.id, w.title, w.widgetSize])).toEqual([
      ['dashboard', 'd1', 'Air', '1x2'],
      ['graph', 'g1', 'Temps', undefined],
      ['envelope', 'e1', 'Envelope', '1x1'],
      ['psychChart', 'newid123', 'Psychrometric Chart', '1x2'],
      ['ioboard', 'b1', 'Cooling Board 2', undefined],
    ]);
    expect(read.order).toEqual(['b1', 'g1']);
    expect(read.psychChartsWithoutId).toBe(true);
    expect(read.widgets[2]).toMatchObject({ circuit: 'A', envelopeName: 'Heating' });
    expect(read.widgets[4]).toMatchObject({ boardType: 'cooling', boardNumber: '2', sourceDeviceId: 'u0' });
    expect(read.widgets[0].rows?.[2]).toBe('junk');
    expect(console.warn).toHaveBeenCalledWith('[Monitoring] Invalid dashboard row:', 'junk');
  });

  it('falls back to the list order, and reads a preset that is not an object as empty', () => {
    expect(readMonitoringPreset({ ...STORED, widget_order: null }, () => 'x').order).toEqual([
      'd1',
      'g1',
      'e1',
      'x',
      'b1',
    ]);
    expect(readMonitoringPreset([1, 2]).widgets).toEqual([]);
    expect(readMonitoringPreset(null).widgets).toEqual([]);
  });

  it('writes back what it read: dashboard rows and the envelope profile included, each key once', () => {
    vi.spyOn(console, 'warn').mockImplementation(() => {});
    const read = readMonitoringPreset(STORED, () => 'p1');
    const written = JSON.parse(JSON.stringify(writeMonitoringPreset(read.widgets, read.order)));
    expect(written.dashboards[0]).toEqual({
      id: 'd1',
      title: 'Air',
      topic_titles: ['Space Temp'],
      widget_size: '1x2',
      rows: STORED.dashboards[0].rows,
    });
    expect(written.envelopes[0]).toMatchObject({ id: 'e1', circuit: 'A', envelopeName: 'Heating' });
    expect(written.psych_charts[0]).toMatchObject({
      id: 'p1',
      title: 'Psychrometric Chart',
      widget_size: '1x2',
    });
    // The back end takes the source unit under either spelling, but not both at once.
    expect(written.ioboards[0]).toEqual({
      id: 'b1',
      title: 'Cooling Board 2',
      board_type: 'cooling',
      board_number: '2',
      sourceDeviceId: 'u0',
    });
    expect(written.widget_order).toEqual(['b1', 'g1']);
    expect(Object.keys(written)).toEqual([
      'dashboards',
      'graphs',
      'envelopes',
      'psych_charts',
      'ioboards',
      'widget_order',
    ]);
    expect(readMonitoringPreset(written).widgets).toEqual(read.widgets);
  });
});
