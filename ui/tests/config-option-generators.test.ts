import { describe, expect, it, vi } from 'vitest';
import type { RadioOption } from '../src/lib/config/menu-data';
import type { OptionContext } from '../src/lib/config/option-generator';
import { OPTION_GENERATORS } from '../src/lib/config/option-generators';

// The radio option generators over small unit configurations: the options they offer,
// what each writes, and why one is greyed.

const CTX: OptionContext = {
  selectedCircuit: 'A',
  selectedCompressor: 1,
  selectedBoardNum: 1,
  selectedVfdNum: 1,
  version: '1.3.0',
};
const run = (
  fn: string,
  values: Record<string, unknown>,
  args: Record<string, unknown> = {},
  ctx: Partial<OptionContext> = {},
  page: Record<string, RadioOption> = {},
) => OPTION_GENERATORS[fn].options(args, values, { ...CTX, ...ctx }, page);
/** key -> [text, first payload, grey reason or null, checked]. */
const summary = (out: Record<string, RadioOption>) =>
  Object.fromEntries(
    Object.entries(out).map(([k, o]) => [
      k,
      [
        o.text,
        o.publishPayloads?.[0] ?? null,
        o.grayedOut ? (o.grayedOutError ?? '') : null,
        o.checked ?? null,
      ],
    ]),
  );

const AH = 'cfg/i/gc/boards/airHandler/1';
const CB = 'cfg/i/gc/boards/cooling/1';
const twoCircuits = {
  'cfg/i/gc/boardCount/cooling': '1',
  [`${CB}/uuid`]: 'CB-1',
  [`${CB}/VFD/1/selection`]: 'compressor',
  [`${CB}/VFD/2/selection`]: 'tandem',
};

describe('board and pin options', () => {
  it('offers the listed serials of the board type, greying one assigned to another board', () => {
    const out = run(
      'useBoardListRadioOptions',
      {
        'Corvane/boardList': JSON.stringify([
          { type: 'cooling', sn: 'CB-1' },
          { type: 'cooling', sn: 'CB-2' },
          { type: 'cooling', sn: 'none' },
          { type: 'airHandler', sn: 'AH-1' },
        ]),
        'cfg/i/gc/boards/cooling/2/uuid': 'CB-2',
      },
      {
        boardType: 'cooling',
        boardNum: 1,
        singleSelection: [`${CB}/uuid`, 'cfg/i/gc/boards/cooling/2/uuid'],
      },
    );
    expect(summary(out)).toEqual({
      none: ['None', 'none', null, true],
      'CB-1': ['CB-1', 'CB-1', null, false],
      'CB-2': ['CB-2', 'CB-2', 'UUID Has Already Been Selected', false],
    });
  });

  it('yields nothing for a board list that does not parse', () => {
    const errors = vi.spyOn(console, 'error').mockImplementation(() => {});
    expect(
      run('useBoardListRadioOptions', { 'Corvane/boardList': '{oops' }, { boardType: 'cooling' }),
    ).toEqual({});
    expect(errors).toHaveBeenCalledWith('Failed to parse boardList payload:', expect.anything());
  });

  it('keeps unique MOUT functions to one MOUT, but not the crank case heater', () => {
    const values = {
      'cfg/i/gc/boardCount/airHandler': '1',
      [`${AH}/MOUT/2/selection`]: 'alarmActive',
      [`${AH}/MOUT/3/selection`]: 'crankCaseHeater',
    };
    const out = summary(run('useMoutRelayCheck', values, { boardNum: 1, moutNum: 1 }));
    expect(out.alarmActive[2]).toBe('This selection is already in use on another MOUT');
    expect(out.crankCaseHeater[2]).toBeNull();
    expect(out.none[2]).toBeNull();
  });

  it('greys a filter input used by another filter, never "None"', () => {
    const values = {
      'cfg/i/gc/boardCount/outsideAir': '1',
      'cfg/i/gc/boards/outsideAir/1/AIN/1/selection': 'dpFilterSensor',
      'cfg/i/gc/boards/outsideAir/1/AIN/2/selection': 'dpFilterSensor',
      'cfg/i/gc/filterConfig/filter/pre/dpLocation': 'outsideAir/1/AIN/2',
    };
    const out = run('usePinParserRadioOptions', values, {
      pinType: 'AIN',
      payloadCheck: 'dpFilterSensor',
      publishTopic: 'cfg/i/gc/filterConfig/filter/main/dpLocation',
    });
    expect(summary(out)).toMatchObject({
      none: ['None', 'none', null, null],
      pin_outsideAir_1_1: ['OA Board 1 AIN 1', 'outsideAir/1/AIN/1', null, null],
      pin_outsideAir_1_2: [
        'OA Board 1 AIN 2',
        'outsideAir/1/AIN/2',
        'Already configured for another filter',
        null,
      ],
    });
  });

  it.each([
    ['a standard count', '3500', [null, null, null], 'Factory Custom is not configured'],
    ['a custom count', '4000', Array(3).fill('Cannot be selected if Factory Custom is configured'), null],
  ])('offers the reheat valve steps with %s', (_what, count, stepGreys, customGrey) => {
    const out = summary(
      run(
        'useReheatValveStepRadioOptions',
        { [`${CB}/ReheatValve/1/stepCount`]: count },
        { boardType: 'cooling' },
      ),
    );
    expect([out.steps2800[2], out.steps3500[2], out.steps6386[2]]).toEqual(stepGreys);
    expect(out.factoryCustom.slice(1, 3)).toEqual([count, customGrey]);
  });

  it('keeps "OA CFM" greyed without an outdoor airflow station, whatever else holds', () => {
    const station = {
      'cfg/i/gc/airflowConfig/stations[3]/type': 'ebtron',
      'cfg/i/gc/airflowConfig/stations[3]/ebtron/location': 'Outdoor',
    };
    expect(run('useOACFMRadioOptions', {}, { option: 'supplyFan' }).oaCFM.grayedOut).toBe(true);
    expect(run('useOACFMRadioOptions', station, { option: 'supplyFan' }).oaCFM.grayedOut).toBeUndefined();
  });

  it('greys heat-wheel choices while another port drives the heat wheel', () => {
    const page = { heatWheel: { text: 'Heat Wheel', publishTopics: ['x'], publishPayloads: ['heatWheel'] } };
    const values = { 'cfg/i/gc/boardCount/airHandler': '1', [`${AH}/VFD/4/selection`]: 'heatWheel' };
    const args = { currentBoard: 1, currentPort: 2 };
    expect(run('checkHeatWheel', values, args, {}, page).heatWheel.grayedOut).toBe(true);
    expect(run('checkHeatWheel', values, { ...args, currentPort: 4 }, {}, page)).toEqual({});
  });

  it('greys a fan of a condenser fan bank that belongs to another bank', () => {
    const values = {
      'cfg/i/gc/boardCount/airHandler': '1',
      [`${AH}/VFD/5/selection`]: 'condenserFan',
      [`${AH}/MOUT/1/selection`]: 'condenserFanEnable',
      'ui/config/condFanBank/2/selectionArray': '["airHandler/1/MOUT/1"]',
    };
    expect(summary(run('useCondFanBankCheckboxOptions', values, { bankNum: 1 }))).toEqual({
      'airHandler/1/MOUT/1': [
        'AHU Board 1, MOUT 1',
        'airHandler/1/MOUT/1',
        'Fan already part of another bank',
        false,
      ],
      'airHandler/1/VFD/5': ['AHU Board 1, VFD 5', 'airHandler/1/VFD/5', null, false],
    });
  });
});

