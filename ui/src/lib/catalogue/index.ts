export { POINT_TEMPLATES, type PointTemplate, type PointGroup, type PointValueType } from './point-templates';
export { MONITORING_POINTS, expandCatalogue, expandTemplate, type MonitoringPoint } from './expand';
export { normalizeSearchText, searchAliases } from './aliases';
export {
  CALCULATED_SADP_TOPIC,
  boardCountTopic,
  canonicalTitle,
  findPointByTitle,
  formatBooleanValue,
  isCatalogueTopic,
  isSadpResetActive,
  unitOfTopic,
  vfdSelections,
} from './lookups';
