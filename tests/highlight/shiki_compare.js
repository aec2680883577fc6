#!/usr/bin/env node
// Compares our themed tokens with Shiki's, character by character, for every
// sample file and a few themes. A sample is named after its language, with
// any further parts before the extension telling samples of one language
// apart (javascript.tagged-templates.js). Shiki has all its bundled languages
// loaded, as we have: grammars that inject themselves into others then do.
// Fails when any character of any sample differs in colour or font style: a
// share over all samples would hide a small sample gone wrong.
//
//   node shiki_compare.js <highlight_dump> <samples dir> [--verbose]
'use strict';
const fs = require('fs');
const path = require('path');
const { execFileSync } = require('child_process');
const { compareChars, loadShiki, shikiTokens } = require('./shiki_tokens');

const THEMES = ['monokai', 'dracula', 'solarized-light', 'github-dark'];

async function main() {
  const [dump, samples, ...flags] = process.argv.slice(2);
  const verbose = flags.includes('--verbose');
  const shiki = await loadShiki();
  const files = fs.readdirSync(samples).filter((f) => !f.startsWith('.')).sort();
  const langs = files.map((f) => f.split('.')[0]);
  const highlighter = await shiki.createHighlighter({ themes: THEMES, langs: Object.keys(shiki.bundledLanguages) });
  let total = 0;
  let agree = 0;
  const report = [];
  for (let i = 0; i < files.length; i++) {
    const file = path.join(samples, files[i]);
    const lang = langs[i];
    const code = fs.readFileSync(file, 'utf8');
    for (const theme of THEMES) {
      const theirs = shikiTokens(highlighter, code, lang, theme);
      const ours = JSON.parse(execFileSync(dump, [lang, theme, file], { maxBuffer: 1 << 28 }).toString('utf8'));
      const { n, ok, diffs } = compareChars(theirs, ours, 5);
      total += n;
      agree += ok;
      report.push({ file: files[i], theme, n, ok, diffs });
    }
  }
  report.sort((p, q) => p.ok / p.n - q.ok / q.n);
  for (const r of report) {
    if (verbose || r.ok !== r.n) {
      console.log(`${r.file} ${r.theme}: ${r.ok}/${r.n} (${((100 * r.ok) / r.n).toFixed(2)}%)`);
      for (const d of r.diffs) console.log(`    ${d}`);
    }
  }
  const share = agree / total;
  console.log(`${files.length} samples in ${new Set(langs).size} languages, ${THEMES.length} themes: ${agree}/${total} characters agree (${(100 * share).toFixed(3)}%)`);
  const differing = report.filter((r) => r.ok !== r.n).length;
  if (differing) {
    console.log(`FAIL: ${differing} sample and theme pairs differ`);
    process.exit(1);
  }
}

main().catch((e) => {
  console.error(e);
  process.exit(1);
});
