// Psychrometric properties of moist air in inch-pound units at standard sea-level
// pressure, and the curves of the psychrometric chart: saturation, relative humidity,
// wet-bulb temperature, enthalpy and specific volume over a grid of dry-bulb temperatures.
// Temperatures are in °F; pressures in Pa; humidity ratios in lb of water per lb of dry air.

export const STANDARD_PRESSURE_PA = 101325;
const PA_PER_PSI = 6894.757293;

export const DRY_BULB_MIN_F = 20;
export const DRY_BULB_MAX_F = 110;
export const HUMIDITY_RATIO_MAX = 0.036;
const GRID_STEP_F = 0.1;

/** 901 dry-bulb temperatures from 20.0 to 110.0 °F in steps of 0.1 °F. */
export const DRY_BULB_GRID: readonly number[] = Array.from(
  { length: Math.round((DRY_BULB_MAX_F - DRY_BULB_MIN_F) / GRID_STEP_F) + 1 },
  (_, i) => Math.round((DRY_BULB_MIN_F + i * GRID_STEP_F) * 10) / 10,
);

export const RH_LINES = [10, 20, 30, 40, 50, 60, 70, 80, 90] as const;
export const WET_BULB_LINES_F = [30, 40, 50, 60, 70, 80] as const;
export const ENTHALPY_LINES = [10, 15, 20, 25, 30, 35, 40, 45, 50] as const;
export const VOLUME_LINES = [13, 13.5, 14, 14.5, 15] as const;

const toCelsius = (f: number) => ((f - 32) * 5) / 9;
const saturationPressure = (tc: number) => 610.78 * Math.exp((17.27 * tc) / (tc + 237.3));
const ratioFromVapour = (pv: number) => (0.622 * pv) / (STANDARD_PRESSURE_PA - pv);

export function humidityRatioFromRH(tempF: number, rh: number): number {
  return ratioFromVapour((rh / 100) * saturationPressure(toCelsius(tempF)));
}

export function humidityRatioFromWetBulb(tempF: number, wetBulbF: number): number {
  const tc = toCelsius(tempF);
  const twc = toCelsius(wetBulbF);
  const pv = saturationPressure(twc) - STANDARD_PRESSURE_PA * (tc - twc) * 0.00066 * (1 + 0.00115 * twc);
  return ratioFromVapour(pv);
}

/** Along a line of constant enthalpy (BTU/lb). */
export function humidityRatioFromEnthalpy(tempF: number, enthalpy: number): number {
  return (enthalpy - 0.24 * tempF) / (1061 + 0.444 * tempF);
}

/** Along a line of constant specific volume (ft³/lb). */
export function humidityRatioFromVolume(tempF: number, volume: number): number {
  const psi = STANDARD_PRESSURE_PA / PA_PER_PSI;
  return ((volume * psi) / (0.370486 * (tempF + 459.67)) - 1) / 1.607858;
}

/** One value per grid temperature; null where the curve is not drawn. */
export type Curve = (number | null)[];

export interface ChartCurves {
  saturation: Curve;
  rh: { rh: number; values: Curve }[];
  wetBulb: { wetBulbF: number; values: Curve }[];
  enthalpy: { enthalpy: number; values: Curve }[];
  volume: { volume: number; values: Curve }[];
}

/** Null where a line leaves the chart: below zero, above its top or above saturation. */
const onChart = (w: number, saturation: number): number | null =>
  w < 0 || w > HUMIDITY_RATIO_MAX || w > saturation ? null : w;

export function chartCurves(grid: readonly number[] = DRY_BULB_GRID): ChartCurves {
  const saturation = grid.map((t) => humidityRatioFromRH(t, 100));
  return {
    saturation,
    rh: RH_LINES.map((rh) => ({ rh, values: grid.map((t) => humidityRatioFromRH(t, rh)) })),
    wetBulb: WET_BULB_LINES_F.map((wetBulbF) => ({
      wetBulbF,
      values: grid.map((t, i) => {
        if (t < wetBulbF) return null;
        const w = humidityRatioFromWetBulb(t, wetBulbF);
        return w > saturation[i] ? null : w;
      }),
    })),
    enthalpy: ENTHALPY_LINES.map((enthalpy) => ({
      enthalpy,
      values: grid.map((t, i) => onChart(humidityRatioFromEnthalpy(t, enthalpy), saturation[i])),
    })),
    volume: VOLUME_LINES.map((volume) => ({
      volume,
      values: grid.map((t, i) => onChart(humidityRatioFromVolume(t, volume), saturation[i])),
    })),
  };
}

/** The grid index of a temperature, or none outside the chart. */
export function gridIndex(tempF: number): number | null {
  const i = Math.round((tempF - DRY_BULB_MIN_F) * 10);
  return i >= 0 && i < DRY_BULB_GRID.length ? i : null;
}
