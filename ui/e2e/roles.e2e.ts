import type { BrowserContext, Page } from 'playwright-core';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { endSplash, launchBrowser } from './browser';
import { realBackendAvailable, startRealBackend, type RealBackend } from './real-backend';

// Against the real back end: a saved unit that is not connected offers no unit pages,
// whatever role its record holds, and its entry asks for a sign-in.

describe.skipIf(!realBackendAvailable())('pages of a unit that is not connected', () => {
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

  it('offers a unit that is not connected no unit pages, and asks for its sign-in', async () => {
    await page.goto(backend.url);
    await endSplash(page);
    await page.getByRole('button', { name: /^Plant Room/ }).click();
    await expect.poll(tabs, { timeout: 10_000 }).toEqual(['Notifications', 'Trend Logs', 'Group']);
    // The record has a username but no password: the entry asks for a sign-in, and a
    // click opens Edit Device, where only an administrator may rename.
    await page.getByRole('button', { name: /^Sign-In Required/ }).click();
    const edit = page.getByRole('dialog', { name: 'Edit Device' });
    await edit.getByText('Only an administrator can rename this device.').waitFor();
    await edit.getByRole('button', { name: 'Cancel' }).click();
    expect(await page.evaluate(() => sessionStorage.getItem('device:d1:userRole'))).toBeNull();
  });
});
