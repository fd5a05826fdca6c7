import { mkdirSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import type { BrowserContext, Page } from 'playwright-core';
import { afterAll, beforeAll, describe, expect, inject, it } from 'vitest';
import { endSplash, launchBrowser, shootBothThemes } from './browser';
import { mainPageCommands } from './main-page-commands';
import { startFakeBackend, type FakeBackend } from './fake-backend';

// The style sheet as the browser computes it: motion with and without the system's
// request for reduced motion (the pulsing unit menu, the export progress shimmer, the
// shared spinner, the settings panel's sliding indicator and switch), endless motion only
// where the compositor runs it, and the packed fonts for names beyond plain Latin.

const SHOTS = process.env.CORVANE_E2E_OUT ?? join(tmpdir(), 'corvane-ui-e2e');
// A saved unit without a login: its entry asks for a sign-in and its menu pulses.
const GROUPS = {
  groups: [
    {
      id: 'g1',
      name: 'Plant Room',
      is_favorite: false,
      devices: [{ id: 'd1', name: 'Rooftop Unit 1', ip_address: '127.0.0.2' }],
    },
  ],
};

interface Motion {
  menu: string;
  shimmer: string;
  spinner: string;
  indicator: string;
  switchTrack: string;
  switchKnob: string;
}

describe('style sheet', () => {
  let backend: FakeBackend;
  let context: BrowserContext;
  let close: () => Promise<void>;
  let page: Page;

  beforeAll(async () => {
    // No unit session either: the entry stays signed out.
    backend = await startFakeBackend(inject('distDir'), {
      ...mainPageCommands(GROUPS),
      get_corvane_auth_role: { value: null },
    });
    ({ context, close } = await launchBrowser());
    page = await context.newPage();
    mkdirSync(SHOTS, { recursive: true });
    await page.goto(backend.url);
    await endSplash(page);
    await page.getByRole('button', { name: /^Plant Room/ }).click();
    await page.locator('.entry-menu-button.pulsing').waitFor();
    await page.getByRole('button', { name: 'Open settings' }).click();
    // The export bar and the spinner as their components draw them.
    await page.evaluate(() => {
      const host = document.createElement('div');
      host.id = 'motion-probe';
      host.innerHTML =
        '<div class="export-progress-track"><div class="export-progress-fill" style="width:50%"></div></div>' +
        '<div class="aurora-spinner"></div>';
      document.body.appendChild(host);
    });
  });

  afterAll(async () => {
    await close?.();
    await backend?.close();
  });

  const motion = () =>
    page.evaluate((): Motion => {
      const style = (selector: string, pseudo?: string) =>
        getComputedStyle(document.querySelector(selector)!, pseudo);
      const animation = (s: CSSStyleDeclaration) => `${s.animationName} ${s.animationDuration}`;
      const transition = (s: CSSStyleDeclaration) => `${s.transitionProperty} ${s.transitionDuration}`;
      return {
        menu: animation(style('.entry-menu-button.pulsing')),
        shimmer: animation(style('.export-progress-fill', '::after')),
        spinner: animation(style('.aurora-spinner')),
        indicator: transition(style('.user-settings-indicator')),
        switchTrack: transition(style('.user-settings-switch')),
        switchKnob: transition(style('.user-settings-switch', '::before')),
      };
    });

  it('animates each of them by default', async () => {
    await page.emulateMedia({ reducedMotion: 'no-preference' });
    expect(await motion()).toEqual({
      menu: 'pulse 1.2s',
      shimmer: 'progress-shimmer 1.5s',
      spinner: 'spin 1.5s',
      indicator: 'transform 0.26s',
      switchTrack: 'background-color 0.18s',
      switchKnob: 'transform 0.18s',
    });
  });

  it('runs only the spinner and the shimmer without end, each by a transform alone', async () => {
    await page.emulateMedia({ reducedMotion: 'no-preference' });
    // A property other than transform and opacity is painted anew in every frame; the
    // unit menu's pulse stops after a few beats.
    const endless = await page.evaluate(() =>
      document
        .getAnimations()
        .filter((a) => a.effect?.getComputedTiming().iterations === Infinity)
        .map((a) => {
          const frames = (a.effect as KeyframeEffect).getKeyframes();
          const timing = ['offset', 'computedOffset', 'easing', 'composite'];
          const changed = new Set(frames.flatMap((f) => Object.keys(f)).filter((k) => !timing.includes(k)));
          return `${(a as CSSAnimation).animationName}: ${[...changed].join(' ')}`;
        })
        .sort(),
    );
    expect(endless).toEqual(['progress-shimmer: transform', 'spin: transform']);
  });

  it('keeps them still, and lets the spinner pulse, when reduced motion is asked for', async () => {
    await page.emulateMedia({ reducedMotion: 'reduce' });
    expect(await motion()).toEqual({
      menu: 'none 0s',
      shimmer: 'none 0s',
      spinner: 'aurora-pulse 2s',
      indicator: 'none 0s',
      switchTrack: 'none 0s',
      switchKnob: 'none 0s',
    });
  });

  it('slides the indicator under the chosen segment and the knob across when switched', async () => {
    await page.emulateMedia({ reducedMotion: 'reduce' });
    const panel = page.getByRole('dialog', { name: 'User preferences' });
    const box = async (selector: string) => (await panel.locator(selector).first().boundingBox())!;
    await panel.getByRole('radio', { name: 'Dark' }).click();
    const indicator = await box('.user-settings-segmented--three .user-settings-indicator');
    const dark = (await panel.getByRole('radio', { name: 'Dark' }).boundingBox())!;
    expect([Math.round(indicator.x), Math.round(indicator.width)]).toEqual([
      Math.round(dark.x),
      Math.round(dark.width),
    ]);
    const toggle = panel.getByRole('switch', { name: 'Show help and graph details' });
    expect(
      await toggle.evaluate((e) => [e.getBoundingClientRect().width, e.getBoundingClientRect().height]),
    ).toEqual([58, 24]);
    const knob = () => toggle.evaluate((e) => getComputedStyle(e, '::before').transform);
    // Tooltips are on at first: the knob sits at the far end.
    expect([await toggle.isChecked(), await knob()]).toEqual([true, 'matrix(1, 0, 0, 1, 34, 0)']);
    await toggle.click();
    expect([await toggle.isChecked(), await knob()]).toEqual([false, 'none']);
    await shootBothThemes(page, SHOTS, 'settings-panel');
  });

  it('draws names in other scripts with the packed text and monospace faces', async () => {
    const loaded = await page.evaluate(async () => {
      const faces = async (font: string, text: string) =>
        (await document.fonts.load(font, text)).map((f) => `${f.family} ${f.unicodeRange.split(',')[0]}`);
      return {
        text: await faces('16px Inter', 'Łódź Крыша Αθήνα'),
        mono: await faces('16px "Azaret Mono"', 'Łódź 72.5'),
      };
    });
    expect(loaded.text.sort()).toEqual(['Inter U+0-FF', 'Inter U+100-2BA', 'Inter U+301', 'Inter U+370-377']);
    expect(loaded.mono.sort()).toEqual(['Azaret Mono U+0-FF', 'Azaret Mono U+100-2BA']);
  });
});
