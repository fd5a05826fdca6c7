import { CIRCUIT_LETTERS } from '../../boards/board-table';
import { MENU_GENERATORS } from '../menu-generators';
import { OPTION_GENERATORS } from '../option-generators';
import { AREA_NAMES, PAGE_TYPES, type ConfigAreas, type PageObject } from './types';

// The check of the configuration data against its form: every area and page as the
// pages expect them, every destination an existing page. Answers the problems found,
// each naming its page key; an empty list means the data is sound.

type Check = (value: unknown) => boolean;
const isText: Check = (v) => typeof v === 'string';
const isBool: Check = (v) => typeof v === 'boolean';
const isNum: Check = (v) => typeof v === 'number' && Number.isFinite(v);
const isTextList: Check = (v) => Array.isArray(v) && v.every(isText);
const isVersion: Check = (v) => typeof v === 'string' && /^\d+\.\d+(\.\d+)?$/.test(v);
const isRole: Check = (v) => v === null || (typeof v === 'number' && Number.isInteger(v) && v >= 0 && v <= 5);
const isPayload: Check = (v) =>
  isText(v) || (typeof v === 'object' && v !== null && isNum((v as { atLeast?: unknown }).atLeast));
const oneOf =
  (...values: unknown[]): Check =>
  (v) =>
    values.includes(v);
const textOrTexts: Check = (v) => isText(v) || isTextList(v);

const METADATA: Record<string, Check> = {
  pageType: oneOf(...PAGE_TYPES),
  pageTitle: isText,
  backNav: (v) => v === null || isText(v),
  parse: (v) =>
    Array.isArray(v) &&
    v.every((c) => typeof c === 'object' && c !== null && isText((c as { fn?: unknown }).fn)),
  infoText: isText,
  role: (v) => v === null,
  mainMenu: isBool,
  topicCheck: Array.isArray,
  arrayPublish: isBool,
  tonnageTopic: isText,
  voltageTopic: isText,
  setpointButton: (v) => typeof v === 'object' && v !== null,
  filterPage: (v) =>
    typeof v === 'object' && v !== null && isText((v as { buttonTopic?: unknown }).buttonTopic),
  hasDHCPToggle: isBool,
};

const MENU_ENTRY: Record<string, Check> = {
  title: isText,
  nav: isText,
  subtitleTopics: isTextList,
  subtitleLabel: isText,
  grayedOut: isBool,
  grayedOutError: isText,
  validationTopics: isTextList,
  validationPayloads: (v) => Array.isArray(v) && v.every(isPayload),
  validationReverse: isBool,
  validationSelectionMatch: oneOf('all', 'any'),
  implemented: isVersion,
  deprecated: isVersion,
  role: isRole,
  label: isText,
  onSelect: (v) => typeof v === 'function',
  popUpButton: isBool,
  popupTitle: isText,
  popupText: isText,
  popupButtonType: oneOf('blue', 'red'),
  popupPublishTopic: textOrTexts,
  popupPublishPayload: textOrTexts,
  skipAuditForRest: isBool,
  popupSuccessMessage: isText,
  serviceTimer: (v) =>
    typeof v === 'object' &&
    v !== null &&
    isText((v as { topic?: unknown }).topic) &&
    isText((v as { startTimeTopic?: unknown }).startTimeTopic),
};

const SETPOINT: Record<string, Check> = {
  setpointFullTitle: isText,
  setpointSmallTitle: isText,
  topic1: isText,
  topic2: isText,
  readTopic: isText,
  payload1: oneOf('integer', 'float'),
  min: isNum,
  max: isNum,
  default: (v) => isNum(v) || isText(v),
  increment: isNum,
  incrementString: isText,
  unit: isText,
  simpleConversion: isBool,
  backendScaling: isNum,
  grayedOut: isBool,
  grayedOutError: isText,
  implemented: isVersion,
  deprecated: isVersion,
  role: isRole,
  validation: (v) => (Array.isArray(v) ? v : [v]).every((r) => typeof r === 'object' && r !== null),
  validationTopics: isTextList,
  validationPayloads: isTextList,
  sumLimit: (v) => typeof v === 'object' && v !== null,
  dumpsterFire: Array.isArray,
  pageBreak: isBool,
  description: isText,
};

