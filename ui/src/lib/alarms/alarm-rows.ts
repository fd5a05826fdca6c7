import { clock, displayTime, parseUnitTime, usDate } from './alarm-records';

// Rows of the alarm history and of the notification export: a stored history row
// shown as an alarm row, and the rows of the Notifications page turned into the
// back end's notification CSV rows.

/** One row of a unit's alarm history as the history query answers it. */
export interface HistoryRow {
  rowId: string;
  id: number | null;
  name: string;
  level: string;
  topic: string;
  description: string;
  raisedAt?: string | null;
  clearedAt?: string | null;
  timestamp?: string | null;
  restart?: boolean;
  moved?: boolean;
}

/** A history row as the alarm lists show it: its times as "Set: " and "Reset: " lines. */
export interface HistoryAlarmRow {
  id: number | null;
  name: string;
  level: string;
  topic: string;
  displayString: string;
  timeRaised: string;
  historyRowId: string;
  moved: boolean;
  restart: boolean;
}

export function historyRowToAlarmRow(row: HistoryRow, hour24: boolean): HistoryAlarmRow {
  const shown = (text: string) => displayTime(text, hour24).dateStr;
  const lines: string[] = [];
  if (row.raisedAt) lines.push(`Set: ${shown(row.raisedAt)}`);
  if (row.clearedAt) lines.push(`Reset: ${shown(row.clearedAt)}`);
  if (row.restart && row.timestamp) lines.push(`Set: ${shown(row.timestamp)}`);
  return {
    id: row.id,
    name: row.name,
    level: row.level,
    topic: row.topic,
    displayString: row.description,
    timeRaised: lines.join('\n'),
    historyRowId: row.rowId,
    moved: row.moved === true,
    restart: row.restart === true,
  };
}

/** A row of the Notifications page as the export reads it. */
export interface NotificationRow {
  name: string;
  displayString?: string;
  level: string;
  timeRaised: string;
  /** "Live" or "Historical"; "Live" when absent. */
  csvStatus?: string;
}

/** The back end's notification CSV row, keys in its order. */
export interface NotificationCsvRow {
  name: string;
  description: string;
  notificationType: string;
  status: string;
  setTime: string;
  setDate: string;
  resetTime: string;
  resetDate: string;
}

/** "02:03 PM" as "14:03"; any other text as it is. */
function to24Hour(time: string): string {
  const match = /^(\d{1,2}):(\d{2})\s*(AM|PM)$/i.exec(time.trim());
  if (!match) return time.trim();
  const hours = (Number(match[1]) % 12) + (match[3].toUpperCase() === 'PM' ? 12 : 0);
  return `${String(hours).padStart(2, '0')}:${match[2]}`;
}

/** Time and date of the line that holds `label` ("Set: 02:03 PM | 01/06/2025"), or none. */
function labelledTime(timeRaised: string, label: string, hour24: boolean): [string, string] | null {
  const line = timeRaised.split('\n').find((l) => l.includes(label));
  if (line === undefined) return null;
  const text = line.slice(line.indexOf(label) + label.length);
  const bar = text.indexOf(' | ');
  const time = (bar < 0 ? text : text.slice(0, bar)).trim();
  const date = bar < 0 ? '' : text.slice(bar + 3).trim();
  return [hour24 ? to24Hour(time) : time, date];
}

function parsedTime(timeRaised: string, hour24: boolean): [string, string] {
  const date = parseUnitTime(timeRaised);
  return date ? [clock(date, hour24), usDate(date)] : ['', ''];
}

export function notificationRowsToCsvRows(
  rows: readonly NotificationRow[],
  hour24: boolean,
): NotificationCsvRow[] {
  return rows.map((row) => {
    const [setTime, setDate] =
      labelledTime(row.timeRaised, 'Set: ', hour24) ?? parsedTime(row.timeRaised, hour24);
    const [resetTime, resetDate] = labelledTime(row.timeRaised, 'Reset: ', hour24) ?? ['', ''];
    return {
      name: row.name,
      description: row.displayString ?? '',
      notificationType: row.level,
      status: row.csvStatus || 'Live',
      setTime,
      setDate,
      resetTime,
      resetDate,
    };
  });
}
