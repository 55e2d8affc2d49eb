'use strict';
// Copies the library's sources and the stb headers into vendor-src/ while
// npm packs the tarball (prepack), and removes them again afterwards
// (postpack, with --clean), so that installing the tarball builds from source
// with nothing but a compiler and Node's headers. vendor-src/ is not committed.
const fs = require('fs');
const path = require('path');
const paths = require('./paths.js');

const here = path.resolve(__dirname, '..');
const vendor = path.join(here, 'vendor-src');
const repo = path.resolve(here, '..');

fs.rmSync(vendor, { recursive: true, force: true });
if (process.argv[2] === '--clean') process.exit(0);

function copy(from, to) {
  fs.mkdirSync(path.dirname(to), { recursive: true });
  fs.copyFileSync(from, to);
}

// The comparison core: the sources that src/sources.txt lists, the list
// itself (binding.gyp reads it from vendor-src/ too) and the headers.
const src = path.join(repo, 'src');
const coreFiles = paths.coreSources(repo).concat([path.join(src, 'sources.txt')],
  fs.readdirSync(src).filter((n) => n.endsWith('.h')).map((n) => path.join(src, n)));
for (const file of coreFiles) copy(file, path.join(vendor, 'src', path.basename(file)));
// The verdict of a pair, shared by every host.
for (const name of ['verdict.cpp', 'ranvique_verdict.h']) {
  copy(path.join(repo, 'verdict', name), path.join(vendor, 'verdict', name));
}
// The PNG writer of difference images.
for (const name of ['ranvique_png.cpp', 'ranvique_png.h']) {
  copy(path.join(repo, 'png', name), path.join(vendor, 'png', name));
}
// The folder comparison component, when the repository has it.
const dirs = path.join(repo, 'dirs');
if (fs.existsSync(path.join(dirs, 'ranvique_dirs.h'))) {
  for (const name of fs.readdirSync(dirs)) {
    if (/\.(cpp|h)$/.test(name)) copy(path.join(dirs, name), path.join(vendor, 'dirs', name));
  }
  // The report page, built into the addon when it is compiled (binding.gyp).
  const page = path.join(dirs, 'page');
  for (const name of fs.readdirSync(page)) {
    if (fs.statSync(path.join(page, name)).isFile()) copy(path.join(page, name), path.join(vendor, 'dirs', 'page', name));
  }
}
// The thread pool it runs its pairs on.
copy(path.join(repo, 'pool', 'ordered_pool.h'), path.join(vendor, 'pool', 'ordered_pool.h'));
const stb = paths.stb();
for (const name of paths.stbNames) copy(path.join(stb, name), path.join(vendor, 'stb', name));
process.stderr.write('vendor: library sources and stb headers copied into ' + vendor + '\n');
