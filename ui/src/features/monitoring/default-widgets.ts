import { ioBoardChoices } from '../../lib/monitoring/widget-kinds';
import type { DashboardRow, WidgetDescriptor } from '../../lib/monitoring/widgets';

// The fixed tabs' default widgets.

const single = (topic: string): DashboardRow => ({ type: 'single', topic });
const dual = (title: string, a: string, b: string): DashboardRow => ({ type: 'dual', title, topics: [a, b] });

export const SUPPLY_DEWPOINT_ROW = 'Supply Air Dewpoint | SP';

const GENERAL_ROWS: DashboardRow[] = [
  single('Space Temp'),
  dual('Space Humidity | SP', 'Space Humidity', 'Humidity SP'),
  dual('Space Dewpoint | SP', 'Space Dewpoint', 'Dewpoint SP'),
  single('Space Wetbulb'),
  dual('Space CO2 | SP', 'Space CO2', 'Space CO2 SP'),
  dual('Supply Air Temp | SP', 'Supply Air Temp', 'Supply Air Temp SP'),
  dual(SUPPLY_DEWPOINT_ROW, 'Supply Air Dewpoint', 'Supply Air Dewpoint SP'),
  single('Supply Air Wetbulb'),
  single('Return Air Temp'),
  dual('Return Air Humidity | SP', 'Return Air Humidity', 'Humidity SP'),
  dual('Return Air Dewpoint | SP', 'Return Air Dewpoint', 'Dewpoint SP'),
  single('Return Air Enthalpy'),
  single('Outdoor Air Temp'),
  dual('Outdoor Air Humidity | SP', 'Outdoor Air Humidity', 'Humidity SP'),
  dual('Outdoor Air Dewpoint | SP', 'Outdoor Air Dewpoint', 'Dewpoint SP'),
  single('Outdoor Air Wetbulb'),
  single('Outdoor Air Enthalpy'),
  single('Mixed Air Temp'),
  dual('Preheat Enable (EAT) | SP', 'Preheat Enable (EAT)', 'Preheat Enable (EAT) SP'),
  dual('Leaving Air Temp | SP', 'Leaving Air Temp', 'Leaving Air Temp SP'),
];

const AIRFLOW_ROWS: DashboardRow[] = [
  dual('Duct Static Pressure | SP', 'Duct Static Pressure', 'Duct Static Pressure SP'),
  dual('Building Pressure | SP', 'Building Pressure', 'Building Pressure SP'),
  dual('Plenum Pressure | SP', 'Plenum Pressure', 'Plenum Pressure SP'),
  dual('Return Damper Cmd. | Pos.', 'Return Damper Command', 'Return Damper Position'),
  dual('Exhaust Damper Cmd. | Pos.', 'Exhaust Damper Command', 'Exhaust Damper Position'),
  single('Supply Fan Speed'),
  single('Return Fan Speed'),
  single('Exhaust Fan Speed'),
  single('Outdoor CFM'),
  single('Supply CFM'),
  single('Return CFM'),
  single('Exhaust CFM'),
];

export const GENERAL_WIDGETS: WidgetDescriptor[] = [
  { id: 'psych-chart', title: 'Psychrometric Chart', type: 'psychChart', widgetSize: '1x2' },
  { id: 'general-dashboard-1', title: 'General', type: 'dashboard', widgetSize: '1x2', rows: GENERAL_ROWS },
  { id: 'general-dashboard-2', title: 'Airflow', type: 'dashboard', widgetSize: '1x2', rows: AIRFLOW_ROWS },
];

/** The reset setpoint replaces the supply dewpoint setpoint while the reset is active. */
export function withSadpReset(rows: DashboardRow[]): DashboardRow[] {
  return rows.map((row) =>
    row.type === 'dual' && row.title === SUPPLY_DEWPOINT_ROW
      ? dual('Supply Air Dewpoint | Reset SP', 'Supply Air Dewpoint', 'Supply Air Dewpoint Reset SP')
      : row,
  );
}

export const HEATING_WIDGETS: WidgetDescriptor[] = [
  { id: 'cooling-table', title: 'Heat Pump Table', type: 'table', table: 'cooling', widgetSize: '1x2' },
  { id: 'heating-table', title: 'Heating Table', type: 'table', table: 'heating', widgetSize: '2x1' },
  { id: 'preheat-table', title: 'Preheat Table', type: 'table', table: 'preheat', widgetSize: '1x1' },
  { id: 'staging-table', title: 'Staging Information', type: 'table', table: 'staging', widgetSize: '1x1' },
];

export const REFRIGERATION_TABLE: WidgetDescriptor = {
  id: 'cooling-table',
  title: 'Refrigeration Table',
  type: 'table',
  table: 'cooling',
  widgetSize: '1x2',
};

export const IO_BOARD_INFO_TOPIC = 'Corvane/ioBoard/fullPointInfo';

/** One widget per board the unit reports; none until its point information arrives. */
export function ioBoardWidgets(fullPointInfo: unknown, hasKx5rn: boolean): WidgetDescriptor[] {
  return ioBoardChoices(fullPointInfo, false)
    .map((b) => ({
      id: `ioboard-${b.type}-${b.number}`,
      title: b.label,
      type: 'ioboard',
      widgetSize: '1x2',
      boardType: b.type,
      boardNumber: b.number,
    }))
    .concat(
      hasKx5rn
        ? [
            {
              id: 'ioboard-kx5rn-1',
              title: 'KX5RN BOARD',
              type: 'ioboard',
              widgetSize: '1x1',
              boardType: 'kx5rn',
              boardNumber: '1',
            },
          ]
        : [],
    );
}
