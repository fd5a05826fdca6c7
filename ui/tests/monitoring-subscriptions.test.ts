// @vitest-environment jsdom
import { afterEach, describe, expect, it, vi } from 'vitest';
import { ToastProvider } from '../src/components/toasts/ToastProvider';
import { useMonitoringSubscriptions } from '../src/features/monitoring/useMonitoringSubscriptions';
import type { ConnectionBridge } from '../src/lib/connection/connection-controller';
import { MqttProvider, useMqttContext, type MqttContextValue } from '../src/lib/connection/MqttProvider';
import { DeviceTopicCacheProvider, useDeviceTopicCache } from '../src/lib/live/DeviceTopicCacheProvider';
import type { TopicCacheStore } from '../src/lib/live';
import { UserPreferencesProvider } from '../src/lib/preferences/UserPreferencesProvider';
import { act, h, render } from './support/render';

const calls: { cmd: string; args: Record<string, unknown> }[] = [];
const bridge: ConnectionBridge = {
  invoke: async <T>(cmd: string, args?: Record<string, unknown>): Promise<T> => {
    calls.push({ cmd, args: args ?? {} });
    return (
      cmd === 'get_groups' ? '{"groups":[]}' : cmd === 'get_device_connection_states' ? '[]' : null
    ) as T;
  },
  invokeWithTimeout: async (cmd: string, args?: Record<string, unknown> | null) =>
    bridge.invoke(cmd, args ?? {}),
  listen: async () => () => {},
};

let mqtt: MqttContextValue;
let store: TopicCacheStore;
function Page({ topics }: { topics: string[] }) {
  mqtt = useMqttContext();
  store = useDeviceTopicCache().store;
  useMonitoringSubscriptions('u1', topics);
  return null;
}
const tree = (topics: string[]) =>
  h(
    UserPreferencesProvider,
    null,
    h(
      ToastProvider,
      null,
      h(DeviceTopicCacheProvider, null, h(MqttProvider, { bridge, children: h(Page, { topics }) })),
    ),
  );
const flush = () => act(async () => void (await new Promise((r) => setTimeout(r, 0))));

afterEach(() => {
  vi.restoreAllMocks();
  document.body.replaceChildren();
});

describe('monitoring subscriptions', () => {
  it('subscribes under one owner, releases what leaves the set and keeps values another owner holds', async () => {
    const view = render(tree(['a', 'b', 'c']));
    await flush();
    const subscribe = calls.find((c) => c.cmd === 'subscribe_device_topics')!;
    const owner = String(subscribe.args.owner);
    expect(owner).toMatch(/^monitoringPage-\d+-[0-9a-z]{9}$/);
    await act(() => mqtt.subscribeToDeviceTopics('u1', ['a'], 'graph-capture'));
    act(() =>
      mqtt.controller.applyBatch({
        batches: [
          {
            deviceId: 'u1',
            updates: ['a', 'b', 'c'].map((topic) => ({ topic, payload: '1', revision: 1, source: 'mqtt' })),
          },
        ],
        critical: [],
      }),
    );
    const cache = mqtt.controller;
    expect(['a', 'b', 'c'].map((t) => cache.getTopicValue('u1', t))).toEqual(['1', '1', '1']);

    view.root.render(tree(['c']));
    await flush();
    await flush();
    const release = calls.filter((c) => c.cmd === 'unsubscribe_device_topics').at(-1)!;
    expect(release.args).toEqual({ deviceId: 'u1', topics: ['a', 'b'], owner });
    expect(
      Object.keys(store.getDevice('u1'))
        .filter((k) => !k.includes(':'))
        .sort(),
    ).toEqual(['a', 'c']);

    view.unmount();
    await flush();
    expect(calls.filter((c) => c.cmd === 'unsubscribe_device_topics').at(-1)!.args).toEqual({
      deviceId: 'u1',
      topics: ['c'],
      owner,
    });
  });
});
