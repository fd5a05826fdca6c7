// The audit log page's own rules: its sort cycle, its pager and the time column.

export const AUDIT_PAGE_SIZE = 100;
export const AUDIT_DAYS = 30;

export interface AuditSort {
  key: 'time' | 'changes';
  direction: 'asc' | 'desc';
  isDefault: boolean;
}

export const DEFAULT_AUDIT_SORT: AuditSort = { key: 'time', direction: 'desc', isDefault: true };

/** A header click: another column (or the default) ascending, then descending, then the default. */
export function nextAuditSort(sort: AuditSort, column: AuditSort['key']): AuditSort {
  if (sort.isDefault || sort.key !== column) return { key: column, direction: 'asc', isDefault: false };
  if (sort.direction === 'asc') return { key: column, direction: 'desc', isDefault: false };
  return DEFAULT_AUDIT_SORT;
}

export interface PagerState {
  pages: number;
  page: number;
  first: number;
  last: number;
}

export function auditPager(total: number, answeredPage: number | null, requested: number): PagerState {
  const pages = Math.max(1, Math.ceil(total / AUDIT_PAGE_SIZE));
  const page = answeredPage ?? Math.min(requested, pages - 1);
  const first = page * AUDIT_PAGE_SIZE + 1;
  return { pages, page, first, last: Math.min(total, first + AUDIT_PAGE_SIZE - 1) };
}

/** "Mon 2025-03-04 17:05:09 UTC" as "17:05 | 03/04/2025" or "05:05 PM | 03/04/2025". */
export function auditTimeText(text: string, hour24: boolean): string {
  const fields = text.trim().split(/\s+/);
  if (fields.length < 4) return text;
  const date = /^(\d{4})-(\d{2})-(\d{2})$/.exec(fields[1]);
  const time = /^(\d{2}):(\d{2})/.exec(fields[2]);
  if (!date || !time) return text;
  const day = `${date[2]}/${date[3]}/${date[1]}`;
  const hours = Number(time[1]);
  if (hour24) return `${time[1]}:${time[2]} | ${day}`;
  const twelve = String(hours % 12 || 12).padStart(2, '0');
  return `${twelve}:${time[2]} ${hours < 12 ? 'AM' : 'PM'} | ${day}`;
}

/** The export file name prefix: the unit's nickname or "device_<id>", blanks and colons as "_". */
export const auditExportPrefix = (deviceId: string, nickname: string | null) =>
  `${(nickname ?? `device_${deviceId}`).replace(/[\s:]/g, '_')}_audit_log`;

export const averagePerDay = (total: number) => (total / AUDIT_DAYS).toFixed(1);
