import { describe, expect, it, vi } from 'vitest';
import { BOARD_TABLE, CIRCUIT_LETTERS } from '../src/lib/boards/board-table';
import { configAreas, subtitleValueLabel, type ConfigAreas } from '../src/lib/config/menu-data';
import { allPageKeys } from '../src/lib/config/menu-data/page-keys';
import { validateConfigAreas } from '../src/lib/config/menu-data/schema';
import { resolvePage } from '../src/lib/config/navigation';
import { discoverComplexTopics, discoverGeneralTopics } from '../src/lib/config/topic-discovery';

// The configuration menu data against its form, its key list and its label table, and
// what the topic discovery collects from it.

/** A deep copy that keeps the entries' actions (functions), which `structuredClone` refuses. */
const copy = <T>(value: T): T =>
  typeof value !== 'object' || value === null
    ? value
    : ((Array.isArray(value)
        ? value.map(copy)
        : Object.fromEntries(Object.entries(value).map(([k, v]) => [k, copy(v)]))) as T);

describe('configuration menu data', () => {
  it('validates against its schema, every destination naming a page', () => {
    expect(validateConfigAreas(configAreas())).toEqual([]);
  });

  it('reports a broken page, an unknown field and a destination that does not exist', () => {
    const areas = copy(configAreas());
    areas.mainMenu.pages.mainMenu.menuOptions!.cooling.nav = 'cooling:nowhere';
    (areas.mainMenu.pages.mainMenu.menuOptions!.dehum as Record<string, unknown>).colour = 'red';
    (areas.cooling.pages.cooling.metadata as { pageType: string }).pageType = 'wizard';
    areas.cooling.pages.coolingSetpoints.setpoints!.minRunTime.min = 99;
    areas.unitSettings.pages.tempScaling.radioOptions!.celsius.publishPayloads = [];
    (
      areas.a2l.pages.a2lPriority.widgets![0].items[0].options[0] as unknown as Record<string, unknown>
    ).topic = 'x';
    expect(validateConfigAreas(areas)).toEqual(
      expect.arrayContaining([
        'mainMenu:mainMenu: destination cooling:nowhere does not exist',
        'mainMenu:mainMenu entry dehum: unknown field colour',
        'cooling:cooling metadata: bad pageType',
        'cooling:coolingSetpoints setpoint minRunTime: min above max',
        'unitSettings:tempScaling option celsius: publish topics and payloads differ in length',
        'a2l:a2lPriority card 0 row 0 option 0: unknown field topic',
      ]),
    );
  });

  it('holds every page of the key list once, per board up to the table maximum', () => {
    const keys = allPageKeys().map((k) => `${k.area}:${k.page}`);
    expect(new Set(keys).size).toBe(keys.length);
    expect(keys).toEqual(
      expect.arrayContaining([
        'airBoard:airBoard2Mout8',
        'coolBoard:4Rfg2Comp2ModelVFD',
        'heating:IGNBoard8_HeatBoard2',
        'heating:IGNBoard1',
        'filters:hwOADiffPressureAINSPs',
        'filters:preDiffPressureAinSPs',
        'airflow:QXLN9System3Setpoints',
        'cooling:defrostGroupH',
        'setpointSummary:ahu2vfd6condenserFanType',
      ]),
    );
    expect(keys).not.toContain('filters:hwOADiffPressureAIN');
    expect(keys).not.toContain('airBoard:airBoard3Menu');
    const areas = configAreas();
    for (const [area, page] of keys.map((k) => k.split(':'))) {
      expect(areas[area as keyof ConfigAreas].pages[page], `${area}:${page}`).toBeDefined();
    }
  });

  it('offers each board kind up to its one maximum, on every page that counts boards', () => {
    const maxima = Object.fromEntries(
      Object.entries(BOARD_TABLE).map(([type, spec]) => [type, spec.maxBoards]),
    );
    expect(maxima).toEqual({
      powerComm: 6,
      airHandler: 2,
      cooling: 4,
      heating: 2,
      heatWheel: 2,
      preheat: 2,
      outsideAir: 4,
    });
    expect(CIRCUIT_LETTERS.join('')).toBe('ABCDEFGH');
    const areas = configAreas();
    const count = areas.oaBoard.pages.oaBoardCount;
    expect(Object.values(count.radioOptions!).map((o) => [o.text, o.publishPayloads, o.nav ?? null])).toEqual(
      [
        ['No Boards', ['0'], null],
        ['1 Board', ['1'], 'oaBoard:oaBoardMenu'],
        ['2 Boards', ['2'], 'oaBoard:oaBoardMenu'],
        ['3 Boards', ['3'], 'oaBoard:oaBoardMenu'],
        ['4 Boards', ['4'], 'oaBoard:oaBoardMenu'],
      ],
    );
    expect(subtitleValueLabel('cfg/i/gc/boardCount/outsideAir', '5')).toBe('5');
    expect(Object.keys(areas.oaBoard.pages.oaBoardMenu.menuOptions!)).toHaveLength(4);
    expect(areas.airBoard.pages.airBoard2SelectionMenu.menuOptions!.board2.nav).toBe(
      'airBoard:airBoard2Menu',
    );
    expect(areas.airBoard.pages.airBoard3Menu).toBeUndefined();
  });

  it('writes an EXV comm port\'s valve type with its selection, and lists pins with "None" first', () => {
    const port = configAreas().powerCommBoard.pages.powerCommBoard6EXVComm6.radioOptions!;
    expect(Object.values(port).map((o) => [o.text, o.publishPayloads])).toEqual([
      ['Not Assigned', ['none', 'none']],
      ['Sporlan', ['sporlan', 'sporlan']],
      ['Sporlan VI', ['sporlanVI']],
      ['Sanhua', ['sanhua', 'sanhua']],
    ]);
    const therm = configAreas().airBoard.pages.airBoard1Therm2.radioOptions!;
    expect(Object.keys(therm)[0]).toBe('none');
    expect(therm.saTemp).toMatchObject({
      text: 'SA Temp',
      publishTopics: ['cfg/i/gc/boards/airHandler/1/THERM/2/selection'],
    });
  });

  it.each([
    ['the main menu', { page: 'mainMenu', dictionary: null }, 'Unit Configuration'],
    ['a circuit drawn from the circuit page', { page: 'circuitF', dictionary: 'cooling' }, 'Circuit F'],
    ['an unknown area', { page: 'x', dictionary: 'nowhere' }, 'Configuration for "nowhere" not found.'],
    ['an unknown page', { page: 'x', dictionary: 'cooling' }, 'Page configuration for key "x" not found.'],
  ])('resolves %s', (_what, entry, expected) => {
    const resolved = resolvePage(configAreas(), entry);
    expect(resolved.ok ? resolved.page.metadata.pageTitle : resolved.message).toBe(expected);
  });

  it.each([
    ['cfg/i/gc/boardCount/powerComm', '6', '6 Boards'],
    ['cfg/i/gc/boardCount/airHandler', '1', '1 Board'],
    ['cfg/i/gc/boardCount/cooling', '0', 'No Boards'],
    ['cfg/i/gc/boards/cooling/3/VFD/2/motorData/motorVoltage', '460', '460 vac'],
    ['cfg/i/gc/boards/airHandler/2/VFD/5/isLeadFan', 'false', 'Lag'],
    ['cfg/i/gc/boards/airHandler/1/ReheatValve/1/selection', 'reheatValve', 'Enabled'],
    ['cfg/i/gc/boards/powerComm/4/EXVComm/6/sporlan/exv2/tempLocation', 'suction', 'Suction'],
    ['cfg/i/gc/boards/heatWheel/1/VFD/1/motorData/motorVoltage', '0', 'Not Assigned'],
    ['cfg/i/trelvikQXLN/ea/tempSource', '3', 'Network'],
    ['cfg/i/gc/newSensorConfig/co2Sensors/sensorSource', 'broadcast', 'Receive'],
    ['cfg/i/manager/supplyFan/controlMode', 'SZVAV_SAT_RESET', 'SZVAV + SAT Reset'],
    ['cfg/i/manager/supplyFan/controlMode', 'Unknown', 'Unknown'],
    ['cfg/i/unlisted', 'true', 'true'],
  ])('labels %s = %s as %s', (topic, value, label) => {
    expect(subtitleValueLabel(topic, value)).toBe(label);
  });
});

