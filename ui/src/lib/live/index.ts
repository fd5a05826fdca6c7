export { parseBatch, BatchError, MAX_BATCH_DEPTH, type TopicUpdate, type UpdateSource } from './parse-batch';
export { parsePayloadJson } from './payload-json';
export {
  acceptUpdate,
  releaseTopic,
  topicKey,
  topicSampleVersion,
  type RevisionEntry,
  type RevisionMap,
} from './revisions';
export {
  TemperatureConverter,
  celsiusOf,
  celsiusToFahrenheit,
  fahrenheitOf,
  fahrenheitToCelsius,
  fromDisplayTemperature,
  isFahrenheitUnit,
  isTemperatureDifference,
  temperatureConverter,
  temperatureSymbol,
  temperatureText,
  temperatureTexts,
  temperatureUnitOfTopic,
  toDisplayTemperature,
} from './temperature';
export {
  DISPLAY_IN_CELSIUS_TOPIC,
  OFFLINE_PROCESSES_TOPIC,
  buildBatchFields,
  isStatusTopic,
  type BatchFields,
  type FieldMap,
} from './batch-fields';
export { MAX_CACHED_DEVICES, TopicCacheStore, type TopicCache } from './topic-cache-store';
export { MAX_ENTRIES_PER_DEVICE, MAX_ENTRIES_TOTAL, mergeDeviceData } from './device-data';
export { DISPLAY_UNITS_KEY, loadDisplayUnits, saveDisplayUnits } from './display-units';
