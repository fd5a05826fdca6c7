import { useCallback, useEffect, useMemo, useState } from 'react';
import { useToastContext } from '../../lib/toasts/toast-context';
import type { PageName } from '../../hooks/navigation';
import { useSelection, type Selection } from '../../hooks/selection';
import { isActive, worstLevel, type AlertLevel } from '../../lib/alarms/alarm-records';
import { useAlarmContext } from '../../lib/alarms/AlarmProvider';
import { isDirectlyAttached, otgDeviceAddress } from '../../lib/auth/corvane-auth';
import { useOtgDeviceAddress } from '../../lib/auth/useOtgDeviceAddress';
import { useMqttContext } from '../../lib/connection/MqttProvider';
import { formName } from '../../lib/devices/discovery';
import { storedRole, unitPosition } from '../../lib/devices/metadata';
import type { DeviceForm } from '../../lib/groups/device-form';
import { groupAfterDelete } from '../../lib/groups/group-rules';
import { OTG_GROUP_ID, OTG_GROUP_NAME, type DeviceRecord, type GroupRecord } from '../../lib/groups/records';
import { useGroups } from '../../lib/groups/useGroups';
import { SignInDialogs, type SignInRequest } from '../sign-in/SignInDialogs';
import { AddDeviceDialog, EMPTY_FORM } from './AddDeviceDialog';
import { ConfirmDialog } from './ConfirmDialog';
import { DeviceEntry } from './DeviceEntry';
import { DirectConnection } from './DirectConnection';
import { entryConnected } from './entry-link';
import { GroupDialog } from './GroupDialog';
import { GroupItem, type DroppedDevice } from './GroupItem';
import { SidebarHeader } from './SidebarHeader';
import { SidebarSection } from './SidebarSection';
import {
  DiscoverDevicesDialog,
  EditDeviceDialog,
  ImportExportDialog,
  MigrationNotice,
  UsbSignInDialog,
} from './lazy-dialogs';
import { DEVICE_FORM_STEP, GROUP_FORM_STEP, TutorialNote, type TutorialStep } from './TutorialNote';
import { useAlarmFeed } from './useAlarmFeed';
import { useOneOpenMenu } from './useOneOpenMenu';
import { useUsbSessionStart } from './useUsbSessionStart';
import { useUsbLink } from './useUsbLink';
import { useUsbTwins } from './usb-twins';
import { findUsbUnit, type MovedUnit } from './usb-unit';
import './sidebar.css';

// The left side bar: the operator's groups and units, where units are selected, added,
// signed in to, renamed, moved and deleted, with the Direct Connection section and the
// alarm feed that colours groups and units.

export interface GroupsSideBarProps {
  visible: boolean;
  globalRefresh: boolean;
  expanded: ReadonlySet<string>;
  onToggleGroup: (groupId: string, open?: boolean) => void;
  onSelectDevice: (deviceId: string, groupId: string) => void;
  onSelectGroup: (groupId: string) => void;
  onNavigate: (page: PageName) => void;
  tutorialActive: boolean;
  onTutorialDone: (groupId: string, deviceId: string) => void;
  onTutorialCancel: () => void;
  onGroupDeleted: (
    groupId: string,
    nextGroupId: string | null,
    wasSelected: boolean,
    remaining: number,
  ) => void;
}

type Dialog =
  | { kind: 'group'; editing: GroupRecord | null }
  | { kind: 'add'; group: GroupRecord; form: DeviceForm }
  | { kind: 'discover'; group: GroupRecord }
  | { kind: 'edit'; groupId: string; device: DeviceRecord; shownName: string; role: number | null }
  | { kind: 'confirm'; title: string; text: string; confirmLabel: string; run: () => void }
  | { kind: 'usb'; passwordReset?: boolean }
  | { kind: 'migration'; moved: MovedUnit[] }
  | { kind: 'transfer' };

const matches = (group: GroupRecord, search: string) =>
  group.name.toLowerCase().includes(search.trim().toLowerCase());