describe('circuit and compressor options', () => {
  it('names the other defrost group a circuit already belongs to', () => {
    const values = { ...twoCircuits, 'cfg/i/gc/refrigConfig/defrostSets[3]': '["B"]' };
    expect(summary(run('useDefrostCircuitCheckboxOptions', values, { groupNum: 1 }))).toEqual({
      circuitA: ['Circuit A', 'A', null, false],
      circuitB: ['Circuit B', 'B', 'Circuit B already part of group 3', false],
    });
  });

  it('greys a suction-line input used by another circuit', () => {
    const values = {
      ...twoCircuits,
      [`${CB}/SCSH/1/selection`]: 'std',
      [`${CB}/SCSH/2/selection`]: 'std',
      'cfg/i/gc/refrigConfig/circuitB/suctionLinePressure': 'cooling/1/SCSH/2',
    };
    const out = summary(run('useSCSHRadioOptions', values));
    expect(out.scsh_1_1[2]).toBeNull();
    expect(out.scsh_1_2[2]).toBe('Already selected by another circuit');
  });

  it('ticks a condenser fan bank by adding its fans once and unticks it by removing exactly them', () => {
    const bank = { 'ui/config/condFanBank/1/selectionArray': '["f1","f2"]' };
    const topic = 'cfg/i/gc/refrigConfig/circuitA/condenserFans';
    const off = run('useCondenserFanBankRadioOptions', { ...bank, [topic]: '["f2","f9"]' }).bank1;
    expect([off.checked, JSON.parse(off.publishPayloads![0])]).toEqual([false, ['f2', 'f9', 'f1']]);
    const on = run('useCondenserFanBankRadioOptions', { ...bank, [topic]: '["f1","f9","f2"]' }).bank1;
    expect([on.checked, JSON.parse(on.publishPayloads![0])]).toEqual([true, ['f9']]);
  });

  it('offers EXV 1 only on a sanhua comm port', () => {
    const PC = 'cfg/i/gc/boards/powerComm/1/EXVComm';
    const values = {
      [`${PC}/1/selection`]: 'sanhua',
      [`${PC}/1/sporlan/type`]: 'sanhua',
      [`${PC}/1/sporlan/exv1/location`]: 'inside',
      [`${PC}/1/sporlan/exv2/location`]: 'inside',
    };
    const out = run('useEXVCheckboxOptions', values, {
      generationTopic: [
        'cfg/i/gc/boards/powerComm/{boardNum}/EXVComm/{commNum}/sporlan/exv{EXVNum}/location',
        '',
      ],
      generationPayloads: 'inside OR indoor',
      selectedTopic: 'cfg/i/gc/refrigConfig/circuit{circuit}/indoorEXV',
      selectedPayload: 'powerComm/{boardNum}/EXVComm/{commNum}/{EXVNum}',
    });
    expect(Object.values(out).map((o) => o.text)).toEqual(['PC Board 1, Comm 1, EXV 1, Indoor']);
  });

  it("offers a circuit the pins of either board kind, each written in its own kind's form", () => {
    const kinds = ['airHandler', 'cooling'];
    const values = {
      ...twoCircuits,
      'cfg/i/gc/boardCount/airHandler': '1',
      'cfg/i/gc/boards/airHandler/1/uuid': 'AH-1',
      'cfg/i/gc/boards/airHandler/1/MOUT/2/selection': 'reversingValve',
      [`${CB}/MOUT/5/selection`]: 'reversingValve',
      'cfg/i/gc/refrigConfig/circuitB/reversingValve': 'cooling/1/MOUT/5',
    };
    const out = run('useCoolingRadioOptions', values, {
      selectedTopic: 'cfg/i/gc/refrigConfig/circuit{circuit}/reversingValve',
      generationTopic: kinds.map((k) => `cfg/i/gc/boards/${k}/{boardNum}/MOUT/{moutNum}/selection`),
      generationPayloads: ['reversingValve'],
      selectedPayload: kinds.map((k) => `${k}/{boardNum}/MOUT/{moutNum}`),
      radioOptions: { reversingValve: {} },
    });
    expect(summary(out)).toMatchObject({
      'airHandler/1/MOUT/2': ['Air Handler Board 1, MOUT 2', 'airHandler/1/MOUT/2', null, null],
      'cooling/1/MOUT/5': [
        'Cooling Board 1, MOUT 5',
        'cooling/1/MOUT/5',
        'Already selected by another circuit or element',
        null,
      ],
    });
  });

  it('fails with the missing argument of a cooling option set', () => {
    expect(() => run('useCoolingRadioOptions', {}, { selectedTopic: 't' })).toThrow(
      'generationTopic is required in args',
    );
  });

  const list = JSON.stringify([
    { model: 'ZP54', make: 'copeland', tonnage: 5, type: 'onOff', supportedVoltages: ['208', '460'] },
    { model: 'ZP50', make: 'copeland', tonnage: 5, type: 'onOff', voltage: '208', deprecated: true },
    { model: 'ZP54', make: 'copeland', tonnage: 5, type: 'onOff', voltages: ['208'], featureString: 'PFV' },
    { model: 'YH90', make: 'danfoss', tonnage: 7, type: 'vfd', voltage: '460' },
  ]);
  const comp = (fields: Record<string, string>) =>
    Object.fromEntries(
      Object.entries(fields).map(([k, v]) => [`cfg/i/gc/boards/cooling/1/VFD/1/compressor1Data/${k}`, v]),
    );

  it.each([
    ['no tonnage', {}, ['None', 'Set tonnage below to see available models']],
    [
      'a tonnage no model has',
      { tonnage: '3' },
      ['None', 'No compressors for this tonnage, type, and voltage'],
    ],
    [
      'five tons at 208 V',
      { tonnage: '5', voltage: '208', type: 'onOff' },
      ['None', 'Copeland - ZP54', 'Copeland - ZP54', 'Copeland - ZP50 *'],
    ],
    ['five tons at 460 V', { tonnage: '5', voltage: '460' }, ['None', 'Copeland - ZP54']],
  ])('lists compressor models for %s', (_what, fields, texts) => {
    const out = run('useCompressorRadioOptions', { 'sts/i/config/compressorList': list, ...comp(fields) });
    expect(Object.values(out).map((o) => o.text)).toEqual(texts);
    expect(new Set(Object.keys(out)).size).toBe(texts.length);
  });
});
