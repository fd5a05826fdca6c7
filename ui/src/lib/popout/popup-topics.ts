import { isMonitoredCircuit } from '../boards/board-table';
import { dischargeTopic, envelopeTopic, suctionTopic } from '../monitoring/envelope';
import { boardTopics, FULL_POINT_INFO_TOPIC, type BoardConfig } from '../monitoring/io-board';
import { popoutRunTopics } from '../monitoring/tables';
import { PSYCH_CHART_TITLES } from '../monitoring/topic-sets';
import { findPointByTitle } from '../catalogue';
import { popupTopics } from './popup-live';

// What a pop-out page subscribes for its widget, by type.

type Json = Record<string, unknown>;

const PSYCH_ORDER = [
  'Space Temp',
  'Space Humidity',
  'Outdoor Air Temp',
  'Outdoor Air Humidity',
  'Supply Air Temp',
  'Supply Air Humidity',
  'Return Air Temp',
  'Return Air Humidity',
] as const satisfies readonly (typeof PSYCH_CHART_TITLES)[number][];

export function popupRunTopics(
  type: string,
  config: Json,
  titles: readonly string[],
  values: Readonly<Record<string, string | undefined>>,
): string[] {
  if (type === 'envelope' && typeof config.circuit === 'string') {
    const c = config.circuit;
    return isMonitoredCircuit(c) ? [envelopeTopic(c), suctionTopic(c), dischargeTopic(c)] : [];
  }
  if (type === 'ioboard') {
    const board = (config.boardConfig ?? {}) as BoardConfig;
    return [...new Set([FULL_POINT_INFO_TOPIC, ...boardTopics(board)])];
  }
  if (type === 'psychChart') {
    return PSYCH_ORDER.map((t) => findPointByTitle(t)?.topic).filter((t): t is string => !!t);
  }
  if (type === 'table' && typeof config.table === 'string')
    return popoutRunTopics(config.table, titles, values);
  return popupTopics(titles);
}
