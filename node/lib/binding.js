'use strict';
// Loads the compiled addon (built at install time by scripts/build.js).
const path = require('path');

const root = path.resolve(__dirname, '..');
const candidates = [path.join(root, 'build', 'Release', 'ranvique.node'), path.join(root, 'build', 'Debug', 'ranvique.node')];

function load() {
  let firstError = null;
  for (const file of candidates) {
    try {
      return require(file);
    } catch (e) {
      if (e.code !== 'MODULE_NOT_FOUND') throw e;
      firstError = firstError || e;
    }
  }
  const err = new Error('quillmar-ranvique: the addon is not built (looked for ' + candidates.join(' and ') +
                        '); run `npm rebuild quillmar-ranvique` or `npm run build` in ' + root);
  err.cause = firstError;
  throw err;
}

module.exports = load();