const RADIO_OPTION: Record<string, Check> = {
  text: isText,
  secondaryText: isText,
  isDeprecatedModel: isBool,
  isCheckbox: isBool,
  isChild: isBool,
  parent: isText,
  publishTopics: isTextList,
  publishPayloads: isTextList,
  selectionMatch: (v) => v === 'all' || v === 'any' || isNum(v) || (Array.isArray(v) && v.every(isNum)),
  checked: isBool,
  validationTopics: isTextList,
  validationPayloads: isTextList,
  validationSelectionMatch: oneOf('all', 'any'),
  validationReverse: (v) => isBool(v) || (Array.isArray(v) && v.every(isBool)),
  singleSelection: isTextList,
  grayedOut: isBool,
  grayedOutError: isText,
  implemented: isVersion,
  deprecated: isVersion,
  role: isRole,
  nav: isText,
  disableChevron: (v) => isText(v) || (typeof v === 'object' && v !== null),
  showChevron: isBool,
  trueWhileNull: isBool,
  reverseBoolean: isBool,
  label: isText,
  onSelect: (v) => typeof v === 'function',
  dumpsterFire: Array.isArray,
  AAbOrtioN: Array.isArray,
};

const DROPDOWN_VALIDATION: Record<string, Check> = {
  validationTopics: isTextList,
  validationPayloads: isTextList,
  validationPayloadContains: isText,
  validationReverse: isBool,
  implemented: isVersion,
  deprecated: isVersion,
  role: isRole,
};
const DROPDOWN_OPTION: Record<string, Check> = {
  ...DROPDOWN_VALIDATION,
  text: isText,
  payload: isText,
  publishTopics: isTextList,
  publishPayloads: isTextList,
  reverseBoolean: isBool,
  grayedOut: isBool,
  grayedOutError: isText,
  nav: isText,
};
const DROPDOWN_CARD: Record<string, Check> = { ...DROPDOWN_VALIDATION, title: isText, items: Array.isArray };
const DROPDOWN_ROW: Record<string, Check> = { title: isText, options: Array.isArray, role: isRole };

function checkFields(where: string, record: unknown, fields: Record<string, Check>, problems: string[]) {
  if (typeof record !== 'object' || record === null) {
    problems.push(`${where}: not an object`);
    return;
  }
  for (const [field, value] of Object.entries(record)) {
    const check = fields[field];
    if (!check) problems.push(`${where}: unknown field ${field}`);
    else if (value !== undefined && !check(value)) problems.push(`${where}: bad ${field}`);
  }
}

