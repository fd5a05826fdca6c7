// What the Trend Logs page shows in place of its graphs: a unit too old for trend logs,
// loading, a unit whose trend logs cannot be reached, no unit, no data, and no graphs.

export function TooOldNotice({ versionText }: { versionText: string }) {
  return (
    <div className="trend-empty" role="alert">
      <p className="font-16-semibold">
        Unit Manager requires update to at least version 1.3.0 to support historical trend log viewing.
      </p>
      <p className="font-14-regular">Please update your Unit Manager, current version : {versionText}</p>
    </div>
  );
}

export function LoadingNotice({ text }: { text: string }) {
  return (
    <div className="trend-empty" role="status">
      <div className="aurora-spinner" />
      <p className="font-14-medium">{text}</p>
    </div>
  );
}

export function UnreachableNotice({ onRefresh }: { onRefresh: () => void }) {
  return (
    <div className="trend-empty">
      <p className="font-16-semibold">Unable to reach trend logs on this device</p>
      <p className="font-14-regular">
        The device may still be starting up after a power cycle. Wait a moment, then refresh.
      </p>
      <button type="button" className="primary" onClick={onRefresh}>
        Refresh
      </button>
    </div>
  );
}

export function NoDeviceNotice() {
  return (
    <div className="trend-empty">
      <p className="font-16-medium">
        Select a device to view live trend logs, or switch to file mode to import historical data files
      </p>
    </div>
  );
}

export function NoDataNotice({ onUpload }: { onUpload: () => void }) {
  return (
    <div className="trend-empty">
      <p className="font-16-semibold">No trend log data available</p>
      <button type="button" className="primary" onClick={onUpload}>
        Upload Data
      </button>
      <p className="font-14-regular">Import historical data from your Unit Manager (.csv) to get started</p>
    </div>
  );
}

export function NoGraphsNotice({ onAdd }: { onAdd: () => void }) {
  return (
    <div className="trend-empty">
      <button type="button" className="primary" onClick={onAdd}>
        + Graph
      </button>
      <p className="font-14-regular">Customize your dashboard by adding graphs</p>
    </div>
  );
}
