import { execFileSync } from 'node:child_process';
import { readFileSync } from 'node:fs';
import { fileURLToPath } from 'node:url';
import { describe, expect, it } from 'vitest';
import { configAreas, type PageObject } from '../src/lib/config/menu-data';
import { MENU_GENERATORS } from '../src/lib/config/menu-generators';
import { OPTION_GENERATORS } from '../src/lib/config/option-generators';
import { walkMenus } from './support/config-walk';

// The configuration menus as a technician travels them from the main menu: every page
// reached shows something to choose, or the README says it does not yet; every
// generator is named by the page it belongs to.

/** `<x>` in a README key or title stands for any number or name. */
const pattern = (text: string, any: string) =>
  new RegExp(
    `^${text
      .split(/<\w+>/)
      .map((part) => part.replace(/[.*+?^${}()|[\]\\]/g, '\\$&'))
      .join(any)}$`,
  );

/** The pages the README lists as not done yet: each by its title and then its key. */
function readmeListed(): { title: RegExp; key: RegExp }[] {
  const readme = readFileSync(new URL('../../README.md', import.meta.url), 'utf8');
  const start = readme.indexOf('## What the console does not do yet');
  const section = readme.slice(start, readme.indexOf('\n## ', start + 1));
  return [...section.matchAll(/"([^"]+)"\s*\(`(\w+:[\w<>]+)`\)/g)].map(([, title, key]) => ({
    title: pattern(title, '.+'),
    key: pattern(key, '\\w*'),
  }));
}

/** What the demo's simulated units hold (tests/peers/unit_config.py). */
function demoUnit(): Record<string, string> {
  const peers = fileURLToPath(new URL('../../tests/peers/', import.meta.url));
  const script = [
    'import json, unit_config',
    'values = unit_config.configuration("127.0.0.1", "02:00:00:00:00:01")',
    'values.update(unit_config.STATUS)',
    'print(json.dumps(values))',
  ].join('\n');
  return JSON.parse(execFileSync('/usr/bin/python3', ['-c', script], { cwd: peers, encoding: 'utf8' }));
}

const TITLE_ONLY = ['useVfdPort', 'useCompressorModel'];

describe('the configuration menus walked from the main menu', () => {
  const { pages, broken } = walkMenus(configAreas());
  const listed = readmeListed();

  it('lead only to existing pages, each with content or named in the README by its title', () => {
    expect(broken).toEqual([]);
    const empty = pages.filter((p) => !p.hasContent);
    const named = (p: (typeof pages)[number]) =>
      listed.some((r) => r.key.test(p.key) && r.title.test(p.page.metadata.pageTitle));
    expect(empty.filter((p) => !named(p)).map((p) => `${p.page.metadata.pageTitle} (${p.key})`)).toEqual([]);
    // The README names no page a technician finds content on, nor one no menu reaches.
    const reached = pages.map((p) => p.key);
    expect(listed.filter((r) => !empty.some((p) => r.key.test(p.key))).map((r) => String(r.key))).toEqual([]);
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

  it("reach the pages the demo's units configure, each showing what the unit holds", () => {
    const walked = walkMenus(configAreas(), [demoUnit()]);
    expect(walked.broken).toEqual([]);
    const shown = (key: string) => walked.pages.find((p) => p.key === key)?.texts;
    const offsets = ['Temperature Offset', 'Humidity Offset'];
    expect(shown('sensors:calibrationSpaceSensorMenu')).toEqual([
      'Reset Space Offsets',
      'Sensor 1',
      'Sensor 2',
    ]);
    expect(shown('sensors:spaceSensor1CalibrationMain')).toEqual(offsets);
    expect(shown('sensors:spaceSensor2CalibrationAnalog')).toEqual(offsets);
    expect(shown('sensors:supplySensorsSensor1CalibrationAnalog')).toEqual(offsets);
    expect(shown('sensors:co2Sensor1CalibrationMain')).toEqual(['Temperature Offset', 'CO2 Offset']);
    expect(shown('sensors:spaceSensors')).toEqual(['TS Space', 'BACnet']);
    expect(shown('sensors:outsideSensors')).toEqual(['Global', 'BACnet']);
    expect(shown('appType:appType')).toEqual([
      'Space Control - Standard',
      'Space Control - Precision',
      'Return Air Control',
      'VAV',
      'Outdoor Air Control',
      'Supply Temp - KX-5RN',
    ]);
    expect(shown('coolBoard:coolBoard1CompressorMenu2')).toContain('Drive');
    expect(shown('coolBoard:coolBoard1VfdPort2Menu')).toEqual([
      'Port Type',
      'Overload Input',
      'Motor Type',
      'Lead / Lag',
    ]);
    expect(shown('coolBoard:coolBoard1VfdPort2Type')).toEqual(['Communicating', 'Analog']);
    expect(shown('coolBoard:coolBoard1VfdPort2MotorType')).toEqual(['PMM', 'EM']);
    expect(shown('cooling:circuitproofH2O')).toContain('Air Handler Board 1, BIN 2');
    expect(shown('cooling:circuitCondenser')).toEqual(['Condenser Fan Bank 1']);
  });
});
