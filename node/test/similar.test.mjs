// similar and similarGroups as a user calls them: planted pairs held against
// a brute force (the sets the Python tests use), small and degenerate sets,
// image files, bad arguments with their messages, and the command line's
// answer for the same hashes.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { spawnSync } from 'node:child_process';
import { pathToFileURL } from 'node:url';
import { similar, similarGroups, phash, MAX_SIMILAR_DISTANCE, DEFAULT_SIMILAR_DISTANCE } from 'quillmar-ranvique';
import { declaredKeys } from './support/declared.mjs';
import { cliPath } from './support/cli.mjs';
import { pattern, png, tempDir, writeFiles } from './support/images.mjs';
import { planted, clustered, bruteForce, key } from './support/planted.mjs';

const hashes = planted();
const near = bruteForce(hashes, 17);
const keyed = (hs) => hs.map((h, i) => [key(i), h]);
const want = (found, d) => found.filter((p) => p[2] <= d).map(([i, j, dist]) => ({ a: key(i), b: key(j), distance: dist }));

test('similar: planted pairs at every radius equal the brute force', async () => {
  for (const d of [0, 1, 4, 8, 16]) {
    const found = await similar(keyed(hashes), { maxDistance: d });
    assert.deepEqual(found, want(near, d), 'radius ' + d);
    assert.deepEqual(new Set(found.map((p) => p.distance)), new Set(Array.from({ length: d + 1 }, (_, k) => k)));
  }
  assert.deepEqual(Object.keys((await similar(keyed(hashes)))[0]).sort(), declaredKeys('SimilarPair'));
});

test('similar: hashes as text, clustered hashes (a scan), and the default radius', async () => {
  const text = hashes.map((h, i) => [key(i), h.toString(16).padStart(16, '0')[i % 2 ? 'toUpperCase' : 'toLowerCase']()]);
  assert.deepEqual(await similar(text, { maxDistance: 8 }), want(near, 8));
  assert.deepEqual(await similar(keyed(hashes)), want(near, DEFAULT_SIMILAR_DISTANCE));
  assert.equal(DEFAULT_SIMILAR_DISTANCE, 4);
  assert.equal(MAX_SIMILAR_DISTANCE, 16);
  const c = clustered();
  for (const d of [4, 16]) assert.deepEqual(await similar(keyed(c), { maxDistance: d }), want(bruteForce(c, d), d));
});

test('similar: small and degenerate sets', async () => {
  const cases = [
    [[], 4, []],
    [[['a', 5n]], 4, []],
    [[['a', 5n], ['b', 6n]], 1, []],
    [[['a', 5n], ['b', 6n]], 2, [['a', 'b', 2]]],
    [[['a', 0n], ['b', (1n << 64n) - 1n]], 16, []],
    [[['a', (1n << 64n) - 1n], ['b', 'FFFFFFFFFFFFFFFF'], ['c', 1n << 63n]], 0, [['a', 'b', 0]]],
    [['p', 'q', 'r'].map((k) => [k, 0xABCDEF0123456789n]), 0, [['p', 'q', 0], ['p', 'r', 0], ['q', 'r', 0]]],
    // Keys may be anything: objects come back as the same objects.
    [[[null, 1n], [7, 3n]], 1, [[null, 7, 1]]],
  ];
  for (const [items, d, pairs] of cases) {
    assert.deepEqual(await similar(items, { maxDistance: d }), pairs.map(([a, b, distance]) => ({ a, b, distance })));
  }
  const many = Array.from({ length: 100 }, (_, i) => [i, 0x0123456789ABCDEFn]);
  const all = await similar(many, { maxDistance: 16 });
  assert.equal(all.length, 4950);
  assert.deepEqual(all[4949], { a: 98, b: 99, distance: 0 });
  const o = {};
  assert.equal((await similar([[o, 1n], [o, 1n]]))[0].a, o);
});

test('similarGroups: components chain, in the items order', async () => {
  const far = (1n << 63n) + 0xFF00n;
  const items = [['lone', 0xF0F0n], ['x', 0n], ['y', 64n], ['far', far], ['z', 67n], ['w', 91n], ['far2', far + 1n]];
  assert.deepEqual(await similar(items, { maxDistance: 2 }), [
    { a: 'x', b: 'y', distance: 1 }, { a: 'y', b: 'z', distance: 2 }, { a: 'far', b: 'far2', distance: 1 },
    { a: 'z', b: 'w', distance: 2 }]);
  const groups = await similarGroups(items, { maxDistance: 2 });
  assert.deepEqual(groups, [
    [{ path: 'x', hash: 0n, distance: 0 }, { path: 'y', hash: 64n, distance: 1 }, { path: 'z', hash: 67n, distance: 3 },
      { path: 'w', hash: 91n, distance: 5 }],
    [{ path: 'far', hash: far, distance: 0 }, { path: 'far2', hash: far + 1n, distance: 1 }],
  ]);
  assert.deepEqual(Object.keys(groups[0][0]).sort(), declaredKeys('SimilarMember'));
  assert.deepEqual(await similarGroups(items, { maxDistance: 0 }), []);
});

