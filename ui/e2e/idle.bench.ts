import { loadavg } from 'node:os';
import { expect, it } from 'vitest';
import { launchBrowser } from './browser';
import { rendererCpu } from './process-cpu';
import { cpuSeconds, processTree } from './process-tree';
import { startInFreshHome, startRealBackend } from './real-backend';

// The console at rest (bench/idle.sh): no unit saved, nothing changing on its page. Windowed,
// the console's own window on the X server the script started, beside the least window of
// its kind (bench_blank_window: a blank page in a GTK 3 + WebKitGTK window); headless, the
// console with its bridge and the main page open in headless Chromium (the console's
// processes and the page's renderer). Each is measured over IDLE_SECONDS (30) once
// IDLE_SETTLE_SECONDS (20) have passed since start, the two windows side by side. Prints each one's share of
// a core, "windowed ratio" and "headless ratio" (1 % of a core over ours) and "ratio", the
// lower of the two: 1 or more when both stay within 1 % of a core.

const SECONDS = Number(process.env.IDLE_SECONDS ?? 30);
// Past start-up and the splash, which stands 15 s when no unit connects.
const SETTLE_SECONDS = Number(process.env.IDLE_SETTLE_SECONDS ?? 20);
const GOAL_SHARE = 0.01;
// What /proc counts in: below one tick over the window a share reads as zero.
const TICK_SECONDS = 0.01;
const sleep = (ms: number) => new Promise((resolve) => setTimeout(resolve, ms));

/** A program of ours with a fresh home, its output dropped. */
function startProgram(exe: string, env: Record<string, string> = {}) {
  const { child, stop } = startInFreshHome(exe, [], env, 'ignore');
  return { pid: child.pid ?? 0, child, stop };
}

/** The share of a core `measure` (CPU seconds so far) grows by over the next `seconds`. */
async function share(measures: Record<string, () => number>, seconds: number) {
  const before = Object.fromEntries(Object.entries(measures).map(([k, m]) => [k, m()]));
  await sleep(seconds * 1000);
  return Object.fromEntries(
    Object.entries(measures).map(([k, m]) => [k, (m() - before[k]) / seconds]),
  ) as Record<string, number>;
}

const percent = (s: number) => `${(s * 100).toFixed(2)} %`;
// A share too small to read counts as one tick over the window.
const ratioOf = (s: number) => GOAL_SHARE / Math.max(s, TICK_SECONDS / SECONDS);

it('keeps the console at rest within 1 % of a core, windowed and headless', async () => {
  const exe = process.env.CORVANE_EXE;
  const blank = process.env.BENCH_BLANK_WINDOW;
  if (!exe || !blank) throw new Error('CORVANE_EXE and BENCH_BLANK_WINDOW name the programs');
  if (!process.env.DISPLAY) throw new Error('no X server: run bench/idle.sh, which starts one');
  const loads = [loadavg()[0]];
  // The USB unit's monitor probes a loopback address.
  const quiet = { CORVANE_TEST_RUN: '1', CORVANE_OTG_DEVICE_ADDRESS: '127.0.0.1' };

  const consoleWindow = startProgram(exe, quiet);
  const blankWindow = startProgram(blank);
  let windowed: Record<string, number>;
  try {
    await sleep(SETTLE_SECONDS * 1000);
    windowed = await share(
      {
        console: () => cpuSeconds(processTree(consoleWindow.pid)),
        blank: () => cpuSeconds(processTree(blankWindow.pid)),
      },
      SECONDS,
    );
    expect(consoleWindow.child.exitCode).toBeNull();
    expect(blankWindow.child.exitCode).toBeNull();
  } finally {
    await consoleWindow.stop();
    await blankWindow.stop();
  }
  loads.push(loadavg()[0]);

  const backend = await startRealBackend({ CORVANE_OTG_DEVICE_ADDRESS: quiet.CORVANE_OTG_DEVICE_ADDRESS });
  const { context, close } = await launchBrowser();
  let headless: Record<string, number>;
  try {
    const page = await context.newPage();
    await page.goto(backend.url);
    await sleep(SETTLE_SECONDS * 1000);
    const renderers = () => [...rendererCpu().values()].reduce((sum, cpu) => sum + cpu, 0);
    headless = await share({ console: () => cpuSeconds(processTree(backend.pid)), page: renderers }, SECONDS);
  } finally {
    await close();
    await backend.close();
  }
  loads.push(loadavg()[0]);

  const windowedRatio = ratioOf(windowed.console);
  const headlessRatio = ratioOf(headless.console + headless.page);
  console.log(`load (1 min) at start, between and end: ${loads.map((l) => l.toFixed(2)).join(' ')}`);
  console.log(
    `windowed, ${SECONDS} s at rest: console ${percent(windowed.console)} of a core, ` +
      `blank window ${percent(windowed.blank)}`,
  );
  console.log(
    `headless, ${SECONDS} s at rest: console ${percent(headless.console)} of a core, ` +
      `its page's renderer ${percent(headless.page)}`,
  );
  console.log(`windowed ratio ${windowedRatio.toFixed(3)}`);
  console.log(`headless ratio ${headlessRatio.toFixed(3)}`);
  console.log(`ratio ${Math.min(windowedRatio, headlessRatio).toFixed(3)}`);
});
