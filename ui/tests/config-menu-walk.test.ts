import { readFileSync } from 'node:fs';
import { describe, expect, it } from 'vitest';
import { configAreas, type PageObject } from '../src/lib/config/menu-data';
import { MENU_GENERATORS } from '../src/lib/config/menu-generators';
import { OPTION_GENERATORS } from '../src/lib/config/option-generators';
import { walkMenus } from './support/config-walk';

// The configuration menus as a technician travels them from the main menu: every page
// reached shows something to choose, or the README says it does not yet; every
// generator is named by the page it belongs to.

/** The page keys the README lists as not done yet, `<x>` standing for any number or name. */
function readmeListed(): RegExp[] {
  const readme = readFileSync(new URL('../../README.md', import.meta.url), 'utf8');
  const start = readme.indexOf('## What the console does not do yet');
  const section = readme.slice(start, readme.indexOf('\n## ', start + 1));
  return [...section.matchAll(/`(\w+:[\w<>]+)`/g)].map(
    ([, key]) =>
      new RegExp(
        `^${key
          .split(/<\w+>/)
          .map((part) => part.replace(/[.*+?^${}()|[\]\\]/g, '\\$&'))
          .join('\\w*')}$`,
      ),
  );
}

const TITLE_ONLY = ['useVfdPort', 'useCompressorModel'];

describe('the configuration menus walked from the main menu', () => {
  const { pages, broken } = walkMenus(configAreas());
  const listed = readmeListed();

  it('lead only to existing pages, each with content or named in the README', () => {
    expect(broken).toEqual([]);
    const empty = pages.filter((p) => !p.hasContent).map((p) => p.key);
    expect(empty.filter((key) => !listed.some((r) => r.test(key)))).toEqual([]);
    // The README names no page a technician finds content on, nor one no menu reaches.
    const reached = pages.map((p) => p.key);
    expect(listed.filter((r) => !empty.some((key) => r.test(key))).map(String)).toEqual([]);
    expect(reached).toEqual(expect.arrayContaining(['fans:supplyFanConfig', 'airflow:QXLN9CommandTools']));
  });

  it('name every generator on its pages and reach all but the filters', () => {
    const fnOf = (page: PageObject) => page.metadata.parse?.[0]?.fn ?? '';
    const named = new Set(
      Object.values(configAreas()).flatMap((dictionary) => Object.values(dictionary.pages).map(fnOf)),
    );
    const reachedNames = new Set(pages.map((p) => fnOf(p.page)));
    const all = [...Object.keys(MENU_GENERATORS), ...Object.keys(OPTION_GENERATORS)].filter(
      (fn) => !TITLE_ONLY.includes(fn),
    );
    expect(all.filter((fn) => !named.has(fn))).toEqual([]);
    // The filters' pin pages wait for the filter selection page, which has no content yet.
    expect(all.filter((fn) => !reachedNames.has(fn))).toEqual(['usePinParserRadioOptions']);
  });
});
