import type { BrowserContext, Page } from 'playwright-core';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { launchBrowser } from './browser';
import { realBackendAvailable, startRealBackend, type RealBackend } from './real-backend';

// The pages a unit offers follow the role its device record holds, against the real
// back end: a Limited user sees no configuration tab; once the record says Admin, it
// appears without a reload.

describe.skipIf(!realBackendAvailable())('pages by role', () => {
  let backend: RealBackend;
  let context: BrowserContext;
  let close: () => Promise<void>;
  let page: Page;

  beforeAll(async () => {
    backend = await startRealBackend();
    const device = {
      id: 'd1',
      name: 'Rooftop Unit 1',
      ip_address: '127.0.0.2',
      username: 'operator',
      auth_mode: 'corvane-auth',
      last_validated_role: 4,
    };
    await backend.invoke('save_groups', {
      groupsData: { groups: [{ id: 'g1', name: 'Plant Room', is_favorite: false, devices: [device] }] },
    });
    ({ context, close } = await launchBrowser());
    page = await context.newPage();
  });

  afterAll(async () => {
    await close?.();
    await backend?.close();
  });

  const tabs = () => page.getByRole('tab').allTextContents();

  it('hides configuration from a Limited user and offers it to an Admin', async () => {
    await page.goto(backend.url);
    await page.getByRole('button', { name: 'Plant Room' }).click();
    await page.getByRole('button', { name: /^(?!Sign in).*Rooftop Unit 1/ }).click();
    await expect
      .poll(tabs, { timeout: 10_000 })
      .toEqual(['Monitoring', 'Notifications', 'Schedule', 'Trend Logs']);
    expect(await page.evaluate(() => sessionStorage.getItem('device:d1:userRole'))).toBe('4');

    await backend.invoke('update_device_role', { deviceId: 'd1', role: 2 });
    await expect
      .poll(tabs, { timeout: 15_000 })
      .toEqual(['Monitoring', 'Notifications', 'Configuration', 'Schedule', 'Trend Logs']);
  });
});
