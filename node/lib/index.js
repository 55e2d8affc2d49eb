'use strict';
// quillmar-ranvique for Node.js: every comparison runs on libuv's thread pool
// and returns a promise, so Promise.all compares in parallel (as many at once
// as UV_THREADPOOL_SIZE allows, 4 by default).
const binding = require('./binding.js');
const { DEFAULT_MAX_PIXELS, MAX_JOBS, imageArg, maxPixelsArg, checkKeys, compareOptions } = require('./options.js');
const { typeError, valueError, callSite, settle } = require('./errors.js');

// A pair through the shared verdict: the numbers, pass and the reasons, and
// the difference image when diffWhen asks for it. Each image is a path or an
// image file's bytes in a Buffer or Uint8Array (see imageArg).
function compare(primary, secondary, options) {
  const site = callSite(compare);
  return (async () => {
    const a = imageArg(primary, 'primary');
    const b = imageArg(secondary, 'secondary');
    return settle(binding.compare(a, b, compareOptions(options)), site);
  })();
}

function phash(image, options) {
  const site = callSite(phash);
  return (async () => {
    const o = checkKeys(options, ['maxPixels'], 'options');
    return settle(binding.phash(imageArg(image, 'image'), maxPixelsArg(o.maxPixels)), site);
  })();
}

function hashDistance(a, b) {
  for (const [v, name] of [[a, 'a'], [b, 'b']]) {
    if (typeof v !== 'bigint') throw typeError(name + ' must be a bigint (a hash from phash or compare)');
    if (v < 0n || v > 0xffffffffffffffffn) throw valueError(name + ' must be between 0 and 2^64 - 1', true);
  }
  return binding.hashDistance(a, b);
}

module.exports = { compare, phash, hashDistance, DEFAULT_MAX_PIXELS, MAX_JOBS };
module.exports.compareDirs = require('./dirs.js').compareDirs;
module.exports.approve = require('./dirs.js').approve;
Object.assign(module.exports, require('./similar.js'));
