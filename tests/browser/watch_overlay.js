#!/usr/bin/env node
// `kelvara -w` in headless Chromium: a failed rebuild shows its error lines
// over the page (which keeps its state) and the next good one clears them; a
// fatal error in a rebuild leaves the server serving; a page whose source is
// gone says so in its open tab.
//
//   node watch_overlay.js build/kelvara
'use strict';

const assert = require('assert');
const fs = require('fs');
const os = require('os');
const path = require('path');
const h = require('./harness');

const TEMPLATE =
  '{{ define "page" }}<!doctype html>\n<html><head><title>t</title>' +
  // Page styles that would hide any overlay living in the page's own world.
  '<style>kelvara-overlay, div, pre { display: none !important; visibility: hidden !important }' +
  '</style></head><body>{{ .Content }}</body></html>\n{{ end }}\n';
const BROKEN_TEMPLATE = TEMPLATE.replace('<title>t', '<title>{{ if }}t');

function content(title) {
  return `<h1 id="title">${title}</h1><input id="box"><p style="height: 4000px">tall</p>\n`;
}

function writeSite(site) {
  fs.mkdirSync(path.join(site, 'src'), {recursive: true});
  fs.writeFileSync(
    path.join(site, 'config'),
    'TEMPLATES = site.tmpl\nSOURCE = src\nOUTPUT = out\n\n*.html:\n\tinner-template\n\ttemplate page\n',
  );
  fs.writeFileSync(path.join(site, 'site.tmpl'), TEMPLATE);
  fs.writeFileSync(path.join(site, 'src', 'index.html'), content('One'));
  fs.writeFileSync(path.join(site, 'src', 'other.html'), content('Other'));
}

// Starts `kelvara -w` and waits until it prints the address it serves.
async function startServer(binary, site, port) {
  const proc = h.spawnServer(binary, ['-w', '-p', String(port), path.join(site, 'config')]);
  for (let i = 0; i < 150; i++) {
    if (proc.exitCode !== null || proc.failed) {
      throw new Error(`server exited early:\n${proc.output()}`);
    }
    if (proc.output().includes(`http://localhost:${port}/`)) return proc;
    await h.sleep(100);
  }
  proc.kill('SIGKILL');
  throw new Error(`server did not come up:\n${proc.output()}`);
}

// Waits until the server has printed `count` rebuild lines.
async function rebuilds(server, count) {
  for (let i = 0; i < 150; i++) {
    if ((server.output().match(/^Rebuilt in /gm) || []).length >= count) return;
    await h.sleep(50);
  }
  throw new Error(`no rebuild ${count}:\n${server.output()}`);
}

// The overlay as the page shows it: its kind of notice, its lines, and
// whether it is really on screen.
function overlayState(tab) {
  return tab.evaluate(() => {
    const host = document.querySelector('kelvara-overlay');
    if (!host) return null;
    const box = host.shadowRoot.querySelector('.box');
    const rect = box.getBoundingClientRect();
    return {
      title: host.shadowRoot.querySelector('h2').textContent,
      lines: Array.from(host.shadowRoot.querySelectorAll('pre')).map((p) => p.textContent),
      link: host.shadowRoot.querySelector('a') && host.shadowRoot.querySelector('a').href,
      role: box.getAttribute('role'),
      live: box.getAttribute('aria-live'),
      visible:
        getComputedStyle(host).display !== 'none' &&
        getComputedStyle(host).visibility === 'visible' &&
        rect.height > 0,
    };
  });
}

function pageState(tab) {
  return tab.evaluate(() => ({
    marker: window.marker,
    typed: document.getElementById('box').value,
    scrollY: Math.round(window.scrollY),
    title: document.getElementById('title').textContent,
  }));
}

