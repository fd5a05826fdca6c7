import type uPlot from 'uplot';
import {
  mergeBands,
  rawTracePoints,
  traceKind,
  type FaultInterval,
} from '../../../lib/monitoring/fault-intervals';
import type { ChartColours } from './graph-colours';

// Status intervals on the chart's canvas: shaded bands under the series, edge lines and
// dashed traces of what is known about the value during a fault above them.

export interface FaultLayer {
  /** Per series in chart order (index 0 is the first value series). */
  intervals: readonly (readonly FaultInterval[])[];
  visible: readonly boolean[];
  colours: readonly string[];
  now: number;
}

const clip = (u: uPlot, draw: () => void) => {
  const { ctx, bbox } = u;
  ctx.save();
  ctx.beginPath();
  ctx.rect(bbox.left, bbox.top, bbox.width, bbox.height);
  ctx.clip();
  draw();
  ctx.restore();
};

function bandsOf(layer: FaultLayer) {
  const visible = layer.intervals.filter((_, n) => layer.visible[n]);
  return mergeBands(visible, layer.now);
}

export function drawBands(u: uPlot, layer: FaultLayer, colours: ChartColours) {
  const { ctx, bbox } = u;
  const [lo, hi] = [u.scales.x.min ?? 0, u.scales.x.max ?? 0];
  clip(u, () => {
    ctx.fillStyle = colours.invalidBand;
    for (const band of bandsOf(layer)) {
      const start = Math.max(band.startMs, lo);
      const end = Math.min(band.endMs, hi);
      if (end < start) continue;
      let x0 = u.valToPos(start, 'x', true);
      let x1 = u.valToPos(end, 'x', true);
      if (x1 - x0 < 3) {
        const mid = (x0 + x1) / 2;
        x0 = mid - 1.5;
        x1 = mid + 1.5;
      }
      ctx.fillRect(x0, bbox.top, x1 - x0, bbox.height);
    }
  });
}

export function drawFaultOverlay(u: uPlot, layer: FaultLayer, colours: ChartColours) {
  const { ctx, bbox } = u;
  const dpr = window.devicePixelRatio || 1;
  const [lo, hi] = [u.scales.x.min ?? 0, u.scales.x.max ?? 0];
  const [ymin, ymax] = [u.scales.y.min ?? 0, u.scales.y.max ?? 1];
  const yPos = (v: number) => u.valToPos(Math.min(ymax, Math.max(ymin, v)), 'y', true);
  clip(u, () => {
    ctx.strokeStyle = colours.invalidEmphasis;
    ctx.lineWidth = dpr;
    for (const band of bandsOf(layer)) {
      const edges = band.ended ? [band.startMs, band.endMs] : [band.startMs];
      for (const t of edges) {
        if (t < lo || t > hi) continue;
        const x = Math.round(u.valToPos(t, 'x', true)) + 0.5;
        ctx.beginPath();
        ctx.moveTo(x, bbox.top);
        ctx.lineTo(x, bbox.top + bbox.height);
        ctx.stroke();
      }
    }
    layer.intervals.forEach((intervals, n) => {
      if (!layer.visible[n]) return;
      ctx.strokeStyle = layer.colours[n];
      ctx.fillStyle = layer.colours[n];
      for (const i of intervals) {
        const end = i.endMs ?? layer.now;
        if (end < lo || i.startMs > hi) continue;
        ctx.lineWidth = 3 * dpr;
        ctx.setLineDash([10 * dpr, 6 * dpr]);
        ctx.beginPath();
        const kind = traceKind(i);
        if (kind === 'raw-value') {
          rawTracePoints(i, layer.now).forEach((p, k) => {
            const x = u.valToPos(p.t, 'x', true);
            if (k === 0) ctx.moveTo(x, yPos(p.v));
            else ctx.lineTo(x, yPos(p.v));
          });
        } else {
          const y =
            kind === 'last-good-hold'
              ? yPos(i.heldValue!)
              : Math.max(bbox.top + 4 * dpr, bbox.top + bbox.height - (10 + 8 * n) * dpr);
          ctx.moveTo(u.valToPos(Math.max(i.startMs, lo), 'x', true), y);
          ctx.lineTo(u.valToPos(Math.min(end, hi), 'x', true), y);
        }
        ctx.stroke();
        ctx.setLineDash([]);
        drawMarkers(u, i, lo, hi, ymin, ymax, dpr);
      }
    });
  });
}

function drawMarkers(
  u: uPlot,
  i: FaultInterval,
  lo: number,
  hi: number,
  ymin: number,
  ymax: number,
  dpr: number,
) {
  const inside = i.samples.filter((s) => s.timestamp >= lo && s.timestamp <= hi);
  if (inside.length === 0) return;
  if (inside.length > 1) {
    const span = u.valToPos(inside.at(-1)!.timestamp, 'x') - u.valToPos(inside[0].timestamp, 'x');
    if (span / (inside.length - 1) < 10) return;
  }
  const { ctx } = u;
  ctx.lineWidth = 1.5 * dpr;
  for (const s of inside) {
    const x = u.valToPos(s.timestamp, 'x', true);
    ctx.beginPath();
    if (s.value > ymax || s.value < ymin) {
      const up = s.value > ymax;
      const y = u.valToPos(up ? ymax : ymin, 'y', true);
      const half = 5 * dpr;
      const base = up ? y + 2 * half : y - 2 * half;
      ctx.moveTo(x, y);
      ctx.lineTo(x - half, base);
      ctx.lineTo(x + half, base);
      ctx.closePath();
      ctx.fill();
    } else {
      ctx.arc(x, u.valToPos(s.value, 'y', true), 3 * dpr, 0, Math.PI * 2);
      ctx.stroke();
    }
  }
}
