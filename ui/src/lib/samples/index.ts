export { HEALTHY_STATUS_CODES, isHealthyStatus, normalizeStatusCode } from './status-code';
export { isEmptyValue, isFaultStatus, readPayload, type ReadOptions, type Sample } from './sample';
export {
  appendSample,
  isFaultGap,
  isGap,
  Series,
  trimSeries,
  type AppendOptions,
  type SeriesPoint,
} from './series';
export { fixedSeries, SeriesStore, type SeriesByTitle, type SeriesSource } from './series-source';
