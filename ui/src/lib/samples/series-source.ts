import type { Series } from './series';

// Series by title that change while they are shown (a graph's captured or live series),
// read when needed and followed without React: a graph told that its series changed
// draws them itself, and renders only when what it shows around them changes shape.

export type SeriesByTitle = Readonly<Record<string, Series>>;

export interface SeriesSource {
  /** The series now; the same object until one of them changes. */
  read(): SeriesByTitle;
  /** Woken when `read` may give other series; returns the unsubscribe. */
  subscribe(wake: () => void): () => void;
}

/** Series set as a whole (a pop-out's own); setting other series wakes those following them. */
export class SeriesStore implements SeriesSource {
  private wakes = new Set<() => void>();

  constructor(private series: SeriesByTitle = {}) {}

  readonly read = () => this.series;

  readonly subscribe = (wake: () => void) => {
    this.wakes.add(wake);
    return () => void this.wakes.delete(wake);
  };

  set(next: SeriesByTitle) {
    if (next === this.series) return;
    this.series = next;
    for (const wake of [...this.wakes]) wake();
  }
}

/** Series that never change (a widget given none, a test's). */
export const fixedSeries = (series: SeriesByTitle): SeriesSource => ({
  read: () => series,
  subscribe: () => () => {},
});
