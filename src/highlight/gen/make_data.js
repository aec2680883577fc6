#!/usr/bin/env node
// Packs the TextMate grammars, the editor themes and our own styles into one
// blob that the build embeds into the binary.
//
//   node make_data.js <node_modules dir> <styles dir> <output file>
//
// Layout: "KHD1", u32 index length (little endian), the index as JSON, then
// every entry deflated on its own so that a grammar is inflated and parsed only
// when a block first needs it.
'use strict';
const fs = require('fs');
const path = require('path');
const zlib = require('zlib');
const url = require('url');

const [modules, stylesDir, outFile] = process.argv.slice(2);
if (!outFile) {
  console.error('usage: make_data.js <node_modules> <styles dir> <output>');
  process.exit(2);
}

const chunks = [];
let offset = 0;
function addEntry(text) {
  const packed = zlib.deflateSync(Buffer.from(text, 'utf8'), { level: 9 });
  const entry = { off: offset, len: packed.length, raw: Buffer.byteLength(text, 'utf8') };
  chunks.push(packed);
  offset += packed.length;
  return entry;
}

const grammarDir = path.join(modules, 'tm-grammars', 'grammars');
const grammarMeta = new Map();
async function main() {
const pkg = await import(url.pathToFileURL(path.join(modules, 'tm-grammars', 'index.js')));
for (const m of pkg.grammars) grammarMeta.set(m.name, m);
// Grammars that only inject into others are not languages of their own.
for (const m of pkg.injections || []) grammarMeta.set(m.name, { ...m, injectionOnly: true });

const grammars = [];
for (const file of fs.readdirSync(grammarDir).sort()) {
  if (!file.endsWith('.json')) continue;
  const raw = JSON.parse(fs.readFileSync(path.join(grammarDir, file), 'utf8'));
  const name = file.slice(0, -5);
  const meta = grammarMeta.get(name) || {};
  const entry = addEntry(JSON.stringify(raw));
  grammars.push({
    name,
    scopeName: raw.scopeName,
    displayName: meta.displayName || raw.displayName || name,
    aliases: meta.aliases || raw.aliases || [],
    embedded: meta.embedded || raw.embeddedLangs || [],
    injectTo: raw.injectTo || [],
    injectionOnly: !!meta.injectionOnly,
    ...entry,
  });
}

const themes = [];
function addTheme(name, raw) {
  const keep = {};
  for (const k of ['name', 'type', 'fg', 'bg', 'colors', 'tokenColors', 'settings']) {
    if (raw[k] !== undefined) keep[k] = raw[k];
  }
  themes.push({ name, ...addEntry(JSON.stringify(keep)) });
}
const themeDir = path.join(modules, 'tm-themes', 'themes');
for (const file of fs.readdirSync(themeDir).sort()) {
  if (file.endsWith('.json')) addTheme(file.slice(0, -5), JSON.parse(fs.readFileSync(path.join(themeDir, file), 'utf8')));
}
for (const file of fs.readdirSync(stylesDir).sort()) {
  if (file.endsWith('.json')) addTheme(file.slice(0, -5), JSON.parse(fs.readFileSync(path.join(stylesDir, file), 'utf8')));
}

const index = Buffer.from(JSON.stringify({ grammars, themes }), 'utf8');
const head = Buffer.alloc(8);
head.write('KHD1', 0, 'ascii');
head.writeUInt32LE(index.length, 4);
fs.mkdirSync(path.dirname(outFile), { recursive: true });
const tmp = `${outFile}.tmp`;
fs.writeFileSync(tmp, Buffer.concat([head, index, ...chunks]));
fs.renameSync(tmp, outFile);
}

main().catch((e) => {
  console.error(e);
  process.exit(1);
});