test('similar: bad arguments, with their messages', async () => {
  const radius = [
    [17, RangeError, 'ERR_INVALID_ARG_VALUE', 'Maximum distance 17 is out of range (0 to 16)'],
    [-1, RangeError, 'ERR_INVALID_ARG_VALUE', 'Maximum distance -1 is out of range (0 to 16)'],
    [2 ** 40, RangeError, 'ERR_INVALID_ARG_VALUE', 'Maximum distance 1099511627776 is out of range (0 to 16)'],
    [2.5, TypeError, 'ERR_INVALID_ARG_TYPE', 'maxDistance must be an integer'],
    ['4', TypeError, 'ERR_INVALID_ARG_TYPE', 'maxDistance must be an integer'],
  ];
  for (const [d, type, code, message] of radius) {
    for (const call of [similar, similarGroups]) {
      await assert.rejects(call([['a', 1n]], { maxDistance: d }), (e) => e instanceof type && e.code === code && e.message === message);
    }
  }
  const items = [
    [5, TypeError, 'ERR_INVALID_ARG_TYPE', 'items[1] must be a path (string or file URL) or a [key, hash] pair'],
    [['k'], TypeError, 'ERR_INVALID_ARG_TYPE', 'items[1] must be a path (string or file URL) or a [key, hash] pair'],
    [['k', 1], TypeError, 'ERR_INVALID_ARG_TYPE', 'items[1][1] must be a bigint or 16 hexadecimal digits'],
    [['k', -1n], RangeError, 'ERR_INVALID_ARG_VALUE', 'items[1][1] must be between 0 and 2^64 - 1'],
    [['k', 1n << 64n], RangeError, 'ERR_INVALID_ARG_VALUE', 'items[1][1] must be between 0 and 2^64 - 1'],
    [['k', '12345'], TypeError, 'ERR_INVALID_ARG_VALUE', 'items[1][1] must be 16 hexadecimal digits (as `ranvique hash` prints), not "12345"'],
    [['k', '0x23456789ABCDEF'], TypeError, 'ERR_INVALID_ARG_VALUE', 'items[1][1] must be 16 hexadecimal digits (as `ranvique hash` prints), not "0x23456789ABCDEF"'],
    ['a\0b', TypeError, 'ERR_INVALID_ARG_VALUE', 'items[1] must not contain a NUL character'],
  ];
  for (const [item, type, code, message] of items) {
    await assert.rejects(similar([['a', 1n], item]), (e) => e instanceof type && e.code === code && e.message === message, message);
  }
  await assert.rejects(similar(5), (e) => e.code === 'ERR_INVALID_ARG_TYPE' && e.message === 'items must be an iterable of paths and [key, hash] pairs');
  await assert.rejects(similar([], { radius: 3 }), (e) => e.code === 'ERR_INVALID_ARG_VALUE' && /^unknown option "radius"/.test(e.message));
  await assert.rejects(similar([], { errors: 'ignore' }), (e) => e.code === 'ERR_INVALID_ARG_VALUE' && e.message === "errors must be 'reject' or 'skip'");
});

test('similar: paths are hashed as phash hashes them; a file that cannot be hashed', async () => {
  const dir = tempDir();
  const f = writeFiles(dir, {
    'a.png': png(pattern(40, 30, 1)),
    'copy.png': png(pattern(40, 30, 1)),
    'other.png': png(pattern(40, 30, 5)),
    'damaged.png': Buffer.from('\x89PNG\r\n\x1a\nnot really', 'latin1'),
  });
  const paths = [f['a.png'], f['other.png'], f['copy.png']];
  const byHand = await Promise.all(paths.map(async (p) => [p, await phash(p)]));
  for (const d of [0, 4, 16]) assert.deepEqual(await similar(paths, { maxDistance: d }), await similar(byHand, { maxDistance: d }));
  const url = pathToFileURL(f['a.png']);
  assert.deepEqual(await similar([url, ['mine', byHand[2][1]]], { maxDistance: 0 }), [{ a: url, b: 'mine', distance: 0 }]);
  for (const bad of [f['damaged.png'], path.join(dir, 'missing.png')]) {
    const message = await phash(bad).then(() => null, (e) => e.message);
    assert.ok(message);
    const withBad = [f['a.png'], bad, f['copy.png']];
    for (const call of [similar, similarGroups]) {
      await assert.rejects(call(withBad), (e) => e.code === 'ERR_RANVIQUE' && e.message === message && /similar\.test\.mjs/.test(e.stack));
    }
    assert.deepEqual(await similar(withBad, { errors: 'skip' }), [{ a: f['a.png'], b: f['copy.png'], distance: 0 }]);
  }
});

test('similar: the command line finds the same pairs in a hashes file', { skip: !cliPath && 'RANVIQUE_CLI not set' }, async (t) => {
  if (!/^ {2}similar /m.test(spawnSync(cliPath, ['--help'], { encoding: 'utf8' }).stdout)) {
    t.skip('this command line has no similar command');
    return;
  }
  const file = path.join(tempDir(), 'hashes.txt');
  fs.writeFileSync(file, hashes.map((h, i) => h.toString(16).toUpperCase().padStart(16, '0') + '\t' + key(i) + '\n').join(''));
  for (const d of [0, 4, 8]) {
    const r = spawnSync(cliPath, ['similar', '--pairs', '--max-distance', String(d), '--hashes', file], { encoding: 'utf8' });
    assert.equal(r.status, 1, r.stderr);
    const got = r.stdout.trim().split('\n').map((line) => JSON.parse(line)).map((o) => [o.a, o.b, o.distance]);
    const mine = (await similar(keyed(hashes), { maxDistance: d })).map((p) => [p.a, p.b, p.distance]);
    const order = (x, y) => (x[0] < y[0] ? -1 : x[0] > y[0] ? 1 : x[1] < y[1] ? -1 : x[1] > y[1] ? 1 : 0);
    assert.deepEqual(got.sort(order), mine.sort(order));
  }
});
