import { createContext, useContext } from 'react';

// Lets the notifications page open the home page's notification info panel.

export interface PanelAlarm {
  id: string | number;
  name: string;
  level: string;
  timeRaised: string;
  ackReq?: boolean;
  displayString?: string;
}

export interface NotificationPanelValue {
  openAlarm: (alarm: PanelAlarm) => void;
  closePanel: () => void;
  /** Whether the panel shows an alarm now. */
  isOpen?: boolean;
}

export const NotificationPanelContext = createContext<NotificationPanelValue>({
  openAlarm: () => {},
  closePanel: () => {},
});

export const useNotificationPanel = () => useContext(NotificationPanelContext);