describe('topic discovery', () => {
  const quiet = () => {
    vi.spyOn(console, 'info').mockImplementation(() => {});
    return vi.spyOn(console, 'error').mockImplementation(() => {});
  };

  it('collects the data topics, the generated board topics and the computed ones, each once', () => {
    quiet();
    const topics = discoverGeneralTopics();
    expect(topics[0]).toBe('Corvane/IP');
    expect(new Set(topics).size).toBe(topics.length);
    expect(topics).toEqual(
      expect.arrayContaining([
        'cfg/i/gc/KX5RN/exists',
        'sts/i/trelvikQXLN/9/programming',
        'cfg/i/manager/supplyFan/controlMode',
        'cfg/i/gc/boards/cooling/4/VFD/rfg2/compressor2Data/crankCaseHeater/enableLocation',
        'cfg/i/gc/boards/powerComm/6/EXVComm/6/sporlan/exv2/valveStepCount',
        'cfg/i/gc/refrigConfig/circuitH/proofOfWater',
        'pcfg/i/sensel/_/MixedAirSensorRH/inputs/sensors[10]/offset',
        'cfg/i/gc/boards/heatWheel/2/MOUT/2/selection',
      ]),
    );
    expect(topics).not.toContain('cfg/i/gc/newSensorConfig/co2Sensors/sensors[1]/rhOffset');
    expect(topics.some((t) => t.includes('/erv/'))).toBe(false);
  });

  it('skips a failing board builder with its name and keeps the other sources', () => {
    const errors = quiet();
    const topics = discoverGeneralTopics({
      areas: () => [
        {
          pages: {
            p: {
              metadata: { pageType: 'menu', pageTitle: '', backNav: null },
              menuOptions: { a: { subtitleTopics: ['t/a', ''] } },
            },
          },
        },
      ],
      boardBuilders: [
        [
          'oaBoardFlowGen',
          () => {
            throw new Error('broken');
          },
        ],
        [
          'airflowGen',
          () => ({
            pages: {
              q: {
                metadata: { pageType: 'radio', pageTitle: '', backNav: null },
                radioOptions: { o: { text: 'o', publishTopics: ['t/b'] } },
              },
            },
          }),
        ],
      ],
      complex: () => ['t/c', 't/a'],
    });
    expect(topics).toEqual(['Corvane/IP', 't/a', 't/b', 't/c']);
    expect(errors).toHaveBeenCalledWith('[TopicDiscovery] Error running oaBoardFlowGen:', expect.any(Error));
  });

  it('computes the complex topics from the board table alone', () => {
    const topics = discoverComplexTopics();
    expect(topics).toContain('cfg/i/gc/boardCount/outsideAir');
    expect(topics).toContain('cfg/i/gc/boards/outsideAir/4/THRM/2/selection');
    expect(topics).not.toContain('cfg/i/gc/boards/outsideAir/5/uuid');
  });
});
