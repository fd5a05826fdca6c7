import { popoutAddress, popoutLabel, popoutRecordKey, popoutTitle } from './popout-names';
import type { PopoutManager } from './popout-manager';

// Opens a widget in a pop-out window and hands its configuration and series to the new
// page. The hand-over is kept per window label (type, widget and unit), and is sent to
// that window only: two units' pop-outs of one widget never receive each other's data.

const TAG = '[openWidgetPopup]';
export const INIT_SESSION_EVENT = 'init-session-data';
export const POPUP_READY_EVENT = 'popup-ready';
export const WINDOW_DESTROYED_EVENT = 'window:destroyed';
/** Sends after creation, in ms: a page that is slow to listen still gets one. */
export const HANDOVER_SENDS_MS = [0, 100, 300, 700, 1500];
const SENDS_AT_CREATION = new Set(['graph', 'envelope', 'psychChart']);

export interface HandOver {
  widgetId: string;
  sessionData?: unknown;
  config?: unknown;
}

export interface PopoutShell {
  createWindow(label: string, options: { url: string; title?: string; decorations: boolean }): Promise<void>;
  windowExists(label: string): Promise<boolean>;
  showAndFocus(label: string): Promise<void>;
  emitTo(label: string, event: string, payload: unknown): Promise<void>;
  listen(event: string, handler: (payload: unknown) => void): Promise<() => void>;
  platform(): string;
  theme(): string;
  storage: Pick<Storage, 'setItem' | 'removeItem' | 'getItem'>;
}

export interface OpenRequest {
  widgetId: string;
  type: string;
  sessionData?: unknown;
  deviceId?: string;
  title?: string;
  unitName?: string;
  unitAddress?: string;
  config?: unknown;
}

const readPayload = (payload: unknown) => {
  try {
    return (typeof payload === 'string' ? JSON.parse(payload) : payload) as Record<string, unknown> | null;
  } catch {
    return null;
  }
};

export class PopoutLauncher {
  private handOvers = new Map<string, HandOver>();
  private cleanups = new Map<string, () => void>();
  private listening: Promise<void> | null = null;
  private unlisten: (() => void)[] = [];

  constructor(
    private readonly shell: PopoutShell,
    readonly manager: PopoutManager,
  ) {}

  handOverFor(label: string): HandOver | undefined {
    return this.handOvers.get(label);
  }

  async open(request: OpenRequest): Promise<void> {
    const { widgetId, type, sessionData, deviceId, title, unitName, unitAddress, config } = request;
    const label = popoutLabel(type, widgetId, deviceId);
    if (this.manager.isPopoutOpen(label)) return;
    if (!this.manager.canOpenPopout()) {
      this.manager.registerPopout(label, widgetId, type, deviceId);
      return;
    }
    if (type === 'historical-graph' && sessionData !== undefined) {
      try {
        this.shell.storage.setItem(popoutRecordKey(type, widgetId, deviceId), JSON.stringify(sessionData));
      } catch (error) {
        console.warn('[PopoutWidget] Failed to store query params:', error);
      }
    }
    const record: HandOver = { widgetId };
    if (sessionData !== undefined) record.sessionData = sessionData;
    if (config !== undefined) record.config = config;
    this.handOvers.set(label, record);
    await this.ensureListeners();

    const url = popoutAddress(widgetId, type, this.shell.theme(), deviceId);
    const decorations = this.shell.platform().toLowerCase().includes('mac');
    this.manager.registerPopout(label, widgetId, type, deviceId);
    try {
      await this.shell.createWindow(label, {
        url,
        title: popoutTitle(title, unitName, unitAddress),
        decorations,
      });
    } catch (error) {
      console.error(`${TAG} Failed to create popup window:`, error);
      const exists = await this.shell.windowExists(label).catch(() => false);
      if (exists) {
        this.manager.rehydratePopout(label, widgetId, type, deviceId);
        this.shell.showAndFocus(label).catch(() => {});
        this.watch(label, type, widgetId, deviceId, []);
      } else {
        this.handOvers.delete(label);
        this.manager.unregisterPopout(label);
      }
      return;
    }
    const timers =
      SENDS_AT_CREATION.has(type) || config !== undefined
        ? HANDOVER_SENDS_MS.map((ms) =>
            setTimeout(() => this.shell.emitTo(label, INIT_SESSION_EVENT, record).catch(() => {}), ms),
          )
        : [];
    this.watch(label, type, widgetId, deviceId, timers);
  }

  /** The window went away: everything held for it goes. */
  windowGone(label: string) {
    this.cleanups.get(label)?.();
  }

  dispose() {
    for (const cleanup of [...this.cleanups.values()]) cleanup();
    this.unlisten.forEach((off) => off());
    this.unlisten = [];
    this.listening = null;
  }

  private watch(
    label: string,
    type: string,
    widgetId: string,
    deviceId: string | undefined,
    timers: ReturnType<typeof setTimeout>[],
  ) {
    this.cleanups.set(label, () => {
      this.cleanups.delete(label);
      timers.forEach(clearTimeout);
      this.handOvers.delete(label);
      for (const key of this.recordKeys(type, widgetId, deviceId)) {
        try {
          this.shell.storage.removeItem(key);
        } catch {
          // Storage that cannot be written keeps the record; it is rewritten next time.
        }
      }
      this.manager.unregisterPopout(label);
    });
  }

  // The record under the unit's key, and one the page left under the key without the
  // unit when it names this unit (or none): a closed pop-out leaves no series behind.
  private recordKeys(type: string, widgetId: string, deviceId: string | undefined): string[] {
    const keys = [popoutRecordKey(type, widgetId, deviceId)];
    if (!deviceId) return keys;
    const bare = popoutRecordKey(type, widgetId);
    try {
      const text = this.shell.storage.getItem(bare);
      const owner = text ? (readPayload(text)?.deviceId ?? null) : undefined;
      if (owner === deviceId) keys.push(bare);
    } catch {
      // Unreadable: left alone.
    }
    return keys;
  }

  private ensureListeners(): Promise<void> {
    this.listening ??= Promise.all([
      this.shell.listen(POPUP_READY_EVENT, (payload) => this.answerReady(payload)),
      this.shell.listen(WINDOW_DESTROYED_EVENT, (payload) => {
        const label = readPayload(payload)?.label;
        if (typeof label === 'string') this.windowGone(label);
      }),
    ]).then(
      (offs) => void this.unlisten.push(...offs),
      (error: unknown) => {
        console.error(`${TAG} Failed to register popup-ready listener:`, error);
        this.listening = null;
      },
    );
    return this.listening;
  }

  private answerReady(payload: unknown) {
    const p = readPayload(payload);
    const widgetId = p?.widgetId;
    if (typeof widgetId !== 'string' || !widgetId) return;
    let label = typeof p?.label === 'string' ? p.label : undefined;
    if (!label) {
      // Without its label the page is found by widget and type when only one matches.
      const base = popoutLabel(String(p?.type ?? ''), widgetId);
      const matches = [...this.handOvers].filter(
        ([l, r]) => r.widgetId === widgetId && (l === base || l.startsWith(`${base}-`)),
      );
      label = matches.length === 1 ? matches[0][0] : undefined;
    }
    const record = label ? this.handOvers.get(label) : undefined;
    if (!label || !record || record.widgetId !== widgetId) return;
    this.shell.emitTo(label, INIT_SESSION_EVENT, record).catch(() => {});
  }
}
