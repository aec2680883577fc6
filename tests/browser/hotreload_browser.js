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
const fs = require('fs');
const os = require('os');
const path = require('path');
const h = require('./harness');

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

// Starts the server and waits until it serves the client script; bounded.
async function startServer(opts, site, port) {
  const args =
    opts.mode === 'driver'
      ? [path.join(site, 'src'), path.join(site, 'out'), String(port)]
      : ['-w', '-p', String(port), path.join(site, 'config')];
  const proc = h.spawnServer(opts.binary, args);
  await h.waitForHttp(`http://127.0.0.1:${port}/.kelvara.hotreload.js`, proc);
  assert.match(proc.output(), new RegExp(`Starting server at \\*:${port}\\.\\.\\.`));
  return proc;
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
  const port = await h.freePort();
  let server = null;
  let context = null;
  try {
    server = await startServer(opts, site, port);
    context = await h.launchPersistent(path.join(tmp, 'profile'));
    const {tab, errors, navigations} = await h.firstTab(context);
    await h.openConnected(tab, `http://127.0.0.1:${port}/`);
    await tab.evaluate(() => {
      window.marker = 42;
      window.swaps = 0;
      window.addEventListener('hotreload', () => window.swaps++);
    });
    // Let the socket finish opening before the first change.
    await h.sleep(300);

    // A page edit is morphed in place.
    fs.writeFileSync(path.join(site, 'src', 'index.html'), page('Second'));
    await h.titleIs(tab, 'Second');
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
    await h.stopServer(server);
    await h.sleep(1500);
    server = await startServer(opts, site, port);
    let seen = false;
    for (let i = 0; i < 15 && !seen; i++) {
      fs.writeFileSync(path.join(site, 'src', 'index.html'), page('Third', String(i)));
      seen = await h.titleIs(tab, 'Third', {timeout: 1500}).then(
        () => true,
        () => false,
      );
    }
    assert.ok(seen, 'the page did not reconnect after the restart');
    assert.strictEqual(await tab.evaluate(() => window.marker), 42);
    assert.strictEqual(navigations(), 1, 'the page must never reload');
    assert.deepStrictEqual(errors, []);
    console.log('ok - page reconnected after the server restarted');

    // A page opened under the name localhost passes the server's host rule
    // and is morphed the same way.
    const local = h.watchTab(await context.newPage(), errors).tab;
    await h.openConnected(local, `http://localhost:${port}/`);
    await h.sleep(300);
    fs.writeFileSync(path.join(site, 'src', 'index.html'), page('Fourth'));
    await h.titleIs(local, 'Fourth');
    assert.deepStrictEqual(errors, []);
    console.log('ok - page on localhost morphed in place');
  } finally {
    await h.tearDown({context, server, tmp});
  }
}

h.run(main);
