import { CIRCUIT_LETTERS } from '../../boards/board-table';
import { range } from '../circuits';
import { entry, generatedRadio, labelRadio, menuPage, radioPage } from './builders';
import type { GeneratorCall, PageObject } from './types';

// The cooling area's pages beyond its menus: condenser fan banks, heat pump defrost, and
// the pages of one refrigeration circuit, whose options the circuit generators compute
// from the unit's boards so that every input, output and EXV serves one circuit only.

type Pages = Record<string, PageObject>;

const BANKS = range(1, 8);
const CIRCUIT = 'cfg/i/gc/refrigConfig/circuit{circuit}';
const BOARD = (type: string) => `cfg/i/gc/boards/${type}/{boardNum}`;
const CIRCUIT_MENU = 'cooling:circuitPage';

/** A circuit's component on a pin of an air-handler or cooling board holding `fn`. */
function componentCall(leaf: string, pin: string, field: string, fn: string): GeneratorCall {
  const kinds = ['airHandler', 'cooling'];
  return {
    fn: 'useCoolingRadioOptions',
    args: {
      selectedTopic: `${CIRCUIT}/${leaf}`,
      generationTopic: kinds.map((k) => `${BOARD(k)}/${pin}/{${field}}/selection`),
      generationPayloads: [fn],
      selectedPayload: kinds.map((k) => `${k}/{boardNum}/${pin}/{${field}}`),
      radioOptions: { [fn]: {} },
    },
  };
}

/** The EXVs of the circuit at one location, as a list of the EXVs chosen. */
function exvCall(leaf: string, locations: string[]): GeneratorCall {
  const exv = 'cfg/i/gc/boards/powerComm/{boardNum}/EXVComm/{commNum}/sporlan/exv{EXVNum}';
  return {
    fn: 'useEXVCheckboxOptions',
    args: {
      generationTopic: [`${exv}/location`, `${exv}/valveLocationCoil`],
      generationPayloads: locations,
      selectedTopic: `${CIRCUIT}/${leaf}`,
      selectedPayload: 'powerComm/{boardNum}/EXVComm/{commNum}/{EXVNum}',
    },
  };
}

const compressorCall: GeneratorCall = {
  fn: 'useCoolingRadioOptions',
  args: {
    selectedTopic: `${CIRCUIT}/compressorLocation`,
    generationTopic: [`${BOARD('cooling')}/VFD/{vfdNum}/selection`],
    generationPayloads: ['compressor', 'tandem'],
    selectedPayload: 'cooling/{boardNum}/RFG/{vfdNum}',
    radioOptions: {
      compressor: { label: 'Single Comp.', nav: 'cooling:circuitCompressorMenu' },
      tandem: { label: 'Tandem', nav: 'cooling:circuitCompressorSelectionMenu' },
    },
  },
};

