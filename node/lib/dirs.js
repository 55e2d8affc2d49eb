'use strict';
// compareDirs: two folders of images paired by relative path, compared on
// the folder comparison's own threads (started from one thread of libuv's
// pool), with a report folder when asked for.
const binding = require('./binding.js');
const { MAX_JOBS, COMPARE_KEYS, GATE_KEYS, pathArg, integer, bool, checkKeys, comparison, gates } = require('./options.js');
const { typeError, valueError, callSite, ranviqueError, settle } = require('./errors.js');

const DIRS_KEYS = COMPARE_KEYS.concat(GATE_KEYS, [
  'include', 'exclude', 'maskDir', 'jobs', 'allowNew', 'allowDeleted', 'allowEmpty', 'report', 'reportAll', 'update',
  'prune', 'shard', 'shardIndex', 'shardCount']);

// The most parts a folder comparison is split into, as the command line's --shard.
const SHARD_LIMIT = binding.MAX_SHARDS;

function globs(value, what) {
  if (value === undefined) return [];
  if (!Array.isArray(value) || !value.every((g) => typeof g === 'string')) throw typeError(what + ' must be an array of glob strings');
  if (value.some((g) => g.includes('\0'))) throw valueError(what + ' must not contain a NUL character');
  return value;
}

// The part of the paths to compare: shard 'K/N' or [K, N] (as the command
// line's --shard K/N), or shardIndex and shardCount; [0, 0] for every path.
function shardArg(o) {
  if (o.shard !== undefined && (o.shardIndex !== undefined || o.shardCount !== undefined)) {
    throw valueError('give shard or shardIndex and shardCount, not both');
  }
  let k, n;
  if (o.shard !== undefined) {
    const form = "shard must be 'K/N' or [K, N] with 1 <= K <= N";
    if (typeof o.shard === 'string') {
      const m = /^([0-9]+)\/([0-9]+)$/.exec(o.shard);
      if (!m) throw valueError(form + ", not '" + o.shard + "'");
      [k, n] = [Number(m[1]), Number(m[2])];
    } else if (Array.isArray(o.shard) && o.shard.length === 2) {
      [k, n] = [integer(o.shard[0], 'shard[0]', 1, SHARD_LIMIT), integer(o.shard[1], 'shard[1]', 1, SHARD_LIMIT)];
    } else {
      throw typeError(form);
    }
    if (!(k >= 1 && k <= n && n <= SHARD_LIMIT)) throw valueError(form + ', not ' + k + '/' + n, true);
    return [k, n];
  }
  k = o.shardIndex === undefined ? 0 : integer(o.shardIndex, 'shardIndex', 0, SHARD_LIMIT);
  n = o.shardCount === undefined ? 0 : integer(o.shardCount, 'shardCount', 0, SHARD_LIMIT);
  if ((k === 0) !== (n === 0) || k > n) throw valueError('shardIndex must be between 1 and shardCount (or both unset)', true);
  return [k, n];
}

function compareDirs(baseline, actual, options) {
  const site = callSite(compareDirs);
  return (async () => {
    if (!binding.compareDirs) {
      throw ranviqueError(new Error('quillmar-ranvique: this build has no folder comparison'), site);
    }
    const o = checkKeys(options, DIRS_KEYS, 'options');
    const [shardIndex, shardCount] = shardArg(o);
    const n = Object.assign(comparison(o), gates(o), {
      include: globs(o.include, 'include'),
      exclude: globs(o.exclude, 'exclude'),
      maskDir: o.maskDir === undefined ? null : pathArg(o.maskDir, 'maskDir'),
      jobs: o.jobs === undefined ? 0 : integer(o.jobs, 'jobs', 1, MAX_JOBS),
      allowNew: bool(o.allowNew, 'allowNew'),
      allowDeleted: bool(o.allowDeleted, 'allowDeleted'),
      allowEmpty: bool(o.allowEmpty, 'allowEmpty'),
      report: o.report === undefined ? null : pathArg(o.report, 'report'),
      reportAll: bool(o.reportAll, 'reportAll'),
      update: bool(o.update, 'update'),
      prune: bool(o.prune, 'prune'),
      shardIndex,
      shardCount,
    });
    return settle(binding.compareDirs(pathArg(baseline, 'baseline'), pathArg(actual, 'actual'), n), site);
  })();
}

// approve: the baseline made equal to the actual for paths of a report (as
// `ranvique approve`); paths null or absent with { allChanged: true }.
function approve(reportDir, paths, options) {
  const site = callSite(approve);
  return (async () => {
    if (!binding.approve) {
      throw ranviqueError(new Error('quillmar-ranvique: this build has no folder comparison'), site);
    }
    const o = checkKeys(options, ['allChanged', 'run'], 'options');
    const allChanged = bool(o.allChanged, 'allChanged');
    if (o.run !== undefined && o.run !== null && typeof o.run !== 'string') throw typeError('run must be a string');
    const run = o.run === undefined || o.run === null ? '' : o.run;
    if (run.includes('\0')) throw valueError('run must not contain a NUL character');
    const dir = pathArg(reportDir, 'reportDir');
    let list = [];
    if (paths !== undefined && paths !== null) {
      if (!Array.isArray(paths)) throw typeError('paths must be an array of paths');
      list = paths.map((p, i) => pathArg(p, 'paths[' + i + ']'));
    }
    if (allChanged && list.length > 0) throw valueError('give paths or allChanged, not both');
    if (!allChanged && list.length === 0) throw valueError('no paths to approve given (or allChanged: true)');
    return settle(binding.approve(dir, list, allChanged, run), site);
  })();
}

module.exports = { compareDirs, approve, DIRS_KEYS };
