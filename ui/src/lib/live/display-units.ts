// Which units are themselves configured to show Celsius, kept across restarts. The
// values are shown by the user's preference alone; this is what the unit says.

export const DISPLAY_UNITS_KEY = 'device_display_units';

export function loadDisplayUnits(storage: Pick<Storage, 'getItem'>): Map<string, boolean> {
  try {
    const text = storage.getItem(DISPLAY_UNITS_KEY);
    if (!text) return new Map();
    const pairs = JSON.parse(text) as unknown;
    if (!Array.isArray(pairs)) throw new Error('not a list of pairs');
    return new Map(
      pairs
        .filter((p): p is [string, boolean] => Array.isArray(p) && typeof p[0] === 'string')
        .map(([id, celsius]) => [id, celsius === true]),
    );
  } catch (error) {
    console.error('Failed to parse saved display units', error);
    return new Map();
  }
}

export function saveDisplayUnits(storage: Pick<Storage, 'setItem'>, units: ReadonlyMap<string, boolean>) {
  try {
    storage.setItem(DISPLAY_UNITS_KEY, JSON.stringify([...units]));
  } catch (error) {
    console.error('Failed to save display units', error);
  }
}
