// What the Shiki comparisons share: Shiki loaded from our pinned packages,
// its tokens in the shape of our token dump, and the character-by-character
// comparison of two token lists.
'use strict';
const path = require('path');
const url = require('url');

const root = path.resolve(__dirname, '..', '..');

function loadShiki() {
  return import(url.pathToFileURL(path.join(root, 'deps', 'node_modules', 'shiki', 'dist', 'index.mjs')));
}

// Shiki's lines of [text, colour, font style], as highlight_dump prints ours.
// Without a time limit: on a loaded machine Shiki would leave the rest of a
// slow line uncoloured.
function shikiTokens(highlighter, code, lang, theme) {
  return highlighter.codeToTokensBase(code, { lang, theme, tokenizeTimeLimit: 0 })
    .map((line) => line.map((t) => [t.content, t.color, t.fontStyle]));
}

function perChar(lines) {
  return lines.map((tokens) => {
    const out = [];
    for (const [text, color, font] of tokens) {
      for (const ch of text) out.push(`${(color || '').toUpperCase()}/${font}`);
    }
    return out;
  });
}

// Characters of Shiki's lines (n), those ours colour and style the same
// (ok), and the first `maxDiffs` that differ.
function compareChars(theirs, ours, maxDiffs) {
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
      else if (diffs.length < maxDiffs) diffs.push(`line ${l + 1} col ${c + 1}: shiki ${x[c]} ours ${y[c]}`);
    }
  }
  return { n, ok, diffs };
}

module.exports = { compareChars, loadShiki, shikiTokens };
