// Exits 0 when every package of package.json is installed at its pinned version.
const path = require('path');
const fs = require('fs');
const pkg = require('./package.json');
for (const [name, version] of Object.entries(pkg.dependencies)) {
  const file = path.join(__dirname, 'node_modules', name, 'package.json');
  if (!fs.existsSync(file) || require(file).version !== version) {
    console.error(`missing ${name}@${version}`);
    process.exit(1);
  }
}
