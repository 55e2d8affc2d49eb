'use strict';
// Builds the addon from source with node-gyp against the headers of the
// Node.js that runs this script, without downloading anything.
//
// node-gyp comes with npm (npm names it in npm_config_node_gyp for install
// scripts). Its default is to fetch a header tarball for the running Node;
// here it is pointed with --nodedir at the installation prefix instead, whose
// include/node folder holds node_api.h (Debian, distribution and official
// Linux packages all install it there). npm_config_nodedir, when set, wins.
const { spawnSync } = require('child_process');
const fs = require('fs');
const path = require('path');

function findNodeGyp() {
  const candidates = [];
  if (process.env.npm_config_node_gyp) candidates.push(process.env.npm_config_node_gyp);
  const prefix = path.resolve(path.dirname(process.execPath), '..');
  candidates.push(path.join(prefix, 'lib', 'node_modules', 'npm', 'node_modules', 'node-gyp', 'bin', 'node-gyp.js'));
  try {
    candidates.push(require.resolve('node-gyp/bin/node-gyp.js'));
  } catch (e) {
    // not installed beside this package: the other places are enough
  }
  return candidates.find((c) => fs.existsSync(c));
}

function findNodeDir() {
  if (process.env.npm_config_nodedir) return process.env.npm_config_nodedir;
  const prefix = path.resolve(path.dirname(process.execPath), '..');
  for (const dir of [prefix, '/usr', '/usr/local']) {
    if (fs.existsSync(path.join(dir, 'include', 'node', 'node_api.h'))) return dir;
  }
  return null;
}

const gyp = findNodeGyp();
if (!gyp) {
  process.stderr.write('quillmar-ranvique: node-gyp not found (it comes with npm); install npm, or node-gyp beside this package\n');
  process.exit(1);
}
const nodedir = findNodeDir();
if (!nodedir) {
  process.stderr.write('quillmar-ranvique: no Node.js headers found (include/node/node_api.h under ' +
                       path.resolve(path.dirname(process.execPath), '..') + ', /usr or /usr/local); ' +
                       'set npm_config_nodedir to a folder holding include/node\n');
  process.exit(1);
}
const jobs = process.env.RANVIQUE_JOBS || process.env.JOBS || '2';
const args = [gyp, 'rebuild', '--nodedir=' + nodedir, '--jobs=' + jobs];
if (process.env.RANVIQUE_DEBUG_BUILD === '1') args.push('--debug');
const run = spawnSync(process.execPath, args, { cwd: path.resolve(__dirname, '..'), stdio: 'inherit' });
if (run.error) {
  process.stderr.write('quillmar-ranvique: could not run node-gyp: ' + run.error.message + '\n');
  process.exit(1);
}
process.exit(run.status === null ? 1 : run.status);
