import { CALCULATED_SADP_TOPIC, MONITORING_POINTS } from '../../lib/catalogue';
import { FULL_POINT_INFO_TOPIC } from '../../lib/monitoring/io-board';
import { topicsForWidgets } from '../../lib/monitoring/topic-sets';
import type { WidgetDescriptor } from '../../lib/monitoring/widgets';
import { GENERAL_WIDGETS, HEATING_WIDGETS } from './default-widgets';

// Which unit topics the monitoring page subscribes for its selected tab.

export type MonitoringTab = 'General' | 'Heating' | 'Refrigeration' | 'I/O Boards' | 'Custom';
export const MONITORING_TABS: readonly MonitoringTab[] = [
  'General',
  'Heating',
  'Refrigeration',
  'I/O Boards',
  'Custom',
];

const DEHUM = ['cfg/i/dehum/enableSensor', 'cfg/i/dehum/sadpResetSource'];

export const ALWAYS_TOPICS: readonly string[] = [
  ...new Set([
    ...MONITORING_POINTS.filter((p) => p.groups.includes('topCard')).map((p) => p.topic),
    ...MONITORING_POINTS.filter((p) => p.id === 'heat_suite_heat_sources').map((p) => p.topic),
    ...DEHUM,
  ]),
];

export interface TabWidgets {
  /** The Refrigeration tab's defaults: its table and one envelope per circuit. */
  refrigeration: readonly WidgetDescriptor[];
  custom: readonly WidgetDescriptor[];
}

/** `values`: all the unit's current values (the cooling table's topics follow its boards). */
export function tabTopics(
  tab: MonitoringTab,
  widgets: TabWidgets,
  values: Readonly<Record<string, string | undefined>> = {},
): string[] {
  switch (tab) {
    case 'General':
      return [...new Set([...topicsForWidgets(GENERAL_WIDGETS), ...DEHUM, CALCULATED_SADP_TOPIC])];
    case 'Heating':
      return topicsForWidgets(HEATING_WIDGETS, undefined, values);
    case 'Refrigeration':
      return topicsForWidgets(widgets.refrigeration, undefined, values);
    case 'I/O Boards':
      return [FULL_POINT_INFO_TOPIC];
    case 'Custom':
      return topicsForWidgets(widgets.custom, undefined, values);
  }
}

export function pageTopics(
  tab: MonitoringTab,
  widgets: TabWidgets,
  values: Readonly<Record<string, string | undefined>> = {},
): string[] {
  return [...new Set([...ALWAYS_TOPICS, ...tabTopics(tab, widgets, values)])];
}
