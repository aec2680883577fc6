#!/usr/bin/env node
// The hot-reload client in headless Chromium with its WebSocket replaced by a
// fake the test drives: message gathering, the order of actions, stylesheet
// stamps, reconnection and the debug switch.
//
//   node hotreload_client.js --driver build/hotreload_driver
'use strict';

const assert = require('assert');
const fs = require('fs');
const os = require('os');
const path = require('path');
const h = require('./harness');

const PAGE = `<!doctype html>
<html><head><title>client</title>
<link rel="stylesheet" href="/a.css?__kelvara=123">
<link rel="stylesheet" href="/b.css?v=1">
<link rel="alternate stylesheet" href="/c.css">
</head><body><h1 id="t">x</h1></body></html>
`;

// Runs before the page's scripts: a WebSocket the test can drive, and a log
// of fetches and stylesheet address changes in the order they happen.
function fakes() {
  window.__sockets = [];
  window.__log = [];
  window.WebSocket = class {
    constructor(url) {
      this.url = url;
      window.__sockets.push(this);
    }
    close() {
      this.closed = true;
    }
  };
  const realFetch = window.fetch.bind(window);
  window.fetch = (url, init) => {
    window.__log.push({kind: 'page', t: performance.now(), init: JSON.stringify(init)});
    return realFetch(url, init);
  };
  // Logged as the client sets it; a page swap changes attributes instead.
  const href = Object.getOwnPropertyDescriptor(HTMLLinkElement.prototype, 'href');
  Object.defineProperty(HTMLLinkElement.prototype, 'href', {
    configurable: true,
    get: href.get,
    set(value) {
      window.__log.push({kind: 'css', t: performance.now()});
      href.set.call(this, value);
    },
  });
  window.__send = (data) => {
    window.__log.push({kind: 'sent', data, t: performance.now()});
    window.__sockets[window.__sockets.length - 1].onmessage({data});
  };
}

