import { useCallback, useEffect, useMemo, useRef, useState } from 'react';
import { withCause } from '../../lib/failure-cause';
import { Icon } from '../../components/icons/Icon';
import { TrendAlarmPanel } from '../../components/trend-alarms/TrendAlarmPanel';
import { useToastContext } from '../../lib/toasts/toast-context';
import { WidgetConfigModal } from '../../components/widgets/WidgetConfigModal';
import { useNavigation } from '../../hooks/navigation';
import { storedNickname, storedRole } from '../../lib/devices/metadata';
import { useUserPreferences } from '../../lib/preferences/UserPreferencesProvider';
import { canExportLogs, roleFlags } from '../../lib/units/roles';
import { useUnitRole } from '../../lib/units/useUnitRole';
import { generateTemplate, isCompleteConfig } from './auto-template';
import { ConfirmPrompt, type Question } from './ConfirmPrompt';
import { pointOptions, temperaturePoints } from './data-points';
import { DateRangePicker } from './DateRangePicker';
import { HistoricalGraphWidgetGrid } from './HistoricalGraphWidgetGrid';
import { ActionsMenu, InfoTip, ModeTabs, WarningTip } from './PageHeader';
import { SaveTemplateDialog, type SaveTemplateValues } from './SaveTemplateDialog';
import { TemplateManager } from './TemplateManager';
import {
  LoadingNotice,
  NoDataNotice,
  NoDeviceNotice,
  NoGraphsNotice,
  TooOldNotice,
  UnreachableNotice,
} from './TrendEmptyStates';
import { ExportTemplatesDialog, ImportTemplatesDialog } from './TemplateTransferDialogs';
import {
  isBuiltIn,
  MAX_GRAPHS,
  newGraph,
  nextBlankName,
  widgetsDiffer,
  type GraphWidget,
  type TrendMode,
  type TrendTemplate,
} from './template-rules';
import { DeviceTrendExportModal, FileTrendExportModal, type FileExportKind } from './TrendExportModals';
import { TrendImportModal } from './TrendImportModal';
import {
  AUTOSAVE_KEY,
  SYNC_ZOOM_KEY,
  fileExportRefusal,
  pageWarnings,
  readFlag,
  trendMenuItems,
  writeFlag,
} from './trend-page-rules';
import { trendCommands, type TrendCommands } from './trend-commands';
import { useCfgTopics } from './useCfgTopics';
import { useNotificationPanel } from './useNotificationPanel';
import { useTrendSource } from './useTrendSource';
import { useTrendTemplates } from './useTrendTemplates';
import { useUnitVersion } from './useUnitVersion';
import { useUnsavedTemplateGuard } from './useUnsavedTemplateGuard';
import './trend.css';

// The Trend Logs page: recorded values of the selected unit (device mode) or of imported
// files (file mode) as a grid of historical graphs laid out by a trend template.

const CONFIG_WAIT_MS = 8000;
const AUTOSAVE_MS = 1000;

export interface HistoricalDataPageProps {
  deviceId: string;
  ipAddress: string;
  commands?: TrendCommands;
}

