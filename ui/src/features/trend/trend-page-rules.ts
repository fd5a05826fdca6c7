import type { MenuItem } from './PageHeader';
import type { TrendMode } from './template-rules';
import type { FileDataSource } from './trend-commands';
import type { FileExportKind } from './TrendExportModals';

// What the Trend Logs page shows around its graphs, outside React: its stored switches,
// the warnings beside its title, the items of its actions menu, and why a file export
// cannot start.

export const AUTOSAVE_KEY = 'historical-data-autosave';
export const SYNC_ZOOM_KEY = 'historical-data-sync-zoom';

export const readFlag = (key: string) => {
  try {
    return window.localStorage.getItem(key);
  } catch {
    return null;
  }
};
export const writeFlag = (key: string, on: boolean) => {
  try {
    window.localStorage.setItem(key, on ? 'true' : 'false');
  } catch (error) {
    console.warn('[HistoricalDataPage] Could not store a setting:', error);
  }
};

export function pageWarnings(mode: TrendMode, hasGap: boolean, unavailable: boolean) {
  return [
    ...(mode === 'file' && hasGap
      ? [
          {
            title: 'Data Gap',
            text: 'Imported data contains a gap longer than one day. The graph leaves that period blank instead of connecting the data.',
          },
        ]
      : []),
    ...(unavailable
      ? [
          {
            title: 'Unavailable Data',
            text:
              mode === 'device'
                ? 'Some data points in this template are not available on the current device. They will appear blank in graphs.'
                : 'Some data points in this template are not available in the imported data. They will appear blank in graphs.',
          },
        ]
      : []),
  ];
}

/** The message that refuses a file export of `kind` from `source`, or null when it may start. */
export function fileExportRefusal(kind: FileExportKind, source: FileDataSource): string | null {
  if (source.source === 'none') return 'Import a CSV or Corvane Native Format file before exporting.';
  if (kind === 'alarm' && source.nativeAlarmCount <= 0)
    return 'No notification history is available in the current file dataset.';
  if (kind === 'audit' && source.nativeAuditCount <= 0)
    return 'No audit history is available in the current file dataset.';
  return null;
}

export interface TrendMenuState {
  mode: TrendMode;
  graphCount: number;
  deviceReady: boolean;
  mayExport: boolean;
  source: FileDataSource;
}

export interface TrendMenuActions {
  resetZoom: () => void;
  manageData: () => void;
  exportDevice: () => void;
  exportFile: (kind: FileExportKind) => void;
  exportTemplates: () => void;
  importTemplates: () => void;
}

export function trendMenuItems(
  { mode, graphCount, deviceReady, mayExport, source }: TrendMenuState,
  actions: TrendMenuActions,
): MenuItem[] {
  const nativeSource = source.source === 'native';
  return [
    ...(graphCount ? [{ label: 'Reset Zoom', keys: 'Ctrl / Cmd R', onSelect: actions.resetZoom }] : []),
    ...(mode === 'file' ? [{ label: 'Manage Data', onSelect: actions.manageData }] : []),
    ...(deviceReady
      ? [
          {
            label: 'Export Data',
            disabled: !mayExport,
            title: mayExport ? undefined : 'Permission denied',
            onSelect: actions.exportDevice,
          },
        ]
      : []),
    ...(mode === 'file'
      ? [
          {
            label: 'Export Trend CSV',
            disabled: !nativeSource,
            title: nativeSource ? undefined : 'Not available for csv imports, only .corvane native files',
            onSelect: () => actions.exportFile('trend'),
          },
          {
            label: 'Export Notification CSV',
            disabled: !(nativeSource && source.nativeAlarmCount > 0),
            title:
              nativeSource && source.nativeAlarmCount > 0
                ? undefined
                : 'Not available for csv imports, only .corvane native files',
            onSelect: () => actions.exportFile('alarm'),
          },
          {
            label: 'Export Audit CSV',
            disabled: !(nativeSource && source.nativeAuditCount > 0),
            title:
              nativeSource && source.nativeAuditCount > 0
                ? undefined
                : 'Audit history is not available in the current dataset',
            onSelect: () => actions.exportFile('audit'),
          },
        ]
      : []),
    { label: 'Export Templates', onSelect: actions.exportTemplates },
    { label: 'Import Templates', onSelect: actions.importTemplates },
  ];
}
