// The payload a confirmation dialog publishes: an object gets the time stamp under
// "time"; a text has its first "{circuitLetter}", every "{circuit/...}" and its first
// "{time}" filled in.

export function preparePayload(payload: unknown, circuitLetter: string | undefined, time: string): string {
  if (typeof payload === 'object' && payload !== null) return JSON.stringify({ ...payload, time });
  const letter = circuitLetter ?? '';
  return String(payload)
    .replace('{circuitLetter}', letter)
    .replace(/\{circuit\/[^}]*\}/g, letter)
    .replace('{time}', time);
}

/** The first "HH:MM" of a time text as 12-hour time; the whole text without one. */
export function twelveHourTime(text: string | undefined | null): string {
  if (!text) return 'Loading. . .';
  const match = /(\d{1,2}):(\d{2})/.exec(text);
  if (!match) return text;
  const hour = Number(match[1]);
  const suffix = hour >= 12 ? 'PM' : 'AM';
  return `${hour % 12 === 0 ? 12 : hour % 12}:${match[2]} ${suffix}`;
}

/** The start-time variant's main button waits for a real time text. */
export const timeTextReady = (text: string | undefined | null) =>
  !!text && text.trim() !== '' && !/^loading\.*$/i.test(text.trim());
