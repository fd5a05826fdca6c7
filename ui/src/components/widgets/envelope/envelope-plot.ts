import uPlot from 'uplot';
import 'uplot/dist/uPlot.min.css';
import { celsiusOf } from '../../../lib/live';
import {
  opaque,
  placePoint,
  pushApart,
  SIZE_STYLES,
  speedZones,
  type AxisRanges,
  type EnvelopeProfile,
  type LabelBox,
  type SizeClass,
  type TrailPoint,
} from '../../../lib/monitoring/envelope';

// A compressor envelope on uPlot: the chart has no data of its own; one draw pass paints
// the speed zones, their labels, the trail of recent operating points and the current one.

const GRID = 'rgba(200, 200, 200, 0.2)';
const TRAIL = '#ff3333';
const POINT = '#FFFF00';
const SHIFTED_ZONE = '2600-7000';

export interface EnvelopePlotState {
  trail: readonly TrailPoint[];
  /** Evaporating and condensing temperature in °F, when both are known. */
  current: { x: number; y: number } | null;
}

export interface EnvelopePlotInput {
  profile: EnvelopeProfile | null;
  ranges: AxisRanges;
  sizeClass: SizeClass;
  celsius: boolean;
  unitSymbol: string;
}

function labelColour(target: HTMLElement): string {
  const v = getComputedStyle(target).getPropertyValue('--graph-label-color').trim();
  return v || '#1A1A1A';
}

const tick = (celsius: boolean) => (f: number) => (celsius ? celsiusOf(f).toFixed(1) : f.toFixed(0));

export class EnvelopePlot {
  readonly plot: uPlot;
  state: EnvelopePlotState = { trail: [], current: null };

  constructor(
    target: HTMLElement,
    private readonly input: EnvelopePlotInput,
    size: { width: number; height: number },
  ) {
    const { ranges, sizeClass, celsius, unitSymbol } = input;
    const style = SIZE_STYLES[sizeClass];
    const text = labelColour(target);
    const axis = (label: string): uPlot.Axis => ({
      label,
      stroke: text,
      font: style.axisFont,
      labelFont: style.axisFont,
      grid: { stroke: GRID },
      ticks: { stroke: GRID },
      values: (_u, ticks) => ticks.map(tick(celsius)),
    });
    this.plot = new uPlot(
      {
        width: size.width,
        height: size.height,
        padding: style.padding,
        cursor: { show: false },
        legend: { show: false },
        scales: {
          x: { time: false, range: [ranges.xMin, ranges.xMax] },
          y: { range: [ranges.yMin, ranges.yMax] },
        },
        axes: [
          axis(`Evaporating Temperature (${unitSymbol})`),
          { ...axis(`Condensing Temperature (${unitSymbol})`), scale: 'y' },
        ],
        series: [{}, { scale: 'y', stroke: 'transparent', points: { show: false } }],
        hooks: { draw: [(u) => this.draw(u, text)] },
      },
      [
        [ranges.xMin, ranges.xMax],
        [null, null],
      ],
      target,
    );
  }

  setState(state: EnvelopePlotState) {
    this.state = state;
    this.plot.redraw(false, false);
  }

  resize(width: number, height: number) {
    this.plot.setSize({ width, height });
  }

  destroy() {
    this.plot.destroy();
  }

  private draw(u: uPlot, text: string) {
    const { ctx, bbox } = u;
    const ratio = uPlot.pxRatio;
    const style = SIZE_STYLES[this.input.sizeClass];
    const px = (x: number, y: number) => [u.valToPos(x, 'x', true), u.valToPos(y, 'y', true)] as const;
    ctx.save();
    ctx.beginPath();
    ctx.rect(bbox.left, bbox.top, bbox.width, bbox.height);
    ctx.clip();

    const labels: { box: LabelBox; text: string; colour: string; size: number }[] = [];
    for (const zone of speedZones(this.input.profile)) {
      ctx.beginPath();
      zone.points.forEach(([x, y], i) => {
        const [cx, cy] = px(x, y);
        if (i === 0) ctx.moveTo(cx, cy);
        else ctx.lineTo(cx, cy);
      });
      ctx.closePath();
      ctx.fillStyle = zone.colour;
      ctx.fill();
      ctx.lineWidth = 2 * ratio;
      ctx.strokeStyle = zone.colour;
      ctx.stroke();
      if (!zone.label) continue;
      const positions = zone.points.map(([x, y]) => px(x, y));
      let cx = positions.reduce((s, p) => s + p[0], 0) / positions.length;
      let cy = positions.reduce((s, p) => s + p[1], 0) / positions.length;
      if (zone.label === SHIFTED_ZONE) {
        cx -= 20 * ratio;
        cy -= 15 * ratio;
      }
      const size = style.zoneFont * ratio;
      ctx.font = `bold ${size}px sans-serif`;
      const w = ctx.measureText(zone.label).width + 8;
      const h = size + 8;
      labels.push({
        box: { x: cx - w / 2, y: cy - h / 2, w, h },
        text: zone.label,
        colour: opaque(zone.colour),
        size,
      });
    }
    const placed = pushApart(labels.map((l) => l.box));
    labels.forEach((label, i) => {
      const b = placed[i];
      ctx.fillStyle = 'rgba(0, 0, 0, 0.80)';
      ctx.fillRect(b.x, b.y, b.w, b.h);
      ctx.lineWidth = 1;
      ctx.strokeStyle = 'rgba(0, 0, 0, 0.3)';
      ctx.strokeRect(b.x, b.y, b.w, b.h);
      ctx.font = `bold ${label.size}px sans-serif`;
      ctx.fillStyle = label.colour;
      ctx.textAlign = 'center';
      ctx.textBaseline = 'middle';
      ctx.fillText(label.text, b.x + b.w / 2, b.y + b.h / 2);
    });

    const { trail, current } = this.state;
    ctx.lineCap = 'round';
    ctx.lineWidth = style.trailWidth * ratio;
    ctx.strokeStyle = TRAIL;
    for (let i = 1; i < trail.length; i++) {
      const a = trail[i - 1];
      const b = trail[i];
      ctx.globalAlpha = (a.opacity + b.opacity) / 2;
      ctx.beginPath();
      ctx.moveTo(...px(a.x, a.y));
      ctx.lineTo(...px(b.x, b.y));
      ctx.stroke();
    }
    ctx.globalAlpha = 1;

    if (current) {
      const placedPoint = placePoint(current.x, current.y, this.input.ranges);
      const r = style.pointRadius * ratio;
      let [x, y] = px(placedPoint.x, placedPoint.y);
      x = Math.min(Math.max(x, bbox.left + r), bbox.left + bbox.width - r);
      y = Math.min(Math.max(y, bbox.top + r), bbox.top + bbox.height - r);
      ctx.beginPath();
      ctx.arc(x, y, r, 0, 2 * Math.PI);
      ctx.fillStyle = POINT;
      ctx.fill();
      ctx.lineWidth = 1 * ratio;
      ctx.strokeStyle = '#000';
      ctx.stroke();
      if (placedPoint.offScale) {
        const towardLeft = x > bbox.left + bbox.width / 2;
        ctx.font = style.axisFont.replace(/^(\d+)px/, (_m, n: string) => `${Number(n) * ratio}px`);
        ctx.fillStyle = text;
        ctx.textBaseline = 'middle';
        ctx.textAlign = towardLeft ? 'right' : 'left';
        const gap = r + 4 * ratio;
        ctx.fillText('Off scale', towardLeft ? x - gap : x + gap, y);
      }
    }
    ctx.restore();
  }
}