const circuitPages: Pages = {
  circuitCompressor: generatedRadio('Compressor(s)', CIRCUIT_MENU, compressorCall),
  circuitCompressorSelectionMenu: menuPage('Tandem Compressors', 'cooling:circuitCompressor', {
    ...Object.fromEntries(
      [1, 2].map((m) => [
        `compressor${m}`,
        entry(`Compressor ${m}`, 'cooling:circuitCompressorMenu', undefined, {
          onSelect: (context) => context.setSelectedCompressor(m),
        }),
      ]),
    ),
  }),
  circuitCompressorMenu: menuPage('Compressor #', 'cooling:circuitCompressor', {
    crankCaseHeater: entry('Crank Case Heater', 'cooling:coolingCrankCaseHeater'),
    vaporInjection: entry('Vapor Injection', 'cooling:circuitCompressorVaporInjection'),
  }),
  coolingCrankCaseHeater: generatedRadio('Crank Case Heater', 'cooling:circuitCompressorMenu', {
    fn: 'useCrankCaseHeaterRadioOptions',
  }),
  circuitCompressorVaporInjection: generatedRadio('Vapor Injection', 'cooling:circuitCompressorMenu', {
    fn: 'useVaporInjectionRadioOptions',
  }),
  circuitCondenser: generatedRadio('Condenser Fan', CIRCUIT_MENU, { fn: 'useCondenserFanBankRadioOptions' }),
  circuitInsideEXV: generatedRadio('Inside EXV', CIRCUIT_MENU, exvCall('indoorEXV', ['inside', 'indoor']), {
    arrayPublish: true,
  }),
  circuitOutsideEXV: generatedRadio(
    'Outdoor EXV',
    CIRCUIT_MENU,
    exvCall('outdoorEXV', ['outside', 'outdoor']),
    {
      arrayPublish: true,
    },
  ),
  circuitReversingValve: generatedRadio(
    'Reversing Valve',
    CIRCUIT_MENU,
    componentCall('reversingValve', 'MOUT', 'moutNum', 'reversingValve'),
  ),
  circuitReheatValve: generatedRadio(
    'Reheat Valve',
    CIRCUIT_MENU,
    componentCall('reheatValve', 'ReheatValve', 'reheatNum', 'reheatValve'),
  ),
  circuitDefrost: generatedRadio(
    'Defrost',
    CIRCUIT_MENU,
    componentCall('defrostSwitch', 'BIN', 'binNum', 'defrostSwitch'),
  ),
  circuitproofH2O: generatedRadio(
    'Proof of H2O',
    CIRCUIT_MENU,
    componentCall('proofOfWater', 'BIN', 'binNum', 'proofOfH2O'),
  ),
  circuitSolenoid: generatedRadio(
    'Startup Solenoid',
    CIRCUIT_MENU,
    componentCall('startupSolenoid', 'MOUT', 'moutNum', 'startupSolenoid'),
  ),
  // The circuit's topic for its liquid solenoid is not known yet: the page says it has nothing.
  circuitLiquidSolenoid: radioPage('Liquid Solenoid', CIRCUIT_MENU, {}),
  circuitSuctionLine: generatedRadio('Suction Line', CIRCUIT_MENU, { fn: 'useSuctionLineRadioOptions' }),
  circuitSuctionLineSingleInput: generatedRadio('Single SC/SH Input', 'cooling:circuitSuctionLine', {
    fn: 'useSCSHRadioOptions',
  }),
  circuitSuctionLineIndividualInputs: menuPage('Individual AIN & THRM', 'cooling:circuitSuctionLine', {
    temp: entry('Suction Line Temp', 'cooling:circuitSuctionLineTemp'),
    pressure: entry('Suction Line Pressure', 'cooling:circuitSuctionLinePressure'),
  }),
  circuitSuctionLineTemp: generatedRadio('Suction Line Temp', 'cooling:circuitSuctionLineIndividualInputs', {
    fn: 'useSuctionLineTempRadioOptions',
  }),
  circuitSuctionLinePressure: generatedRadio(
    'Suction Line Pressure',
    'cooling:circuitSuctionLineIndividualInputs',
    {
      fn: 'useSuctionLinePressureRadioOptions',
    },
  ),
};

export const COOLING_PAGES: Pages = {
  condenserFans: menuPage('Condenser Fans', 'cooling:cooling', {
    banks: entry('Condenser Fan Banks', 'cooling:condenserFanBanks'),
  }),
  ...Object.fromEntries(
    BANKS.map((k) => [
      `bank${k}`,
      generatedRadio(
        `Condenser Fan Bank ${k}`,
        'cooling:condenserFanBanks',
        { fn: 'useCondFanBankCheckboxOptions', args: { bankNum: k } },
        { arrayPublish: true },
      ),
    ]),
  ),
  defrostConfig: labelRadio('Defrost Configuration', 'cooling:hpDefrostMenu', 'cfg/i/defrostAdaptiveMode'),
  ...Object.fromEntries(
    CIRCUIT_LETTERS.map((letter, i) => [
      `defrostGroup${letter}`,
      generatedRadio(
        `Defrost Group ${letter}`,
        'cooling:defrostGroups',
        { fn: 'useDefrostCircuitCheckboxOptions', args: { groupNum: i + 1 } },
        { arrayPublish: true },
      ),
    ]),
  ),
  ...circuitPages,
};
