// The native shell under Xvfb, driven by WebKitWebDriver over its HTTP protocol.
//   node --test webkit-shell.test.mjs   (CORVANE_EXE names the executable)
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { createServer } from 'node:net';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, afterEach, before, test } from 'node:test';

const exe = process.env.CORVANE_EXE;
const home = mkdtempSync(join(tmpdir(), 'corvane-webkit-'));
let driver;
let base;
let session;
let mainHandle; // every test starts in this window (see afterEach)

const freePort = () =>
  new Promise((resolve) => {
    const server = createServer().listen(0, '127.0.0.1', () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
  });

async function wd(method, path, body) {
  const response = await fetch(`${base}${path}`, {
    method,
    headers: { 'content-type': 'application/json' },
    body: body === undefined ? undefined : JSON.stringify(body),
  });
  const json = await response.json();
  if (!response.ok) throw new Error(`${path}: ${json.value.error}: ${json.value.message}`);
  return json.value;
}

const run = (script, ...args) => wd('POST', `/session/${session}/execute/sync`, { script, args });
// Posts one call to the shell's message handler and answers its parsed reply.
const call = (cmd, args = {}) =>
  wd('POST', `/session/${session}/execute/async`, {
    script: `const done = arguments[arguments.length - 1];
      window.webkit.messageHandlers.corvane.postMessage(JSON.stringify({ cmd: arguments[0], args: arguments[1] }))
        .then((reply) => done(JSON.parse(reply)), (e) => done({ transportError: String(e) }));`,
    args: [cmd, args],
  });

async function until(what, probe) {
  for (let i = 0; i < 100; i++) {
    const value = await probe();
    if (value) return value;
    await new Promise((r) => setTimeout(r, 100));
  }
  throw new Error(`timed out waiting for ${what}`);
}

before(async () => {
  assert.ok(exe, 'CORVANE_EXE must name the executable');
  const port = await freePort();
  base = `http://127.0.0.1:${port}`;
  driver = spawn('WebKitWebDriver', [`--port=${port}`], {
    stdio: 'ignore',
    env: { ...process.env, XDG_DATA_HOME: join(home, 'data'), HOME: home, CORVANE_TEST_DIALOGS: '1', CORVANE_TEST_DIALOG_PATH: join(home, 'export.txt') },
  });
  await until('the driver', () => fetch(`${base}/status`).then((r) => r.ok, () => false));
  const created = await wd('POST', '/session', {
    capabilities: { alwaysMatch: { 'webkitgtk:browserOptions': { binary: exe, args: ['--automation'] } } },
  });
  session = created.sessionId;
  mainHandle = await wd('GET', `/session/${session}/window`);
  await until('the main page', () => run('return document.readyState === "complete" && !!document.querySelector(".app-header")'));
});

// Each test starts in the main window with no other window open, so that a test failing
// half-way through a pop-out is reported once and not again by the tests after it.
afterEach(async () => {
  if (!session || !mainHandle) return;
  await wd('POST', `/session/${session}/window`, { handle: mainHandle }).catch(() => {});
  const open = await call('plugin:window|get_all_windows').catch(() => ({ value: [] }));
  for (const label of open.value ?? []) {
    if (label !== 'main') await call('plugin:window|destroy', { label }).catch(() => {});
  }
});

after(async () => {
  if (session) await wd('DELETE', `/session/${session}`).catch(() => {});
  driver?.kill();
  rmSync(home, { recursive: true, force: true });
});

test('the main window opens on the packed main page with its label', async () => {
  assert.equal(await wd('GET', `/session/${session}/title`), 'Corvane Korbethimal');
  assert.equal(await wd('GET', `/session/${session}/url`), 'corvane://app/index.html');
  assert.equal(await run('return window.__CORVANE_SHELL__.label'), 'main');
  assert.match(await run('return getComputedStyle(document.body).fontFamily'), /^Inter/);
});

test('the policy blocks an inline script while inline styles work', async () => {
  const result = await run(`
    const violations = [];
    document.addEventListener('securitypolicyviolation', (e) => violations.push(e.violatedDirective));
    const script = document.createElement('script');
    script.textContent = 'window.__inlineRan = true';
    document.body.appendChild(script);
    const box = document.createElement('div');
    box.setAttribute('style', 'width: 17px');
    document.body.appendChild(box);
    return new Promise((resolve) => setTimeout(() => resolve({
      ran: window.__inlineRan === true, width: box.getBoundingClientRect().width, violations }), 100));`);
  assert.equal(result.ran, false);
  assert.equal(result.width, 17);
  assert.ok(result.violations.some((d) => d.startsWith('script-src')), JSON.stringify(result.violations));
});

test('a refused shell command answers the grant text; program commands still reach the back end', async () => {
  assert.deepEqual(await call('plugin:window|hide'), {
    ok: false,
    error: 'Command plugin:window|hide not allowed by ACL',
  });
  assert.deepEqual(await call('no_such_command'), { ok: false, error: 'Command no_such_command not found' });
  assert.deepEqual(await call('write_text_file', { path: join(home, 'x.txt'), contents: 'x' }), {
    ok: false,
    error: 'Invalid path: not chosen in a save dialog',
  });
});

test('windows show only the packed pages and navigation stays on the app origin', async () => {
  for (const url of ['https://127.0.0.1:9/', '//127.0.0.1/x', 'javascript:alert(1)']) {
    assert.deepEqual(await call('plugin:webview|create_webview_window', { label: 'kq-widget-popup-table-x', url }), {
      ok: false,
      error: "a window can only show the application's own pages",
    });
  }
  await run(`location.href = 'http://127.0.0.1:9/elsewhere'`);
  await new Promise((r) => setTimeout(r, 300));
  assert.equal(await wd('GET', `/session/${session}/url`), 'corvane://app/index.html');
  assert.equal(await run('return window.open("corvane://app/popup.html")'), null);
});

// Before any save of this run: the scripted dialogs answer open and save with one path.
test('a file picked in an open dialog stays out of reach of a text write', async () => {
  const path = join(home, 'export.txt');
  writeFileSync(path, 'the user file\n');
  const refused = { ok: false, error: 'Invalid path: not chosen in a save dialog' };
  // The page's own open dialog, then one the back end opens (a template import that
  // cannot read this file).
  assert.deepEqual(await call('plugin:dialog|open', { title: 'Select CSV files' }), { ok: true, value: path });
  assert.deepEqual(await call('write_text_file', { path, contents: 'x' }), refused);
  assert.equal((await call('import_trend_template', { mode: 'file' })).ok, false);
  assert.deepEqual(await call('write_text_file', { path, contents: 'x' }), refused);
  assert.equal(readFileSync(path, 'utf8'), 'the user file\n');
});

test('a text file can be written to the path picked in the save dialog', async () => {
  const path = join(home, 'export.txt');
  assert.deepEqual(await call('plugin:dialog|save', { defaultPath: 'export.txt' }), { ok: true, value: path });
  assert.deepEqual(await call('write_text_file', { path, contents: 'codes\n' }), { ok: true, value: null });
  assert.equal(readFileSync(path, 'utf8'), 'codes\n');
});

test('a template export asks the shell for the path and writes the file there', async () => {
  const path = join(home, 'export.txt');
  const template = { id: 't-1', name: 'Boiler Plant', mode: 'file', widgets: [], widgetOrder: [], createdAt: 1, updatedAt: 1, isDefault: false };
  assert.deepEqual(await call('export_trend_template', { template }), { ok: true, value: path });
  assert.equal(JSON.parse(readFileSync(path, 'utf8')).name, 'Boiler Plant');
});

test('a pop-out opens with its label and sees storage events of the main window', async () => {
  const main = mainHandle;
  const label = 'kq-widget-popup-graph-w1-u1';
  assert.deepEqual(
    await call('plugin:webview|create_webview_window', {
      label,
      url: 'popup.html?widgetId=w1&type=graph&theme=light',
      title: 'Unit: Graph',
    }),
    { ok: true, value: null },
  );
  assert.deepEqual((await call('plugin:window|get_all_windows')).value.sort(), [label, 'main'].sort());

  const popup = await until('the pop-out handle', async () =>
    (await wd('GET', `/session/${session}/window/handles`)).find((h) => h !== main),
  );
  await wd('POST', `/session/${session}/window`, { handle: popup });
  await until('the pop-out page', () => run('return document.readyState === "complete"'));
  assert.equal(await run('return window.__CORVANE_SHELL__.label'), label);
  assert.equal(await run('return document.title'), 'Ulvo Widget Popup');
  assert.equal(await run('return document.documentElement.dataset.theme'), 'light');
  // A page hears storage events once it has opened its storage. The pop-out's view does
  // that when it loads its record, which can come after the load event on a busy machine.
  await run(`localStorage.length;
    window.__seen = []; addEventListener('storage', (e) => window.__seen.push([e.key, e.newValue]));
    window.__events = [];
    const receiver = window.__corvane_dispatch_event;
    window.__corvane_dispatch_event = (name, payload) => { window.__events.push([name, payload]); receiver(name, payload); };`);
  assert.deepEqual(await call('plugin:event|listen', { event: 'init-session-data', id: 9001 }), { ok: true, value: null });

  await wd('POST', `/session/${session}/window`, { handle: main });
  await run(`localStorage.setItem('popup-graph-w1-u1', '{"id":"w1"}')`);

  await wd('POST', `/session/${session}/window`, { handle: popup });
  const seen = await until('the storage event', async () => {
    const events = await run('return window.__seen');
    return events.length ? events : null;
  });
  assert.deepEqual(seen, [['popup-graph-w1-u1', '{"id":"w1"}']]);

  // An event sent to the pop-out's label reaches it; one it does not listen to does not.
  await wd('POST', `/session/${session}/window`, { handle: main });
  await call('plugin:event|emit_to', { target: label, event: 'not-listened', payload: 1 });
  await call('plugin:event|emit_to', { target: label, event: 'init-session-data', payload: { widgetId: 'w1' } });
  await wd('POST', `/session/${session}/window`, { handle: popup });
  const events = await until('the event', async () => {
    const got = await run('return window.__events');
    return got.length ? got : null;
  });
  assert.deepEqual(events, [['init-session-data', { widgetId: 'w1' }]]);
  // The same grants as the main window.
  assert.deepEqual(await call('plugin:window|is_maximized'), { ok: true, value: false });

  await wd('POST', `/session/${session}/window`, { handle: main });
  assert.deepEqual(await call('plugin:window|destroy', { label }), { ok: true, value: null });
  await until('the pop-out to go', async () => (await call('plugin:window|get_all_windows')).value.length === 1);
});

test('a window whose page listens for close requests is asked instead of closed', async () => {
  const main = mainHandle;
  const label = 'kq-widget-popup-historical-graph-w3-file';
  await call('plugin:webview|create_webview_window', { label, url: 'popup.html?widgetId=w3&type=historical-graph&theme=light' });
  const popup = await until('the pop-out handle', async () =>
    (await wd('GET', `/session/${session}/window/handles`)).find((h) => h !== main),
  );
  await wd('POST', `/session/${session}/window`, { handle: popup });
  await until('the pop-out page', () => run('return document.readyState === "complete"'));
  await run(`window.__asked = [];
    const receiver = window.__corvane_dispatch_event;
    window.__corvane_dispatch_event = (name, payload) => { if (name === 'window:close-requested') window.__asked.push(payload); receiver(name, payload); };`);
  assert.deepEqual(await call('plugin:event|listen', { event: 'window:close-requested', id: 9100 }), { ok: true, value: null });

  // Asked to close by another window: it stays, and its page hears of it.
  await wd('POST', `/session/${session}/window`, { handle: main });
  assert.deepEqual(await call('plugin:window|close', { label }), { ok: true, value: null });
  await wd('POST', `/session/${session}/window`, { handle: popup });
  assert.deepEqual(await until('the close request', async () => {
    const asked = await run('return window.__asked');
    return asked.length ? asked : null;
  }), [{ label }]);
  assert.ok((await call('plugin:window|get_all_windows')).value.includes(label));

  // No longer listening, it closes through its unload handlers as before.
  assert.deepEqual(await call('plugin:event|unlisten', { event: 'window:close-requested', id: 9100 }), { ok: true, value: null });
  await wd('POST', `/session/${session}/window`, { handle: main });
  await call('plugin:window|close', { label });
  await until('the pop-out to go', async () => !(await call('plugin:window|get_all_windows')).value.includes(label));
});

test('a window whose label no grant covers is refused every shell command', async () => {
  const main = mainHandle;
  const label = 'kq-widget-popup-unknown-w2';
  await call('plugin:webview|create_webview_window', { label, url: 'popup.html' });
  const other = await until('the window handle', async () =>
    (await wd('GET', `/session/${session}/window/handles`)).find((h) => h !== main),
  );
  await wd('POST', `/session/${session}/window`, { handle: other });
  await until('its page', () => run('return document.readyState === "complete"'));
  assert.deepEqual(await call('plugin:event|listen', { event: 'x', id: 1 }), {
    ok: false,
    error: 'Command plugin:event|listen not allowed by ACL',
  });
  assert.deepEqual(await call('no_such_command'), { ok: false, error: 'Command no_such_command not found' });
  await wd('POST', `/session/${session}/window`, { handle: main });
  await call('plugin:window|destroy', { label });
});

test('the monitoring page pops a dashboard out into a window of its own and forgets it when it closes', async () => {
  const main = mainHandle;
  const group = (await call('create_group', { payload: { name: 'Plant' } })).value;
  const device = (await call('add_device', { payload: { group_id: group.id, name: 'RTU', ip_address: '127.0.0.2' } })).value;
  // No broker answers at the unit's address in this run: the unit's connection events
  // are sent on the back end's behalf, and the session holds an Admin role for it.
  let seq = 0;
  const connected = () =>
    call('plugin:event|emit', {
      event: 'device_connected',
      payload: JSON.stringify({ id: device.id, name: 'RTU', connected: true, error: null, seq: ++seq }),
    });
  await run(`sessionStorage.setItem(arguments[0], '2')`, `device:${device.id}:userRole`);
  await run('location.reload()');
  await until('the reloaded page', () => run('return document.readyState === "complete" && !!document.querySelector(".app-header")'));
  const click = (selector, text) =>
    run(
      `const el = [...document.querySelectorAll(arguments[0])].find((e) => !arguments[1] || e.textContent.includes(arguments[1]));
       if (el) el.click();
       return !!el;`,
      selector,
      text ?? '',
    );
  await until('the group', () => click('button.group-header', 'Plant'));
  await connected();
  await until('the unit', () => click('button.device-entry', 'RTU'));
  await connected();
  await until('the monitoring tab', () => click('button[role="tab"]', 'Monitoring'));
  const tile = '.widget-tile[data-widget-id="general-dashboard-1"]';
  await until('the dashboard', () => run(`return !!document.querySelector(arguments[0])`, tile));
  await until('the pop-out button', () => click(`${tile} button[aria-label="Pop out widget"]`));

  const label = `kq-widget-popup-dashboard-general-dashboard-1-${device.id}`;
  const popup = await until('the pop-out window', async () =>
    (await wd('GET', `/session/${session}/window/handles`)).find((h) => h !== main),
  );
  assert.equal((await call('plugin:window|title', { label })).value, 'RTU: General (127.0.0.2)');
  await wd('POST', `/session/${session}/window`, { handle: popup });
  await until('the pop-out page', () => run('return !!document.querySelector(".popup-main .dashboard-widget")'));
  assert.equal(await run('return window.__CORVANE_SHELL__.label'), label);
  // The title fills in as the unit's record arrives: wait for the whole of it.
  await until('the pop-out title', async () =>
    /^General: RTU - 127\.0\.0\.2$/.test(await run('return document.querySelector(".popup-main .widget-title").textContent')));
  assert.equal(await run('return document.querySelectorAll(".popup-main .dashboard-row").length'), 20);

  await wd('POST', `/session/${session}/window`, { handle: main });
  assert.ok(await run(`return localStorage.getItem(arguments[0]) !== null`, `popup-dashboard-general-dashboard-1-${device.id}`));
  await call('plugin:window|close', { label });
  await until('the pop-out to go', async () => (await call('plugin:window|get_all_windows')).value.length === 1);
  await until('the stored record to go', () =>
    run(`return localStorage.getItem(arguments[0]) === null`, `popup-dashboard-general-dashboard-1-${device.id}`),
  );
});
