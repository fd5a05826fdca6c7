import { valueLabels } from './subtitle-labels';
import type { GeneratorCall, MenuEntry, PageMetadata, PageObject, RadioOption, SetpointEntry } from './types';

// Small builders for the page data: a page of each type, a menu entry, and a radio page
// whose choices are the labelled values of the subtitle label table, so that a page and
// the subtitles that show its setting read from one table.

type Extra = Partial<Omit<PageMetadata, 'pageType' | 'pageTitle' | 'backNav'>>;

const metadata = (pageType: PageMetadata['pageType'], pageTitle: string, backNav: string, extra: Extra) => ({
  pageType,
  pageTitle,
  backNav,
  ...extra,
  role: null,
});

export const menuPage = (
  title: string,
  back: string,
  menuOptions: Record<string, MenuEntry>,
  extra: Extra = {},
): PageObject => ({ metadata: metadata('menu', title, back, extra), menuOptions });

export const radioPage = (
  title: string,
  back: string,
  radioOptions: Record<string, RadioOption>,
  extra: Extra = {},
): PageObject => ({ metadata: metadata('radio', title, back, extra), radioOptions });

export const setpointPage = (
  title: string,
  back: string,
  setpoints: Record<string, SetpointEntry>,
  extra: Extra = {},
): PageObject => ({ metadata: metadata('setpoint', title, back, extra), setpoints });

/** A radio page whose options all come from its generator. */
export const generatedRadio = (title: string, back: string, call: GeneratorCall, extra: Extra = {}) =>
  radioPage(title, back, {}, { ...extra, parse: [call] });

/** A menu page whose entries come from its generator (and `own` entries beside them). */
export const generatedMenu = (
  title: string,
  back: string,
  call: GeneratorCall,
  own: Record<string, MenuEntry> = {},
) => menuPage(title, back, own, { parse: [call] });

/** A menu entry leading to `nav`, showing the current value of `subtitle` when given. */
export const entry = (
  title: string,
  nav: string | undefined,
  subtitle?: string | string[],
  extra: Partial<MenuEntry> = {},
): MenuEntry => ({
  title,
  ...(nav ? { nav } : {}),
  ...(subtitle ? { subtitleTopics: typeof subtitle === 'string' ? [subtitle] : subtitle } : {}),
  ...extra,
});

/** Read-only entries of an overview: each shows one topic's current value. */
export const readings = (rows: readonly (readonly [string, string])[]): Record<string, MenuEntry> =>
  Object.fromEntries(rows.map(([title, topic], i) => [`reading${i + 1}`, entry(title, undefined, topic)]));

export interface LabelRadioOptions {
  /** Follow-up pages by value. */
  navs?: Readonly<Record<string, string>>;
  /** Only these values, in this order (default: every labelled value). */
  only?: readonly string[];
  /** Offered first for a pin without a function when the table labels no "none". */
  noneText?: string;
  /** Further topics written with the same value. */
  alsoTopics?: readonly string[];
  /** The topic whose table row labels the values, when not the topic itself. */
  labelsOf?: string;
  extra?: Partial<RadioOption>;
}

/** The choices of a topic, labelled as its subtitle shows them. */
export function labelOptions(topic: string, options: LabelRadioOptions = {}): Record<string, RadioOption> {
  const labels = valueLabels(options.labelsOf ?? topic);
  if (!labels) throw new Error(`No labels for ${topic}`);
  const values = options.only ?? Object.keys(labels);
  const out: Record<string, RadioOption> = {};
  const list = options.noneText && !('none' in labels) ? ['none', ...values] : values;
  for (const value of list) {
    const text = labels[value] ?? (value === 'none' ? options.noneText : undefined);
    if (text === undefined) throw new Error(`No label for ${value} of ${topic}`);
    const topics = [topic, ...(options.alsoTopics ?? [])];
    out[value] = {
      text,
      publishTopics: topics,
      publishPayloads: topics.map(() => value),
      ...(topics.length > 1 ? { selectionMatch: 0 } : {}),
      ...(options.navs?.[value] ? { nav: options.navs[value] } : {}),
      ...options.extra,
    };
  }
  return out;
}

/** A radio page offering the labelled values of one topic. */
export const labelRadio = (
  title: string,
  back: string,
  topic: string,
  options: LabelRadioOptions = {},
  extra: Extra = {},
) => radioPage(title, back, labelOptions(topic, options), extra);
