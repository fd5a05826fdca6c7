import { BUILT_IN_ID, type GraphWidget, type TrendMode, type TrendTemplate } from './template-rules';

// The automatic template: the built-in template filled with an airside graph, a heating
// graph and one refrigeration graph per circuit, chosen from the data points' names,
// their unit topics and (in device mode) the unit's configuration.

export interface UnitConfigSummary {
  circuits?: string[];
  condenserFanMapping?: Record<string, number | null>;
  mainSequence?: string;
  spaceControlMode?: string;
  useReturnOverSpaceTemp?: boolean;
}

export const CONFIG_TOPICS = [
  'cfg/i/systemConfig',
  'cfg/i/mainSequence',
  'cfg/i/spaceControl/mode',
  'cfg/i/spaceControl/useReturnOverSpaceTemp',
] as const;

const text = (v: unknown) => (v === undefined || v === null ? undefined : String(v));

/** The configuration summary of the four topics' values; none when nothing is known. */
export function readConfigSummary(values: Readonly<Record<string, unknown>>): UnitConfigSummary | null {
  const summary: UnitConfigSummary = {};
  const system = values['cfg/i/systemConfig'];
  if (system !== undefined && system !== null && system !== '') {
    try {
      const parsed = (typeof system === 'string' ? JSON.parse(system) : system) as {
        unitConfig?: { refrigerationSystem?: { condensers?: Record<string, { circuits?: unknown }> } };
      };
      const condensers = parsed?.unitConfig?.refrigerationSystem?.condensers ?? {};
      const mapping: Record<string, number | null> = {};
      for (const [name, condenser] of Object.entries(condensers)) {
        const number = /\d+/.exec(name);
        const circuits = Array.isArray(condenser?.circuits) ? condenser.circuits : [];
        for (const letter of circuits) {
          if (typeof letter !== 'string' || letter in mapping) continue;
          mapping[letter] = number ? Number(number[0]) : null;
        }
      }
      const circuits = Object.keys(mapping).sort();
      if (circuits.length) {
        summary.circuits = circuits;
        summary.condenserFanMapping = mapping;
      }
    } catch (error) {
      console.warn('[useCfgTopics] Failed to parse systemConfig:', error);
    }
  }
  const main = text(values['cfg/i/mainSequence']);
  if (main !== undefined) summary.mainSequence = main;
  const mode = text(values['cfg/i/spaceControl/mode']);
  if (mode !== undefined) summary.spaceControlMode = mode;
  const useReturn = text(values['cfg/i/spaceControl/useReturnOverSpaceTemp']);
  if (useReturn !== undefined) summary.useReturnOverSpaceTemp = useReturn.toLowerCase() === 'true';
  return Object.keys(summary).length ? summary : null;
}

export const isCompleteConfig = (c: UnitConfigSummary | null | undefined) =>
  !!c && !!c.circuits && !!c.condenserFanMapping;

/** A text with ".*" as a pattern of any run, matched case-insensitively inside a name. */
function pattern(p: string): RegExp {
  const escaped = p.split('.*').map((part) => part.replace(/[.*+?^${}()|[\]\\]/g, '\\$&'));
  return new RegExp(escaped.join('.*'), 'i');
}

class Names {
  private readonly lowered: string[];
  constructor(
    private readonly names: readonly string[],
    private readonly topics: readonly string[],
  ) {
    this.lowered = names.map((n) => n.toLowerCase());
  }
  has(t: string) {
    return this.first(t) !== undefined;
  }
  first(t: string): string | undefined {
    if (t.includes('.*')) {
      const re = pattern(t);
      return this.names.find((n) => re.test(n));
    }
    const wanted = t.toLowerCase();
    const i = this.lowered.findIndex((n) => n.includes(wanted));
    return i < 0 ? undefined : this.names[i];
  }
  topic(p: string) {
    const re = pattern(p);
    return this.topics.some((t) => re.test(t));
  }
  exact(t: string) {
    return this.names.find((n) => n.toLowerCase() === t.toLowerCase());
  }
}

const LETTERS = ['A', 'B', 'C', 'D', 'E', 'F', 'G', 'H'];

