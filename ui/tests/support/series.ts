import { Series, type SeriesPoint } from '../../src/lib/samples';

// Series maps written as arrays in a test, and read back as arrays to compare.

export const seriesMap = (map: Record<string, SeriesPoint[]>): Record<string, Series> =>
  Object.fromEntries(Object.entries(map).map(([title, points]) => [title, Series.of(points)]));

export const pointsMap = (map: Record<string, Series>): Record<string, SeriesPoint[]> =>
  Object.fromEntries(Object.entries(map).map(([title, series]) => [title, series.toArray()]));
