// The pages in Chromium against the real back end started with its loopback bridge.
//   node --test bridge-pages.test.mjs   (CORVANE_EXE names the executable, CORVANE_UI the
//   ui/ folder with its node_modules, CORVANE_SCREENSHOT where the screenshot goes)
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { mkdtempSync, rmSync, statSync } from 'node:fs';
import { createRequire } from 'node:module';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, test } from 'node:test';

const { chromium } = createRequire(join(process.env.CORVANE_UI, 'package.json'))('playwright-core');
const home = mkdtempSync(join(tmpdir(), 'corvane-bridge-'));
let backEnd;
let browser;
let origin;
let token;

function startBackEnd() {
  backEnd = spawn(process.env.CORVANE_EXE, ['--bridge', '127.0.0.1:0'], {
    stdio: ['ignore', 'pipe', 'inherit'],
    env: { ...process.env, HOME: home, XDG_DATA_HOME: join(home, 'data'), XDG_STATE_HOME: join(home, 'state'), CORVANE_TEST_RUN: '1' },
  });
  return new Promise((resolve, reject) => {
    let seen = '';
    const timer = setTimeout(() => reject(new Error(`no bridge line in: ${seen}`)), 20000);
    backEnd.stdout.on('data', (chunk) => {
      seen += chunk;
      const match = /\[BRIDGE\] listening (http:\/\/127\.0\.0\.1:\d+)\/ token ([0-9a-f]{64})/.exec(seen);
      if (match) {
        clearTimeout(timer);
        resolve({ origin: match[1], token: match[2] });
      }
    });
    backEnd.on('exit', (code) => reject(new Error(`the back end ended with ${code}: ${seen}`)));
  });
}

before(async () => {
  ({ origin, token } = await startBackEnd());
  browser = await chromium.launchPersistentContext(join(home, 'chromium'), {
    executablePath: '/usr/bin/chromium',
    headless: true,
    args: [
      '--no-sandbox',
      '--disable-gpu',
      '--disable-quic',
      '--no-first-run',
      '--disable-background-networking',
      '--disable-component-update',
      '--disable-sync',
    ],
  });
});

after(async () => {
  await browser?.close();
  backEnd?.kill('SIGTERM');
  rmSync(home, { recursive: true, force: true });
});

test('the main page loads under the policy and calls the back end', async () => {
  const page = await browser.newPage();
  const problems = [];
  page.on('pageerror', (error) => problems.push(String(error)));
  // The data layer logs every failed call; commands whose handlers have not landed yet
  // answer "Command <name> not found", which is not a fault of the page.
  page.on('console', (message) => {
    const text = message.text();
    if (message.type() === 'error' && !text.includes('Executing inline script violates') && !/Command \S+ not found/.test(text)) {
      problems.push(text);
    }
  });
  const frames = { sent: [], received: [] };
  page.on('websocket', (socket) => {
    socket.on('framesent', (f) => frames.sent.push(JSON.parse(f.payload)));
    socket.on('framereceived', (f) => frames.received.push(JSON.parse(f.payload)));
  });

  // The theme follows the system's colour scheme while the user has chosen none.
  await page.emulateMedia({ colorScheme: 'dark' });
  const response = await page.goto(`${origin}/index.html?token=${token}`);
  assert.match(response.headers()['content-security-policy'], /^default-src 'self'; script-src 'self';/);
  await page.waitForSelector('.app-header');
  assert.equal(await page.title(), 'Corvane Korbethimal');
  assert.equal(await page.evaluate(() => getComputedStyle(document.body).backgroundColor), 'rgb(14, 14, 14)');
  await page.evaluate(() => document.fonts.ready);
  assert.ok(await page.evaluate(() => document.fonts.check('16px Inter')));

  // The policy refuses an inline script.
  assert.equal(
    await page.evaluate(() => {
      const script = document.createElement('script');
      script.textContent = 'window.__inlineRan = true';
      document.body.appendChild(script);
      return window.__inlineRan === true;
    }),
    false,
  );

  // The title bar asks whether the window is maximized: one call through the page's
  // bridge and its reply, matched by id.
  const deadline = Date.now() + 10000;
  let call;
  let reply;
  while (Date.now() < deadline && !reply) {
    call = frames.sent.find((f) => f.cmd === 'plugin:window|is_maximized');
    reply = call && frames.received.find((f) => f.id === call.id);
    if (!reply) await new Promise((r) => setTimeout(r, 50));
  }
  assert.ok(reply, `no reply in ${JSON.stringify(frames)}`);
  assert.equal(typeof reply.ok, 'boolean');

  const shot = process.env.CORVANE_SCREENSHOT ?? join(home, 'main.png');
  await page.screenshot({ path: shot });
  assert.ok(statSync(shot).size > 1000);
  assert.deepEqual(problems, []);
});

