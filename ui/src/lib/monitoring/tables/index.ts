import {
  coolingLayout,
  coolingPopoutTopics,
  coolingSubscriptionTopics,
  coolingTable,
  SYSTEM_CONFIG_TOPIC,
} from './cooling-table';
import {
  heatingTable,
  HEATING_TOPICS,
  preheatTable,
  PREHEAT_TOPICS,
  stagingTable,
  STAGING_TOPICS,
} from './heating-tables';
import type { TableModel, Values } from './table-model';

// The table widgets' kinds: which model each builds and which topics it reads.

export type TableKind = 'heating' | 'preheat' | 'cooling' | 'heatpump' | 'staging';
const KINDS: readonly string[] = ['heating', 'preheat', 'cooling', 'heatpump', 'staging'];

/** A kind the widget does not know shows the heating table. */
export const tableKind = (table: unknown): TableKind =>
  typeof table === 'string' && KINDS.includes(table) ? (table as TableKind) : 'heating';

const isCooling = (kind: TableKind) => kind === 'cooling' || kind === 'heatpump';

export function buildTable(
  table: unknown,
  values: Values,
  unit: string,
  requireHeatPump = false,
): TableModel {
  const kind = tableKind(table);
  if (kind === 'preheat') return preheatTable(values, unit);
  if (kind === 'staging') return stagingTable(values);
  if (isCooling(kind)) return coolingTable(values, unit, requireHeatPump || kind === 'heatpump');
  return heatingTable(values);
}

/** What the page subscribes for a table; the cooling table's set follows the unit's boards. */
export function tableTopics(table: unknown, values: Values): string[] {
  const kind = tableKind(table);
  if (kind === 'preheat') return PREHEAT_TOPICS;
  if (kind === 'staging') return STAGING_TOPICS;
  if (isCooling(kind)) return coolingSubscriptionTopics(values);
  return HEATING_TOPICS;
}

/** What a popped-out table subscribes (the record's topic list). */
export function tablePopoutTopics(table: unknown): string[] {
  const kind = tableKind(table);
  if (kind === 'preheat') return PREHEAT_TOPICS;
  if (kind === 'staging') return STAGING_TOPICS;
  if (isCooling(kind)) return coolingPopoutTopics();
  return HEATING_TOPICS;
}

/** A pop-out's own run: its list, plus for a cooling table what the unit's boards add. */
export function popoutRunTopics(table: unknown, titles: readonly string[], values: Values): string[] {
  const kind = tableKind(table);
  const extra = isCooling(kind)
    ? [SYSTEM_CONFIG_TOPIC, ...coolingSubscriptionTopics(values)]
    : kind === 'staging'
      ? []
      : tablePopoutTopics(kind);
  return [...new Set([...titles, ...extra])];
}

/** The unit's refrigeration circuits, in the order its cooling boards give them. */
export const refrigerationCircuits = (values: Values) => coolingLayout(values).circuits;

export { cellText, columnsPerPage, pagerText, shownCell, tableSizeClass } from './table-model';
export type { ShownCell, TableCell, TableModel } from './table-model';
