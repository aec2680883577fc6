#!/usr/bin/env node
// The wide form of shiki_compare.js, run by hand (it takes minutes, so it is
// not in the suite): every language Shiki bundles, by id and by each alias,
// must be known to us, and each is highlighted on its own samples when the
// samples directory has some, otherwise on a fixed set of samples of other
// languages (comments, strings, numbers and keywords shared by most
// grammars), and compared character by character with Shiki in one theme.
// Prints the languages that differ and the share of characters that agree.
//
//   node shiki_compare_all.js <highlight_dump> <samples dir> [theme] [--verbose]
'use strict';
const fs = require('fs');
const path = require('path');
const { execFile } = require('child_process');
const { promisify } = require('util');
const { compareChars, loadShiki, shikiTokens } = require('./shiki_tokens');
const run = promisify(execFile);

const STAND_INS = ['c.c', 'html.html', 'markdown.md', 'python.py', 'shellscript.sh', 'yaml.yaml',
  'sql.unicode-case.sql', 'bsl.bsl'];
const PARALLEL = 3;

async function main() {
  const args = process.argv.slice(2);
  const verbose = args.includes('--verbose');
  const [dump, samples, theme = 'github-dark'] = args.filter((a) => !a.startsWith('--'));
  const shiki = await loadShiki();
  const files = fs.readdirSync(samples).filter((f) => !f.startsWith('.')).sort();
  const infos = shiki.bundledLanguagesInfo;
  const highlighter = await shiki.createHighlighter({ themes: [theme], langs: infos.map((l) => l.id) });

  const unknown = [];
  const jobs = [];
  for (const info of infos) {
    const own = files.filter((f) => f.split('.')[0] === info.id);
    for (const f of own.length ? own : STAND_INS) jobs.push({ lang: info.id, file: f, own: own.length > 0 });
    // An alias must be known; one tiny file tells (the output is compared too).
    for (const alias of info.aliases || []) jobs.push({ lang: alias, file: 'c.c', alias: info.id });
  }
  const results = new Array(jobs.length);
  let next = 0;
  async function worker() {
    while (next < jobs.length) {
      const i = next++;
      const job = jobs[i];
      const file = path.join(samples, job.file);
      const code = fs.readFileSync(file, 'utf8');
      let ours;
      try {
        ours = JSON.parse((await run(dump, [job.lang, theme, file], { maxBuffer: 1 << 28 })).stdout);
      } catch (e) {
        unknown.push(`${job.lang}${job.alias ? ` (alias of ${job.alias})` : ''}: ${String(e.stderr || e.message).trim()}`);
        results[i] = { job, n: 0, ok: 0, diffs: [] };
        continue;
      }
      const theirs = shikiTokens(highlighter, code, job.lang, theme);
      results[i] = { job, ...compareChars(theirs, ours, 3) };
    }
  }
  await Promise.all(Array.from({ length: PARALLEL }, worker));

  const byLang = new Map();
  let total = 0;
  let agree = 0;
  let ownTotal = 0;
  let ownAgree = 0;
  for (const r of results) {
    const lang = r.job.alias || r.job.lang;
    const e = byLang.get(lang) || { n: 0, ok: 0, lines: [] };
    e.n += r.n;
    e.ok += r.ok;
    if (r.ok !== r.n) e.lines.push(`  ${r.job.lang} on ${r.job.file}: ${r.ok}/${r.n}`, ...r.diffs.map((d) => `      ${d}`));
    byLang.set(lang, e);
    total += r.n;
    agree += r.ok;
    if (r.job.own) {
      ownTotal += r.n;
      ownAgree += r.ok;
    }
  }
  const differing = [...byLang.entries()].filter(([, e]) => e.ok !== e.n)
    .sort((p, q) => p[1].ok / p[1].n - q[1].ok / q[1].n);
  for (const [lang, e] of differing) {
    console.log(`${lang}: ${e.ok}/${e.n} (${((100 * e.ok) / e.n).toFixed(2)}%)`);
    if (verbose) for (const l of e.lines) console.log(l);
  }
  for (const u of unknown) console.log(`not known: ${u}`);
  console.log(`${infos.length} languages, ${jobs.length} runs in ${theme}: ${agree}/${total} characters agree ` +
    `(${((100 * agree) / total).toFixed(3)}%); on their own samples ${ownAgree}/${ownTotal}; ` +
    `${infos.length - differing.length} languages exact; ${unknown.length} ids or aliases not known`);
  if (differing.length || unknown.length) process.exit(1);
}

main().catch((e) => {
  console.error(e);
  process.exit(1);
});
