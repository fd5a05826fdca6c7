import { BOARD_TABLE } from '../../boards/board-table';
import { pinSelectionTopic, range, uuidTopic } from '../circuits';
import type { DropdownCard, DropdownOption, PageObject } from './types';

// The A2L refrigerant detection pages: the function of each A2L sensor port of the
// air-handler and cooling boards, and the three emergency priorities.

export const PORT_CHOICES: [string, string][] = [
  ['None', 'none'],
  ['Gas / Cabinet', 'cabinet'],
  ['Airstream', 'airstream'],
];

function sensorCard(type: 'airHandler' | 'cooling', name: string, b: number): DropdownCard {
  return {
    title: `${name} ${b} A2L Config`,
    // Listed only while the board slot has a board assigned.
    validationTopics: [uuidTopic(type, b)],
    validationPayloads: ['none'],
    validationReverse: true,
    role: 2,
    items: range(1, BOARD_TABLE[type].pins.A2L).map((n) => ({
      title: `A2L Port ${n}`,
      options: PORT_CHOICES.map(([text, payload]) => ({
        text,
        publishTopics: [`cfg/i/gc/boards/${type}/${b}/A2L/${n}/selection`],
        publishPayloads: [payload],
        role: 2,
      })),
    })),
  };
}

const binSelections = () =>
  (['cooling', 'airHandler'] as const).flatMap((type) =>
    range(1, BOARD_TABLE[type].maxBoards).flatMap((b) =>
      range(1, BOARD_TABLE[type].pins.BIN).map((n) => pinSelectionTopic(type, b, 'BIN', n)),
    ),
  );

function priorityChoices(n: number): DropdownOption[] {
  const topic = `cfg/i/manager/emergencyPriority/${n}`;
  const needsBin = (fn: string, error: string): Partial<DropdownOption> => ({
    validationTopics: binSelections(),
    validationPayloadContains: fn,
    grayedOutError: error,
  });
  return [
    { text: 'None', publishTopics: [topic], publishPayloads: ['none'] },
    { text: 'A2L', publishTopics: [topic], publishPayloads: ['a2l'] },
    {
      text: 'Smoke Detector',
      publishTopics: [topic],
      publishPayloads: ['smokeDetector'],
      ...needsBin('smokeDetector', 'No smoke detector configured'),
    },
    {
      text: 'Fire Alarm',
      publishTopics: [topic],
      publishPayloads: ['fireAlarm'],
      ...needsBin('fireAlarm', 'No fire alarm configured'),
    },
  ];
}

export const A2L_PAGES: Record<string, PageObject> = {
  a2l: {
    metadata: { pageType: 'menu', pageTitle: 'A2L Configuration', backNav: 'mainMenu:mainMenu', role: null },
    menuOptions: {
      a2lSensors: { title: 'A2L Sensors', nav: 'a2l:a2lSensors' },
      a2lPriority: { title: 'Emergency Priorities', nav: 'a2l:a2lPriority' },
    },
  },
  a2lSensors: {
    metadata: { pageType: 'dropdown', pageTitle: 'A2L Sensor Configuration', backNav: 'a2l:a2l', role: null },
    widgets: [
      ...range(1, BOARD_TABLE.airHandler.maxBoards).map((b) => sensorCard('airHandler', 'AHU Board', b)),
      ...range(1, BOARD_TABLE.cooling.maxBoards).map((b) => sensorCard('cooling', 'Cool Board', b)),
    ],
  },
  a2lPriority: {
    metadata: { pageType: 'dropdown', pageTitle: 'Emergency Priorities', backNav: 'a2l:a2l', role: null },
    widgets: [
      {
        title: 'Emergency Priorities',
        role: 2,
        items: [1, 2, 3].map((n) => ({ title: `Priority ${n}`, options: priorityChoices(n) })),
      },
    ],
  },
};