function checkPage(key: string, page: PageObject, problems: string[]) {
  checkFields(`${key} metadata`, page.metadata, METADATA, problems);
  const type = page.metadata?.pageType;
  const body: Record<string, string> = { menu: 'menuOptions', radio: 'radioOptions', setpoint: 'setpoints' };
  const own = body[type];
  for (const field of ['menuOptions', 'radioOptions', 'setpoints', 'widgets']) {
    const present = (page as unknown as Record<string, unknown>)[field] !== undefined;
    const allowed = field === own || (type === 'dropdown' && field === 'widgets');
    if (present && !allowed) problems.push(`${key}: ${field} on a ${type} page`);
  }
  const fn = page.metadata?.parse?.[0]?.fn;
  if (type === 'menu') {
    if (typeof page.menuOptions !== 'object' || page.menuOptions === null)
      problems.push(`${key}: no menuOptions`);
    if (fn && !MENU_GENERATORS[fn]) problems.push(`${key}: unknown menu generator ${fn}`);
    for (const [name, entry] of Object.entries(page.menuOptions ?? {})) {
      checkFields(`${key} entry ${name}`, entry, MENU_ENTRY, problems);
      const topics = entry.popupPublishTopic;
      const payloads = entry.popupPublishPayload;
      if (
        Array.isArray(topics) !== Array.isArray(payloads) ||
        (Array.isArray(topics) && topics.length !== payloads?.length)
      ) {
        problems.push(`${key} entry ${name}: publish topics and payloads differ in form`);
      }
    }
  }
  if (type === 'setpoint') {
    for (const [name, sp] of Object.entries(page.setpoints ?? {})) {
      checkFields(`${key} setpoint ${name}`, sp, SETPOINT, problems);
      if (!sp.pageBreak && !sp.topic1) problems.push(`${key} setpoint ${name}: no topic1`);
      if (isNum(sp.min) && isNum(sp.max) && (sp.min as number) > (sp.max as number)) {
        problems.push(`${key} setpoint ${name}: min above max`);
      }
    }
  }
  if (type === 'radio') {
    if (fn && !OPTION_GENERATORS[fn]) problems.push(`${key}: unknown option generator ${fn}`);
    for (const [name, option] of Object.entries(page.radioOptions ?? {})) {
      checkFields(`${key} option ${name}`, option, RADIO_OPTION, problems);
      if (!isText(option?.text)) problems.push(`${key} option ${name}: no text`);
      if ((option.publishTopics?.length ?? 0) !== (option.publishPayloads?.length ?? 0)) {
        problems.push(`${key} option ${name}: publish topics and payloads differ in length`);
      }
    }
  }
  if (type === 'dropdown') {
    if (!Array.isArray(page.widgets)) problems.push(`${key}: no widgets`);
    (page.widgets ?? []).forEach((card, c) => {
      checkFields(`${key} card ${c}`, card, DROPDOWN_CARD, problems);
      (card.items ?? []).forEach((row, r) => {
        checkFields(`${key} card ${c} row ${r}`, row, DROPDOWN_ROW, problems);
        (row.options ?? []).forEach((o, i) =>
          checkFields(`${key} card ${c} row ${r} option ${i}`, o, DROPDOWN_OPTION, problems),
        );
      });
    });
  }
}

/** Destinations of the data: the menu entries' `nav` and the options' `nav`. */
function destinations(page: PageObject): string[] {
  const out: string[] = [];
  for (const entry of Object.values(page.menuOptions ?? {})) if (entry.nav) out.push(entry.nav);
  for (const option of Object.values(page.radioOptions ?? {}))
    if (typeof option.nav === 'string') out.push(option.nav);
  return out;
}

const CIRCUIT_KEY = new RegExp(`^circuit[${CIRCUIT_LETTERS.join('')}]$`);

export function validateConfigAreas(areas: ConfigAreas): string[] {
  const problems: string[] = [];
  for (const area of AREA_NAMES) {
    const dictionary = areas[area];
    if (!dictionary || typeof dictionary.pages !== 'object') {
      problems.push(`${area}: missing area`);
      continue;
    }
    for (const [name, page] of Object.entries(dictionary.pages)) checkPage(`${area}:${name}`, page, problems);
  }
  const exists = (key: string) => {
    const [area, page] = key.split(':');
    const pages = (areas as Record<string, { pages: Record<string, unknown> } | undefined>)[area]?.pages;
    return !!pages && (page in pages || (CIRCUIT_KEY.test(page) && 'circuitPage' in pages));
  };
  for (const area of AREA_NAMES) {
    for (const [name, page] of Object.entries(areas[area]?.pages ?? {})) {
      for (const nav of destinations(page)) {
        if (!nav.includes(':')) problems.push(`${area}:${name}: destination ${nav} has no area`);
        else if (!exists(nav)) problems.push(`${area}:${name}: destination ${nav} does not exist`);
      }
    }
  }
  return problems;
}
