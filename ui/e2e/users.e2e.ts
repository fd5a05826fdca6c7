import type { ChildProcess } from 'node:child_process';
import { chmodSync, mkdirSync, mkdtempSync, readFileSync, rmSync, statSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import type { BrowserContext, Page } from 'playwright-core';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { launchBrowser } from './browser';
import { realBackendAvailable, startRealBackend, type RealBackend } from './real-backend';
import { makeCerts, runAddress, startBroker, startPeer, stopPeer, writeConsoleSettings } from './unit-peers';

// The Users tab against the console itself, a simulated unit and its authentication
// agent: the unit's accounts are listed, an Admin adds one (and saves its credentials to
// a file), disables another and saves new recovery codes of its own to a file, and the
// agent's table shows the changes. Both files hold secrets: they are the user's alone.

const SHOTS = join(process.env.CORVANE_E2E_OUT ?? join(tmpdir(), 'corvane-ui-e2e'), 'users');
const UNIT = runAddress(75, 1);

describe.skipIf(!realBackendAvailable())('the accounts of a simulated unit through the console', () => {
  const children: ChildProcess[] = [];
  let dir = '';
  let backend: RealBackend;
  let context: BrowserContext;
  let close: () => Promise<void>;
  let page: Page;
  const errors: string[] = [];

  beforeAll(async () => {
    mkdirSync(SHOTS, { recursive: true });
    dir = mkdtempSync(join(tmpdir(), 'corvane-users-'));
    const certs = await makeCerts(dir, UNIT);
    children.push(await startBroker(dir, certs, UNIT));
    const common = ['--certs', certs, '--ip', UNIT, '--broker-user', 'unit:unit-pw'];
    children.push(
      await startPeer('unit.py', [
        ...common,
        '--login',
        'admin:admin-pw:2',
        '--version',
        '1.3.0',
        '--nickname',
        'Rooftop',
      ]),
    );
    children.push(
      await startPeer('agent.py', [...common, '--user', 'admin:admin-pw:2', '--user', 'tech:tech-pw:3']),
    );
    mkdirSync(join(dir, 'saves'));
    backend = await startRealBackend({
      CORVANE_SETTINGS_FILE: writeConsoleSettings(dir, certs),
      CORVANE_OTG_DEVICE_ADDRESS: runAddress(75, 254),
      CORVANE_TEST_SAVE_DIR: join(dir, 'saves'),
    });
    await backend.invoke('corvane_auth_sign_in', { ip: UNIT, username: 'admin', password: 'admin-pw' });
    await backend.invoke('save_groups', {
      groupsData: {
        groups: [
          {
            id: 'group-1',
            name: 'Plant Room',
            devices: [
              {
                id: 'unit-1',
                name: 'Rooftop Unit 1',
                ip_address: UNIT,
                username: 'admin',
                password: 'admin-pw',
              },
            ],
          },
        ],
      },
    });
    ({ context, close } = await launchBrowser());
    page = await context.newPage();
    page.on('pageerror', (e) => errors.push(String(e)));
  }, 120_000);

  afterAll(async () => {
    await close?.();
    await backend?.close();
    for (const child of children.reverse()) await stopPeer(child);
    if (dir) rmSync(dir, { recursive: true, force: true });
  });

  const saved = (name: string) => join(dir, 'saves', name);
  const permissions = (name: string) => statSync(saved(name)).mode & 0o777;

  const listed = () =>
    page
      .locator('.users-row')
      .evaluateAll((rows) => rows.map((r) => (r as HTMLElement).dataset.username ?? ''));

  it('lists the accounts, adds one and disables another', async () => {
    await page.goto(backend.url);
    await page.getByRole('status', { name: 'Starting' }).waitFor({ state: 'detached', timeout: 20_000 });
    await page.getByRole('button', { name: /^Plant Room/ }).click();
    await page
      .getByRole('button', { name: /^Rooftop/ })
      .first()
      .click();
    await page.getByRole('tab', { name: 'Users' }).click({ timeout: 60_000 });
    await page.getByRole('heading', { name: 'User Management' }).waitFor({ timeout: 20_000 });
    await expect.poll(listed, { timeout: 15_000 }).toEqual(['admin', 'tech']);

    await page.getByRole('button', { name: 'Add User' }).click();
    const add = page.getByRole('dialog', { name: 'Add User' });
    await add.getByLabel('First Name').fill('Nora');
    await add.getByLabel('Last Name').fill('Field');
    await add.getByLabel('Username').fill('nora');
    await add.getByLabel('Temporary Password', { exact: true }).fill('temp-pass1');
    await add.getByLabel('Confirm Temporary Password', { exact: true }).fill('temp-pass1');
    await add.getByRole('button', { name: 'Add User' }).click();
    await add.getByText('User nora Created Successfully').waitFor({ timeout: 10_000 });
    // The scripted save dialog chooses the proposed name in the saves folder.
    await add.getByRole('button', { name: 'Export to .TXT File' }).click();
    await page
      .locator('.toast', { hasText: 'Credentials exported successfully' })
      .waitFor({ timeout: 10_000 });
    const credentials = readFileSync(saved('nora-credentials.txt'), 'utf8');
    expect(credentials).toContain('Username: nora\nPassword: temp-pass1');
    expect(permissions('nora-credentials.txt')).toBe(0o600);
    await add.getByRole('button', { name: 'Done' }).click();
    await expect.poll(listed, { timeout: 10_000 }).toEqual(['admin', 'nora', 'tech']);

    await page.getByRole('button', { name: 'Disable tech' }).click();
    await page.getByRole('dialog', { name: 'Disable User' }).getByRole('button', { name: 'Disable' }).click();
    await page
      .locator('.toast', { hasText: 'User "tech" disabled successfully' })
      .waitFor({ timeout: 10_000 });
    await expect
      .poll(() => page.locator('.users-row[data-username="tech"]').textContent())
      .toContain('Inactive');
    await page.screenshot({ path: join(SHOTS, 'users.png') });

    await page.getByRole('button', { name: 'Edit admin' }).click();
    const edit = page.getByRole('dialog', { name: 'Edit Profile' });
    await edit.getByRole('button', { name: /Generate Recovery Codes/ }).click();
    const codes = page.getByRole('dialog', { name: 'Recovery Codes' });
    await page
      .locator('.toast', { hasText: 'recovery codes generated successfully' })
      .waitFor({ timeout: 10_000 });
    // On a 1280 × 800 screen the drawer's buttons stay inside it.
    await page.setViewportSize({ width: 1280, height: 800 });
    const outside = () =>
      codes.evaluate((drawer) => {
        const edge = drawer.getBoundingClientRect();
        return [...drawer.querySelectorAll('button')]
          .filter((b) => {
            const box = b.getBoundingClientRect();
            return box.left < edge.left || box.right > edge.right;
          })
          .map((b) => b.textContent);
      });
    await expect.poll(outside).toEqual([]);
    await codes.screenshot({ path: join(SHOTS, 'recovery-codes-1280.png') });
    // Codes saved over an older file that others could read.
    writeFileSync(saved('recovery-codes.txt'), 'old codes\n');
    chmodSync(saved('recovery-codes.txt'), 0o644);
    await codes.getByRole('button', { name: 'Export to .TXT File' }).click();
    await page
      .locator('.toast', { hasText: 'Recovery codes exported successfully' })
      .waitFor({ timeout: 10_000 });
    const codesText = readFileSync(saved('recovery-codes.txt'), 'utf8');
    expect(codesText).toMatch(/^Recovery Codes\nGenerated: /);
    expect(codesText).toMatch(/Codes:\n1\. [0-9A-F]{8}\n/);
    expect(permissions('recovery-codes.txt')).toBe(0o600);
    await codes.getByRole('button', { name: 'Done' }).click();

    const agentUsers = (await backend.invoke('corvane_auth_list_users', { ip: UNIT })) as {
      users: { username: string; softDeletedAt?: unknown }[];
    };
    const byName = new Map(agentUsers.users.map((u) => [u.username, u]));
    expect([...byName.keys()].sort()).toEqual(['admin', 'nora', 'tech']);
    expect(byName.get('tech')?.softDeletedAt).toBeTruthy();
    expect(errors).toEqual([]);
  }, 120_000);
});
