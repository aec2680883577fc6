#!/usr/bin/env node
// Drives headless Chromium against a watch-mode server on loopback: a page
// edit is morphed in place, a stylesheet edit re-stamps the link without a
// page swap, and the page finds the server again after a restart.
//
//   node hotreload_browser.js --driver build/hotreload_driver
//   node hotreload_browser.js --kelvara build/kelvara      (runs `kelvara -w`)
//
// KELVARA_BROWSER_SERVER=kelvara:/path/to/kelvara does the same as --kelvara.
'use strict';

const assert = require('assert');
const childProcess = require('child_process');
const fs = require('fs');
const net = require('net');
const os = require('os');
const path = require('path');

const repo = path.resolve(__dirname, '..', '..');
const {chromium} = require(path.join(repo, 'deps', 'node_modules', 'playwright-core'));

const STEP_TIMEOUT_MS = 15000;

function parseArgs() {
  const args = process.argv.slice(2);
  let mode = null;
  let binary = null;
  for (let i = 0; i < args.length; i++) {
    if (args[i] === '--driver' || args[i] === '--kelvara') {
      mode = args[i].slice(2);
      binary = args[++i];
    }
  }
  const env = process.env.KELVARA_BROWSER_SERVER;
  if (env) {
    const at = env.indexOf(':');
    mode = env.slice(0, at);
    binary = env.slice(at + 1);
  }
  if (!binary || !['driver', 'kelvara'].includes(mode)) {
    console.error('usage: hotreload_browser.js --driver PATH | --kelvara PATH');
    process.exit(2);
  }
  return {mode, binary: path.resolve(binary)};
}

function freePort() {
  return new Promise((resolve, reject) => {
    const srv = net.createServer();
    srv.once('error', reject);
    srv.listen(0, '127.0.0.1', () => {
      const {port} = srv.address();
      srv.close(() => resolve(port));
    });
  });
}

function executable(name) {
  for (const dir of (process.env.PATH || '').split(':')) {
    const file = path.join(dir, name);
    try {
      fs.accessSync(file, fs.constants.X_OK);
      return file;
    } catch (e) {
      // not here
    }
  }
  throw new Error(`${name} not found on PATH`);
}

function sleep(ms) {
  return new Promise((resolve) => setTimeout(resolve, ms));
}

// Starts the server and waits until it answers; bounded.
async function startServer(opts, site, port) {
  const args =
    opts.mode === 'driver'
      ? [path.join(site, 'src'), path.join(site, 'out'), String(port)]
      : ['-w', '-p', String(port), path.join(site, 'config')];
  const proc = childProcess.spawn(opts.binary, args, {stdio: ['ignore', 'pipe', 'pipe']});
  let output = '';
  proc.stdout.on('data', (d) => (output += d));
  proc.stderr.on('data', (d) => (output += d));
  proc.output = () => output;
  for (let i = 0; i < 150; i++) {
    if (proc.exitCode !== null) throw new Error(`server exited early:\n${output}`);
    try {
      const res = await fetch(`http://127.0.0.1:${port}/.kelvara.hotreload.js`);
      if (res.status === 200) {
        assert.match(output, new RegExp(`Starting server at \\*:${port}\\.\\.\\.`));
        return proc;
      }
    } catch (e) {
      // not up yet
    }
    await sleep(100);
  }
  proc.kill('SIGKILL');
  throw new Error(`server did not come up:\n${output}`);
}

function stopServer(proc) {
  return new Promise((resolve) => {
    if (proc.exitCode !== null) return resolve();
    proc.once('exit', resolve);
    proc.kill('SIGKILL');
  });
}

function page(title, extra = '') {
  return `<!doctype html>
<html><head><title>hot</title><link rel="stylesheet" href="/style.css?v=7"></head>
<body><h1 id="title">${title}</h1><p id="extra">${extra}</p></body></html>
`;
}

function writeSite(site) {
  fs.mkdirSync(path.join(site, 'src'), {recursive: true});
  fs.writeFileSync(path.join(site, 'config'), 'SOURCE = src\nOUTPUT = out\n');
  fs.writeFileSync(path.join(site, 'src', 'index.html'), page('First'));
  fs.writeFileSync(path.join(site, 'src', 'style.css'), 'h1 { color: rgb(255, 0, 0); }\n');
}

