import { createContext, useContext, useEffect, useState, type ReactNode } from 'react';
import { onPageEvent } from '../bridge';
import { storedRole } from '../devices/metadata';

// The signed-in role on the selected unit for the configuration pages, from the
// session's record; read again when the role of that unit changes.

const RoleContext = createContext<{ role: number | null } | null>(null);

export function ConfigRoleProvider({ deviceId, children }: { deviceId: string; children: ReactNode }) {
  const [role, setRole] = useState<number | null>(() => storedRole(deviceId));
  useEffect(() => {
    setRole(storedRole(deviceId));
    const reread = () => setRole(storedRole(deviceId));
    const off = onPageEvent('roleChanged', (detail) => detail?.deviceId === deviceId && reread());
    const onStorage = (event: StorageEvent) => event.key?.split(':')[1] === deviceId && reread();
    window.addEventListener('storage', onStorage);
    return () => {
      off();
      window.removeEventListener('storage', onStorage);
    };
  }, [deviceId]);
  return <RoleContext.Provider value={{ role }}>{children}</RoleContext.Provider>;
}

export function useConfigRole(): { role: number | null } {
  const value = useContext(RoleContext);
  if (!value) throw new Error('useConfigRole must be used within ConfigRoleProvider');
  return value;
}
