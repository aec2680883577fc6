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
const url = require('url');
const { execFileSync } = require('child_process');

const THEMES = ['monokai', 'dracula', 'solarized-light', 'github-dark'];

function perChar(lines) {
  return lines.map((tokens) => {
    const out = [];
    for (const [text, color, font] of tokens) {
      for (const ch of text) out.push(`${(color || '').toUpperCase()}/${font}`);
    }
    return out;
  });
}

async function main() {
  const [dump, samples, ...flags] = process.argv.slice(2);
  const verbose = flags.includes('--verbose');
  const root = path.resolve(__dirname, '..', '..');
  const shiki = await import(url.pathToFileURL(path.join(root, 'deps', 'node_modules', 'shiki', 'dist', 'index.mjs')));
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
      // Without a time limit: on a loaded machine Shiki would leave the rest
      // of a slow line uncoloured.
      const theirs = highlighter.codeToTokensBase(code, { lang, theme, tokenizeTimeLimit: 0 })
        .map((line) => line.map((t) => [t.content, t.color, t.fontStyle]));
      const ours = JSON.parse(execFileSync(dump, [lang, theme, file], { maxBuffer: 1 << 28 }).toString('utf8'));
      const a = perChar(theirs);
      const b = perChar(ours);
      let n = 0;
      let ok = 0;
      const diffs = [];
      for (let l = 0; l < a.length; l++) {
        const x = a[l];
        const y = b[l] || [];
        for (let c = 0; c < x.length; c++) {
          n++;
          if (x[c] === y[c]) ok++;
          else if (diffs.length < 5) diffs.push(`line ${l + 1} col ${c + 1}: shiki ${x[c]} ours ${y[c]}`);
        }
      }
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
