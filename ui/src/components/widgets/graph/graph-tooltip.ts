// The floating tooltip of graphs: one element on the page body, placed beside the
// pointer, every text escaped.

export interface TooltipRow {
  title: string;
  colour: string;
  value?: number | null;
  text?: string;
  unit?: string;
  decimals?: number;
  fault?: { code: string; short: string };
  inactive?: boolean;
}

const escape = (text: string) =>
  text.replace(
    /[&<>"']/g,
    (c) => ({ '&': '&amp;', '<': '&lt;', '>': '&gt;', '"': '&quot;', "'": '&#39;' })[c]!,
  );

const HIDE_MS = 150;
const MIN_WIDTH = 270;

export class GraphTooltip {
  readonly element: HTMLDivElement;
  private hideTimer: ReturnType<typeof setTimeout> | null = null;

  constructor() {
    this.element = document.createElement('div');
    this.element.className = 'u-tooltip';
    this.element.style.display = 'none';
    document.body.appendChild(this.element);
  }

  show(x: number, y: number, time: string, rows: readonly TooltipRow[]) {
    if (this.hideTimer) clearTimeout(this.hideTimer);
    this.hideTimer = null;
    const shown = rows.filter(
      (r) => r.title && !r.inactive && (r.value !== undefined || r.text !== undefined || r.fault),
    );
    const body = shown.length
      ? shown.map((r) => this.row(r)).join('')
      : '<div class="u-tooltip-row">No data available</div>';
    this.element.innerHTML = `<div class="u-tooltip-time">${escape(time)}</div>${body}`;
    this.element.style.display = 'block';
    this.element.classList.add('u-tooltip--visible');
    this.place(x, y);
  }

  hide() {
    this.element.classList.remove('u-tooltip--visible');
    if (this.hideTimer) return;
    this.hideTimer = setTimeout(() => {
      this.element.style.display = 'none';
      this.hideTimer = null;
    }, HIDE_MS);
  }

  dispose() {
    if (this.hideTimer) clearTimeout(this.hideTimer);
    this.element.remove();
  }

  private row(r: TooltipRow): string {
    let value: string;
    if (r.fault)
      value = r.value === null || r.value === undefined ? 'No value' : r.value.toFixed(r.decimals ?? 1);
    else if (r.text !== undefined) value = r.text;
    else
      value =
        typeof r.value === 'number' && Number.isFinite(r.value) ? r.value.toFixed(r.decimals ?? 1) : '--';
    const unit = value !== '--' && value !== 'No value' && r.unit ? ` ${r.unit}` : '';
    const fault = r.fault
      ? `<div class="u-tooltip-fault">${escape(`SC ${r.fault.code} · ${r.fault.short}`)}</div>`
      : '';
    return (
      `<div class="u-tooltip-row"><span class="u-tooltip-swatch" style="background:${escape(r.colour)}"></span>` +
      `<span class="u-tooltip-title">${escape(r.title)}</span>` +
      `<span class="u-tooltip-value">${escape(value + unit)}</span></div>${fault}`
    );
  }

  private place(x: number, y: number) {
    const rect = this.element.getBoundingClientRect();
    const width = Math.max(rect.width, MIN_WIDTH);
    const W = window.innerWidth;
    const H = window.innerHeight;
    const left = x > W * 0.65 || x + 24 + width > W - 10 ? x - 24 - width : x + 24;
    let top = y - rect.height / 2;
    if (top < 20) top = y + 25;
    top = Math.min(top, H - rect.height - 10);
    this.element.style.left = `${Math.max(10, left)}px`;
    this.element.style.top = `${top}px`;
  }
}
