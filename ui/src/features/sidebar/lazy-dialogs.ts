import { lazyComponent } from '../../components/lazy-component';

// The side bar's dialogs that no page start needs, each loaded when it first opens.
export const DiscoverDevicesDialog = lazyComponent(() =>
  import('./DiscoverDevicesDialog').then((m) => m.DiscoverDevicesDialog),
);
export const EditDeviceDialog = lazyComponent(() =>
  import('./EditDeviceDialog').then((m) => m.EditDeviceDialog),
);
export const ImportExportDialog = lazyComponent(() =>
  import('./ImportExportDialog').then((m) => m.ImportExportDialog),
);
export const MigrationNotice = lazyComponent(() =>
  import('./MigrationNotice').then((m) => m.MigrationNotice),
);
export const UsbSignInDialog = lazyComponent(() =>
  import('./UsbSignInDialog').then((m) => m.UsbSignInDialog),
);
