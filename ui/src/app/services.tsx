import { createContext, useContext, type ReactNode } from 'react';
import { qrPngDataUrl } from '../lib/qr';

// Services the pages reach through context rather than by import, so that a page under
// test can be given fakes.
export interface AppServices {
  qrPngDataUrl: typeof qrPngDataUrl;
}

const defaultServices: AppServices = { qrPngDataUrl };
const ServicesContext = createContext<AppServices | null>(null);

export function ServicesProvider({
  children,
  value = defaultServices,
}: {
  children: ReactNode;
  value?: AppServices;
}) {
  return <ServicesContext.Provider value={value}>{children}</ServicesContext.Provider>;
}

export function useServices(): AppServices {
  const services = useContext(ServicesContext);
  if (!services) throw new Error('useServices must be used within ServicesProvider');
  return services;
}
