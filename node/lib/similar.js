'use strict';
// similar and similarGroups: the look-alike search of the core over the
// perceptual hashes of many images. Paths are hashed on libuv's thread pool
// (phash, one worker each, each file read once); the search runs in the core
// on one thread of the pool and the core's own threads.
const binding = require('./binding.js');
const { pathArg, checkKeys, maxPixelsArg } = require('./options.js');
const { typeError, valueError, callSite, ranviqueError, settle } = require('./errors.js');

// The radius's bounds and default, defined once in the core.
const { MAX_SIMILAR_DISTANCE, DEFAULT_SIMILAR_DISTANCE } = binding;
const SIMILAR_KEYS = ['maxDistance', 'maxPixels', 'errors'];
const ERRORS = ['reject', 'skip'];
const MAX_HASH = 0xffffffffffffffffn;

// A radius: an integer, refused with the core's own message when out of
// range (one beyond a C int is asked about as -1, its own number put back).
function distanceArg(value) {
  if (value === undefined) return DEFAULT_SIMILAR_DISTANCE;
  if (typeof value !== 'number' || !Number.isInteger(value)) throw typeError('maxDistance must be an integer');
  const fits = Math.abs(value) < 2 ** 31;
  const refused = binding.checkSimilarDistance(fits ? value : -1);
  if (refused !== null) throw valueError(fits ? refused : refused.replace(' -1 ', ' ' + value + ' '), true);
  return value;
}

// A hash: a bigint 0 to 2^64 - 1 (as phash gives it) or the 16 hexadecimal
// digits `ranvique hash` prints.
function hashArg(value, what) {
  if (typeof value === 'string') {
    if (!/^[0-9a-fA-F]{16}$/.test(value)) {
      throw valueError(what + ' must be 16 hexadecimal digits (as `ranvique hash` prints), not ' + JSON.stringify(value));
    }
    return BigInt('0x' + value);
  }
  if (typeof value !== 'bigint') throw typeError(what + ' must be a bigint or 16 hexadecimal digits');
  if (value < 0n || value > MAX_HASH) throw valueError(what + ' must be between 0 and 2^64 - 1', true);
  return value;
}

function similarOptions(options) {
  const o = checkKeys(options, SIMILAR_KEYS, 'options');
  const errors = o.errors === undefined ? 'reject' : o.errors;
  if (!ERRORS.includes(errors)) throw valueError("errors must be 'reject' or 'skip'");
  return { maxDistance: distanceArg(o.maxDistance), maxPixels: maxPixelsArg(o.maxPixels), errors };
}

// The items' keys and hashes in their order: [key, hash] items as given,
// paths (strings or file URLs) hashed. A file that cannot be hashed rejects
// with the first such file's error in the items' order, after every hash
// has settled; with errors 'skip' it is left out.
async function hashItems(items, o, site) {
  if (items === null || typeof items !== 'object' || typeof items[Symbol.iterator] !== 'function') {
    throw typeError('items must be an iterable of paths and [key, hash] pairs');
  }
  const keys = [];
  const pending = [];
  let n = 0;
  for (const item of items) {
    const what = 'items[' + n++ + ']';
    if (typeof item === 'string' || item instanceof URL) {
      pending.push(binding.phash(pathArg(item, what), o.maxPixels).then((h) => ({ h }), (e) => ({ e })));
      keys.push(item);
    } else if (Array.isArray(item) && item.length === 2) {
      pending.push({ h: hashArg(item[1], what + '[1]') });
      keys.push(item[0]);
    } else {
      throw typeError(what + ' must be a path (string or file URL) or a [key, hash] pair');
    }
  }
  const settled = await Promise.all(pending);
  const kept = [];
  const hashes = [];
  for (let i = 0; i < settled.length; i++) {
    if (settled[i].e !== undefined) {
      if (o.errors === 'reject') throw ranviqueError(settled[i].e, site);
      continue;
    }
    kept.push(keys[i]);
    hashes.push(settled[i].h);
  }
  return { keys: kept, hashes };
}

async function search(hashes, maxDistance, site) {
  return settle(binding.similar(BigUint64Array.from(hashes), maxDistance), site);
}

// Every pair of items whose hashes differ in at most maxDistance bits (0 to
// 16, default 4): [{a, b, distance}], a and b the items' keys (paths as
// given), a before b in the items' order, sorted by the positions of a and b.
function similar(items, options) {
  const site = callSite(similar);
  return (async () => {
    const o = similarOptions(options);
    const { keys, hashes } = await hashItems(items, o, site);
    const r = await search(hashes, o.maxDistance, site);
    const pairs = new Array(r.a.length);
    for (let k = 0; k < r.a.length; k++) pairs[k] = { a: keys[r.a[k]], b: keys[r.b[k]], distance: r.distance[k] };
    return pairs;
  })();
}

// The connected components of the pairs: [[{path, hash, distance}]], each
// group's members in the items' order, distance from the group's first
// member; groups by their first member's position. Groups chain: two members
// may differ in more than maxDistance bits when members between link them.
function similarGroups(items, options) {
  const site = callSite(similarGroups);
  return (async () => {
    const o = similarOptions(options);
    const { keys, hashes } = await hashItems(items, o, site);
    const r = await search(hashes, o.maxDistance, site);
    const parent = new Uint32Array(hashes.length).map((_, i) => i);
    const linked = new Uint8Array(hashes.length);
    const root = (i) => {
      while (parent[i] !== i) {
        parent[i] = parent[parent[i]];
        i = parent[i];
      }
      return i;
    };
    for (let k = 0; k < r.a.length; k++) {
      const ra = root(r.a[k]);
      const rb = root(r.b[k]);
      linked[r.a[k]] = linked[r.b[k]] = 1;
      // The smaller index is the root: a group's root is its first member.
      if (ra < rb) parent[rb] = ra;
      else if (rb < ra) parent[ra] = rb;
    }
    const groups = new Map();
    for (let i = 0; i < hashes.length; i++) {
      if (!linked[i]) continue;
      const g = root(i);
      if (!groups.has(g)) groups.set(g, []);
      groups.get(g).push({ path: keys[i], hash: hashes[i], distance: binding.hashDistance(hashes[g], hashes[i]) });
    }
    return [...groups.values()];
  })();
}

module.exports = { similar, similarGroups, MAX_SIMILAR_DISTANCE, DEFAULT_SIMILAR_DISTANCE };
