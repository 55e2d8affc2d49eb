'use strict';
// Where the library's sources and the stb headers are, for binding.gyp.
//
// A packed tarball carries both in vendor-src/ (copied in by scripts/vendor.js
// while packing). In the repository the sources are one folder up, and the
// stb headers are those of scripts/fetch-stb.sh (run here when they are not
// there yet) or the system's.
//
//   node scripts/paths.js root   folder holding src/ (and dirs/), relative to this package
//   node scripts/paths.js stb    folder holding stb_image.h and its two siblings
//   node scripts/paths.js core-sources   the comparison core's sources, as src/sources.txt lists them
//   node scripts/paths.js dirs-sources   the folder comparison's sources (none when absent)
//   node scripts/paths.js dirs-defines   RANVIQUE_NODE_DIRS=1 when they are there
//   node scripts/paths.js has-dirs       1 when they are there, else 0
//   node scripts/paths.js page-files     the report page's files (dirs/page), built into report_page.h
const { spawnSync } = require('child_process');
const fs = require('fs');
const path = require('path');

const here = path.resolve(__dirname, '..');
const vendor = path.join(here, 'vendor-src');
const repo = path.resolve(here, '..');
const stbNames = ['stb_image.h', 'stb_image_resize2.h', 'stb_image_write.h'];

function hasStb(dir) {
  return stbNames.every((n) => fs.existsSync(path.join(dir, n)));
}

function root() {
  if (fs.existsSync(path.join(vendor, 'src', 'ranvique_core.h'))) return vendor;
  if (fs.existsSync(path.join(repo, 'src', 'ranvique_core.h'))) return repo;
  throw new Error('quillmar-ranvique: the library sources are neither in ' + vendor + ' nor in ' + repo);
}

// A clone that has not fetched the stb headers yet runs scripts/fetch-stb.sh,
// which brings them into third_party/stb/include (the clone's CMake build asks
// for the same). Its report goes to stderr: stdout is what gyp reads.
function fetchStb() {
  const script = path.join(repo, 'scripts', 'fetch-stb.sh');
  if (!fs.existsSync(script) || !fs.existsSync(path.join(repo, 'src', 'ranvique_core.h'))) return false;
  process.stderr.write('quillmar-ranvique: stb headers missing from ' + path.join(repo, 'third_party', 'stb', 'include') +
                       ': running scripts/fetch-stb.sh\n');
  const run = spawnSync('bash', [script], { stdio: ['ignore', 2, 2] });
  if (run.error || run.status !== 0) {
    throw new Error('quillmar-ranvique: scripts/fetch-stb.sh failed (' + (run.error ? run.error.message : 'exit status ' + run.status) +
                    '); or set RANVIQUE_STB_INCLUDE_DIR to a folder holding ' + stbNames.join(', '));
  }
  return true;
}

function stb() {
  const own = [];
  if (process.env.RANVIQUE_STB_INCLUDE_DIR) own.push(process.env.RANVIQUE_STB_INCLUDE_DIR);
  const repoStb = path.join(repo, 'third_party', 'stb', 'include');
  own.push(path.join(vendor, 'stb'), repoStb);
  for (const dir of own) if (hasStb(dir)) return path.resolve(dir);
  if (fetchStb() && hasStb(repoStb)) return repoStb;
  const system = ['/usr/include/stb', '/usr/local/include/stb', '/usr/include'];
  for (const dir of system) if (hasStb(dir)) return dir;
  throw new Error('quillmar-ranvique: stb headers (' + stbNames.join(', ') + ') not found in ' +
                  own.concat(system).join(', ') + '; run scripts/fetch-stb.sh in the repository or set RANVIQUE_STB_INCLUDE_DIR');
}

// The comparison core's sources under `top` (default: root()): the one list
// of them, src/sources.txt, one file name a line; blank lines and lines
// starting with # are left out.
function coreSources(top) {
  const src = path.join(top || root(), 'src');
  return fs.readFileSync(path.join(src, 'sources.txt'), 'utf8').split('\n').map((l) => l.trim())
    .filter((l) => l && !l.startsWith('#')).map((n) => path.join(src, n));
}

function dirsSources() {
  const dir = path.join(root(), 'dirs');
  if (!fs.existsSync(path.join(dir, 'ranvique_dirs.h'))) return [];
  return fs.readdirSync(dir).filter((n) => n.endsWith('.cpp')).sort().map((n) => path.join(dir, n));
}

// The report page's files (dirs/page: index.html, what it inlines, and
// embed.py, which builds them into report_page.h for page.cpp).
function pageFiles() {
  const dir = path.join(root(), 'dirs', 'page');
  if (!dirsSources().length || !fs.existsSync(dir)) return [];
  return fs.readdirSync(dir).sort().map((n) => path.join(dir, n)).filter((f) => fs.statSync(f).isFile());
}

module.exports = { root, stb, coreSources, dirsSources, pageFiles, stbNames };

if (require.main === module) {
  const what = process.argv[2];
  // gyp's make generator wants sources relative to binding.gyp's folder.
  const table = {
    root: () => path.relative(here, root()) || '.',
    stb,
    'core-sources': () => coreSources().map((f) => path.relative(here, f)).join(' '),
    'dirs-sources': () => dirsSources().map((f) => path.relative(here, f)).join(' '),
    'dirs-defines': () => (dirsSources().length ? 'RANVIQUE_NODE_DIRS=1' : ''),
    'has-dirs': () => (dirsSources().length ? '1' : '0'),
    'page-files': () => pageFiles().map((f) => path.relative(here, f)).join(' '),
  };
  if (!table[what]) {
    process.stderr.write('usage: node scripts/paths.js root|stb|core-sources|dirs-sources|dirs-defines|has-dirs|page-files\n');
    process.exit(2);
  }
  try {
    process.stdout.write(table[what]() + '\n');
  } catch (e) {
    process.stderr.write(e.message + '\n');
    process.exit(1);
  }
}
