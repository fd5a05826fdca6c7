// The second anchor of the monitoring benchmark: the least page that shows live values.
// It holds its topics over the bridge's socket like any page, and on each batch writes the
// new values of its unit into lines of text, with no framework, style or chart. What it
// costs beside the blank page is what any page costs that shows these values at the
// feed's rate in as many windows.

import { pageHtml } from './blank-page';

export const FLOOR_PAGE = 'floor.html';

/** The topics one window of the floor page shows, under the name its address gives. */
export interface FloorWindow {
  deviceId: string;
  /** Each topic shown, once per line: a topic shown twice (a legend and a tile) is listed twice. */
  lines: readonly string[];
}

// Runs in the page, given the windows' table in the page's text.
function showLiveValues(windows: Record<string, FloorWindow>) {
  const query = new URLSearchParams(location.search);
  const label = query.get('label') ?? 'main';
  const { deviceId, lines } = windows[query.get('window') ?? 'main'];
  const shown = new Map<string, HTMLElement[]>();
  for (const topic of lines) {
    const line = document.body.appendChild(document.createElement('div'));
    line.textContent = topic;
    shown.set(topic, [...(shown.get(topic) ?? []), line]);
  }
  const params = new URLSearchParams({ label, token: query.get('token') ?? '' });
  const socket = new WebSocket(`ws://${location.host}/ipc?${params.toString()}`);
  socket.onopen = () =>
    socket.send(
      JSON.stringify({
        id: 1,
        cmd: 'subscribe_device_topics',
        args: { deviceId, topics: [...shown.keys()], owner: label },
      }),
    );
  socket.onmessage = ({ data }) => {
    const message = JSON.parse(String(data)) as { event?: string; payload?: string };
    if (message.event !== 'device_data_batch' || typeof message.payload !== 'string') return;
    const { batches } = JSON.parse(message.payload) as {
      batches: { deviceId: string; updates: { topic: string; payload: string }[] }[];
    };
    for (const batch of batches) {
      if (batch.deviceId !== deviceId) continue;
      for (const update of batch.updates) {
        const value = String((JSON.parse(update.payload) as { value: unknown }).value);
        for (const line of shown.get(update.topic) ?? []) line.textContent = `${update.topic}: ${value}`;
      }
    }
  };
}

/** The floor page's text: one page for every window, each window chosen by `?window=`. */
export const floorPageHtml = (windows: Record<string, FloorWindow>) =>
  pageHtml(
    'Floor',
    `    <script>\n      (${showLiveValues.toString()})(${JSON.stringify(windows)});\n    </script>`,
  );

/** The address of one window of the floor page on the server whose page is at `pageUrl`. */
export function floorUrl(pageUrl: string, window: string, label: string) {
  const token = new URL(pageUrl).searchParams.get('token') ?? '';
  const query = new URLSearchParams({ token, label, window });
  return new URL(`/${FLOOR_PAGE}?${query.toString()}`, pageUrl).href;
}
