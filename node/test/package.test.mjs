// The packed tarball, made with the README's own lines (its install-node-pack
// block): npm pack in the clone gives one tarball that holds the addon's
// sources, the core's vendored sources and the stb headers, and nothing of the
// build or the tests. Installing that tarball into a project beside a fresh
// clone (the install-node-project block), which builds the addon from the
// vendored sources, and using it from CommonJS and ESM is the fresh clone's
// install test (tests/install/fresh-clone.sh).
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { tempDir } from './support/images.mjs';

const packageDir = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..');
const repoDir = path.resolve(packageDir, '..');
// The README's `npm` is the one the tests were given (RANVIQUE_NPM), first on the PATH.
const npm = process.env.RANVIQUE_NPM || 'npm';
const PATH = (path.isAbsolute(npm) ? path.dirname(npm) + path.delimiter : '') + process.env.PATH;

function run(cmd, args, cwd) {
  const r = spawnSync(cmd, args, { cwd, encoding: 'utf8', env: { ...process.env, PATH, npm_config_prefer_offline: 'true', npm_config_audit: 'false', npm_config_fund: 'false', npm_config_update_notifier: 'false' } });
  assert.equal(r.status, 0, cmd + ' ' + args.join(' ') + ' failed:\n' + r.stdout + r.stderr);
  return r.stdout;
}

// The README's lines of a marked block (tests/install/readme-lines.sh), as a user types them.
function readmeBlock(name) {
  return run('bash', [path.join(repoDir, 'tests', 'install', 'readme-lines.sh'), path.join(repoDir, 'README.md'), name], repoDir);
}

test('the README\'s npm pack in the clone makes one tarball with every source the addon builds from', { timeout: 600000 }, () => {
  const work = tempDir('ranvique-pack-');
  // The clone as the README names it.
  fs.symlinkSync(repoDir, path.join(work, 'quillmar-ranvique'));
  const tarballs = () => fs.readdirSync(packageDir).filter((n) => /^quillmar-ranvique-.*\.tgz$/.test(n));
  assert.deepEqual(tarballs(), [], 'no tarball in node/ before packing');
  let packed;
  try {
    run('bash', ['-euo', 'pipefail', '-c', readmeBlock('install-node-pack')], path.join(work, 'quillmar-ranvique'));
    assert.equal(tarballs().length, 1, 'npm pack made one tarball in node/');
    packed = path.join(packageDir, tarballs()[0]);
    const names = run('tar', ['-tzf', packed], work).split('\n').filter(Boolean).map((f) => f.replace(/^package\//, '')).sort();
    for (const f of ['binding.gyp', 'src/addon.cpp', 'lib/index.js', 'lib/index.mjs', 'lib/index.d.ts', 'lib/errors.js', 'lib/matchers.js',
                     'vendor-src/src/sources.txt', 'vendor-src/src/ranvique.h', 'vendor-src/src/ranvique_core.h',
                     'vendor-src/stb/stb_image.h', 'vendor-src/stb/stb_image_resize2.h', 'vendor-src/stb/stb_image_write.h']) {
      assert.ok(names.includes(f), f + ' is in the tarball');
    }
    // Every source of the core that the list names, and no other source of src/.
    const listed = fs.readFileSync(path.join(packageDir, '..', 'src', 'sources.txt'), 'utf8').split('\n')
      .map((l) => l.trim()).filter((l) => l && !l.startsWith('#')).map((n) => 'vendor-src/src/' + n).sort();
    assert.ok(listed.length > 0, 'src/sources.txt lists sources');
    assert.deepEqual(names.filter((f) => /^vendor-src\/src\/.*\.(c|cpp)$/.test(f)).sort(), listed);
    for (const f of names) assert.ok(!/^(build|node_modules|test|bench)\//.test(f), f + ' is not in the tarball');
    assert.ok(!fs.existsSync(path.join(packageDir, 'vendor-src')), 'vendor-src/ removed after packing');
  } finally {
    if (packed) fs.rmSync(packed, { force: true });
  }
});
