import { lazy, StrictMode, Suspense } from 'react';
import { createRoot } from 'react-dom/client';
import { MainApp } from './app/AppRoot';
import { ServicesProvider } from './app/services';
import { loadOtgDeviceAddress } from './lib/auth/corvane-auth';
import { batchDisplay, DisplayClockProvider } from './lib/live/display-clock';
import './styles/index.css';

// Both pages run this script; the address says which one it is. The pop-out page is a
// chunk of its own, loaded only in a pop-out window.
const PopupPage = lazy(() => import('./app/PopupPage').then((m) => ({ default: m.PopupPage })));

const isPopup =
  window.location.pathname.endsWith('/popup.html') || window.location.pathname.endsWith('/popup');
const theme = new URLSearchParams(window.location.search).get('theme');
if (isPopup && (theme === 'light' || theme === 'dark')) {
  document.documentElement.setAttribute('data-theme', theme);
}

// The USB unit's address is asked for at once, but neither page waits for it to draw.
void loadOtgDeviceAddress();
const container = document.getElementById('app');
if (container) {
  createRoot(container).render(
    <StrictMode>
      <ServicesProvider>
        <DisplayClockProvider clock={batchDisplay()}>
          {isPopup ? (
            <Suspense fallback={null}>
              <PopupPage />
            </Suspense>
          ) : (
            <MainApp />
          )}
        </DisplayClockProvider>
      </ServicesProvider>
    </StrictMode>,
  );
}
