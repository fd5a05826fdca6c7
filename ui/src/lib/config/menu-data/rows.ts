import { BOARD_TABLE } from '../../boards/board-table';
import { range } from '../circuits';
import { crumbText } from '../crumbs';
import { A2L_PAGES } from './a2l';
import { APP_TYPE_TOPICS, calibrationCall } from './area-pages';
import type { AreaName, MenuEntry, PageObject } from './types';

// The pages whose content is fixed here in full. Every other page of the key list
// starts as an empty page of its type (see index.ts).

type Rows = Partial<Record<AreaName, Record<string, PageObject>>>;

const VOLTAGES = ['208', '230', '460', '575'] as const;

/** Every compressor's value topic except board 1, port 1, compressor 1. */
function otherCompressorTopics(leaf: string): string[] {
  const out: string[] = [];
  for (const b of range(1, BOARD_TABLE.cooling.maxBoards)) {
    for (const r of range(1, BOARD_TABLE.cooling.maxRef)) {
      for (const m of [1, 2]) {
        if (b === 1 && r === 1 && m === 1) continue;
        out.push(`cfg/i/gc/boards/cooling/${b}/VFD/${r}/compressor${m}Data/${leaf}`);
      }
    }
  }
  return out;
}

const airHandlerMotorVoltages = () =>
  range(1, BOARD_TABLE.airHandler.maxBoards).flatMap((b) =>
    range(1, BOARD_TABLE.airHandler.pins.VFD).map(
      (n) => `cfg/i/gc/boards/airHandler/${b}/VFD/${n}/motorData/motorVoltage`,
    ),
  );

const voltageCopies = (value: string) =>
  [...otherCompressorTopics('voltage'), ...airHandlerMotorVoltages()].map((topic) => ({
    topic,
    payload: value,
  }));

const onlyIf = (topic: string, payload: string) => [{ topic, payload, mode: 'publishOnlyOnMatch' as const }];

const BOARD_COUNT_ENTRIES: [string, string, string][] = [
  ['Power-Comm Board', 'powerComm', 'powerCommBoard:powerCommBoardCount'],
  ['Air Handler Board', 'airHandler', 'airBoard:airBoardCount'],
  ['Cooling Board', 'cooling', 'coolBoard:coolBoardCount'],
  ['Heat Board', 'heating', 'heatBoard:heatBoardCount'],
  ['Preheat Board', 'preheat', 'preheatBoard:preheatBoardCount'],
  ['Outdoor Air Board', 'outsideAir', 'oaBoard:oaBoardCount'],
];

const MAIN_MENU: [string, string, string][] = [
  ['setpointSummary', 'Setpoint Summary', 'setpointSummary:setpointSummary'],
  ['unitSettings', 'Unit Settings', 'unitSettings:unitSettings'],
  ['boards', 'Boards', 'boardList:boardList'],
  ['sensors', 'Sensors', 'sensors:sensors'],
  ['buildingPressure', 'Building Pressure', 'buildingPressure:buildingPressureType'],
  ['cooling', 'Cooling', 'cooling:cooling'],
  ['heating', 'Heating', 'heating:heatingMainMenu'],
  ['dehum', 'Dehum', 'dehum:dehum'],
  ['preheat', 'Preheat', 'preheat:preheat'],
  ['energyRecovery', 'Energy Recovery', 'energyRecovery:energyRecovery'],
  ['dampers', 'Dampers', 'outsideAirDamper:damperMenu'],
  ['fans', 'Fans', 'fans:fansMainMenu'],
  ['filters', 'Filters', 'filters:filterSelection'],
  ['airflow', 'Airflow Stations', 'airflow:airflowStations'],
  ['a2l', 'A2L', 'a2l:a2l'],
];

const SPACE_OFFSET_TOPICS = range(1, 10).flatMap((s) => [
  `pcfg/i/sensel/_/SpaceSensorTemp/inputs/sensors[${s}]/offset`,
  `cfg/i/gc/newSensorConfig/spaceSensors/sensors[${s}]/tempOffset`,
  `pcfg/i/sensel/_/SpaceSensorRH/inputs/sensors[${s}]/offset`,
  `cfg/i/gc/newSensorConfig/spaceSensors/sensors[${s}]/rhOffset`,
]);

const STATION_COMMAND = JSON.stringify({ data: { value: true }, priority: 14, timeoutMs: 0 });

