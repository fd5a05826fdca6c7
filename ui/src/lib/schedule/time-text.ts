// Times as the schedule pages show and accept them: HH:MM text, 12- or 24-hour.

const pad = (n: number) => String(n).padStart(2, '0');

export function formatTime(time: string, use24Hour: boolean): string {
  const [hourText, minuteText = '00'] = time.split(':');
  const hour = Number(hourText);
  if (time === '00:00' || hour === 24) return use24Hour ? '00:00' : '12:00 AM';
  if (use24Hour) return `${pad(hour)}:${minuteText}`;
  const suffix = hour >= 12 ? 'PM' : 'AM';
  const shown = hour % 12 === 0 ? 12 : hour % 12;
  return `${shown}:${minuteText} ${suffix}`;
}

/** The selector's box text: like `formatTime`, but "24:00" stays in 24-hour mode. */
export function selectorText(value: string, use24Hour: boolean): string {
  if (value === '--:--' || value === '') return '--:--';
  if (use24Hour) return value;
  return formatTime(value, false);
}

export type ParsedTime = { ok: true; value: string } | { ok: false; error: string };

export function parseTypedTime(text: string, use24Hour: boolean): ParsedTime {
  const trimmed = text.trim();
  if (use24Hour) {
    const match = /^(\d{1,2}):(\d{2})$/.exec(trimmed);
    if (!match) return { ok: false, error: 'Invalid Time Format (HH:MM)' };
    const hours = Number(match[1]);
    const minutes = Number(match[2]);
    if (hours > 23) return { ok: false, error: 'Hours must be between 0-23' };
    if (minutes > 59) return { ok: false, error: 'Minutes must be between 0-59' };
    return { ok: true, value: `${pad(hours)}:${pad(minutes)}` };
  }
  const match = /^(\d{1,2}):(\d{2})\s?(am|pm)$/i.exec(trimmed);
  if (!match) return { ok: false, error: 'Invalid Time Format (HH:MM AM/PM)' };
  let hours = Number(match[1]);
  const minutes = Number(match[2]);
  if (hours < 1 || hours > 12) return { ok: false, error: 'Hours must be between 1-12' };
  if (minutes > 59) return { ok: false, error: 'Minutes must be between 0-59' };
  const pm = match[3].toLowerCase() === 'pm';
  if (pm && hours < 12) hours += 12;
  if (!pm && hours === 12) hours = 0;
  return { ok: true, value: `${pad(hours)}:${pad(minutes)}` };
}
