import { StrictMode } from 'react';
import { createRoot } from 'react-dom/client';
import { MainApp } from './app/AppRoot';
import { PopupPage } from './app/PopupPage';
import { ServicesProvider } from './app/services';
import { loadOtgDeviceAddress } from './lib/auth/corvane-auth';
import './styles/index.css';

// Both pages run this script; the address says which one it is.
const isPopup =
  window.location.pathname.endsWith('/popup.html') || window.location.pathname.endsWith('/popup');
const theme = new URLSearchParams(window.location.search).get('theme');
if (isPopup && (theme === 'light' || theme === 'dark')) {
  document.documentElement.setAttribute('data-theme', theme);
}

// The address of a USB-attached unit is asked for before either page renders.
const container = document.getElementById('app');
if (container) {
  void loadOtgDeviceAddress().then(() =>
    createRoot(container).render(
      <StrictMode>
        <ServicesProvider>{isPopup ? <PopupPage /> : <MainApp />}</ServicesProvider>
      </StrictMode>,
    ),
  );
}