function stationCommands(t: number): Record<string, MenuEntry> {
  const command = (title: string, leaf: string): MenuEntry => ({
    title,
    popUpButton: true,
    popupPublishTopic: `ctrl/i/trelvikQXLN/${t}/${leaf}`,
    popupPublishPayload: STATION_COMMAND,
    validationTopics: [`sts/i/trelvikQXLN/${t}/programming`],
    validationPayloads: ['false'],
  });
  return {
    restoreFactory: command('Restore Factory', 'reset'),
    updateQXLN: command('Update QXLN', 'update'),
    programQXLN: command('Program QXLN', 'program'),
  };
}

export const ROWS: Rows = {
  mainMenu: {
    mainMenu: {
      metadata: {
        pageType: 'menu',
        pageTitle: 'Unit Configuration',
        backNav: null,
        parse: [],
        mainMenu: true,
      },
      menuOptions: Object.fromEntries(MAIN_MENU.map(([key, title, nav]) => [key, { title, nav }])),
    },
  },
  boardList: {
    boardList: {
      metadata: { pageType: 'menu', pageTitle: 'Boards', backNav: 'mainMenu:mainMenu', role: null },
      menuOptions: {
        ...Object.fromEntries(
          BOARD_COUNT_ENTRIES.map(([title, type, nav]) => [
            `${type}Boards`,
            { title, subtitleTopics: [`cfg/i/gc/boardCount/${type}`], nav },
          ]),
        ),
        kx5rn: {
          title: 'KX-5RN Board',
          subtitleTopics: ['cfg/i/gc/KX5RN/exists'],
          nav: 'boardList:kx5rnEnable',
          implemented: '1.3.0',
        },
        externalRelaySignal: {
          title: 'External Relay Signal',
          subtitleTopics: ['cfg/i/gc/hasRIB'],
          nav: 'boardList:externalRelaySignal',
          role: 1,
        },
      },
    },
    kx5rnEnable: {
      metadata: {
        pageType: 'radio',
        pageTitle: 'KX-5RN Board Enable',
        backNav: 'boardList:boardList',
        role: null,
      },
      radioOptions: {
        disabled: {
          text: 'Disabled',
          publishTopics: ['cfg/i/gc/KX5RN/exists'],
          publishPayloads: ['false'],
          dumpsterFire: [
            {
              topic: 'cfg/i/KX5RN/sequenceSelection',
              payload: 'none',
              secondaryPublish: [
                {
                  topic: 'cfg/i/mainSequence',
                  payload: 'StandardVAVSequence',
                  Exceptions: onlyIf('cfg/i/mainSequence', 'SeqThermostat'),
                },
                {
                  topic: 'cfg/i/manager/supplyFan/controlMode',
                  payload: 'ModDuctStaticPressure',
                  Exceptions: onlyIf('cfg/i/mainSequence', 'SeqThermostat'),
                },
                {
                  topic: 'cfg/i/manager/supplyFan/controlMode',
                  payload: 'ModDuctStaticPressure',
                  Exceptions: onlyIf('cfg/i/manager/supplyFan/controlMode', 'KX5RN'),
                },
                ...(
                  [
                    ['cfg/i/manager/economizerControl', 'none'],
                    ['cfg/i/manager/returnFan/controlMode', 'Off'],
                    ['cfg/i/manager/exhaustFan/controlMode', 'Off'],
                  ] as const
                ).map(([topic, payload]) => ({ topic, payload, Exceptions: onlyIf(topic, 'KX5RN') })),
                {
                  topic: 'cfg/i/manager/satReset/source',
                  payload: 'none',
                  Exceptions: onlyIf('cfg/i/manager/satReset/source', 'RemoteVoltageSignal'),
                },
              ],
            },
          ],
        },
        enabled: { text: 'Enabled', publishTopics: ['cfg/i/gc/KX5RN/exists'], publishPayloads: ['true'] },
      },
    },
  },
  unitSettings: {
    // The entries leading to this area's pages written out here; the others follow with
    // their content.
    unitSettings: {
      metadata: { pageType: 'menu', pageTitle: 'Unit Settings', backNav: 'mainMenu:mainMenu', role: null },
      menuOptions: {
        tempScaling: { title: 'Temperature Scaling', nav: 'unitSettings:tempScaling' },
        unitTonnage: {
          title: 'Unit Tonnage',
          subtitleTopics: ['cfg/i/gc/boards/cooling/1/VFD/1/compressor1Data/tonnage'],
          nav: 'unitSettings:unitTonnage',
        },
        unitVoltage: {
          title: 'Unit Voltage',
          subtitleTopics: ['cfg/i/gc/boards/cooling/1/VFD/1/compressor1Data/voltage'],
          nav: 'unitSettings:unitVoltage',
        },
        appType: { title: 'Application Type', subtitleTopics: [...APP_TYPE_TOPICS], nav: 'appType:appType' },
        unitManager: { title: 'Unit Manager', nav: 'unitManager:unitManager' },
        outsideAirControl: { title: 'Outside Air Control', nav: 'appType:outsideAirControl' },
      },
    },
    tempScaling: {
      metadata: {
        pageType: 'radio',
        pageTitle: 'Temperature Scaling',
        backNav: 'unitSettings:unitSettings',
        infoText: 'Changes connected device scaling, not Korbethimal preferences.',
        role: null,
      },
      radioOptions: {
        fahrenheit: {
          text: 'Fahrenheit (Default)',
          publishTopics: ['cfg/i/displayInCelsius'],
          publishPayloads: ['false'],
        },
        celsius: { text: 'Celsius', publishTopics: ['cfg/i/displayInCelsius'], publishPayloads: ['true'] },
      },
    },
    unitVoltage: {
      metadata: {
        pageType: 'radio',
        pageTitle: 'Unit Voltage',
        backNav: 'unitSettings:unitSettings',
        role: null,
      },
      radioOptions: Object.fromEntries(
        VOLTAGES.map((v) => [
          `v${v}`,
          {
            text: `${v} vac`,
            publishTopics: ['cfg/i/gc/boards/cooling/1/VFD/1/compressor1Data/voltage'],
            publishPayloads: [v],
            dumpsterFire: voltageCopies(v),
          },
        ]),
      ),
    },
    unitTonnage: {
      metadata: {
        pageType: 'setpoint',
        pageTitle: 'Unit Tonnage',
        backNav: 'unitSettings:unitSettings',
        role: null,
      },
      setpoints: {
        tonnage: {
          setpointFullTitle: 'Unit Tonnage',
          setpointSmallTitle: 'Unit Tonnage',
          topic1: 'cfg/i/gc/boards/cooling/1/VFD/1/compressor1Data/tonnage',
          payload1: 'integer',
          min: 0,
          max: 500,
          increment: 1,
          unit: ' T',
          // The saved value is copied to every other compressor.
          dumpsterFire: otherCompressorTopics('tonnage').map((topic) => ({ topic })),
        },
      },
    },
  },
  fans: {
    supplyFanConfig: {
      metadata: {
        pageType: 'radio',
        pageTitle: 'Supply Fan Config',
        backNav: 'fans:supplyFans',
        infoText: 'If Building Pressure is selected, deselect it in the Building Pressure Section to change',
        topicCheck: [
          ['cfg/i/pressureRelief', 'SupplyFanBuildingPressure'],
          ['ui/config/buildingPressureType', 'buildingPressureSensor'],
          'buildingPressureCtrl',
        ],
        parse: [{ fn: 'useOACFMRadioOptions', args: { option: 'supplyFan' } }],
        role: null,
      },
      radioOptions: {
        none: {
          text: 'Off',
          publishTopics: ['cfg/i/manager/supplyFan/controlMode'],
          publishPayloads: ['Off'],
        },
        CAV: {
          text: 'CAV',
          publishTopics: ['cfg/i/manager/supplyFan/controlMode'],
          publishPayloads: ['CAV'],
        },
        SZVAV: {
          text: 'SZVAV',
          publishTopics: ['cfg/i/manager/supplyFan/controlMode'],
          publishPayloads: ['SZVAV'],
        },
        SZVAVSATRESET: {
          text: 'SZVAV + SAT Reset',
          publishTopics: ['cfg/i/manager/supplyFan/controlMode'],
          publishPayloads: ['SZVAV_SAT_RESET'],
        },
        SZVAVHPOpt: {
          text: 'SZVAV + HP Opt',
          publishTopics: ['cfg/i/manager/supplyFan/controlMode'],
          publishPayloads: ['SZVAV_SAT_RESET_HP_OPTIMIZATION'],
        },
        buildingPressureCtrl: {
          text: 'Building Pressure',
          publishTopics: ['cfg/i/manager/supplyFan/controlMode'],
          publishPayloads: ['ModBuildingPressure'],
        },
        ductStaticControl: {
          text: 'Duct Static Pressure',
          publishTopics: ['cfg/i/manager/supplyFan/controlMode'],
          publishPayloads: ['ModDuctStaticPressure'],
        },
        analogVoltageSF: { text: 'Analog Voltage' },
      },
    },
  },
  heating: {
    heatingMainMenu: {
      metadata: { pageType: 'menu', pageTitle: 'Heating', backNav: 'mainMenu:mainMenu', role: null },
      menuOptions: {
        heatingMainMenu: {
          title: 'Type',
          subtitleTopics: ['cfg/i/gc/heatConfig/heatType', 'cfg/i/gc/heatConfig/isHeatpump'],
          nav: 'heating:heatType',
        },
        splitFaceStaging: {
          title: 'Split Face Staging',
          subtitleTopics: ['cfg/i/heatSuite/splitFace/stagingType'],
          nav: 'heating:splitFaceStaging',
          implemented: '1.3.0',
          validationTopics: ['cfg/i/gc/boardCount/heating'],
          validationPayloads: [{ atLeast: 2 }],
          grayedOutError: 'Split Face Staging requires 2 or more heat boards',
        },
        setpoints: { title: 'Setpoints', nav: 'heating:globalSetpoints' },
      },
    },
  },
  cooling: {
    cooling: {
      metadata: {
        pageType: 'menu',
        pageTitle: crumbText('cooling'),
        backNav: 'mainMenu:mainMenu',
        parse: [{ fn: 'useCoolingMenu' }],
        role: null,
      },
      menuOptions: {},
    },
    circuitPage: {
      metadata: {
        pageType: 'menu',
        pageTitle: 'Circuit %',
        backNav: 'cooling:coolingCircuits',
        parse: [{ fn: 'useCircuitsMenu' }],
        role: null,
      },
      menuOptions: {
        compressors: { title: 'Compressor(s)', nav: 'cooling:circuitCompressor' },
        proofOfWater: { title: 'Proof of H2O', nav: 'cooling:circuitproofH2O' },
      },
    },
    coolingCircuits: {
      metadata: {
        pageType: 'menu',
        pageTitle: crumbText('coolingCircuits'),
        backNav: 'cooling:cooling',
        parse: [{ fn: 'useCoolingCircuitsOnly' }],
        role: null,
      },
      menuOptions: {},
    },
    hpDefrostMenu: {
      metadata: {
        pageType: 'menu',
        pageTitle: crumbText('hpDefrostMenu'),
        backNav: 'cooling:cooling',
        parse: [{ fn: 'useHpDefrostMenu' }],
        role: null,
      },
      menuOptions: {},
    },
    defrostGroups: {
      metadata: {
        pageType: 'menu',
        pageTitle: crumbText('defrostGroups'),
        backNav: 'cooling:hpDefrostMenu',
        parse: [{ fn: 'useDefrostCircuitGroups' }],
        role: null,
      },
      menuOptions: {},
    },
    condenserFanBanks: {
      metadata: {
        pageType: 'menu',
        pageTitle: crumbText('condenserFanBanks'),
        backNav: 'cooling:condenserFans',
        parse: [{ fn: 'condFanBankMenuGen' }],
        role: null,
      },
      menuOptions: {},
    },
    coolingSetpoints: {
      metadata: {
        pageType: 'setpoint',
        pageTitle: 'Cooling Setpoints',
        backNav: 'cooling:cooling',
        role: null,
      },
      setpoints: {
        stageUpTimer: {
          setpointFullTitle: 'Compressor Stage Up Timer',
          setpointSmallTitle: 'Comp Stage Up Timer',
          topic1: 'cfg/i/refrig/staging/StageUpDelay',
          topic2: 'cfg/i/refrig/staging/FixedStageUpDelay',
          payload1: 'integer',
          min: 1,
          max: 15,
          default: 5,
          increment: 1,
          backendScaling: 60,
          unit: 'min',
        },
        stageControlWindow: {
          setpointFullTitle: 'Compressor Stage Control Window',
          setpointSmallTitle: 'Compressor Stage Control Window',
          topic1: 'cfg/i/refrig/staging/StagingWindow',
          payload1: 'integer',
          min: 0,
          max: 15,
          default: 5,
          unit: '°F',
          simpleConversion: true,
        },
        minRunTime: {
          setpointFullTitle: 'Compressor Minimum Run Time',
          setpointSmallTitle: 'Compressor Minimum Run Time',
          topic1: 'cfg/i/gc/refrigConfig/minRunTimeMinutes',
          payload1: 'integer',
          min: 0,
          max: 15,
          default: 3,
          unit: 'min',
        },
      },
    },
  },
  appType: {
    outsideAirSetpoints: {
      metadata: {
        pageType: 'setpoint',
        pageTitle: crumbText('outsideAirSetpoints'),
        backNav: 'appType:outsideAirControl',
        role: null,
      },
      setpoints: {
        occHeat: {
          setpointFullTitle: 'Occupied Heating Setpoint',
          setpointSmallTitle: 'Occ. Heating SP',
          topic1: 'sp/i/occHeatSpaceTempSP',
          payload1: 'float',
          unit: '°F',
          validation: {
            compareTo: 'sp/i/occCoolSpaceTempSP',
            mustBe: 'lessThan',
            difference: 1,
            errorMessage: 'Must be at least 1°F less than Occupied Cooling Setpoint',
          },
        },
        occCool: {
          setpointFullTitle: 'Occupied Cooling Setpoint',
          setpointSmallTitle: 'Occ. Cooling SP',
          topic1: 'sp/i/occCoolSpaceTempSP',
          payload1: 'float',
          unit: '°F',
          validation: {
            compareTo: 'sp/i/occHeatSpaceTempSP',
            mustBe: 'greaterThan',
            difference: 1,
            errorMessage: 'Must be at least 1°F greater than Occupied Heating Setpoint',
          },
        },
      },
    },
  },
  unitManager: {
    unitManager: {
      metadata: {
        pageType: 'menu',
        pageTitle: 'Unit Manager',
        backNav: 'unitSettings:unitSettings',
        role: null,
      },
      menuOptions: {
        network: { title: 'Network Settings', subtitleTopics: ['Corvane/IP'], nav: 'unitManager:network' },
        bacnetBBMDNetwork: {
          title: 'BACnet BBMD Network',
          subtitleTopics: ['cfg/i/gc/bacnetConfig/ip/foreignDevice/enable'],
          nav: 'unitManager:bacnetBBMDNetwork',
        },
        bacnetBBMD: {
          title: 'BACnet BBMD',
          subtitleTopics: ['cfg/i/gc/bacnetConfig/ip/foreignDevice/enable'],
          nav: 'unitManager:bacnetBBMD',
        },
        tersolin: {
          title: 'Tersolin',
          subtitleTopics: ['cfg/i/tersolin/baudRate'],
          nav: 'unitManager:tersolinMenu',
        },
      },
    },
    network: {
      metadata: {
        pageType: 'network',
        pageTitle: 'Network Settings',
        backNav: 'unitManager:unitManager',
        hasDHCPToggle: true,
      },
    },
    bacnetBBMDNetwork: {
      metadata: {
        pageType: 'bbmd',
        pageTitle: 'BACnet BBMD Network',
        backNav: 'unitManager:unitManager',
        hasDHCPToggle: false,
      },
    },
  },
  a2l: A2L_PAGES,
  filters: {
    preChangeIntervalSetpoints: {
      metadata: {
        pageType: 'setpoint',
        pageTitle: crumbText('preChangeIntervalSetpoints'),
        backNav: 'filters:preMonitoring',
        filterPage: {
          isFilter: true,
          buttonLabel: 'Replace Filter',
          buttonTopic: 'ctrl/i/filters/pre/filterReplaced',
        },
        role: null,
      },
      setpoints: {},
    },
  },
  sensors: {
    calibrationSpaceSensorMenu: {
      metadata: {
        pageType: 'menu',
        pageTitle: 'Space Sensors Calibration',
        backNav: 'sensors:calibrationMenu',
        parse: [calibrationCall('calibrationSpaceSensorMenu')],
        role: null,
      },
      menuOptions: {
        resetSpaceOffsets: {
          title: 'Reset Space Offsets',
          popUpButton: true,
          popupTitle: 'Reset All Space Sensor Offsets',
          popupText:
            "Are you sure you want to reset all Space Sensor offsets to 0? This will clear any calibration adjustments you've made.",
          popupButtonType: 'red',
          popupPublishTopic: SPACE_OFFSET_TOPICS,
          popupPublishPayload: SPACE_OFFSET_TOPICS.map(() => '0'),
          skipAuditForRest: true,
          role: 0,
        },
      },
    },
  },
  airflow: Object.fromEntries(
    range(0, 9).map((t) => [
      `QXLN${t}CommandTools`,
      {
        metadata: {
          pageType: 'menu',
          pageTitle: crumbText(`QXLN${t}CommandTools`),
          backNav: `airflow:QXLN${t}Menu`,
          role: null,
        },
        menuOptions: stationCommands(t),
      },
    ]),
  ),
};
