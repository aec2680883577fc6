#!/usr/bin/env node
// Edit-to-screen latency of watch mode: headless Chromium keeps a page of the
// generated blog open while a source is edited, and the time from the write
// to the change being visible in the page is taken, for `kelvara -w` and,
// when Hugo is installed, `hugo server` on the same posts. Medians of every
// kind of edit.
//
//   node bench/watch/latency.js --kelvara build/kelvara [--posts 1000] [--edits 15]
//                               [--no-hugo] [--only kelvara|hugo] [--keep DIR]
//
// Hugo runs with --buildFuture: the generated posts' dates run past today,
// and it would leave those out where kelvara builds them.
//
// Kinds of edit:
//   body   a post's body, with that post open
//   title  a post's title, with the index of all posts open
//   css    the stylesheet, with a post open
// and for each, the time from the write to the server's first WebSocket
// message ("ws").
'use strict';

const childProcess = require('child_process');
const fs = require('fs');
const os = require('os');
const path = require('path');
const h = require('../../tests/browser/harness');

const {repo, sleep} = h;

function option(name, fallback) {
  const at = process.argv.indexOf(name);
  return at < 0 ? fallback : process.argv[at + 1];
}

function median(xs) {
  const s = xs.filter((x) => !Number.isNaN(x)).sort((a, b) => a - b);
  if (!s.length) return NaN;
  const m = s.length >> 1;
  return s.length % 2 ? s[m] : (s[m - 1] + s[m]) / 2;
}

// The two servers, as the benchmark needs them: how to start each and where
// a post and the sources live.
function tools(opts, site) {
  const list = [
    {
      name: 'kelvara',
      start: (port) =>
        h.spawnServer(opts.kelvara, ['-w', '-p', String(port), path.join(site, 'config')]),
      post: (n) => path.join(site, 'src', 'blog', `post-${n}.md`),
      css: path.join(site, 'src', 'static', 'style.css'),
      header: (text) => text.slice(0, text.indexOf('\n----\n')),
      withTitle: (text, title) => text.replace(/^title: .*$/m, `title: ${title}`),
      upSeconds: 600,
    },
  ];
  if (opts.hugo) {
    list.push({
      name: 'hugo',
      start: (port) =>
        h.spawnServer(opts.hugo, ['server', '-s', path.join(site, 'hugo'), '-p', String(port),
          '--bind', '127.0.0.1', '--buildFuture']),
      post: (n) => path.join(site, 'hugo', 'content', 'blog', `post-${n}.md`),
      css: path.join(site, 'hugo', 'static', 'static', 'style.css'),
      withTitle: (text, title) => text.replace(/^title: .*$/m, `title: "${title}"`),
      upSeconds: 900,
    });
  }
  return list;
}

// Times one edit: the write, the first WebSocket message after it, and the
// moment `visible` (run in the page, polled every frame) first holds.
async function timeEdit(tab, frames, write, visible, arg) {
  frames.length = 0;
  const t0 = Date.now();
  write();
  let shown;
  try {
    const handle = await tab.waitForFunction(visible, arg, {polling: 'raf', timeout: 20000});
    shown = await handle.jsonValue();
  } catch (e) {
    // Never shown: counted as a miss, left out of the median.
    if (process.env.LATENCY_DEBUG) console.error(arg, 'missed');
    return {visible: NaN, ws: NaN};
  }
  if (process.env.LATENCY_DEBUG) console.error(arg, shown - t0, frames.length ? frames[0] - t0 : '-');
  const ws = frames.length ? frames[0] - t0 : NaN;
  return {visible: shown - t0, ws};
}

