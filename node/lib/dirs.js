'use strict';
// compareDirs: two folders of images paired by relative path, compared on
// the folder comparison's own threads (started from one thread of libuv's
// pool), with a report folder when asked for.
const binding = require('./binding.js');
const { COMPARE_KEYS, pathArg, integer, checkKeys, compareOptions } = require('./options.js');

const DIRS_KEYS = COMPARE_KEYS.filter((k) => k !== 'diff').concat([
  'include', 'exclude', 'maskDir', 'minSimilarity', 'maxDifferentPixels', 'minPerceptual', 'jobs', 'allowNew',
  'allowDeleted', 'report', 'reportAll', 'update', 'prune', 'shardIndex', 'shardCount']);

function globs(value, what) {
  if (value === undefined) return [];
  if (!Array.isArray(value) || !value.every((g) => typeof g === 'string' && !g.includes('\0'))) {
    throw new TypeError(what + ' must be an array of glob strings');
  }
  return value;
}

function count(value, what) {
  if (typeof value === 'number' && Number.isSafeInteger(value) && value >= 0) return BigInt(value);
  if (typeof value === 'bigint' && value >= 0n && value <= 0xffffffffffffffffn) return value;
  throw new RangeError(what + ' must be a non-negative integer');
}

function bool(value, what) {
  if (value === undefined) return false;
  if (typeof value !== 'boolean') throw new TypeError(what + ' must be a boolean');
  return value;
}

function score(value, what) {
  if (value === undefined || value === null) return null;
  if (typeof value !== 'number' || Number.isNaN(value)) throw new TypeError(what + ' must be a number');
  return value;
}

async function compareDirs(baseline, actual, options) {
  if (!binding.compareDirs) throw new Error('quillmar-ranvique: this build has no folder comparison');
  const o = checkKeys(options, DIRS_KEYS, 'options');
  const base = {};
  for (const k of COMPARE_KEYS) if (o[k] !== undefined) base[k] = o[k];
  const n = compareOptions(base);
  const shardIndex = o.shardIndex === undefined ? 0 : integer(o.shardIndex, 'shardIndex', 0, 0xffffffff);
  const shardCount = o.shardCount === undefined ? 0 : integer(o.shardCount, 'shardCount', 0, 0xffffffff);
  if ((shardIndex === 0) !== (shardCount === 0) || shardIndex > shardCount) {
    throw new RangeError('shardIndex must be between 1 and shardCount (or both unset)');
  }
  Object.assign(n, {
    include: globs(o.include, 'include'),
    exclude: globs(o.exclude, 'exclude'),
    maskDir: o.maskDir === undefined ? null : pathArg(o.maskDir, 'maskDir'),
    minSimilarity: score(o.minSimilarity, 'minSimilarity'),
    maxDifferentPixels: o.maxDifferentPixels === undefined ? null : count(o.maxDifferentPixels, 'maxDifferentPixels'),
    minPerceptual: score(o.minPerceptual, 'minPerceptual'),
    jobs: o.jobs === undefined ? 0 : integer(o.jobs, 'jobs', 0, 1024),
    allowNew: bool(o.allowNew, 'allowNew'),
    allowDeleted: bool(o.allowDeleted, 'allowDeleted'),
    report: o.report === undefined ? null : pathArg(o.report, 'report'),
    reportAll: bool(o.reportAll, 'reportAll'),
    update: bool(o.update, 'update'),
    prune: bool(o.prune, 'prune'),
    shardIndex,
    shardCount,
  });
  return binding.compareDirs(pathArg(baseline, 'baseline'), pathArg(actual, 'actual'), n);
}

module.exports = { compareDirs, DIRS_KEYS };
