import { isCatalogueTopic, unitOfTopic } from '../catalogue';

// Units publish temperatures in Fahrenheit; Celsius is only a display preference,
// applied when a value is shown and removed again before a value is written. A
// difference (superheat, subcooling, an offset or a dead band) scales by 5/9 and is
// never shifted by 32.

const round2 = (value: number) => Math.round(value * 100) / 100;

/** The exact conversions every road goes through; callers round as their values need. */
export const celsiusOf = (fahrenheit: number, isDifference = false) =>
  isDifference ? (fahrenheit * 5) / 9 : ((fahrenheit - 32) * 5) / 9;
export const fahrenheitOf = (celsius: number, isDifference = false) =>
  isDifference ? (celsius * 9) / 5 : (celsius * 9) / 5 + 32;

export function fahrenheitToCelsius<T>(value: T, isDifference = false): T | number {
  if (typeof value !== 'number' || Number.isNaN(value)) return value;
  return round2(celsiusOf(value, isDifference));
}

export function celsiusToFahrenheit<T>(value: T, isDifference = false): T | number {
  if (typeof value !== 'number' || Number.isNaN(value)) return value;
  return round2(fahrenheitOf(value, isDifference));
}

/** A unit's value (Fahrenheit) as the user sees it, to two decimals in Celsius. */
export const toDisplayTemperature = (fahrenheit: number, celsius: boolean, isDifference = false) =>
  celsius ? (fahrenheitToCelsius(fahrenheit, isDifference) as number) : fahrenheit;

/** What the user sees, back in the unit's Fahrenheit. */
export const fromDisplayTemperature = (shown: number, celsius: boolean, isDifference = false) =>
  celsius ? (celsiusToFahrenheit(shown, isDifference) as number) : shown;

export const temperatureSymbol = (celsius: boolean): '°C' | '°F' => (celsius ? '°C' : '°F');

// Superheat, subcooling and the superheat set-point as path segments; and, since an
// offset converted as an absolute temperature is off by 32 °F, any segment that names
// an offset, a difference, a dead band or a hysteresis.
const DIFFERENCE_SEGMENT = /(?:^|\/)(?:superheat|shsp|subcooling)(?:\/|$)/i;
const OFFSET_WORD = /offset|diff|delta|deadband|hysteresis/i;

export function isTemperatureDifference(topic: string): boolean {
  return DIFFERENCE_SEGMENT.test(topic) || OFFSET_WORD.test(topic);
}

// For topics the catalogue does not know: a word "temp" or "setpoint", or "SP" as its
// own word ("sp/i/...", "...TempSP"). A bare "sp" inside a word ("speed", "space",
// "display") is not a temperature, nor is "temp" inside "attempts".
const TEMPERATURE_WORD = /(?:^|[/_])temp|Temp|setpoint|Setpoint|SetPoint|(?:^|\/)sp(?:\/|$)|SP(?![a-z])/;

/** "°F" when the topic carries a temperature, else none. The catalogue's unit wins. */
export function temperatureUnitOfTopic(topic: string): string | undefined {
  if (isCatalogueTopic(topic)) return unitOfTopic(topic);
  return TEMPERATURE_WORD.test(topic) ? '°F' : undefined;
}

export const isFahrenheitUnit = (unit: string | undefined) => unit === '°F' || unit === 'F';

/** The shared converter; its Celsius flag follows the user's temperature preference. */
export class TemperatureConverter {
  private celsius = false;

  setDisplayUnit(celsius: boolean) {
    this.celsius = celsius;
  }

  getDisplayUnit(): 'C' | 'F' {
    return this.celsius ? 'C' : 'F';
  }

  fahrenheitToCelsius = fahrenheitToCelsius;
  celsiusToFahrenheit = celsiusToFahrenheit;

  convertTemperature<T>(value: T, isDifference = false): T | number {
    if (value === null || value === undefined || !this.celsius) return value;
    return fahrenheitToCelsius(value, isDifference);
  }

  getUnitSymbol(): '°C' | '°F' {
    return this.celsius ? '°C' : '°F';
  }

  convertTemperatureArray<T>(values: T[], isDifference = false): (T | number)[] {
    return values.map((v) => this.convertTemperature(v, isDifference));
  }

  formatTemperature(value: unknown, decimals = 1, isDifference = false): string {
    if (value === null || value === undefined || value === '--') return '--';
    const number = typeof value === 'string' ? parseFloat(value) : Number(value);
    if (Number.isNaN(number)) return '--';
    const shown = this.celsius ? fahrenheitToCelsius(number, isDifference) : number;
    return shown.toFixed(decimals);
  }
}

export const temperatureConverter = new TemperatureConverter();

/**
 * The text a topic's value shows: a temperature topic's number (leading numeric text) in
 * the user's unit, as a difference where the topic is one; anything else unchanged.
 * `toUnit` turns a shown value back into the unit's Fahrenheit.
 */
export function temperatureText(topic: string, text: string, celsius: boolean, toUnit = false): string {
  if (!celsius || !isFahrenheitUnit(temperatureUnitOfTopic(topic))) return text;
  const number = Number.parseFloat(text);
  if (!Number.isFinite(number)) return text;
  const difference = isTemperatureDifference(topic);
  return String(
    toUnit
      ? fromDisplayTemperature(number, true, difference)
      : toDisplayTemperature(number, true, difference),
  );
}

/** Every value of a topic map through `temperatureText`. */
export function temperatureTexts(
  values: Readonly<Record<string, string>>,
  celsius: boolean,
  toUnit = false,
): Record<string, string> {
  if (!celsius) return values as Record<string, string>;
  const out: Record<string, string> = {};
  for (const [topic, text] of Object.entries(values))
    out[topic] = typeof text === 'string' ? temperatureText(topic, text, true, toUnit) : text;
  return out;
}
