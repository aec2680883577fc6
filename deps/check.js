// Exits 0 when every package a task needs is installed at its pinned version:
// `node check.js build` checks the dependencies, `node check.js test` (the
// default) the devDependencies too.
const path = require('path');
const fs = require('fs');
const pkg = require('./package.json');
const task = process.argv[2] || 'test';
const wanted = Object.assign({}, pkg.dependencies, task === 'build' ? {} : pkg.devDependencies);
for (const [name, version] of Object.entries(wanted)) {
  const file = path.join(__dirname, 'node_modules', name, 'package.json');
  if (!fs.existsSync(file) || require(file).version !== version) {
    console.error(`missing ${name}@${version}`);
    process.exit(1);
  }
}