async function main() {
  const at = process.argv.indexOf('--driver');
  if (at < 0) throw new Error('usage: hotreload_client.js --driver PATH');
  const driver = path.resolve(process.argv[at + 1]);
  const tmp = fs.mkdtempSync(path.join(os.tmpdir(), 'kelvara-client-'));
  fs.mkdirSync(path.join(tmp, 'src'));
  fs.writeFileSync(path.join(tmp, 'src', 'index.html'), PAGE);
  for (const f of ['a.css', 'b.css', 'c.css']) fs.writeFileSync(path.join(tmp, 'src', f), '');
  const port = await h.freePort();
  const args = [path.join(tmp, 'src'), path.join(tmp, 'out'), String(port)];
  const server = h.spawnServer(driver, args);
  let context = null;
  try {
    await h.waitForHttp(`http://127.0.0.1:${port}/`, server, 10);
    context = await h.launchPersistent(path.join(tmp, 'profile'));
    const {tab, errors} = await h.firstTab(context, [], 10000);
    const consoleLines = [];
    tab.on('console', (m) => consoleLines.push(m.text()));
    await tab.addInitScript(fakes);
    await tab.goto(`http://127.0.0.1:${port}/`);
    await tab.waitForFunction(() => window.__sockets.length === 1);
    await tab.evaluate(() => {
      window.swaps = 0;
      window.addEventListener('hotreload', () => window.swaps++);
    });
    const log = () => tab.evaluate(() => window.__log);
    const clear = () => tab.evaluate(() => (window.__log = []));

    assert.strictEqual(
      await tab.evaluate(() => window.__sockets[0].url),
      `ws://127.0.0.1:${port}/.kelvara.hotreload`,
    );
    console.log('ok - connects to the page host');

    // A lone "page" swaps at once; three more 10 ms apart right after it are
    // gathered into one more swap, no sooner than 128 ms after the last.
    await tab.evaluate(async () => {
      for (let i = 0; i < 4; i++) {
        if (i) await new Promise((r) => setTimeout(r, 10));
        window.__send('page');
      }
    });
    await tab.waitForFunction(() => window.swaps === 2);
    await h.sleep(300);
    let events = await log();
    const sent = events.filter((e) => e.kind === 'sent');
    const fetches = events.filter((e) => e.kind === 'page');
    assert.strictEqual(fetches.length, 2, JSON.stringify(events));
    assert.ok(fetches[0].t - sent[0].t < 20, `the first swap came ${fetches[0].t - sent[0].t} ms after`);
    assert.ok(fetches[1].t - sent[3].t >= 127, `the second came ${fetches[1].t - sent[3].t} ms after`);
    assert.deepStrictEqual(JSON.parse(fetches[0].init), {mode: 'same-origin', headers: {'X-With': 'hotreload'}});
    assert.strictEqual(await tab.evaluate(() => window.swaps), 2);
    console.log('ok - a lone message acts at once, a stream after it is gathered');

    // "css" then "page" gathered after a lone "page": stylesheets first, then
    // the swap.
    await clear();
    await tab.evaluate(() => {
      window.__send('page');
      window.__send('css');
      window.__send('page');
      window.__send('css');
    });
    await tab.waitForFunction(() => window.__log.filter((e) => e.kind === 'page').length === 2);
    await tab.waitForFunction(() => window.swaps === 4);
    events = (await log()).filter((e) => e.kind !== 'sent');
    assert.strictEqual(events[0].kind, 'page', JSON.stringify(events));
    assert.strictEqual(events[1].kind, 'css', JSON.stringify(events));
    assert.strictEqual(events.filter((e) => e.kind === 'page').length, 2);
    console.log('ok - gathered css and page run in order of first arrival');

    // Stamps: one per link, after "&" when a query exists; only exact
    // "stylesheet" links.
    await clear();
    await tab.evaluate(() => window.__send('css'));
    await tab.waitForFunction(() => window.__log.some((e) => e.kind === 'css'));
    await h.sleep(100);
    const hrefs = await tab.evaluate(() => [...document.querySelectorAll('link')].map((l) => l.getAttribute('href')));
    assert.match(hrefs[0], /^http:\/\/127\.0\.0\.1:\d+\/a\.css\?__kelvara=\d+$/);
    assert.doesNotMatch(hrefs[0], /=123$/);
    assert.match(hrefs[1], /\/b\.css\?v=1&__kelvara=\d+$/);
    assert.strictEqual(hrefs[2], '/c.css');
    assert.strictEqual(await tab.evaluate(() => window.swaps), 4, 'css alone must not swap');
    console.log('ok - stylesheet links re-stamped');

    // Messages without an action are skipped.
    await tab.evaluate(() => {
      window.__send('constructor');
      window.__send('hello');
    });
    await h.sleep(200);
    assert.strictEqual(await tab.evaluate(() => window.swaps), 4);
    assert.deepStrictEqual(errors, []);
    console.log('ok - unknown messages ignored');

    // The errors message: the overlay at once, no page swap, nothing gathered
    // (a "page" right after still swaps at once); an empty list clears it.
    await clear();
    // Twice: were they gathered, the swap below would wait 32 ms.
    await tab.evaluate(() => window.__send(JSON.stringify({errors: ['Error: a.md: bad <b>']})));
    await tab.evaluate(() => window.__send(JSON.stringify({errors: ['Error: a.md: bad <b>']})));
    const shown = await tab.evaluate(() => {
      const host = document.querySelector('kelvara-overlay');
      return host && host.shadowRoot.querySelector('pre').textContent;
    });
    assert.strictEqual(shown, 'Error: a.md: bad <b>', 'shown at once, as text');
    await tab.evaluate(() => window.__send('page'));
    await tab.waitForFunction(() => window.swaps === 5);
    events = await log();
    const lastSent = events.filter((e) => e.kind === 'sent').pop();
    const swap = events.filter((e) => e.kind === 'page').pop();
    assert.ok(swap.t - lastSent.t < 25, `the swap waited ${swap.t - lastSent.t} ms`);
    assert.ok(await tab.evaluate(() => !!document.querySelector('kelvara-overlay')), 'kept by the swap');
    await tab.evaluate(() => window.__send('{"errors":[]}'));
    assert.strictEqual(await tab.evaluate(() => document.querySelector('kelvara-overlay')), null);
    await tab.evaluate(() => window.__send('{not json'));
    await h.sleep(200);
    assert.strictEqual(await tab.evaluate(() => window.swaps), 5);
    assert.deepStrictEqual(errors, []);
    console.log('ok - the errors message shows and clears the overlay at once');

    // A closed socket is replaced after about a second.
    await tab.evaluate(() => window.__sockets[0].onclose({}));
    await tab.waitForFunction(() => window.__sockets.length === 2, null, {timeout: 5000});
    console.log('ok - reconnects after a close');

    // The debug switch logs every message and every reload.
    await tab.evaluate(() => localStorage.setItem('hotreloaddebug', '1'));
    consoleLines.length = 0;
    await tab.evaluate(() => window.__send('page'));
    await tab.waitForFunction(() => window.swaps === 6);
    assert.ok(consoleLines.some((l) => /message/.test(l) && /page/.test(l)), consoleLines.join('\n'));
    assert.ok(consoleLines.some((l) => /reload/.test(l) && /page/.test(l)), consoleLines.join('\n'));
    await tab.evaluate(() => localStorage.removeItem('hotreloaddebug'));
    consoleLines.length = 0;
    await tab.evaluate(() => window.__send('page'));
    await tab.waitForFunction(() => window.swaps === 7);
    assert.deepStrictEqual(consoleLines, []);
    console.log('ok - debug switch');
    assert.deepStrictEqual(errors, []);
  } finally {
    await h.tearDown({context, server, tmp});
  }
}

h.run(main);