export function GroupsSideBar(props: GroupsSideBarProps) {
  const groups = useGroups();
  const mqtt = useMqttContext();
  const { showSuccess, showError } = useToastContext();
  const { selection, setSelection } = useSelection();
  const { deviceAlarms } = useAlarmContext();
  const unitLevels = useAlarmFeed();
  const [collapsed, setCollapsed] = useState(false);
  const [search, setSearch] = useState('');
  const [openMenu, setOpenMenu] = useOneOpenMenu();
  const [sections, setSections] = useState({ direct: false, favorites: true, groups: true });
  const [dialog, setDialog] = useState<Dialog | null>(null);
  const [signInRequest, setSignInRequest] = useState<SignInRequest | null>(null);
  const [tutorial, setTutorial] = useState<TutorialStep>('idle');
  const [tutorialGroup, setTutorialGroup] = useState<string | null>(null);
  const [usbInfo, setUsbInfo] = useState(false);

  const usbAddress = useOtgDeviceAddress();
  const usb = useMemo(() => findUsbUnit(groups.groups, usbAddress), [groups.groups, usbAddress]);
  const usbUnit = usb?.device ?? null;
  const closeUsbDialog = useCallback(() => setDialog((d) => (d?.kind === 'usb' ? null : d)), []);
  const usbOnline = useUsbLink(usb, closeUsbDialog);
  const own = useMemo(() => groups.groups.filter((g) => g.name !== OTG_GROUP_NAME), [groups.groups]);
  const disabled = useUsbTwins({ groups: own, usbUnit, usbOnline });
  const favourites = own.filter((g) => g.is_favorite && matches(g, search));
  const others = own.filter((g) => !g.is_favorite && matches(g, search));
  const savedAddresses = useMemo(
    () => new Set(groups.groups.flatMap((g) => g.devices.map((d) => String(d.ip_address ?? '').trim()))),
    [groups.groups],
  );

  useEffect(() => {
    if (props.visible) setCollapsed(false);
  }, [props.visible]);

  const checkIdentity = useUsbSessionStart({
    groups,
    usb,
    connected: mqtt.connectionStates,
    onMigrated: (moved) => setDialog({ kind: 'migration', moved }),
  });

  const usbForgotPassword = async () => {
    const group =
      groups.groups.find((g) => g.name === OTG_GROUP_NAME) ??
      (await groups.createGroup({ name: OTG_GROUP_NAME, is_favorite: false }));
    if (!group) return showError('Failed to set up OTG device group');
    setDialog(null);
    setSignInRequest({
      kind: 'recovery',
      start: { context: 'add', usbAttached: true, address: otgDeviceAddress(), groupId: group.id, name: '' },
    });
  };

  // The tutorial opens the panel and the Groups section and starts at its first step.
  useEffect(() => {
    if (!props.tutorialActive) return setTutorial('idle');
    setCollapsed(false);
    setSections((s) => ({ ...s, groups: true }));
    setTutorial((step) => (step === 'idle' ? 'add-group' : step));
  }, [props.tutorialActive]);

  const activeCount = useCallback(
    (deviceId: string) => (deviceAlarms[deviceId] ?? []).filter(isActive).length,
    [deviceAlarms],
  );
  const groupLevel = (group: GroupRecord): AlertLevel | null =>
    worstLevel(group.devices.map((d) => unitLevels[d.id]));

  const selectDevice = (device: DeviceRecord, groupId: string) => {
    const next: Selection = {
      groupId,
      deviceId: device.id,
      ipAddress: String(device.ip_address ?? '').trim(),
    };
    setSelection(next);
    props.onSelectDevice(device.id, groupId);
  };
  const selectGroup = (groupId: string) => {
    setSelection({ groupId, deviceId: '', ipAddress: '' });
    props.onSelectGroup(groupId);
  };

  const cancelTutorial = () => {
    setTutorial('idle');
    props.onTutorialCancel();
  };

  const deleteGroup = (group: GroupRecord) =>
    setDialog({
      kind: 'confirm',
      title: 'Delete Group',
      text: `Delete the group "${group.name}" and its ${group.devices.length} device(s)? Their saved sign-in is removed too.`,
      confirmLabel: 'Delete',
      run: async () => {
        const before = groups.groups;
        const wasSelected = selection.groupId === group.id;
        if (!(await groups.deleteGroup(group.id)))
          return showError(groups.getLastError() || 'Failed to delete group');
        setOpenMenu(null);
        const next = wasSelected ? groupAfterDelete(before, group.id) : null;
        if (wasSelected) setSelection({ groupId: next ?? '', deviceId: '', ipAddress: '' });
        props.onGroupDeleted(
          group.id,
          next,
          wasSelected,
          before.filter((g) => g.name !== OTG_GROUP_NAME).length - 1,
        );
      },
    });

  const deleteDevice = (groupId: string, device: DeviceRecord, name: string) =>
    setDialog({
      kind: 'confirm',
      title: 'Delete Device',
      text: `Delete "${name}" (${device.ip_address})? Its saved sign-in is removed too.`,
      confirmLabel: 'Delete',
      run: async () => {
        if (!(await groups.deleteDevice(groupId, device.id)))
          return showError(groups.getLastError() || 'Failed to delete device');
        if (selection.deviceId === device.id) selectGroup(groupId);
      },
    });

  const moveDevice = async (dropped: DroppedDevice, groupId: string) => {
    const device = groups.groups.flatMap((g) => g.devices).find((d) => d.id === dropped.deviceId);
    if (!device) return;
    if (isDirectlyAttached(device.ip_address)) return showError('OTG devices cannot be moved between groups');
    const from = groups.groups.find((g) => g.devices.some((d) => d.id === device.id))?.id;
    if ((await groups.moveDevice(device.id, groupId, dropped.position)) && from !== groupId)
      selectDevice(device, groupId);
  };

  const editDevice = (groupId: string, device: DeviceRecord, shownName: string) => {
    if (isDirectlyAttached(device.ip_address) && mqtt.connectionStates[device.id] !== true)
      return setDialog({ kind: 'usb' });
    setDialog({ kind: 'edit', groupId, device, shownName, role: storedRole(device.id) });
    if (isDirectlyAttached(device.ip_address)) setSignInRequest({ kind: 'resign', deviceId: device.id });
  };

  const entry = (device: DeviceRecord, groupId: string, position: number, usb = false) => (
    <DeviceEntry
      key={device.id}
      device={device}
      groupId={groupId}
      position={position}
      selected={selection.deviceId === device.id}
      alertLevel={unitLevels[device.id] ?? null}
      alarmCount={activeCount(device.id)}
      usbOnline={usbOnline}
      disabledForUsb={!usb && disabled.has(device.id)}
      deletable={!usb}
      globalRefresh={props.globalRefresh}
      menuOpen={openMenu === `device-${device.id}`}
      onMenu={(open) => setOpenMenu(open ? `device-${device.id}` : null)}
      onEdit={(name) => editDevice(groupId, device, name)}
      onDelete={() => deleteDevice(groupId, device, device.name || device.ip_address)}
      onSelect={() => {
        selectDevice(device, groupId);
        props.onNavigate('alerts');
      }}
      onAlerts={() => {
        selectDevice(device, groupId);
        props.onNavigate('alerts');
      }}
    />
  );

  const groupItem = (group: GroupRecord) => {
    const expanded = props.expanded.has(group.id);
    const level = groupLevel(group);
    const tutorialHere = tutorial === 'add-device' && tutorialGroup === group.id;
    return (
      <GroupItem
        key={group.id}
        group={group}
        selected={selection.groupId === group.id && !selection.deviceId}
        expanded={expanded}
        level={level}
        alarmCount={group.devices.reduce((n, d) => n + activeCount(d.id), 0)}
        connectedCount={group.devices.filter((d) => entryConnected(mqtt, d, usbOnline)).length}
        menuOpen={openMenu === `group-${group.id}`}
        onMenu={(open) => setOpenMenu(open ? `group-${group.id}` : null)}
        menuItems={[
          {
            label: 'Add Device',
            highlighted: tutorialHere,
            run: () => {
              if (tutorialHere) setTutorial('device-form');
              setDialog({ kind: 'add', group, form: EMPTY_FORM });
            },
          },
          { label: 'Discover Devices', run: () => setDialog({ kind: 'discover', group }) },
          {
            label: group.is_favorite ? 'Remove from Favorites' : 'Add to Favorites',
            run: () =>
              void groups.updateGroup(group.id, { name: group.name, is_favorite: !group.is_favorite }),
          },
          { label: 'Edit Group', run: () => setDialog({ kind: 'group', editing: group }) },
          { label: 'Delete Group', run: () => deleteGroup(group) },
        ]}
        note={
          tutorialHere ? (
            <TutorialNote
              step="Step 2 of 2"
              text="Open the three-dot menu and choose Add Device."
              onClose={cancelTutorial}
            />
          ) : undefined
        }
        onSelect={() => {
          selectGroup(group.id);
          props.onToggleGroup(group.id);
        }}
        onToggle={() => props.onToggleGroup(group.id)}
        onAlerts={() => {
          selectGroup(group.id);
          props.onNavigate('alerts');
        }}
        onDrop={(dropped) => void moveDevice(dropped, group.id)}
      >
        {group.devices.map((device) => entry(device, group.id, unitPosition(groups.groups, device.id)))}
      </GroupItem>
    );
  };

  const failed = groups.error !== null && (groups.loading || groups.error.includes('load'));
  const closeDialog = () => {
    if (tutorial === 'group-form') setTutorial('add-group');
    if (tutorial === 'device-form') setTutorial('add-device');
    setDialog(null);
  };

  return (
    <>
      <nav
        className={`left-panel groups-sidebar${collapsed ? ' collapsed' : ''}`}
        aria-label="Groups"
        hidden={!props.visible}
      >
        <SidebarHeader
          collapsed={collapsed}
          tutorial={tutorial}
          onToggle={() => setCollapsed((c) => !c)}
          onAddGroup={() => {
            if (tutorial === 'add-group') setTutorial('group-form');
            setDialog({ kind: 'group', editing: null });
          }}
          onCancelTutorial={cancelTutorial}
          onNotOverNetwork={() => {
            cancelTutorial();
            setSections((s) => ({ ...s, direct: true }));
            setUsbInfo(true);
          }}
          onTransfer={() => setDialog({ kind: 'transfer' })}
        />
        {!collapsed && (
          <div className="sidebar-body">
            <input
              className="sidebar-search font-14-regular"
              type="search"
              placeholder="Search groups..."
              aria-label="Search groups"
              value={search}
              onChange={(e) => setSearch(e.target.value)}
            />
            {failed ? (
              <p className="sidebar-error font-14-regular" role="alert">
                Error: {groups.error}
              </p>
            ) : (
              <>
                <DirectConnection
                  open={sections.direct}
                  online={usbOnline}
                  signedIn={
                    !!usbUnit && storedRole(usbUnit.id) !== null && mqtt.connectionStates[usbUnit.id] === true
                  }
                  infoShown={usbInfo}
                  onInfo={setUsbInfo}
                  onToggle={() => setSections((s) => ({ ...s, direct: !s.direct }))}
                >
                  {usbUnit ? (
                    <ul className="device-list">{entry(usbUnit, OTG_GROUP_ID, 0, true)}</ul>
                  ) : (
                    <button
                      type="button"
                      className="usb-placeholder font-14-regular"
                      title={usbOnline ? 'Click to sign in' : undefined}
                      disabled={!usbOnline}
                      onClick={() => setDialog({ kind: 'usb' })}
                    >
                      {usbOnline ? 'Sign In Required - Click to Sign In' : 'USB Not Connected'}
                    </button>
                  )}
                </DirectConnection>
                {favourites.length > 0 && (
                  <SidebarSection
                    title="Favorites"
                    open={sections.favorites}
                    onToggle={() => setSections((s) => ({ ...s, favorites: !s.favorites }))}
                  >
                    {favourites.map(groupItem)}
                  </SidebarSection>
                )}
                <SidebarSection
                  title="Groups"
                  open={sections.groups}
                  onToggle={() => setSections((s) => ({ ...s, groups: !s.groups }))}
                >
                  {others.map(groupItem)}
                </SidebarSection>
              </>
            )}
          </div>
        )}
      </nav>
      {dialog?.kind === 'group' && (
        <GroupDialog
          editing={dialog.editing}
          groups={own}
          tutorialStep={tutorial === 'group-form' ? GROUP_FORM_STEP : null}
          onClose={closeDialog}
          onSave={async (name, favourite) => {
            if (dialog.editing) {
              if (!(await groups.updateGroup(dialog.editing.id, { name, is_favorite: favourite })))
                return groups.getLastError() || 'Failed to update group';
            } else {
              const created = await groups.createGroup({ name, is_favorite: favourite });
              if (!created) return groups.getLastError() || 'Failed to create group';
              if (tutorial === 'group-form') {
                setTutorial('add-device');
                setTutorialGroup(created.id);
                props.onToggleGroup(created.id, true);
              }
            }
            setDialog(null);
            return null;
          }}
        />
      )}
      {dialog?.kind === 'add' && (
        <AddDeviceDialog
          group={dialog.group}
          initial={dialog.form}
          groups={groups}
          tutorialStep={tutorial === 'device-form' ? DEVICE_FORM_STEP : null}
          onClose={closeDialog}
          onForgotPassword={(form) =>
            setSignInRequest({
              kind: 'recovery',
              start: {
                context: 'add',
                usbAttached: false,
                address: form.ip_address,
                groupId: dialog.group.id,
                name: form.name,
              },
            })
          }
          onAdded={(device) => {
            setDialog(null);
            props.onToggleGroup(dialog.group.id, true);
            selectDevice(device, dialog.group.id);
            showSuccess('Device added successfully');
            checkIdentity(device.id, String(device.ip_address ?? ''));
            if (tutorial !== 'idle') {
              setTutorial('idle');
              props.onTutorialDone(dialog.group.id, device.id);
            }
          }}
        />
      )}
      {dialog?.kind === 'discover' && (
        <DiscoverDevicesDialog
          savedAddresses={savedAddresses}
          onClose={() => setDialog(null)}
          onPick={(unit) =>
            setDialog({
              kind: 'add',
              group: dialog.group,
              form: { ...EMPTY_FORM, name: formName(unit), ip_address: unit.ip },
            })
          }
        />
      )}
      {dialog?.kind === 'edit' && (
        <EditDeviceDialog
          shownName={dialog.shownName}
          role={dialog.role}
          onClose={() => setDialog(null)}
          onReSignIn={() => {
            setSignInRequest({ kind: 'resign', deviceId: dialog.device.id });
            setDialog(null);
          }}
          onRename={async (name) => {
            if (await groups.renameDevice(dialog.groupId, dialog.device.id, name)) {
              showSuccess('Device renamed successfully');
              setDialog(null);
              return null;
            }
            const text = groups.getLastError() || 'Failed to rename device';
            showError(text);
            return text;
          }}
        />
      )}
      {dialog?.kind === 'confirm' && (
        <ConfirmDialog
          title={dialog.title}
          text={dialog.text}
          confirmLabel={dialog.confirmLabel}
          onConfirm={dialog.run}
          onClose={() => setDialog(null)}
        />
      )}
      {dialog?.kind === 'usb' && (
        <UsbSignInDialog
          groups={groups}
          online={usbOnline}
          signedIn={
            !!usbUnit && storedRole(usbUnit.id) !== null && mqtt.connectionStates[usbUnit.id] === true
          }
          passwordReset={dialog.passwordReset}
          onForgotPassword={() => void usbForgotPassword()}
          onClose={() => setDialog(null)}
          onSignedIn={(device) => {
            setDialog(null);
            setSections((s) => ({ ...s, direct: true }));
            setSelection({ groupId: OTG_GROUP_ID, deviceId: device.id, ipAddress: otgDeviceAddress() });
            props.onSelectDevice(device.id, OTG_GROUP_ID);
            props.onNavigate('monitoring');
          }}
        />
      )}
      {dialog?.kind === 'transfer' && (
        <ImportExportDialog
          fallbackGroups={groups.groups}
          reloadGroups={groups.loadGroups}
          onClose={() => setDialog(null)}
        />
      )}
      {dialog?.kind === 'migration' && (
        <MigrationNotice moved={dialog.moved} onClose={() => setDialog(null)} />
      )}
      <SignInDialogs
        groups={groups}
        request={signInRequest}
        onNetworkSignIn={checkIdentity}
        onUsbPasswordReset={() => setDialog({ kind: 'usb', passwordReset: true })}
      />
    </>
  );
}