async function main() {
  const opts = parseArgs();
  const tmp = fs.mkdtempSync(path.join(os.tmpdir(), 'kelvara-browser-'));
  const site = path.join(tmp, 'site');
  writeSite(site);
  const port = await freePort();
  let server = await startServer(opts, site, port);
  let context = null;
  try {
    const args = [
      '--headless',
      '--disable-gpu',
      '--disable-quic',
      '--no-first-run',
      '--disable-background-networking',
      '--disable-component-update',
      '--disable-sync',
    ];
    if (process.getuid?.() === 0) args.push('--no-sandbox');
    context = await chromium.launchPersistentContext(path.join(tmp, 'profile'), {
      executablePath: executable('chromium'),
      headless: true,
      args,
    });
    const tab = context.pages()[0] || (await context.newPage());
    tab.setDefaultTimeout(STEP_TIMEOUT_MS);
    const errors = [];
    tab.on('pageerror', (e) => errors.push(String(e)));
    let navigations = 0;
    tab.on('framenavigated', (frame) => {
      if (frame === tab.mainFrame()) navigations++;
    });
    const opened = tab.waitForEvent('websocket');
    await tab.goto(`http://127.0.0.1:${port}/`);
    await opened;
    await tab.evaluate(() => {
      window.marker = 42;
      window.swaps = 0;
      window.addEventListener('hotreload', () => window.swaps++);
    });
    // Let the socket finish opening before the first change.
    await sleep(300);

    // A page edit is morphed in place.
    fs.writeFileSync(path.join(site, 'src', 'index.html'), page('Second'));
    await tab.waitForFunction(() => document.getElementById('title').textContent === 'Second');
    await tab.waitForFunction(() => window.swaps === 1);
    const state = await tab.evaluate(() => ({
      marker: window.marker,
      scripts: document.querySelectorAll('script[src="/.kelvara.hotreload.js"]').length,
    }));
    assert.deepStrictEqual(state, {marker: 42, scripts: 1});
    console.log('ok - page edit morphed in place');

    // A stylesheet edit re-stamps the link; the page is not swapped.
    fs.writeFileSync(path.join(site, 'src', 'style.css'), 'h1 { color: rgb(0, 0, 255); }\n');
    await tab.waitForFunction(
      () => getComputedStyle(document.getElementById('title')).color === 'rgb(0, 0, 255)',
    );
    const css = await tab.evaluate(() => ({
      href: document.querySelector('link[rel=stylesheet]').href,
      swaps: window.swaps,
      marker: window.marker,
    }));
    assert.match(css.href, /\/style\.css\?v=7&__kelvara=\d+$/);
    assert.strictEqual(css.swaps, 1, 'a stylesheet edit must not swap the page');
    assert.strictEqual(css.marker, 42);
    // A second refresh replaces the stamp instead of adding one.
    fs.writeFileSync(path.join(site, 'src', 'style.css'), 'h1 { color: rgb(0, 128, 0); }\n');
    await tab.waitForFunction(
      () => getComputedStyle(document.getElementById('title')).color === 'rgb(0, 128, 0)',
    );
    const href = await tab.evaluate(() => document.querySelector('link[rel=stylesheet]').href);
    assert.strictEqual(href.match(/__kelvara=/g).length, 1, href);
    console.log('ok - stylesheet edit re-stamped the link without a page swap');

    // The server goes away and comes back on the same port.
    await stopServer(server);
    await sleep(1500);
    server = await startServer(opts, site, port);
    let seen = false;
    for (let i = 0; i < 15 && !seen; i++) {
      fs.writeFileSync(path.join(site, 'src', 'index.html'), page('Third', String(i)));
      seen = await tab
        .waitForFunction(() => document.getElementById('title').textContent === 'Third', null, {
          timeout: 1500,
        })
        .then(() => true, () => false);
    }
    assert.ok(seen, 'the page did not reconnect after the restart');
    assert.strictEqual(await tab.evaluate(() => window.marker), 42);
    assert.strictEqual(navigations, 1, 'the page must never reload');
    assert.deepStrictEqual(errors, []);
    console.log('ok - page reconnected after the server restarted');

    // A page opened under the name localhost passes the server's host rule
    // and is morphed the same way.
    const local = await context.newPage();
    local.setDefaultTimeout(STEP_TIMEOUT_MS);
    local.on('pageerror', (e) => errors.push(String(e)));
    const localOpened = local.waitForEvent('websocket');
    await local.goto(`http://localhost:${port}/`);
    await localOpened;
    await sleep(300);
    fs.writeFileSync(path.join(site, 'src', 'index.html'), page('Fourth'));
    await local.waitForFunction(() => document.getElementById('title').textContent === 'Fourth');
    assert.deepStrictEqual(errors, []);
    console.log('ok - page on localhost morphed in place');
  } finally {
    if (context) await context.close().catch(() => {});
    await stopServer(server);
    fs.rmSync(tmp, {recursive: true, force: true});
  }
}

main().then(
  () => process.exit(0),
  (err) => {
    console.error('not ok -', err && err.stack ? err.stack : err);
    process.exit(1);
  },
);