/** The automatic template for the mode's data points (configuration only in device mode). */
export function generateTemplate(
  mode: TrendMode,
  points: readonly string[],
  unitTopics: Readonly<Record<string, string>>,
  config: UnitConfigSummary | null,
  now = Date.now(),
): TrendTemplate {
  const n = new Names(points, Object.values(unitTopics));
  const cfg = mode === 'device' ? config : null;
  const either = (a: string, b: string) => n.first(a) ?? n.first(b);

  const circuits = cfg?.circuits?.length
    ? cfg.circuits
    : LETTERS.filter((L) => {
        const l = L.toLowerCase();
        return n.topic(`circuit${L}.*compressor`) || n.has(`ckt ${l}`) || n.has(`circuit ${l}`);
      });

  const main = cfg?.mainSequence;
  const modeTemp =
    (main === 'OutdoorAirControl' ? n.first('outdoor air temp') : undefined) ??
    (main === 'StandardVAVSequence' ? n.first('supply air temp') : undefined) ??
    (cfg?.useReturnOverSpaceTemp ? n.first('return air temp') : undefined) ??
    n.first('space temp') ??
    n.first('return air temp') ??
    n.first('mixed air temp') ??
    n.first('outdoor air temp');
  const precision = cfg?.spaceControlMode?.toLowerCase() === 'precision';

  const heatingSp =
    n.has('control heating sp') ||
    n.has('control heating setpoint') ||
    n.topic('sts/i/currentControlSetpoint/heating');
  const coolingSp =
    n.has('control cooling sp') ||
    n.has('control cooling setpoint') ||
    n.topic('sts/i/currentControlSetpoint/cooling');
  const supplyAir = n.has('supply air temp') || n.topic('sts/i/sa/temp');
  const supplyAirSp = n.has('supply air temp sp') || n.topic('sp/i/supplyAirTempSP');
  const valves = [1, 2, 3, 4, 5, 6].filter(
    (v) => n.has(`modgas valve ${v}`) || n.topic(`sts/i/gasHeat/valve${v}/position`),
  );
  const stages = n.has('active heating stages') || n.topic('sts/i/heatSuite/numberActiveStages');
  const modulation =
    n.has('heating modulation percent') || n.topic('sts/i/heatSuite/currentModulationPercent/Standard');

  const fanBank = (L: string, k: number): number | null => {
    const mapping = cfg?.condenserFanMapping;
    if (mapping && Object.keys(mapping).length) return mapping[L] ?? null;
    return n.has(`condenser fan bank ${k}`) || n.topic(`condenser${k}fans`) ? k : null;
  };
  const supplyAirName = n.has('supply air temp sp') ? n.exact('supply air temp') : n.first('supply air temp');

  const widgets: GraphWidget[] = [];
  const add = (id: string, title: string, names: (string | undefined)[]) => {
    const list = [...new Set(names.filter((x): x is string => !!x))];
    if (list.length) widgets.push({ id, title, type: 'graph', topic_titles: list, widgetSize: '3x1' });
  };

  const airside: (string | undefined)[] = [modeTemp];
  if (precision && main === 'SpaceControlDemandSZVAV' && cfg?.useReturnOverSpaceTemp === false) {
    airside.push(n.first('space temp sp'));
  } else {
    if (heatingSp) airside.push(either('control heating sp', 'control heating setpoint'));
    if (coolingSp) airside.push(either('control cooling sp', 'control cooling setpoint'));
  }
  const outdoor = n.first('outdoor air temp');
  if (outdoor !== modeTemp) airside.push(outdoor);
  if (supplyAirName !== modeTemp) airside.push(supplyAirName);
  airside.push(n.first('supply air temp sp'));
  add('default-airside', 'Airside', airside);

  if (valves.length || stages || modulation) {
    add('default-heating', 'Heating', [
      ...valves.map((v) => n.first(`modgas valve ${v} position`)),
      n.first('active heating stages'),
      n.first('heating modulation percent'),
      supplyAir ? n.first('supply air temp') : undefined,
      supplyAirSp ? n.first('supply air temp sp') : undefined,
    ]);
  }

  circuits.forEach((L, index) => {
    const l = L.toLowerCase();
    const second = n.topic(`circuit${L}.*compressor.*2.*speed`) || !!n.first(`compressor 2.*ckt ${l}`);
    const bank = fanBank(L, index + 1);
    const list = [
      either(`discharge satur. temp ckt ${l}`, `discharge saturated temp ${l}`),
      either(`suction satur. temp ckt ${l}`, `suction saturated temp ${l}`),
      either(`discharge line temp ckt ${l}`, `dlt ckt ${l}`),
      either(`coil satur. temp ckt ${l}`, `controlling coil temp ckt ${l}`),
      either('coil temp sp', 'coil sat temp sp'),
      either(`compressor 1 speed ckt ${l}`, `comp 1.*${l}.*speed`),
      second ? either(`compressor 2 speed ckt ${l}`, `comp 2.*${l}.*speed`) : undefined,
      bank !== null ? either(`condenser fan bank ${bank} speed`, `cond fan bank ${bank}`) : undefined,
      supplyAir ? n.first('supply air temp') : undefined,
      supplyAirSp ? n.first('supply air temp sp') : undefined,
    ];
    add(`default-refrig-${L}`, `Refrigeration - Circuit ${L}`, list);
  });

  return {
    id: BUILT_IN_ID,
    name: 'Corvane Template',
    description: 'Auto-generated based on unit configuration',
    mode,
    widgets,
    widgetOrder: widgets.map((w) => w.id),
    createdAt: now,
    updatedAt: now,
    isDefault: true,
  };
}
