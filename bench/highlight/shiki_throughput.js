#!/usr/bin/env node
// Shiki's highlighting throughput on the comparison samples, for setting our
// own figures (kelvara_bench --benchmark_filter=Highlight) against it.
//
//   node shiki_throughput.js <samples dir> [theme] [rounds]
'use strict';
const fs = require('fs');
const path = require('path');
const url = require('url');

async function main() {
  const [samples, theme = 'monokai', rounds = '20'] = process.argv.slice(2);
  const root = path.resolve(__dirname, '..', '..');
  const shiki = await import(url.pathToFileURL(path.join(root, 'deps', 'node_modules', 'shiki', 'dist', 'index.mjs')));
  const files = fs.readdirSync(samples).filter((f) => !f.startsWith('.')).sort();
  const langs = files.map((f) => f.split('.')[0]);
  const codes = files.map((f) => fs.readFileSync(path.join(samples, f), 'utf8'));
  const hl = await shiki.createHighlighter({ themes: [theme], langs });
  // Warm up: grammars compiled, JIT settled.
  for (let i = 0; i < files.length; i++) hl.codeToHtml(codes[i], { lang: langs[i], theme });
  let bytes = 0;
  const start = process.hrtime.bigint();
  for (let r = 0; r < Number(rounds); r++) {
    for (let i = 0; i < files.length; i++) {
      hl.codeToHtml(codes[i], { lang: langs[i], theme });
      bytes += Buffer.byteLength(codes[i]);
    }
  }
  const secs = Number(process.hrtime.bigint() - start) / 1e9;
  console.log(`shiki codeToHtml: ${(bytes / secs / 1e6).toFixed(3)} MB/s (${bytes} bytes in ${secs.toFixed(2)} s)`);
}
main().catch((e) => {
  console.error(e);
  process.exit(1);
});