async function measure(tool, opts, site, browser) {
  const port = await h.freePort();
  const started = Date.now();
  const proc = tool.start(port);
  const base = `http://127.0.0.1:${port}`;
  try {
    await h.waitForHttp(`${base}/`, proc, tool.upSeconds);
    const upMs = Date.now() - started;
    const context = await browser.newContext();
    const tab = await context.newPage();
    const frames = [];
    tab.on('websocket', (ws) => ws.on('framereceived', () => frames.push(Date.now())));
    const n = String(Math.floor(opts.posts / 2)).padStart(5, '0');
    const postFile = tool.post(n);
    const original = fs.readFileSync(postFile, 'utf8');
    const results = {body: [], title: [], css: []};

    // A post's body, its page open.
    await tab.goto(`${base}/blog/post-${n}/`);
    await sleep(1000);
    for (let i = 0; i < opts.edits; i++) {
      const marker = `edit${Date.now()}x${i}`;
      results.body.push(
        await timeEdit(
          tab,
          frames,
          () => fs.writeFileSync(postFile, `${original}\n\n${marker}\n`),
          (m) => document.body && document.body.textContent.includes(m) && Date.now(),
          marker,
        ),
      );
      await sleep(opts.pause);
    }

    // The stylesheet, a post open.
    const cssOriginal = fs.readFileSync(tool.css, 'utf8');
    for (let i = 0; i < opts.edits; i++) {
      const blue = (i * 7 + 1) % 256;
      results.css.push(
        await timeEdit(
          tab,
          frames,
          () => fs.writeFileSync(tool.css, `${cssOriginal}h1 { color: rgb(0, 0, ${blue}); }\n`),
          (want) => {
            const h1 = document.querySelector('h1');
            return h1 && getComputedStyle(h1).color === want && Date.now();
          },
          `rgb(0, 0, ${blue})`,
        ),
      );
      await sleep(opts.pause);
    }
    fs.writeFileSync(tool.css, cssOriginal);

    // A post's title, the index of every post open.
    fs.writeFileSync(postFile, original);
    await sleep(opts.pause * 2);
    await tab.goto(`${base}/`);
    await sleep(1500);
    for (let i = 0; i < opts.edits; i++) {
      const title = `Retitled ${Date.now()} ${i}`;
      results.title.push(
        await timeEdit(
          tab,
          frames,
          () => fs.writeFileSync(postFile, tool.withTitle(original, title)),
          (t) => document.body && document.body.textContent.includes(t) && Date.now(),
          title,
        ),
      );
      await sleep(opts.pause * 2);
    }
    fs.writeFileSync(postFile, original);
    await context.close();
    return {upMs, results};
  } finally {
    await h.stopServer(proc, 'SIGINT');
  }
}

async function main() {
  const opts = {
    kelvara: path.resolve(option('--kelvara', path.join(repo, 'build', 'kelvara'))),
    only: option('--only', null),
    posts: Number(option('--posts', '1000')),
    edits: Number(option('--edits', '15')),
    pause: Number(option('--pause', '300')),
    hugo: process.argv.includes('--no-hugo') ? null : h.findExecutable('hugo'),
  };
  const keep = option('--keep', null);
  const site = keep || fs.mkdtempSync(path.join(os.tmpdir(), 'kelvara-latency-'));
  if (!fs.existsSync(path.join(site, 'config'))) {
    childProcess.execFileSync('python3', [
      path.join(repo, 'bench', 'gen_site.py'), site, String(opts.posts), '--hugo',
    ]);
  }
  const browser = await h.launchBrowser();
  try {
    console.log(`${opts.posts} posts, ${opts.edits} edits of each kind; medians in ms`);
    console.log('tool      up(s)  body  body-ws  title  title-ws  css  css-ws');
    for (const tool of tools(opts, site).filter((t) => !opts.only || t.name === opts.only)) {
      const {upMs, results} = await measure(tool, opts, site, browser);
      const m = (kind, field) => median(results[kind].map((r) => r[field])).toFixed(0);
      console.log(
        [
          tool.name.padEnd(8),
          (upMs / 1000).toFixed(1).padStart(5),
          m('body', 'visible').padStart(5),
          m('body', 'ws').padStart(8),
          m('title', 'visible').padStart(6),
          m('title', 'ws').padStart(9),
          m('css', 'visible').padStart(4),
          m('css', 'ws').padStart(7),
        ].join(' '),
      );
      const missed = Object.entries(results)
        .map(([kind, rs]) => [kind, rs.filter((r) => Number.isNaN(r.visible)).length])
        .filter(([, n]) => n > 0);
      if (missed.length) console.log(`  ${tool.name} never showed: ${JSON.stringify(missed)}`);
      if (process.env.LATENCY_RAW) console.log(JSON.stringify(results));
    }
  } finally {
    await browser.close();
    if (!keep) fs.rmSync(site, {recursive: true, force: true});
  }
}

main().catch((err) => {
  console.error(err && err.stack ? err.stack : err);
  process.exit(1);
});
