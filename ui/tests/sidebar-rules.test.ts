import { describe, expect, it } from 'vitest';
import {
  addFound,
  cardLine,
  formName,
  readFoundUnit,
  scanSummary,
  unsavedUnits,
} from '../src/lib/devices/discovery';
import { groupAfterDelete, groupNameError } from '../src/lib/groups/group-rules';
import {
  EMPTY_EXPORT_SELECTION,
  exportFileName,
  exportableGroups,
  readImportFile,
  toggleDevice,
  toggleGroup,
} from '../src/lib/groups/groups-transfer';
import type { GroupRecord } from '../src/lib/groups/records';
import { tabLook, visibleTabs } from '../src/lib/units/page-tabs';

const group = (
  id: string,
  name: string,
  devices: [string, string][] = [],
  is_favorite = false,
): GroupRecord => ({
  id,
  name,
  is_favorite,
  devices: devices.map(([did, ip]) => ({ id: did, name: did, ip_address: ip })),
});

describe('group names', () => {
  const saved = [group('a', 'Roof-Top_1')];
  it.each([
    ['   ', 'Group name cannot be empty'],
    ['x'.repeat(64), null],
    ['x'.repeat(65), 'Group name too long (max 64 chars)'],
    ['Roof/Top', 'Group name contains invalid characters (allowed: letters, numbers, space, -, _)'],
    ['roof-top_1', 'A group with this name already exists'],
    ['Roof-Top_2', null],
    ['Bâtiment 3', null],
  ])('%j gives %s', (name, error) => expect(groupNameError(name, saved)).toBe(error));

  it('lets a group keep its own name when edited', () => {
    expect(groupNameError('roof-top_1', saved, 'a')).toBeNull();
  });

  it("selects the group that moves into the deleted one's place, or the new last one", () => {
    const three = [group('a', 'A'), group('b', 'B'), group('c', 'C')];
    expect(groupAfterDelete(three, 'b')).toBe('c');
    expect(groupAfterDelete(three, 'c')).toBe('b');
    expect(groupAfterDelete([group('a', 'A')], 'a')).toBeNull();
    // Favourites come first in the listed order.
    expect(groupAfterDelete([group('a', 'A'), group('f', 'F', [], true)], 'f')).toBe('a');
  });
});

describe('groups export and import', () => {
  it('offers no hidden group, no unit at the USB address and no group left empty', () => {
    const groups = [
      group('h', '__otg_devices__', [['u', '192.168.7.2']]),
      group('a', 'A', [['x', '192.168.7.2']]),
      group('b', 'B', [
        ['y', '10.0.0.1'],
        ['z', '192.168.7.2'],
      ]),
    ];
    expect(exportableGroups(groups).map((g) => [g.id, g.devices.map((d) => d.id)])).toEqual([['b', ['y']]]);
  });

  it("selects a unit's group with it, and drops the group with its last checked unit", () => {
    const g = group('g', 'G', [
      ['a', '1'],
      ['b', '2'],
    ]);
    let s = toggleDevice(EMPTY_EXPORT_SELECTION, g, 'a', true);
    expect([[...s.groupIds], [...s.deviceIds]]).toEqual([['g'], ['a']]);
    s = toggleDevice(s, g, 'b', true);
    s = toggleDevice(s, g, 'a', false);
    expect([...s.groupIds]).toEqual(['g']);
    s = toggleDevice(s, g, 'b', false);
    expect([...s.groupIds]).toEqual([]);
    s = toggleGroup(s, g, true);
    expect([...s.deviceIds]).toEqual(['a', 'b']);
    expect(toggleGroup(s, g, false).deviceIds.size).toBe(0);
  });

  it('names the file by the time with ":" and "." replaced', () => {
    expect(exportFileName(new Date('2025-01-06T14:03:22.123Z'))).toBe(
      'devices_export_2025-01-06T14-03-22-123Z.json',
    );
  });

  it('takes a bare list of devices as one group "Imported" and strips the credentials', () => {
    let n = 0;
    const checked = readImportFile(
      JSON.stringify([
        { name: 'A', ip_address: '10.0.0.1', username: 'u', password: 'p', serial: 'S1' },
        { id: 'd9', name: 'B', ip_address: '10.0.0.2' },
      ]),
      () => `new-${++n}`,
    );
    expect(checked).toEqual({
      ok: true,
      deviceCount: 2,
      groups: [
        {
          id: 'new-2',
          name: 'Imported',
          is_favorite: false,
          devices: [
            { id: 'new-1', name: 'A', ip_address: '10.0.0.1', serial: 'S1' },
            { id: 'd9', name: 'B', ip_address: '10.0.0.2' },
          ],
        },
      ],
    });
  });

  const many = (n: number) => ({
    devices: Array.from({ length: n }, (_, k) => ({
      name: `d${k}`,
      ip_address: `10.0.${k >> 8}.${k & 255}`,
    })),
  });
  it.each([
    ['{', 'Invalid JSON'],
    ['{"units": []}', 'Invalid export format'],
    [JSON.stringify(many(1001)), 'Import too large (>1000 devices)'],
    ['{"groups": [{"name": "A", "devices": []}]}', 'No devices found in import file'],
    ['{"groups": [{"name": 5, "devices": [{"name": "a", "ip_address": "1"}]}]}', 'Malformed group name'],
    ['{"devices": [{"name": "a"}]}', 'Malformed device'],
  ])('refuses %s with %s', (text, error) => {
    expect(readImportFile(text)).toEqual({ ok: false, error });
  });
});

