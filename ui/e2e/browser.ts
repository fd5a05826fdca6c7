import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { chromium, type BrowserContext, type Page } from 'playwright-core';

/** The machine's Chromium. */
export const CHROMIUM = process.env.CORVANE_CHROMIUM ?? '/usr/bin/chromium';
/** Every browser test's switches: no sandbox, GPU or QUIC, and no background traffic. */
export const CHROMIUM_ARGS = [
  '--no-sandbox',
  '--disable-gpu',
  '--disable-quic',
  '--no-first-run',
  '--disable-background-networking',
  '--disable-component-update',
  '--disable-sync',
];

// The machine's Chromium, headless, with a fresh profile and no background traffic.
export async function launchBrowser(): Promise<{ context: BrowserContext; close: () => Promise<void> }> {
  const profile = mkdtempSync(join(tmpdir(), 'corvane-chromium-'));
  const context = await chromium.launchPersistentContext(profile, {
    executablePath: CHROMIUM,
    headless: true,
    viewport: { width: 1440, height: 900 },
    args: CHROMIUM_ARGS,
  });
  return {
    context,
    close: async () => {
      await context.close();
      rmSync(profile, { recursive: true, force: true });
    },
  };
}

/**
 * Ends the splash of a page that has no unit to connect, which would otherwise cover the
 * page for its whole 15 s: the page's own end-of-splash event, sent until the splash goes.
 */
export async function endSplash(page: Page) {
  await page.locator('.app-root').waitFor({ timeout: 20_000 });
  const splash = page.getByRole('status', { name: 'Starting' });
  for (let tries = 0; (await splash.count()) > 0; tries++) {
    if (tries === 20) throw new Error('the splash stayed after "splash:complete"');
    await page.evaluate(() => window.dispatchEvent(new CustomEvent('splash:complete')));
    await splash.waitFor({ state: 'detached', timeout: 1000 }).catch(() => {});
  }
}

/** A picture of the page in each theme, taken once the fade between them has settled. */
export async function shootBothThemes(page: Page, dir: string, name: string) {
  for (const theme of ['dark', 'light']) {
    await page.evaluate((t) => document.documentElement.setAttribute('data-theme', t), theme);
    await page.waitForTimeout(400);
    await page.screenshot({ path: join(dir, `${name}-${theme}.png`) });
  }
}
