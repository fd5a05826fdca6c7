import { celsiusOf } from '../live/temperature';
import { crumbText } from './crumbs';
import type { AreaDictionary, ConfigAreas, PageObject } from './menu-data';

// The configuration area's navigation: a stack of pages, bottom first, never empty;
// its top is the page shown and the whole stack is the navigation path.

export interface NavEntry {
  page: string;
  dictionary: string | null;
}
export type NavStack = readonly NavEntry[];

export const MAIN_MENU_ENTRY: NavEntry = { page: 'mainMenu', dictionary: null };
export const initialStack = (): NavStack => [MAIN_MENU_ENTRY];

/** A breadcrumb jump with an index inside the stack; otherwise a push unless already on top. */
export function navigateStack(stack: NavStack, destination: string, index?: number): NavStack {
  if (typeof index === 'number' && index >= 0 && index < stack.length) {
    return index === stack.length - 1 ? stack : stack.slice(0, index + 1);
  }
  if (!destination) return stack;
  const at = destination.indexOf(':');
  const entry: NavEntry =
    at < 0
      ? { page: destination, dictionary: null }
      : { page: destination.slice(at + 1), dictionary: destination.slice(0, at) };
  const top = stack[stack.length - 1];
  if (top.page === entry.page && top.dictionary === entry.dictionary) return stack;
  return [...stack, entry];
}

export const goBackStack = (stack: NavStack): NavStack => (stack.length > 1 ? stack.slice(0, -1) : stack);

/** The crumbs of the navigation path: each page once, at its first place in the stack. */
export function pathCrumbs(stack: NavStack): { page: string; index: number; text: string }[] {
  const seen = new Set<string>();
  const out: { page: string; index: number; text: string }[] = [];
  stack.forEach((entry, index) => {
    if (seen.has(entry.page)) return;
    seen.add(entry.page);
    out.push({ page: entry.page, index, text: crumbText(entry.page) });
  });
  return out;
}

const CIRCUIT_PAGE = /^circuit([A-Z])$/;

export type ResolvedPage =
  { ok: true; page: PageObject; area: AreaDictionary; name: string } | { ok: false; message: string };

/** The page object an entry shows, with "circuit<letter>" drawn from the area's circuit page. */
export function resolvePage(areas: ConfigAreas, entry: NavEntry): ResolvedPage {
  const areaName = entry.dictionary ?? entry.page;
  const area = (areas as Record<string, AreaDictionary | undefined>)[areaName];
  if (!area) return { ok: false, message: `Configuration for "${areaName}" not found.` };
  const name = entry.dictionary ? entry.page : 'mainMenu';
  const circuit = CIRCUIT_PAGE.exec(name);
  if (circuit && area.pages.circuitPage) {
    const base = area.pages.circuitPage;
    const metadata = { ...base.metadata, pageTitle: base.metadata.pageTitle.replace('%', circuit[1]) };
    return { ok: true, page: { ...base, metadata }, area, name };
  }
  const page = area.pages[name];
  if (!page) return { ok: false, message: `Page configuration for key "${name}" not found.` };
  return { ok: true, page, area, name };
}

export type UnitScale = { scale: 'F' | 'C'; assumed: boolean };

/** The unit's own temperature scale from "cfg/i/displayInCelsius". */
export function unitScale(payload: unknown): UnitScale {
  if (payload === true) return { scale: 'C', assumed: false };
  if (payload === false) return { scale: 'F', assumed: false };
  const text = typeof payload === 'string' ? payload.trim().toLowerCase() : '';
  if (['true', '1', 'on'].includes(text)) return { scale: 'C', assumed: false };
  if (['false', '0', 'off'].includes(text)) return { scale: 'F', assumed: false };
  return { scale: 'F', assumed: true };
}

/** Error texts in the user's unit: "at least 5 °F" reads "at least 2.8°C". */
export function celsiusMessage(text: string, preference: 'F' | 'C'): string {
  if (preference !== 'C') return text;
  return text.replace(/at least (-?\d+(?:\.\d+)?) ?°F/gi, (_m, n: string) => {
    const converted = Math.round(celsiusOf(Number(n), true) * 10) / 10;
    return `at least ${String(converted)}°C`;
  });
}