export function HistoricalDataPage({
  deviceId,
  ipAddress,
  commands = trendCommands,
}: HistoricalDataPageProps) {
  const toasts = useToastContext();
  const { registerBeforeNavigate } = useNavigation();
  const { preferences } = useUserPreferences();
  const use24h = preferences.timeFormat === '24';
  const [mode, setMode] = useState<TrendMode>(deviceId ? 'device' : 'file');
  const [status, setStatus] = useState('');
  const notify = useMemo(
    () => ({ error: toasts.showError, success: toasts.showSuccess, status: setStatus }),
    [toasts],
  );
  const data = useTrendSource(commands, notify);
  const { ready, points, aliases, days, range, connection, source } = data;
  const store = useTrendTemplates(mode, commands);
  const [widgets, setWidgets] = useState<GraphWidget[]>([]);
  const [order, setOrder] = useState<string[]>([]);
  const [applied, setApplied] = useState(false);
  const [base, setBase] = useState<{ widgets: GraphWidget[]; widgetOrder: string[] } | null>(null);
  const [withConfig, setWithConfig] = useState(false);
  const [waitOver, setWaitOver] = useState(false);
  const [importing, setImporting] = useState(false);
  const [progress, setProgress] = useState(0);
  const [resetCounter, setResetCounter] = useState(0);
  const [editing, setEditing] = useState<{ id: string; adding: boolean } | null>(null);
  const [dialogOpen, setDialogOpen] = useState<
    null | 'import' | 'device-export' | 'save' | 'templates-export' | 'templates-import' | FileExportKind
  >(null);
  const [question, setQuestion] = useState<Question | null>(null);
  const [autoSave, setAutoSave] = useState(() => readFlag(AUTOSAVE_KEY) === 'true');
  const [syncZoom, setSyncZoom] = useState(() => readFlag(SYNC_ZOOM_KEY) !== 'false');
  const unitRole = useUnitRole(deviceId);
  const role = unitRole ?? (deviceId ? storedRole(deviceId) : null);
  const mayExport = canExportLogs(role);
  const mayAudit = roleFlags(role).canViewAudit;

  // The unit's version, in device mode.
  const { versionText, versionKnown, tooOld } = useUnitVersion(mode, deviceId);

  const clearWidgets = useCallback(() => {
    setWidgets([]);
    setOrder([]);
    setApplied(false);
    setBase(null);
    setWithConfig(false);
    store.markChanged(false);
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [store.markChanged]);

  // File mode: the imported data, once the store is open.
  useEffect(() => {
    if (mode === 'file' && ready && points.length === 0 && !data.fileLoading) void data.loadFileData();
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [mode, ready]);

  // Device mode: a change of unit clears what was loaded for the previous one. Runs
  // before the connection below, which then switches the store over to the new unit.
  const previousUnit = useRef({ deviceId, ipAddress });
  useEffect(() => {
    const before = previousUnit.current;
    previousUnit.current = { deviceId, ipAddress };
    if (mode !== 'device' || !ready) return;
    if (!before.deviceId || (before.deviceId === deviceId && before.ipAddress === ipAddress)) return;
    setStatus('Device changed. Clearing cached trend data...');
    data.forgetUnit();
    data.reset();
    clearWidgets();
    const clearing = before.deviceId
      ? commands.clearDeviceTrendData(before.deviceId)
      : commands.clearTrendData();
    void clearing
      .catch((e) => console.error('[HistoricalDataPage] Clearing the previous unit failed:', e))
      .finally(() => setStatus(''));
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [deviceId, ipAddress]);

  // Device mode: connect to the selected unit's trend logs.
  useEffect(() => {
    if (mode !== 'device' || !ready || !deviceId || !ipAddress || !versionKnown || tooOld) return;
    if (data.isConnecting()) return;
    const here = `${deviceId}:${ipAddress}`;
    if (connection.loadedUnit === here || connection.failed) return;
    if (connection.loadedUnit) clearWidgets();
    void data.connect(deviceId, ipAddress, connection.loadedUnit);
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [mode, ready, deviceId, ipAddress, versionKnown, tooOld, connection.loadedUnit, connection.failed]);

  // The automatic template and the template's widgets.
  const config = useCfgTopics(mode === 'device' && deviceId ? deviceId : null);
  const complete = isCompleteConfig(config);
  useEffect(() => {
    setWaitOver(false);
    if (mode !== 'device' || !deviceId) return;
    const timer = setTimeout(() => {
      console.info('[Smart Template] Config load timeout - generating with fallback detection');
      setWaitOver(true);
    }, CONFIG_WAIT_MS);
    return () => clearTimeout(timer);
  }, [mode, deviceId]);

  const names = useMemo(() => points.map((p) => p.name), [points]);
  const applyWidgets = useCallback(
    (t: { widgets: GraphWidget[]; widgetOrder: string[] }) => {
      setWidgets(t.widgets.map((w) => ({ ...w, topic_titles: [...(w.topic_titles ?? [])] })));
      setOrder([...t.widgetOrder]);
      setBase({ widgets: t.widgets, widgetOrder: t.widgetOrder });
      setApplied(true);
      store.markChanged(false);
    },
    // eslint-disable-next-line react-hooks/exhaustive-deps
    [store.markChanged],
  );
  useEffect(() => {
    if (points.length === 0 || !store.loaded) return;
    const current = store.current;
    const auto = isBuiltIn(current) && current.widgets.length === 0;
    if (!auto) {
      if (!applied) applyWidgets(current);
      return;
    }
    if (applied) {
      // Generated without the unit's configuration: once it arrives, generate again,
      // unless the operator has changed the graphs meanwhile.
      if (mode !== 'device' || withConfig || !complete || store.hasChanges) return;
      console.info('[Smart Template] Config arrived - regenerating with device config');
    } else if (mode === 'device' && !!deviceId && !complete && !waitOver) {
      console.info('[Smart Template] Waiting for complete device config...');
      return;
    }
    const generated = generateTemplate(
      mode,
      names,
      mode === 'device' ? aliases : {},
      complete ? config : null,
    );
    if (generated.widgets.length === 0)
      console.info('[Smart Template] No charts generated - no matching columns');
    applyWidgets(generated);
    setWithConfig(complete && mode === 'device');
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [points, store.loaded, store.current, applied, complete, waitOver, mode]);

  // A unit's default template opens with it.
  useEffect(() => {
    if (mode !== 'device' || !ready || !store.loaded || !deviceId) return;
    const id = store.defaults[deviceId];
    if (!id || id === store.current.id || !store.templates.some((t) => t.id === id)) return;
    store.select(id);
    setApplied(false);
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [mode, ready, store.loaded, deviceId, store.defaults]);

  // Unsaved changes.
  useEffect(() => {
    if (!applied || !base) return;
    store.markChanged(widgetsDiffer(widgets, order, base, isBuiltIn(store.current)));
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [widgets, order, base, applied]);

  const saveCurrent = useCallback(
    async (quiet: boolean) => {
      const current = store.current;
      if (isBuiltIn(current)) {
        setDialogOpen('save');
        return;
      }
      try {
        const saved = await store.update(current.id, { widgets, widgetOrder: order });
        setBase({ widgets: saved.widgets, widgetOrder: saved.widgetOrder });
        store.markChanged(false);
        if (!quiet) toasts.showSuccess(`Template "${saved.name}" updated`);
      } catch (error) {
        console.error('[HistoricalDataPage] Template update failed:', error);
        toasts.showError(withCause("Couldn't update the template. Try again.", error));
      }
    },
    [store, widgets, order, toasts],
  );

  // Auto-save: a stored template, 1000 ms after the last change (saveCurrent follows every change).
  const builtInCurrent = isBuiltIn(store.current);
  useEffect(() => {
    if (!autoSave || !store.hasChanges || builtInCurrent) return;
    const timer = setTimeout(() => void saveCurrent(true), AUTOSAVE_MS);
    return () => clearTimeout(timer);
  }, [autoSave, store.hasChanges, builtInCurrent, saveCurrent]);

  // Keys: reset zoom and save; the questions before unsaved changes are left.
  useUnsavedTemplateGuard({
    hasChanges: store.hasChanges,
    save: () => void saveCurrent(false),
    resetZoom: () => setResetCounter((n) => n + 1),
    registerBeforeNavigate,
  });

  /** Runs `go` once unsaved changes are discarded (or at once without any). */
  const afterDiscard = (go: () => void) => {
    if (!store.hasChanges) return go();
    setQuestion({
      title: 'Unsaved Changes',
      message: 'You have unsaved changes. Do you want to discard them?',
      confirm: 'Discard',
      onConfirm: () => {
        store.markChanged(false);
        go();
      },
    });
  };

  const changeMode = (next: TrendMode) =>
    afterDiscard(() => {
      setMode(next);
      data.forgetUnit();
      data.reset();
      setDialogOpen(null);
      clearWidgets();
    });

  const switchTemplate = (id: string) =>
    afterDiscard(() => {
      setWidgets([]);
      setOrder([]);
      const chosen = store.select(id);
      if (isBuiltIn(chosen)) setWithConfig(false);
      setApplied(false);
    });

  const clearAll = async () => {
    setStatus('Clearing data...');
    try {
      const datasets = await commands.getNativeDatasets();
      for (const d of datasets) await commands.deleteNativeDataset(d.bundle_id);
      await commands.clearTrendData();
      await data.readSource().catch(() => {});
      data.reset();
      clearWidgets();
      toasts.showSuccess('Trend data cleared');
      return true;
    } catch (error) {
      console.error('[HistoricalDataPage] Clearing failed:', error);
      toasts.showError(withCause("Couldn't clear the trend data. Try again.", error));
      return false;
    } finally {
      setStatus('');
    }
  };

  const afterImport = () => {
    clearWidgets();
    void data.loadFileData();
  };

  const openFileExport = async (kind: FileExportKind) => {
    if (!mayExport && deviceId) return;
    try {
      const refusal = fileExportRefusal(kind, await data.readSource());
      if (refusal) return toasts.showError(refusal);
      setDialogOpen(kind);
    } catch (error) {
      console.error('[HistoricalDataPage] Export preparation failed:', error);
      toasts.showError(withCause("Couldn't prepare the export. Try again.", error));
    }
  };

  const manageData = async () => {
    try {
      await data.readSource();
      setDialogOpen('import');
    } catch (error) {
      console.error('[HistoricalDataPage] Data source failed:', error);
      toasts.showError(withCause("Couldn't read the imported data. Try again.", error));
    }
  };

  const addGraph = () => {
    if (widgets.length >= MAX_GRAPHS) return toasts.showError('Templates can have up to 50 graphs.');
    const graph = newGraph(widgets.length);
    setWidgets((w) => [...w, graph]);
    setOrder((o) => [...o, graph.id]);
    setEditing({ id: graph.id, adding: true });
  };
  const removeWidget = (id: string) => {
    setWidgets((w) => w.filter((x) => x.id !== id));
    setOrder((o) => o.filter((x) => x !== id));
  };

  const saveTemplate = async (values: SaveTemplateValues) => {
    const current = store.current;
    const creating = isBuiltIn(current);
    try {
      let id = current.id;
      if (creating) {
        id = await store.create({
          name: values.name,
          description: values.description || undefined,
          mode,
          widgets,
          widgetOrder: order,
        });
        store.select(id);
        toasts.showSuccess(`Template "${values.name}" created`);
      } else {
        const saved = await store.update(id, {
          name: values.name,
          description: values.description,
          widgets,
          widgetOrder: order,
        });
        toasts.showSuccess(`Template "${saved.name}" saved`);
      }
      if (values.setAsDefault && deviceId) await store.setUnitDefault(deviceId, id);
      setBase({ widgets, widgetOrder: order });
      store.markChanged(false);
      setDialogOpen(null);
    } catch (error) {
      toasts.showError(withCause("Couldn't save the template. Try again.", error));
      throw error;
    }
  };

  const createBlank = async () => {
    try {
      const name = nextBlankName(store.templates.map((t) => t.name));
      const id = await store.create({ name, mode, widgets: [], widgetOrder: [] });
      toasts.showSuccess(`Template "${name}" created`);
      switchTemplate(id);
    } catch (error) {
      console.error('[HistoricalDataPage] Create failed:', error);
      toasts.showError(withCause("Couldn't create the template. Try again.", error));
    }
  };

  const templateAction = async (run: () => Promise<unknown>, ok: string, failed: string) => {
    try {
      await run();
      toasts.showSuccess(ok);
    } catch (error) {
      console.error('[HistoricalDataPage] Template action failed:', error);
      toasts.showError(withCause(failed, error));
    }
  };
  const deleteTemplate = (t: TrendTemplate) =>
    setQuestion({
      title: 'Delete Template',
      message: `Are you sure you want to delete the template "${t.name}"? This cannot be undone.`,
      confirm: 'Delete',
      onConfirm: () =>
        void templateAction(
          async () => {
            const wasCurrent = store.current.id === t.id;
            await store.remove(t.id);
            if (wasCurrent) {
              setWidgets([]);
              setOrder([]);
              setApplied(false);
            }
          },
          `Template "${t.name}" deleted`,
          "Couldn't delete the template. Try again.",
        ),
    });

  // Derived view state.
  const deviceReady = mode === 'device' && connection.connected;
  const rangeStart = range.start?.getTime() ?? null;
  const rangeEnd = range.end?.getTime() ?? null;
  const rangeWindow = useMemo(
    () => (rangeStart !== null && rangeEnd !== null ? { startMs: rangeStart, endMs: rangeEnd } : null),
    [rangeStart, rangeEnd],
  );
  const notifications = useNotificationPanel({
    mode,
    deviceId,
    ipAddress,
    connected: deviceReady,
    source,
    range: rangeWindow,
    onError: toasts.showError,
  });
  const temps = useMemo(
    () => temperaturePoints(names, mode === 'device' ? aliases : {}),
    [names, aliases, mode],
  );
  const options = useMemo(
    () => pointOptions(mode === 'file' ? points.filter((p) => p.count > 0) : points, aliases),
    [points, aliases, mode],
  );
  const known = new Set(names);
  const unavailable = widgets.some((w) => w.topic_titles.some((t) => !known.has(t)));
  const warnings = pageWarnings(mode, data.hasGap, unavailable);
  const showControls = !(mode === 'device' && (!deviceId || !ipAddress)) && !tooOld;
  const displayName = (deviceId && storedNickname(deviceId)) || deviceId;

  const menuItems = trendMenuItems(
    { mode, graphCount: widgets.length, deviceReady, mayExport, source },
    {
      resetZoom: () => setResetCounter((n) => n + 1),
      manageData: () => void manageData(),
      exportDevice: () => setDialogOpen('device-export'),
      exportFile: (kind) => void openFileExport(kind),
      exportTemplates: () => setDialogOpen('templates-export'),
      importTemplates: () => setDialogOpen('templates-import'),
    },
  );

  const body = () => {
    if (tooOld) return <TooOldNotice versionText={versionText} />;
    const waitingDevice =
      mode === 'device' && !!deviceId && !connection.connected && !connection.failed && points.length === 0;
    const waitingTemplate = points.length > 0 && !applied;
    if (connection.connecting || data.fileLoading || importing || waitingDevice || waitingTemplate)
      return <LoadingNotice text={importing ? `Loading data... ${progress}%` : 'Loading...'} />;
    if (points.length === 0) {
      if (mode === 'device' && connection.failed)
        return (
          <UnreachableNotice
            onRefresh={() => !data.isConnecting() && void data.connect(deviceId, ipAddress, null)}
          />
        );
      if (mode === 'device') return <NoDeviceNotice />;
      return <NoDataNotice onUpload={() => void manageData()} />;
    }
    if (widgets.length === 0) return <NoGraphsNotice onAdd={addGraph} />;
    return (
      <HistoricalGraphWidgetGrid
        commands={commands}
        widgets={widgets}
        widgetOrder={order}
        setWidgets={setWidgets}
        setWidgetOrder={setOrder}
        range={rangeWindow}
        device={deviceReady ? { deviceId, ipAddress, name: displayName } : null}
        mode={mode}
        breakGaps={mode === 'file' && data.hasGap}
        syncZoom={syncZoom}
        temperature={temps.temperature}
        difference={temps.difference}
        editingId={editing?.id ?? null}
        resetCounter={resetCounter}
        interval={notifications.marked}
        onEdit={(id) => setEditing({ id, adding: false })}
        onDelete={removeWidget}
        onError={toasts.showError}
      />
    );
  };

  if (!ready)
    return (
      <section className="main-content trend-page" aria-label="Trend Logs">
        <LoadingNotice text="Loading Trend Log Data..." />
      </section>
    );

  const editedWidget = editing ? widgets.find((w) => w.id === editing.id) : undefined;
  const addTitle =
    points.length === 0
      ? 'Add data to add graphs'
      : widgets.length >= MAX_GRAPHS
        ? 'Maximum 50 graphs reached'
        : 'Add a new graph widget';

  return (
    <section className="main-content trend-page" aria-label="Trend Logs">
      <header className="trend-header">
        <h2 className="font-20-semibold">Trend Logs</h2>
        <ModeTabs mode={mode} onChange={changeMode} />
        {points.length > 0 && <InfoTip />}
        <WarningTip warnings={warnings} />
        <div className="trend-header-tools">
          {points.length > 0 && showControls && (
            <TemplateManager
              templates={store.templates}
              current={store.current}
              hasChanges={store.hasChanges}
              autoSave={autoSave}
              deviceId={deviceId}
              unitDefault={deviceId ? store.defaults[deviceId] : undefined}
              onSave={() => void saveCurrent(false)}
              onCreateBlank={() => void createBlank()}
              onSelect={switchTemplate}
              onRename={(id, name) =>
                void templateAction(
                  () => store.update(id, { name }),
                  'Template renamed',
                  "Couldn't rename the template. Try again.",
                )
              }
              onDescribe={(id, description) =>
                void templateAction(
                  () => store.update(id, { description }),
                  'Description updated',
                  "Couldn't update the description. Try again.",
                )
              }
              onSetDefault={(id) =>
                void templateAction(
                  () => store.setUnitDefault(deviceId, id),
                  'Default template set for this device',
                  "Couldn't set the default template. Try again.",
                )
              }
              onDelete={deleteTemplate}
            />
          )}
          {days.length > 0 && showControls && (
            <DateRangePicker
              value={range}
              availableDays={days}
              use24h={use24h}
              onChange={(r) => {
                data.chooseRange(r);
                setResetCounter((n) => n + 1);
              }}
            />
          )}
          {notifications.available && !tooOld && (
            <button
              type="button"
              title="Historical Notifications"
              aria-label="Historical Notifications"
              aria-expanded={notifications.open}
              onClick={() => notifications.setOpen(true)}
            >
              <Icon name="alert" width={16} height={16} />
            </button>
          )}
          {showControls && (
            <>
              {widgets.length > 0 && (
                <button
                  type="button"
                  title="Reset zoom on all graphs (Ctrl/Cmd+R)"
                  aria-label="Reset zoom on all graphs"
                  onClick={() => setResetCounter((n) => n + 1)}
                >
                  <Icon name="refresh" width={16} height={16} />
                </button>
              )}
              <button
                type="button"
                className="primary"
                title={addTitle}
                disabled={points.length === 0 || widgets.length >= MAX_GRAPHS}
                onClick={addGraph}
              >
                Graph
              </button>
              <ActionsMenu
                items={menuItems}
                switches={[
                  {
                    label: 'Auto-Save',
                    on: autoSave,
                    onToggle: (on) => {
                      setAutoSave(on);
                      writeFlag(AUTOSAVE_KEY, on);
                    },
                  },
                  {
                    label: 'Sync Zoom',
                    on: syncZoom,
                    onToggle: (on) => {
                      setSyncZoom(on);
                      writeFlag(SYNC_ZOOM_KEY, on);
                    },
                  },
                ]}
              />
            </>
          )}
        </div>
      </header>
      <p className="trend-status font-12-regular" role="status">
        {status}
      </p>
      {body()}
      {editing && editedWidget && (
        <WidgetConfigModal
          type="graph"
          mode={editing.adding ? 'add' : 'edit'}
          initialValues={{ title: editedWidget.title, topic_titles: editedWidget.topic_titles }}
          topicOptions={options}
          onSubmit={(values) => {
            setWidgets((ws) =>
              ws.map((w) =>
                w.id === editing.id ? { ...w, title: values.title, topic_titles: values.topic_titles } : w,
              ),
            );
            setEditing(null);
          }}
          onCancel={() => {
            if (editing.adding) removeWidget(editing.id);
            setEditing(null);
          }}
        />
      )}
      {dialogOpen === 'import' && (
        <TrendImportModal
          commands={commands}
          source={source}
          hasGap={data.hasGap}
          importing={importing}
          setImporting={setImporting}
          setProgress={setProgress}
          onImported={afterImport}
          onClearAll={clearAll}
          onClose={() => setDialogOpen(null)}
        />
      )}
      {dialogOpen === 'device-export' && (
        <DeviceTrendExportModal
          commands={commands}
          deviceId={deviceId}
          ipAddress={ipAddress}
          displayName={displayName}
          allowAudit={mayAudit}
          onClose={() => setDialogOpen(null)}
        />
      )}
      {(dialogOpen === 'trend' || dialogOpen === 'alarm' || dialogOpen === 'audit') && (
        <FileTrendExportModal
          commands={commands}
          kind={dialogOpen}
          days={days}
          points={points}
          source={source}
          use24h={use24h}
          onClose={() => setDialogOpen(null)}
        />
      )}
      {dialogOpen === 'save' && (
        <SaveTemplateDialog
          creating={isBuiltIn(store.current)}
          initialName={
            isBuiltIn(store.current) ? `My Template ${store.templates.length}` : store.current.name
          }
          initialDescription={isBuiltIn(store.current) ? '' : (store.current.description ?? '')}
          widgetCount={widgets.length}
          canSetDefault={!!deviceId}
          onSave={saveTemplate}
          onCancel={() => setDialogOpen(null)}
        />
      )}
      {dialogOpen === 'templates-export' && (
        <ExportTemplatesDialog
          commands={commands}
          templates={store.templates.filter((t) => !isBuiltIn(t))}
          onClose={() => setDialogOpen(null)}
        />
      )}
      {dialogOpen === 'templates-import' && (
        <ImportTemplatesDialog
          commands={commands}
          mode={mode}
          storedCount={store.templates.length - 1}
          onImported={() => void store.load()}
          onClose={() => setDialogOpen(null)}
        />
      )}
      <TrendAlarmPanel
        open={notifications.open}
        onClose={() => notifications.setOpen(false)}
        {...notifications.panel}
      />
      {question && <ConfirmPrompt question={question} onCancel={() => setQuestion(null)} />}
    </section>
  );
}
