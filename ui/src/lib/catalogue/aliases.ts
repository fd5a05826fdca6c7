// Search aliases: a picker finds "Suction Pr. Ckt A" when the user types "low side" or
// "circuit". Built from the point's title with the abbreviation table below.

const ABBREVIATIONS: readonly (readonly [string, readonly string[]])[] = [
  ['V.I.', ['VI', 'Vapor Injection', 'Vapor Inj']],
  ['DLT', ['Discharge Line Temp', 'Discharge Line Temperature']],
  ['Ckt', ['Circuit', 'Ckt.']],
  ['Pr.', ['Pressure', 'Pr', 'Press']],
  ['SH', ['Superheat', 'Super Heat']],
  ['SC', ['Subcooling', 'Sub Cooling', 'Sub Cool']],
  ['EXV', ['Expansion Valve', 'Expansion', 'Exp Valve']],
  ['In.', ['Indoor', 'Inside', 'In']],
  ['Out.', ['Outdoor', 'Outside', 'Out']],
  ['SAT', ['Supply Air Temp', 'Supply Air Temperature', 'Supply Temp']],
  ['RAT', ['Return Air Temp', 'Return Air Temperature', 'Return Temp']],
  ['OAT', ['Outdoor Air Temp', 'Outdoor Air Temperature', 'Outside Air Temp']],
  ['Cond', ['Condenser', 'Cond.']],
  ['Evap', ['Evaporator', 'Evap.']],
  ['Comp', ['Compressor', 'Comp.']],
  ['SP', ['Setpoint', 'Set Point']],
  ['AMPS', ['Amps', 'Amperage', 'Current', 'A']],
  ['LL', ['Liquid Line']],
  ['HG', ['Hot Gas']],
  ['#', ['Number', 'Number of', 'Num']],
  ['Discharge', ['Head', 'High Side', 'Discharge Side']],
  ['Discharge Pressure', ['Head Pressure', 'High Side Pressure', 'Discharge Press']],
  ['Discharge Pr.', ['Head Pressure', 'High Side Pressure', 'Head Press']],
  ['Suction', ['Low Side', 'Suction Side']],
  ['Suction Pressure', ['Low Side Pressure', 'Suction Press']],
  ['Suction Pr.', ['Low Side Pressure', 'Low Side Press']],
  ['Economizer', ['ECON', 'Econ']],
  ['Refrigerant', ['Refrig', 'Refrig.']],
  ['Temperature', ['Temp', 'Temp.']],
  ['Temp', ['Temperature']],
  ['Speed', ['RPM', 'Velocity']],
  ['Active', ['Running', 'On', 'Energized']],
  ['Inactive', ['Off', 'Stopped', 'De-energized']],
  ['Valve', ['Vlv', 'Valve Pos', 'Valve Position']],
  ['Coil', ['Coil Temp', 'Heat Exchanger', 'HX']],
  ['Space', ['Room', 'Zone']],
  ['Saturated', ['Satur.', 'Sat', 'Sat.']],
  ['Satur.', ['Saturated', 'Sat', 'Saturation']],
];

export function normalizeSearchText(text: string): string {
  return text.toLowerCase().replace(/[._-]/g, '').replace(/\s+/g, ' ').trim();
}

function buildSynonyms(): Map<string, string[]> {
  const map = new Map<string, string[]>();
  const add = (key: string, terms: readonly string[]) => {
    const list = map.get(key) ?? [];
    for (const term of terms) if (!list.includes(term)) list.push(term);
    map.set(key, list);
  };
  for (const [canonical, alternatives] of ABBREVIATIONS) {
    add(normalizeSearchText(canonical), alternatives);
    for (const alt of alternatives) {
      add(normalizeSearchText(alt), [canonical, ...alternatives.filter((other) => other !== alt)]);
    }
  }
  return map;
}

const SYNONYMS = buildSynonyms();

export function searchAliases(title: string): string[] {
  const words = title.split(/\s+/).filter(Boolean);
  const found: string[] = [];
  const collect = (phrase: string) => {
    for (const term of SYNONYMS.get(normalizeSearchText(phrase)) ?? []) {
      if (!found.includes(term)) found.push(term);
    }
  };
  words.forEach((word, n) => {
    collect(word);
    if (n + 1 < words.length) collect(`${word} ${words[n + 1]}`);
    if (n + 2 < words.length) collect(`${word} ${words[n + 1]} ${words[n + 2]}`);
  });
  return found;
}
