// The pages and dialogs the application loads when first shown, loaded here before a
// test renders it: a test's fake timers then find them already there, as a running
// application does after their first use.
export async function loadLazyModules(): Promise<void> {
  await Promise.all([
    import('../../src/features/home/HomePage'),
    import('../../src/features/home/TroubleshootingPage'),
    import('../../src/features/audit/AuditPage'),
    import('../../src/features/config/ConfigPage'),
    import('../../src/features/group-overview/GroupMonitoringPage'),
    import('../../src/features/monitoring/MonitoringPage'),
    import('../../src/features/notifications/NotificationsPage'),
    import('../../src/features/schedule/SchedulePage'),
    import('../../src/features/trend/HistoricalDataPage'),
    import('../../src/features/users/UsersPage'),
    import('../../src/features/sidebar/DiscoverDevicesDialog'),
    import('../../src/features/sidebar/EditDeviceDialog'),
    import('../../src/features/sidebar/ImportExportDialog'),
    import('../../src/features/sidebar/MigrationNotice'),
    import('../../src/features/sidebar/UsbSignInDialog'),
    import('../../src/lib/config/topic-discovery'),
  ]);
}
