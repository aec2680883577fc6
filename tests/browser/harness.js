// What the browser tests and the watch latency bench share: a free loopback
// port, a server whose output is kept, headless Chromium, tabs that record
// their page errors and loads, and the wrapper that runs a test and exits.
'use strict';

const childProcess = require('child_process');
const fs = require('fs');
const net = require('net');
const path = require('path');

const repo = path.resolve(__dirname, '..', '..');
const {chromium} = require(path.join(repo, 'deps', 'node_modules', 'playwright-core'));

// How long one step of a test may wait for the page.
const STEP_TIMEOUT_MS = 15000;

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

// The program `name` on PATH, or null.
function findExecutable(name) {
  for (const dir of (process.env.PATH || '').split(':')) {
    const file = path.join(dir, name);
    try {
      fs.accessSync(file, fs.constants.X_OK);
      return file;
    } catch (e) {
      // not here
    }
  }
  return null;
}

function sleep(ms) {
  return new Promise((resolve) => setTimeout(resolve, ms));
}

// Starts a server; `proc.output()` is all it has printed on either stream.
function spawnServer(binary, args, options = {}) {
  const proc = childProcess.spawn(binary, args, {...options, stdio: ['ignore', 'pipe', 'pipe']});
  let output = '';
  proc.stdout.on('data', (d) => (output += d));
  proc.stderr.on('data', (d) => (output += d));
  // A program that cannot be started is told like one that exits at once.
  proc.on('error', (e) => {
    output += `cannot start ${binary}: ${e.message}\n`;
    proc.failed = true;
  });
  proc.output = () => output;
  return proc;
}

// Ends a server with `signal` (SIGKILL when it is still there 3 s later).
function stopServer(proc, signal = 'SIGKILL') {
  return new Promise((resolve) => {
    if (proc.exitCode !== null || proc.signalCode !== null || proc.failed) return resolve();
    proc.once('exit', resolve);
    proc.kill(signal);
    if (signal !== 'SIGKILL') setTimeout(() => proc.kill('SIGKILL'), 3000);
  });
}

// Waits until `url` answers 200, polling every 100 ms for at most `seconds`;
// fails at once if the server exits, and kills it if it never answers.
async function waitForHttp(url, proc, seconds = 15) {
  for (let i = 0; i < seconds * 10; i++) {
    if (proc.exitCode !== null || proc.failed) {
      throw new Error(`server exited early:\n${proc.output()}`);
    }
    try {
      const res = await fetch(url);
      if (res.status === 200) return;
    } catch (e) {
      // not up yet
    }
    await sleep(100);
  }
  proc.kill('SIGKILL');
  throw new Error(`${url} did not come up:\n${proc.output().slice(-2000)}`);
}

function chromiumOptions() {
  const executablePath = findExecutable('chromium');
  if (!executablePath) throw new Error('chromium not found on PATH');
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
  return {executablePath, headless: true, args};
}

// Headless Chromium with its profile in `profileDir`: a context of pages.
function launchPersistent(profileDir) {
  return chromium.launchPersistentContext(profileDir, chromiumOptions());
}

// Headless Chromium without a profile: a browser to make contexts in.
function launchBrowser() {
  return chromium.launch(chromiumOptions());
}

// Makes `tab` wait at most a step for the page, push its page errors onto
// `errors` and count the loads of its main frame in `navigations()`.
function watchTab(tab, errors = [], timeout = STEP_TIMEOUT_MS) {
  tab.setDefaultTimeout(timeout);
  tab.on('pageerror', (e) => errors.push(String(e)));
  let navigations = 0;
  tab.on('framenavigated', (frame) => {
    if (frame === tab.mainFrame()) navigations++;
  });
  return {tab, errors, navigations: () => navigations};
}

// The first tab of a fresh context, watched as `watchTab` does.
async function firstTab(context, errors = [], timeout = STEP_TIMEOUT_MS) {
  return watchTab(context.pages()[0] || (await context.newPage()), errors, timeout);
}

// Opens `url` and waits for the page's hot-reload socket to open.
async function openConnected(tab, url) {
  const opened = tab.waitForEvent('websocket');
  await tab.goto(url);
  await opened;
}

// Waits until the text of the page's #title is `text`.
function titleIs(tab, text, options = {}) {
  return tab.waitForFunction(
    (want) => document.getElementById('title').textContent === want,
    text,
    options,
  );
}

// Closes the browser, ends the server and removes the scratch directory; for
// a test's `finally`, so each may be missing.
async function tearDown({context, server, tmp}) {
  if (context) await context.close().catch(() => {});
  if (server) await stopServer(server);
  if (tmp) fs.rmSync(tmp, {recursive: true, force: true});
}

// Runs a test's `main`, exits 0 when it passes and 1 with the failure.
function run(main) {
  main().then(
    () => process.exit(0),
    (err) => {
      console.error('not ok -', err && err.stack ? err.stack : err);
      process.exit(1);
    },
  );
}

module.exports = {
  STEP_TIMEOUT_MS,
  firstTab,
  findExecutable,
  freePort,
  launchBrowser,
  launchPersistent,
  openConnected,
  repo,
  run,
  sleep,
  spawnServer,
  stopServer,
  tearDown,
  titleIs,
  waitForHttp,
  watchTab,
};