async function main() {
  const binary = path.resolve(process.argv[2]);
  const tmp = fs.mkdtempSync(path.join(os.tmpdir(), 'kelvara-overlay-'));
  const site = path.join(tmp, 'site');
  writeSite(site);
  const port = await h.freePort();
  let server = null;
  let context = null;
  try {
    server = await startServer(binary, site, port);
    context = await h.launchPersistent(path.join(tmp, 'profile'));
    const {tab, errors, navigations} = await h.firstTab(context);
    await h.openConnected(tab, `http://127.0.0.1:${port}/index.html`);
    await tab.fill('#box', 'typed text');
    await tab.evaluate(() => {
      window.marker = 42;
      window.scrollTo(0, 1200);
    });
    await h.sleep(300);
    const before = await pageState(tab);
    assert.deepStrictEqual(before, {marker: 42, typed: 'typed text', scrollY: 1200, title: 'One'});

    // A template that no longer parses: its error line, as the terminal
    // shows it, over the page as it was.
    let built = 0;
    fs.writeFileSync(path.join(site, 'site.tmpl'), BROKEN_TEMPLATE);
    await rebuilds(server, ++built);
    await tab.waitForFunction(() => document.querySelector('kelvara-overlay'));
    let overlay = await overlayState(tab);
    const printed = server.output().split('\n');
    assert.ok(overlay.lines.length > 0);
    for (const line of overlay.lines) assert.ok(printed.includes(line), `not printed: ${line}`);
    assert.ok(overlay.lines.some((l) => /^Error: template: .*site\.tmpl:\d+/.test(l)), overlay.lines);
    assert.strictEqual(overlay.visible, true, 'page styles must not hide the overlay');
    assert.strictEqual(overlay.role, 'alert');
    assert.strictEqual(overlay.live, 'assertive');
    assert.deepStrictEqual(await pageState(tab), before);
    console.log('ok - a template error shows its lines over the page, which keeps its state');

    // Fixed, with new content: the overlay goes and the new page comes in.
    fs.writeFileSync(path.join(site, 'site.tmpl'), TEMPLATE);
    fs.writeFileSync(path.join(site, 'src', 'index.html'), content('Two'));
    await h.titleIs(tab, 'Two');
    await tab.waitForFunction(() => !document.querySelector('kelvara-overlay'));
    assert.deepStrictEqual(await pageState(tab), {...before, title: 'Two'});
    console.log('ok - the next good build clears the overlay and morphs the page in');

    // A fatal error in a rebuild: reported the same way, and the server goes on.
    const fatal = '{{ (.Site.Pages.BySource "nope").Url }}';
    built = (server.output().match(/^Rebuilt in /gm) || []).length;
    fs.writeFileSync(path.join(site, 'src', 'index.html'), content('Three') + fatal);
    await rebuilds(server, ++built);
    await tab.waitForFunction(() => document.querySelector('kelvara-overlay'));
    overlay = await overlayState(tab);
    assert.ok(overlay.lines.some((l) => l.startsWith('Fatal error: ')), overlay.lines);
    assert.ok(server.output().split('\n').includes(overlay.lines[0]));
    assert.strictEqual(server.exitCode, null, 'the server must survive a fatal error');
    const res = await fetch(`http://127.0.0.1:${port}/index.html`);
    assert.strictEqual(res.status, 200);
    assert.match(await res.text(), /Two/, 'the last good output stays served');
    // Dismissable.
    await tab.evaluate(() =>
      document.querySelector('kelvara-overlay').shadowRoot.querySelector('button').click(),
    );
    assert.strictEqual(await overlayState(tab), null);
    fs.writeFileSync(path.join(site, 'src', 'index.html'), content('Four'));
    await h.titleIs(tab, 'Four');
    assert.strictEqual(await overlayState(tab), null);
    assert.deepStrictEqual(await pageState(tab), {...before, title: 'Four'});
    console.log('ok - a fatal error is shown, dismissable, and the server keeps serving');

    // A page opened while the build is broken learns of it at once.
    fs.writeFileSync(path.join(site, 'src', 'index.html'), content('Five') + fatal);
    await tab.waitForFunction(() => document.querySelector('kelvara-overlay'));
    const late = h.watchTab(await context.newPage(), errors).tab;
    await late.goto(`http://127.0.0.1:${port}/other.html`);
    await late.waitForFunction(() => document.querySelector('kelvara-overlay'));
    fs.writeFileSync(path.join(site, 'src', 'index.html'), content('Six'));
    await late.waitForFunction(() => !document.querySelector('kelvara-overlay'));
    await tab.waitForFunction(() => !document.querySelector('kelvara-overlay'));
    console.log('ok - a page opened during a failed build shows its errors');

    // The source of the open page goes: its tab says so and links to the index.
    fs.unlinkSync(path.join(site, 'src', 'other.html'));
    await late.waitForFunction(() => {
      const host = document.querySelector('kelvara-overlay');
      return host && host.shadowRoot.querySelector('h2').textContent === 'This page is gone';
    });
    overlay = await overlayState(late);
    assert.match(server.output(), /^Rebuilt in \d+ ms after a change to .*other\.html; removed .*other\.html$/m);
    assert.strictEqual(overlay.link, `http://127.0.0.1:${port}/`);
    assert.strictEqual(await late.evaluate(() => document.getElementById('title').textContent), 'Other');
    console.log('ok - a page whose source is gone says so in its tab');

    assert.strictEqual(navigations(), 1, 'the page must never reload');
    assert.deepStrictEqual(errors, []);
  } finally {
    await h.tearDown({context, server, tmp});
  }
}

h.run(main);
