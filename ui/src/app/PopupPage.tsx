import { currentWindowLabel } from '../lib/bridge';
import { TitleBar } from './title-bar/TitleBar';

// The pop-out page's frame; the widget it shows mounts into it.
export function PopupPage() {
  const query = new URLSearchParams(window.location.search);
  const title = query.get('title') ?? currentWindowLabel() ?? 'Ulvo Widget Popup';
  return (
    <>
      <TitleBar title={title} />
      <div className="app-root popup-root" />
    </>
  );
}
