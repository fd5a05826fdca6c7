import type { MonitoringPoint } from '../catalogue';

// Ranking of catalogue points against a search query in the point picker: exact and
// prefix matches first, then whole words, then near misses, then plain containment.

export const normalizeQuery = (text: string) =>
  text
    .toLowerCase()
    .replace(/[.\-_]/g, '')
    .replace(/\s+/g, ' ')
    .trim();

export function editDistance(a: string, b: string): number {
  const row = Array.from({ length: b.length + 1 }, (_, n) => n);
  for (let i = 1; i <= a.length; i++) {
    let previous = row[0];
    row[0] = i;
    for (let j = 1; j <= b.length; j++) {
      const current = row[j];
      row[j] = Math.min(row[j] + 1, row[j - 1] + 1, previous + (a[i - 1] === b[j - 1] ? 0 : 1));
      previous = current;
    }
  }
  return row[b.length];
}

export function scoreText(query: string, text: string): number {
  const q = normalizeQuery(query);
  const t = normalizeQuery(text);
  if (q === '') return 0;
  if (t === q) return 100;
  if (t.startsWith(q)) return 80;
  const words = t.split(' ');
  if (words.some((w) => w === q)) return 100;
  if (words.some((w) => w.startsWith(q))) return 60;
  const tolerance = q.length > 5 ? 2 : 1;
  const close = (d: number) => d > 0 && d <= tolerance;
  if (close(editDistance(q, t))) return 40;
  const word = words.find((w) => editDistance(q, w) <= tolerance);
  if (word !== undefined && close(editDistance(q, word))) return 40;
  if (t.includes(q)) return 20;
  return 0;
}

export function scorePoint(query: string, point: MonitoringPoint): number {
  const texts = [point.title, ...(point.searchAliases ?? []), point.description ?? ''];
  return Math.max(...texts.map((t) => scoreText(query, t)));
}

/** Points scoring above 0, best first (ties keep catalogue order); all for an empty query. */
export function rankPoints(query: string, points: readonly MonitoringPoint[]): MonitoringPoint[] {
  if (normalizeQuery(query) === '') return [...points];
  return points
    .map((point, index) => ({ point, index, score: scorePoint(query, point) }))
    .filter((r) => r.score > 0)
    .sort((a, b) => b.score - a.score || a.index - b.index)
    .map((r) => r.point);
}
