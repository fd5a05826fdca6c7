import { MONITORING_POINTS } from '../../lib/catalogue';
import { CALCULATED_SADP_TOPIC } from '../../lib/catalogue';
import { topicsForWidgets } from '../../lib/monitoring/topic-sets';
import type { WidgetDescriptor } from '../../lib/monitoring/widgets';
import {
  GENERAL_WIDGETS,
  HEATING_WIDGETS,
  IO_BOARD_INFO_TOPIC,
  REFRIGERATION_TABLE,
} from './default-widgets';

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

export function tabTopics(tab: MonitoringTab, customWidgets: readonly WidgetDescriptor[]): string[] {
  switch (tab) {
    case 'General':
      return [...new Set([...topicsForWidgets(GENERAL_WIDGETS), ...DEHUM, CALCULATED_SADP_TOPIC])];
    case 'Heating':
      return topicsForWidgets(HEATING_WIDGETS);
    case 'Refrigeration':
      return topicsForWidgets([REFRIGERATION_TABLE]);
    case 'I/O Boards':
      return [IO_BOARD_INFO_TOPIC];
    case 'Custom':
      return topicsForWidgets(customWidgets);
  }
}

export function pageTopics(tab: MonitoringTab, customWidgets: readonly WidgetDescriptor[]): string[] {
  return [...new Set([...ALWAYS_TOPICS, ...tabTopics(tab, customWidgets)])];
}
