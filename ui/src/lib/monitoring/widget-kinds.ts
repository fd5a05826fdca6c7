// The kinds of widget the add and edit dialogs offer, in this order; an unknown type
// counts as the first. The point categories of the picker, and a unit's I/O boards.

export const WIDGET_KINDS = [
  {
    type: 'graph',
    label: 'Graph',
    description: 'Select and trend up to 10 live data points over time.',
    size: '2 × 2',
  },
  {
    type: 'dashboard',
    label: 'Dashboard',
    description: 'Create a custom list of values to monitor live.',
    size: '1 × 2',
  },
  {
    type: 'envelope',
    label: 'Envelope Graph',
    description: 'View a compressor operating envelope for a circuit.',
    size: '1 × 1',
  },
  {
    type: 'psychChart',
    label: 'Psychrometric Chart',
    description: 'Current air conditions on a psychrometric chart.',
    size: '1 × 2',
  },
  {
    type: 'ioboard',
    label: 'I/O Board',
    description: 'Live input and output readings for one board.',
    size: '1 × 1',
  },
] as const;

export type WidgetKind = (typeof WIDGET_KINDS)[number];

export const widgetKind = (type: string): WidgetKind =>
  WIDGET_KINDS.find((k) => k.type === type) ?? WIDGET_KINDS[0];

export const MAX_GRAPH_POINTS = 10;

const CATEGORY_ORDER = [
  'General',
  'Airflow',
  'Cond Fans',
  'Cooling',
  'Heating',
  'Preheat',
  'Pwr Mon',
  'Circuits',
];

/** The categories present, in display order, then the others as found. */
export function orderCategories(found: readonly (string | undefined)[]): string[] {
  const present = [...new Set(found.map((c) => c || 'General'))];
  return [
    ...CATEGORY_ORDER.filter((c) => present.includes(c)),
    ...present.filter((c) => !CATEGORY_ORDER.includes(c)),
  ];
}

export const BOARD_TYPES = [
  'powerComm',
  'airHandler',
  'cooling',
  'heating',
  'outsideAir',
  'preheat',
] as const;

export interface BoardChoice {
  type: string;
  number: string;
  label: string;
}

const capital = (t: string) => t.charAt(0).toUpperCase() + t.slice(1);

/** The boards of a unit's point information, by type then number; KX5RN last. */
export function ioBoardChoices(
  fullPointInfo: unknown,
  hasKx5rn: boolean,
  kxLabel = 'KX-5RN BOARD',
): BoardChoice[] {
  const info =
    typeof fullPointInfo === 'object' && fullPointInfo !== null
      ? (fullPointInfo as Record<string, unknown>)
      : {};
  const choices: BoardChoice[] = [];
  for (const type of BOARD_TYPES) {
    const entry = info[type];
    if (typeof entry !== 'object' || entry === null || Array.isArray(entry)) continue;
    const numbers = Object.keys(entry).sort((a, b) => Number(a) - Number(b));
    for (const number of numbers) choices.push({ type, number, label: `${capital(type)} Board ${number}` });
  }
  if (hasKx5rn) choices.push({ type: 'kx5rn', number: '1', label: kxLabel });
  return choices;
}