describe('discovered units', () => {
  const unit = (ip: string, serial = '', extra = {}) => readFoundUnit({ ip, serial, ...extra })!;

  it('lists one card per serial and hides units saved under their address', () => {
    let list = addFound([], unit('10.0.0.5', 'S1'));
    list = addFound(list, unit('10.0.0.6', 'S1'));
    list = addFound(list, unit('10.0.0.7'));
    list = addFound(list, unit('10.0.0.7'));
    expect(list.map((u) => u.ip)).toEqual(['10.0.0.5', '10.0.0.7']);
    expect(unsavedUnits(list, new Set(['10.0.0.7'])).map((u) => u.ip)).toEqual(['10.0.0.5']);
  });

  it('names the Add Device form by model and serial, then what is known', () => {
    expect(formName(unit('1', 'S1', { model: 'RTU' }))).toBe('RTU S1');
    expect(formName(unit('1', 'S1'))).toBe('S1');
    expect(formName(unit('1', '', { hostname: 'h.local' }))).toBe('h.local');
    expect(cardLine(unit('10.0.0.5', '', { model: 'RTU', version: '1.3.0' }))).toBe(
      '10.0.0.5 · RTU · v1.3.0',
    );
    expect(readFoundUnit('{"ip": " 10.0.0.9 "}')?.ip).toBe('10.0.0.9');
    expect(readFoundUnit('nope')).toBeNull();
  });

  it('says a scan that could not run did not run, whatever it listed', () => {
    const cause = 'The network scan could not run: mDNS unavailable: dial refused in test mode';
    expect(scanSummary(false, cause, 0)).toEqual({
      description: 'The network scan could not run',
      success: false,
    });
    expect(scanSummary(false, cause, 2).description).toBe('The network scan could not run');
    expect(scanSummary(false, null, 0)).toEqual({ description: 'Scan complete', success: true });
    expect(scanSummary(false, null, 1).description).toBe('Scan complete · Found 1 device');
    expect(scanSummary(true, null, 3).description).toBe('Scanning your network for Corvane devices…');
  });
});

describe('tab strip', () => {
  const ids = (input: Parameters<typeof visibleTabs>[0]) => visibleTabs(input).map((t) => t.label);
  const connected = { groupSelected: true, unitConnected: true, version: '1.3.0' };

  it.each([
    [4, ['Notifications', 'Trend Logs', 'Group', 'Monitoring', 'Schedule', 'Profile']],
    [null, ['Notifications', 'Trend Logs', 'Group', 'Monitoring']],
    [2, ['Notifications', 'Trend Logs', 'Group', 'Monitoring', 'Config', 'Schedule', 'Audit Log', 'Users']],
  ])('offers role %s its tabs', (role, labels) => {
    expect(ids({ ...connected, role })).toEqual(labels);
  });

  it('shows no unit tabs while the unit is not connected', () => {
    expect(ids({ groupSelected: false, unitConnected: false, role: 2, version: '1.3.0' })).toEqual([
      'Notifications',
      'Trend Logs',
    ]);
  });

  it.each([
    ['1.4.0', ['Config']],
    ['1.1', ['Audit Log', 'Users']],
    [null, ['Config', 'Audit Log', 'Users']],
  ])('disables by version %s the tabs %j', (version, disabled) => {
    const tabs = visibleTabs({ ...connected, role: 2, version });
    expect(tabs.filter((t) => t.disabledReason).map((t) => t.label)).toEqual(disabled);
    if (version === null) expect(tabs.find((t) => t.id === 'config')?.disabledReason).toContain('(unknown)');
  });

  it('colours Notifications by the worst active level and Config by unapplied changes', () => {
    const [alerts, , , , config] = visibleTabs({ ...connected, role: 2 });
    const marks = { level: 'fault' as const, unappliedChanges: true, startupPrompt: false };
    expect(tabLook(alerts, 'monitoring', marks)).toEqual({
      colour: 'var(--task-notification-fault, #a855f7)',
      title: 'Notifications - Active Fault',
    });
    expect(tabLook(config, 'monitoring', marks).title).toBe('Unapplied Configuration Changes');
    expect(tabLook(config, 'config', { ...marks, unappliedChanges: false }).colour).toBe('var(--blue-0)');
  });
});
