import { invoke } from '../../../lib/bridge';
import type { writeMonitoringPreset } from '../../../lib/monitoring/monitoring-preset';

// The back-end calls of the Custom tab: its preset is saved in the unit record, and can
// be copied from one unit's record to another's.

export type MonitoringPresetArg = ReturnType<typeof writeMonitoringPreset>;

export const saveMonitoringPreset = (deviceId: string, preset: MonitoringPresetArg) =>
  invoke<void>('save_monitoring_preset', { deviceId, preset });

export const transferMonitoringPreset = (sourceDeviceId: string, targetDeviceId: string) =>
  invoke<void>('transfer_monitoring_preset', { sourceDeviceId, targetDeviceId });
