// The main page's record of its open pop-out windows: at most three, swept every
// minute for windows that went away without saying so.

export interface PopoutWindowOps {
  exists(label: string): Promise<boolean>;
  close(label: string): Promise<void>;
  forceClose(label: string): Promise<void>;
}

export interface ActivePopout {
  widgetId: string;
  type: string;
  deviceId?: string;
  timestamp: number;
}

export type ToastKind = 'error' | 'warning' | 'success';
export type ToastCallback = (message: string, kind: ToastKind) => void;

const TAG = '[PopoutManager]';
export const MAX_POPOUTS = 3;
export const SWEEP_INTERVAL_MS = 60_000;

export class PopoutManager {
  readonly maxPopouts = MAX_POPOUTS;
  private active = new Map<string, ActivePopout>();
  private sweepTimer: ReturnType<typeof setInterval> | null = null;
  private toast: ToastCallback | null = null;
  private listeners = new Set<() => void>();

  constructor(
    private readonly windows: PopoutWindowOps,
    private readonly now: () => number = Date.now,
  ) {}

  setToastCallback(callback: ToastCallback | null) {
    this.toast = callback;
  }

  notify(message: string, kind: ToastKind) {
    if (this.toast) this.toast(message, kind);
    else console.warn(`${TAG} Toast not initialized. Message: ${kind.toUpperCase()}: ${message}`);
  }

  canOpenPopout = () => this.active.size < this.maxPopouts;
  isPopoutOpen = (label: string) => this.active.has(label);
  labels = () => [...this.active.keys()];

  getActivePopoutsByType(type: string): (ActivePopout & { label: string })[] {
    return [...this.active].filter(([, p]) => p.type === type).map(([label, p]) => ({ label, ...p }));
  }

  /** Changes of the registered set, for views that show which widgets are out. */
  subscribe(listener: () => void) {
    this.listeners.add(listener);
    return () => void this.listeners.delete(listener);
  }

  registerPopout(label: string, widgetId: string, type: string, deviceId?: string): boolean {
    if (!this.canOpenPopout()) {
      this.notify(`Too many popouts (${this.maxPopouts}), please close one to continue`, 'error');
      return false;
    }
    this.rehydratePopout(label, widgetId, type, deviceId);
    return true;
  }

  rehydratePopout(label: string, widgetId: string, type: string, deviceId?: string) {
    this.active.set(label, { widgetId, type, deviceId, timestamp: this.now() });
    this.sweepTimer ??= setInterval(() => void this.sweep(), SWEEP_INTERVAL_MS);
    this.changed();
  }

  unregisterPopout(label: string) {
    if (!this.active.delete(label)) return;
    if (this.active.size === 0) this.stopSweep();
    this.changed();
  }

  closePopout(label: string) {
    this.windows.close(label).catch(() => {});
    this.windows.forceClose(label).catch(() => {});
    this.unregisterPopout(label);
  }

  closeAllPopouts() {
    for (const label of this.labels()) this.closePopout(label);
  }

  async sweep() {
    for (const label of this.labels()) {
      try {
        if (!(await this.windows.exists(label))) this.unregisterPopout(label);
      } catch {
        // The next sweep looks again.
      }
    }
    if (this.active.size === 0) this.stopSweep();
  }

  dispose() {
    this.stopSweep();
    this.active.clear();
  }

  private stopSweep() {
    if (this.sweepTimer) clearInterval(this.sweepTimer);
    this.sweepTimer = null;
  }

  private changed() {
    for (const listener of [...this.listeners]) listener();
  }
}
