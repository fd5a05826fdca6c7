import { mkdirSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import type { BrowserContext, Page } from 'playwright-core';
import { afterAll, beforeAll, describe, expect, inject, it } from 'vitest';
import { authError, signedIn, twoFactorRequired } from './auth-answers';
import { launchBrowser, shootBothThemes } from './browser';
import { mainPageCommands } from './main-page-commands';
import { startFakeBackend, type FakeBackend } from './fake-backend';

// Signing in again to a saved unit through the Re-sign in dialog: a wrong password,
// a two-factor prompt with a wrong and a right code, and the unit's role opening its
// pages. The unit's authentication agent answers through the scripted back end until
// the back end's sign-in commands land; its answers have their exact record forms.

const DEVICE = {
  id: 'd1',
  name: 'Rooftop Unit 1',
  ip_address: '127.0.0.2',
  username: 'operator',
  password: 'old',
};
const GROUPS = { groups: [{ id: 'g1', name: 'Plant Room', is_favorite: false, devices: [DEVICE] }] };
const SHOTS = process.env.CORVANE_E2E_OUT ?? join(tmpdir(), 'corvane-ui-e2e');
const GOOD_CODE = '246810';

describe('sign-in dialogs', () => {
  let backend: FakeBackend;
  let context: BrowserContext;
  let close: () => Promise<void>;
  let page: Page;
  let seq = 0;
  let role: number | null = null;
  const connected = (b: FakeBackend) =>
    b.emit(
      'device_connected',
      JSON.stringify({ id: 'd1', name: DEVICE.name, connected: true, error: null, seq: ++seq }),
    );

  beforeAll(async () => {
    backend = await startFakeBackend(inject('distDir'), {
      ...mainPageCommands(GROUPS),
      disconnect_device: { value: null },
      get_local_ip: { value: '127.0.0.1' },
      connect_all_devices: (_args, b) => (setTimeout(() => connected(b), 300), null),
      corvane_auth_available: { value: true },
      corvane_auth_prepare_reauthentication: { value: null },
      get_corvane_auth_role: () => role,
      update_device_validated: (_args, b) => (setTimeout(() => connected(b), 200), null),
    });
    ({ context, close } = await launchBrowser());
    page = await context.newPage();
    mkdirSync(SHOTS, { recursive: true });
    await page.goto(backend.url);
    await page.getByRole('status', { name: 'Starting' }).waitFor({ state: 'detached', timeout: 5000 });
    await page.getByRole('button', { name: /^Plant Room/ }).click();
  });

  afterAll(async () => {
    await close?.();
    await backend?.close();
  });

  const dialog = (title: string) => page.getByRole('dialog', { name: title });
  const shoot = (name: string) => shootBothThemes(page, SHOTS, `${name}`);

  it('shows a wrong password as the agent refused it and keeps the dialog open', async () => {
    backend.script({ corvane_auth_sign_in: { error: authError('UNAUTHORIZED', 'Invalid credentials') } });
    // Saved credentials but no role in this session: the entry asks for a new sign-in,
    // and a click on it opens Edit Device, which leads there.
    const entry = page.getByRole('button', { name: /^Sign-In Required/ });
    await entry.waitFor();
    expect(await page.getByRole('img', { name: 'Sign-In Required' }).count()).toBe(1);
    await entry.click();
    const edit = dialog('Edit Device');
    await edit.getByText('Only an administrator can rename this device.').waitFor();
    await edit.getByRole('button', { name: 'Re-sign in' }).click();
    const resign = dialog('Re-sign in');
    await resign.waitFor();
    await edit.waitFor({ state: 'detached' });
    expect(await resign.getByLabel('Username').inputValue()).toBe('operator');
    await resign.getByLabel('Password', { exact: true }).fill('wrong-password');
    await resign.getByRole('button', { name: 'Update' }).click();
    await resign
      .getByRole('alert')
      .filter({ hasText: 'Authentication Failed: Invalid credentials' })
      .waitFor();
    expect(await backend.waitForCall('corvane_auth_sign_in')).toEqual({
      ip: '127.0.0.2',
      username: 'operator',
      password: 'wrong-password',
    });
    await shoot('re-sign-in');
  });

  it('asks for the two-factor code, refuses a wrong one and signs in with the right one', async () => {
    role = 3;
    backend.script({
      corvane_auth_sign_in: { value: twoFactorRequired('challenge-1') },
      corvane_auth_verify_2fa: (args) => {
        if (args.code !== GOOD_CODE) throw authError('UNAUTHORIZED', 'Invalid 2FA code');
        return signedIn('operator', ['technician']);
      },
    });
    const resign = dialog('Re-sign in');
    await resign.getByLabel('Password', { exact: true }).fill('right-password');
    await resign.getByRole('button', { name: 'Update' }).click();

    const prompt = dialog('Two-Factor Verification');
    await prompt.waitFor();
    expect(await prompt.textContent()).toContain('Enter the 6-digit code for operator');
    await prompt.getByLabel('Digit 1').focus();
    await page.keyboard.type('111111');
    await prompt.getByRole('button', { name: 'Verify' }).click();
    await prompt.getByRole('alert').filter({ hasText: 'Invalid 2FA code' }).waitFor();
    await shoot('two-factor');

    await prompt.getByLabel('Digit 1').focus();
    await page.keyboard.type(GOOD_CODE);
    await page.keyboard.press('Enter');
    await page.getByRole('status').filter({ hasText: 'Device re-authenticated successfully' }).waitFor();
    await prompt.waitFor({ state: 'detached' });
    await resign.waitFor({ state: 'detached' });
    const verify = backend.calls.filter((c) => c.cmd === 'corvane_auth_verify_2fa').map((c) => c.args);
    expect(verify).toEqual([
      { ip: '127.0.0.2', challengeToken: 'challenge-1', code: '111111', username: 'operator' },
      { ip: '127.0.0.2', challengeToken: 'challenge-1', code: GOOD_CODE, username: 'operator' },
    ]);
    expect(await backend.waitForCall('update_device_validated')).toMatchObject({
      deviceId: 'd1',
      ipAddress: '127.0.0.2',
      username: 'operator',
      password: 'right-password',
    });

    // Signed in as a Technician: the entry shows the unit, its monitoring page opens, and
    // configuration is offered but held while the unit's version is not known.
    await page.getByRole('button', { name: /^Rooftop Unit 1/ }).click();
    await page.getByRole('tab', { name: 'Monitoring' }).click();
    await expect.poll(() => page.getByRole('tab', { name: 'Monitoring', selected: true }).count()).toBe(1);
    const config = page.getByRole('tab', { name: 'Config' });
    await config.waitFor();
    expect(await config.getAttribute('aria-disabled')).toBe('true');
    expect(await config.getAttribute('title')).toContain(
      'Corvane Unit Manager Version (unknown) is not compatible',
    );
    expect(await page.getByRole('tab', { name: 'Schedule' }).count()).toBe(1);
  });
});
