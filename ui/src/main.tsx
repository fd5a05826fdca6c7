import { StrictMode } from 'react';
import { createRoot } from 'react-dom/client';
import { MainPage } from './app/MainPage';
import { PopupPage } from './app/PopupPage';
import { ServicesProvider } from './app/services';
import './styles/index.css';

// Both pages run this script; the address says which one it is.
const isPopup =
  window.location.pathname.endsWith('/popup.html') || window.location.pathname.endsWith('/popup');
const theme = new URLSearchParams(window.location.search).get('theme');
if (isPopup && (theme === 'light' || theme === 'dark')) {
  document.documentElement.setAttribute('data-theme', theme);
}

const container = document.getElementById('app');
if (container) {
  createRoot(container).render(
    <StrictMode>
      <ServicesProvider>{isPopup ? <PopupPage /> : <MainPage />}</ServicesProvider>
    </StrictMode>,
  );
}
