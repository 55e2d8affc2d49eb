'use strict';
// quillmar-ranvique for Node.js: every comparison runs on libuv's thread pool
// and returns a promise, so Promise.all compares in parallel (as many at once
// as UV_THREADPOOL_SIZE allows, 4 by default).
const binding = require('./binding.js');
const { DEFAULT_MAX_PIXELS, pathArg, maxPixelsArg, checkKeys, compareOptions } = require('./options.js');

async function compare(primary, secondary, options) {
  return binding.compare(pathArg(primary, 'primary'), pathArg(secondary, 'secondary'), compareOptions(options));
}

async function phash(path, options) {
  const o = checkKeys(options, ['maxPixels'], 'options');
  return binding.phash(pathArg(path, 'path'), maxPixelsArg(o.maxPixels));
}

function hashDistance(a, b) {
  for (const [v, name] of [[a, 'a'], [b, 'b']]) {
    if (typeof v !== 'bigint') throw new TypeError(name + ' must be a bigint (a hash from phash or compare)');
    if (v < 0n || v > 0xffffffffffffffffn) throw new RangeError(name + ' must be between 0 and 2^64 - 1');
  }
  return binding.hashDistance(a, b);
}

module.exports = { compare, phash, hashDistance, DEFAULT_MAX_PIXELS };
module.exports.compareDirs = require('./dirs.js').compareDirs;
