import { ToastProvider } from '../components/toasts/ToastProvider';
import { PopupEntry } from '../features/popout/PopupEntry';
import { currentWindowLabel } from '../lib/bridge';
import { DeviceTopicCacheProvider } from '../lib/live/DeviceTopicCacheProvider';
import { UserPreferencesProvider } from '../lib/preferences/UserPreferencesProvider';
import { TitleBar } from './title-bar/TitleBar';

// The pop-out page: its own preferences, toasts and topic cache around one widget.
export function PopupPage() {
  const title = document.title || currentWindowLabel() || 'Ulvo Widget Popup';
  return (
    <UserPreferencesProvider>
      <ToastProvider>
        <DeviceTopicCacheProvider>
          <PopupEntry titleBar={<TitleBar title={title} />} />
        </DeviceTopicCacheProvider>
      </ToastProvider>
    </UserPreferencesProvider>
  );
}
