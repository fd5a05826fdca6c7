// When the configuration cache counts as warm: after the first wait, enough topics
// cached (50, or 5 % of a shorter list) ends the warming early; otherwise it ends after
// a second wait whatever the count.

export type WarmingStatus = 'IDLE' | 'WARMING' | 'READY';
export const ACTIVATE_DELAY_MS = 100;
export const FIRST_CHECK_MS = 600;
export const SECOND_CHECK_MS = 400;

export const readyEarly = (count: number, total: number) => count >= Math.min(50, Math.floor(total * 0.05));

export const percentText = (count: number, total: number) =>
  (total === 0 ? 0 : (count / total) * 100).toFixed(1);