// A second window (a pop-out's socket) sends an event to the main window through the
// bridge, as pop-outs hand over to the main page; the main page's socket receives it.
test('an event reaches the page', async () => {
  const page = await browser.newPage();
  const received = [];
  page.on('websocket', (socket) => {
    socket.on('framereceived', (f) => received.push(JSON.parse(f.payload)));
  });
  await page.goto(`${origin}/index.html?token=${token}`);
  await page.waitForSelector('.app-header');

  const WebSocket = createRequire(join(process.env.CORVANE_UI, 'package.json'))('ws');
  const popout = new WebSocket(`${origin.replace('http', 'ws')}/ipc?label=kq-widget-popup-graph-w1&token=${token}`, {
    headers: { Origin: origin },
  });
  await new Promise((resolve, reject) => {
    popout.once('open', resolve);
    popout.once('error', reject);
  });
  const payload = JSON.stringify({ id: 'd1', name: '', connected: true, error: null, seq: 1 });
  // Events to every window (the main page's connect-all among them) may come first.
  const answer = new Promise((resolve) =>
    popout.on('message', (data) => {
      const message = JSON.parse(String(data));
      if (message.id === 1) resolve(message);
    }),
  );
  popout.send(JSON.stringify({ id: 1, cmd: 'plugin:event|emit_to', args: { target: 'main', event: 'device_connected', payload } }));
  assert.deepEqual(await answer, { id: 1, ok: true, value: null });

  const deadline = Date.now() + 10000;
  let event;
  while (Date.now() < deadline && !event) {
    event = received.find((f) => f.event === 'device_connected');
    if (!event) await new Promise((r) => setTimeout(r, 50));
  }
  popout.close();
  assert.deepEqual(event, { event: 'device_connected', payload });
});

// A helper socket of the main window that calls commands as a page would.
async function commandSocket() {
  const WebSocket = createRequire(join(process.env.CORVANE_UI, 'package.json'))('ws');
  const socket = new WebSocket(`${origin.replace('http', 'ws')}/ipc?label=main&token=${token}`, { headers: { Origin: origin } });
  await new Promise((resolve, reject) => {
    socket.once('open', resolve);
    socket.once('error', reject);
  });
  let id = 100;
  const call = (cmd, args) =>
    new Promise((resolve) => {
      const mine = ++id;
      const on = (data) => {
        const message = JSON.parse(String(data));
        if (message.id !== mine) return;
        socket.off('message', on);
        resolve(message);
      };
      socket.on('message', on);
      socket.send(JSON.stringify({ id: mine, cmd, args }));
    });
  return { call, close: () => socket.close() };
}

test('a widget pops out into a second page and the main page forgets it when it closes', async () => {
  const helper = await commandSocket();
  const group = (await helper.call('create_group', { payload: { name: 'Plant' } })).value;
  const device = (await helper.call('add_device', { payload: { group_id: group.id, name: 'RTU', ip_address: '127.0.0.2' } })).value;
  // No broker answers at the unit's address in this run: the unit's connection events
  // are sent on the back end's behalf, and the session holds an Admin role for it.
  let seq = 0;
  const connected = () =>
    helper.call('plugin:event|emit', {
      event: 'device_connected',
      payload: JSON.stringify({ id: device.id, name: 'RTU', connected: true, error: null, seq: ++seq }),
    });
  const keepConnected = setInterval(connected, 2000);

  const page = await browser.newPage();
  await page.addInitScript((id) => sessionStorage.setItem(`device:${id}:userRole`, '2'), device.id);
  await page.goto(`${origin}/index.html?token=${token}`);
  await page.getByRole('button', { name: /^Plant/ }).click();
  await connected();
  await page.getByRole('button', { name: /^RTU/ }).click();
  await page.getByRole('tab', { name: 'Monitoring' }).click();
  const tile = page.locator('.widget-tile[data-widget-id="general-dashboard-1"]');
  const opened = browser.waitForEvent('page');
  await tile.getByRole('button', { name: 'Pop out widget' }).click();
  const popup = await opened;
  await popup.waitForSelector('.popup-main .dashboard-widget');
  const label = `kq-widget-popup-dashboard-general-dashboard-1-${device.id}`;
  assert.equal(new URL(popup.url()).searchParams.get('label'), label);
  assert.equal(await popup.locator('.popup-main .dashboard-row').count(), 20);
  const key = `popup-dashboard-general-dashboard-1-${device.id}`;
  assert.notEqual(await page.evaluate((k) => localStorage.getItem(k), key), null);

  await popup.getByRole('button', { name: 'Close' }).click();
  const deadline = Date.now() + 10000;
  while (Date.now() < deadline && (await page.evaluate((k) => localStorage.getItem(k), key)) !== null) {
    await new Promise((r) => setTimeout(r, 50));
  }
  assert.equal(await page.evaluate((k) => localStorage.getItem(k), key), null);
  clearInterval(keepConnected);
  helper.close();
  await page.close();
});
