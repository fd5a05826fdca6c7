// The form of the configuration menu data: areas of pages, each page a metadata record
// and, by its type, menu entries, radio options, setpoints or dropdown cards.

export const PAGE_TYPES = ['menu', 'radio', 'setpoint', 'dropdown', 'network', 'bbmd'] as const;
export type PageType = (typeof PAGE_TYPES)[number];

export const AREA_NAMES = [
  'mainMenu',
  'unitSettings',
  'appType',
  'boardList',
  'airBoard',
  'coolBoard',
  'ervBoard',
  'heatBoard',
  'oaBoard',
  'powerCommBoard',
  'preheatBoard',
  'unitManager',
  'cooling',
  'heating',
  'fans',
  'filters',
  'dehum',
  'energyRecovery',
  'preheat',
  'outsideAirDamper',
  'sensors',
  'airflow',
  'buildingPressure',
  'setpointSummary',
  'a2l',
] as const;
export type AreaName = (typeof AREA_NAMES)[number];

export interface GeneratorCall {
  fn: string;
  args?: Record<string, unknown>;
}

/** A test on a value in place of a payload: the value read as a number must be at least this. */
export interface ValueTest {
  atLeast: number;
}
export type ValidationPayload = string | ValueTest;

export interface PageMetadata {
  pageType: PageType;
  pageTitle: string;
  /** Back-button flag: any non-empty value shows it; back always returns one step. */
  backNav: string | null;
  parse?: GeneratorCall[];
  infoText?: string;
  role?: null;
  mainMenu?: boolean;
  topicCheck?: unknown[];
  arrayPublish?: boolean;
  tonnageTopic?: string;
  voltageTopic?: string;
  setpointButton?: { has: boolean; topic: string; title: string; min: number; max: number };
  filterPage?: { isFilter: boolean; buttonTopic: string; buttonLabel?: string };
  hasDHCPToggle?: boolean;
}

export interface EntryContext {
  setSelectedCircuit: (letter: string) => void;
  setSelectedCompressor: (n: number) => void;
}

export interface ServiceTimer {
  topic: string;
  payload: string;
  circuitLetter?: string;
  ptName?: string;
  startTimeTopic: string;
  mode?: string;
  loadNav?: string;
}

export interface MenuEntry {
  title?: string;
  nav?: string;
  subtitleTopics?: string[];
  subtitleLabel?: string;
  grayedOut?: boolean;
  grayedOutError?: string;
  validationTopics?: string[];
  validationPayloads?: ValidationPayload[];
  validationReverse?: boolean;
  validationSelectionMatch?: 'all' | 'any';
  implemented?: string;
  deprecated?: string;
  role?: number | null;
  label?: string;
  onSelect?: (context: EntryContext) => void;
  popUpButton?: boolean;
  popupTitle?: string;
  popupText?: string;
  popupButtonType?: 'blue' | 'red';
  popupPublishTopic?: string | string[];
  popupPublishPayload?: string | string[];
  skipAuditForRest?: boolean;
  popupSuccessMessage?: string;
  serviceTimer?: ServiceTimer;
}

export interface SetpointValidationRule {
  compareTo: string;
  mustBe: 'greaterThan' | 'lessThan';
  difference?: number;
  errorMessage?: string;
}

export interface SetpointEntry {
  setpointFullTitle?: string;
  setpointSmallTitle?: string;
  topic1?: string;
  topic2?: string;
  readTopic?: string;
  payload1?: 'integer' | 'float';
  min?: number;
  max?: number;
  default?: number | string;
  increment?: number;
  incrementString?: string;
  unit?: string;
  simpleConversion?: boolean;
  backendScaling?: number;
  grayedOut?: boolean;
  grayedOutError?: string;
  implemented?: string;
  deprecated?: string;
  role?: number | null;
  validation?: SetpointValidationRule | SetpointValidationRule[];
  validationTopics?: string[];
  validationPayloads?: string[];
  sumLimit?: { topics: string[]; maxSum: number; errorMessage?: string };
  dumpsterFire?: unknown[];
  pageBreak?: boolean;
  description?: string;
}

/** What a generator's option may set when pressed: the choices later pages refer to. */
export interface OptionSelectionContext {
  setSelectedCircuit: (letter: string) => void;
  setSelectedCompressor: (n: number) => void;
  setSelectedBoardNum: (n: number) => void;
  setSelectedVfdNum: (n: number) => void;
}

/** Why an option is unavailable: greyed outright, by the unit's version or by the user's role. */
export interface OptionGates {
  grayedOut?: boolean;
  grayedOutError?: string;
  implemented?: string;
  deprecated?: string;
  role?: number | null;
}

/** A radio button or checkbox of a radio page, bound to unit topics. */
export interface RadioOption extends OptionGates {
  text?: string;
  secondaryText?: string;
  isDeprecatedModel?: boolean;
  isCheckbox?: boolean;
  isChild?: boolean;
  parent?: string;
  publishTopics?: string[];
  /** Texts; "boolean" marks a JSON true/false written by a checkbox. */
  publishPayloads?: string[];
  selectionMatch?: 'all' | 'any' | number | number[];
  checked?: boolean;
  validationTopics?: string[];
  validationPayloads?: string[];
  validationSelectionMatch?: 'all' | 'any';
  validationReverse?: boolean | boolean[];
  singleSelection?: string[];
  nav?: string;
  disableChevron?: string | { topic: string; payload: string };
  showChevron?: boolean;
  trueWhileNull?: boolean;
  reverseBoolean?: boolean;
  label?: string;
  onSelect?: (selection: OptionSelectionContext, payloadInfo: { key: string; payloads: string[] }) => void;
  dumpsterFire?: unknown[];
  AAbOrtioN?: unknown[];
}

/** The value pairs that decide whether a dropdown card is listed or a choice available. */
export interface DropdownValidation {
  validationTopics?: string[];
  validationPayloads?: string[];
  validationPayloadContains?: string;
  validationReverse?: boolean;
}

/** A choice of a dropdown row. */
export interface DropdownOption extends DropdownValidation, OptionGates {
  text: string;
  payload?: string;
  publishTopics?: string[];
  publishPayloads?: string[];
  reverseBoolean?: boolean;
  nav?: string;
}

export interface DropdownRow {
  title: string;
  options: DropdownOption[];
  role?: number | null;
}

/** A titled card of a dropdown page. */
export interface DropdownCard extends DropdownValidation {
  title: string;
  items: DropdownRow[];
  implemented?: string;
  deprecated?: string;
  role?: number | null;
}

export interface PageObject {
  metadata: PageMetadata;
  menuOptions?: Record<string, MenuEntry>;
  radioOptions?: Record<string, RadioOption>;
  setpoints?: Record<string, SetpointEntry>;
  widgets?: DropdownCard[];
}

export interface AreaDictionary {
  pages: Record<string, PageObject>;
}

export type ConfigAreas = Record<AreaName, AreaDictionary>;
