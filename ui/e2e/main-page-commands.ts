import type { CommandScript } from './fake-backend';

// What the main page asks of the back end before anything happens: the saved groups,
// its subscriptions and start-up calls, and the unit session's
// role (Admin), so that the side bar's entries need no new sign-in.
export function mainPageCommands(groups: unknown): CommandScript {
  return {
    get_groups: { value: JSON.stringify(groups) },
    set_network_tolerance_profile: { value: null },
    subscribe_system_topics: { value: null },
    close_all_widget_popouts_force: { value: null },
    get_otg_device_ip: { value: '192.168.7.2' },
    subscribe_device_topics: { value: null },
    unsubscribe_device_topics: { value: null },
    refresh_device_metadata: { value: null },
    get_corvane_auth_role: { value: 2 },
    update_device_role: { value: null },
    get_current_alarms: { value: null },
    refresh_device_alarms: { value: null },
    get_otg_device_status: { value: false },
    check_and_migrate_otg_devices: { value: [] },
  };
}
