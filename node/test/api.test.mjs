// compare, phash and hashDistance as a user calls them, checked against exact
// values and against the command-line host's answers for the same files.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { compare, phash, hashDistance, DEFAULT_MAX_PIXELS } from 'quillmar-ranvique';
import ranviqueCjs from '../lib/index.js';
import { bmp, image, pattern, png, setPixel, tempDir, writeFiles } from './support/images.mjs';
import { cliPath, cliPerceptual, cliStats, fixed2 } from './support/cli.mjs';

const dir = tempDir();
const base = pattern(96, 60, 1);
const onePixel = pattern(96, 60, 1);
setPixel(onePixel, 10, 7, [0, 0, 0, 255]);
const tolerant = pattern(96, 60, 1);
for (let x = 0; x < 96; x++) tolerant.data[(30 * 96 + x) * 4] ^= 2;  // a row off by at most 2 in red
const small = pattern(48, 30, 1);
const files = writeFiles(dir, {
  'base.png': png(base),
  'same.png': png(pattern(96, 60, 1)),
  'same.bmp': bmp(base),
  'one-pixel.png': png(onePixel),
  'tolerant.png': png(tolerant),
  'other.png': png(pattern(96, 60, 3)),
  'small.png': png(small),
  'tiny-a.png': png(image(2, 2, [10, 20, 30, 255])),
  'tiny-b.png': png(setPixel(image(2, 2, [10, 20, 30, 255]), 1, 1, [10, 20, 30, 0])),
  'empty.png': Buffer.alloc(0),
  'garbage.png': Buffer.from('not an image at all'),
  'truncated.png': png(base).subarray(0, 60),
});
const missing = path.join(dir, 'missing.png');

// [primary, secondary]: every pair the command-line host can also answer.
const pairs = [
  ['base.png', 'same.png'],
  ['base.png', 'same.bmp'],
  ['base.png', 'one-pixel.png'],
  ['base.png', 'tolerant.png'],
  ['base.png', 'other.png'],
  ['base.png', 'small.png'],
  ['small.png', 'base.png'],
  ['tiny-a.png', 'tiny-b.png'],
];

test('compare: results equal the command-line host for a table of pairs', { skip: !cliPath && 'RANVIQUE_CLI not set' }, async () => {
  for (const [a, b] of pairs) {
    const r = await compare(files[a], files[b]);
    const stats = cliStats(files[a], files[b]);
    assert.equal(stats.status, 0, a + ' ' + b + ': ' + stats.stderr);
    assert.deepEqual(JSON.parse(stats.stdout), {
      identical: r.identical, similarity: Number(fixed2(r.similarity)),
      different_pixels: r.differentPixels, total_pixels: r.totalPixels,
    }, a + ' against ' + b);
    assert.match(stats.stdout, new RegExp('"similarity":' + fixed2(r.similarity).replace('.', '\\.') + ','));
    const p = cliPerceptual(files[a], files[b]);
    assert.equal(p.status, 0, p.stderr);
    assert.equal(Math.fround(Number(p.stdout)), r.perceptual, a + ' against ' + b + ' perceptual');
  }
});

test('compare: failures reject with the same message as the command-line host', { skip: !cliPath && 'RANVIQUE_CLI not set' }, async () => {
  for (const [a, b] of [[files['base.png'], missing], [files['empty.png'], files['base.png']],
                        [files['base.png'], files['garbage.png']], [files['truncated.png'], files['base.png']]]) {
    const cli = cliStats(a, b);
    assert.equal(cli.status, 2);
    await assert.rejects(compare(a, b), (e) => e instanceof Error && 'ranvique: ' + e.message === cli.stderr);
  }
});

test('compare: exact values', async () => {
  const cases = [
    // primary, secondary, options, expected subset
    ['base.png', 'same.png', {}, { identical: true, similarity: 100, differentPixels: 0, totalPixels: 5760, ignoredPixels: 0, perceptual: 100, resampled: false, sizeMismatch: null, diff: null }],
    // One pixel of four loses its alpha (255): 100 * (1 - 255 / 1020 / 4).
    ['tiny-a.png', 'tiny-b.png', {}, { identical: false, similarity: 93.75, differentPixels: 1, totalPixels: 4 }],
    ['tiny-a.png', 'tiny-b.png', { tolerance: 255 }, { identical: false, similarity: 93.75, differentPixels: 0 }],
    ['tiny-a.png', 'tiny-b.png', { ignore: [{ x: 1, y: 1, width: 1, height: 1 }] }, { identical: true, similarity: 100, differentPixels: 0, ignoredPixels: 1 }],
    ['tiny-a.png', 'tiny-b.png', { ignore: [{ x: -5, y: -5, width: 100, height: 100 }] }, { identical: true, similarity: 100, ignoredPixels: 4 }],
    ['base.png', 'tolerant.png', {}, { identical: false, differentPixels: 0 }],
    ['base.png', 'tolerant.png', { tolerance: 1 }, { identical: false, differentPixels: 96 }],
    ['base.png', 'one-pixel.png', { perceptual: false }, { differentPixels: 1, perceptual: null, primaryHash: null, secondaryHash: null }],
    ['base.png', 'small.png', { sizePolicy: 'fail' }, { identical: false, similarity: 0, differentPixels: 0, sizeMismatch: 'Sizes differ: 96x60 against 48x30', primarySize: { width: 96, height: 60 }, secondarySize: { width: 48, height: 30 } }],
    ['base.png', 'small.png', {}, { identical: false, resampled: true, sizeMismatch: null, totalPixels: 5760 }],
  ];
  for (const [a, b, options, expected] of cases) {
    const r = await compare(files[a], files[b], options);
    for (const [k, v] of Object.entries(expected)) assert.deepEqual(r[k], v, a + ' ' + b + ' ' + JSON.stringify(options) + ': ' + k);
  }
});

test('compare: the mask option ignores the masked pixels', async () => {
  const mask = writeFiles(dir, { 'mask.png': png(setPixel(image(96, 60, [0, 0, 0, 255]), 10, 7, [1, 0, 0, 0])) })['mask.png'];
  const r = await compare(files['base.png'], files['one-pixel.png'], { mask });
  assert.equal(r.ignoredPixels, 1);
  assert.equal(r.differentPixels, 0);
  assert.equal(r.identical, true);
});

test('compare: the difference image in the mask style holds the differing pixels alone', async () => {
  const out = path.join(dir, 'diff-mask.png');
  const r = await compare(files['base.png'], files['one-pixel.png'], { diff: out, diffStyle: 'mask', diffColor: '#00ff80' });
  assert.equal(r.diff, out);
  const expected = writeFiles(dir, { 'expected-mask.png': png(setPixel(image(96, 60, [0, 0, 0, 0]), 10, 7, [0, 255, 128, 255])) });
  const check = await compare(out, expected['expected-mask.png'], { tolerance: 0 });
  assert.equal(check.identical, true);
  // Same with the colour as an array, written as BMP by the extension.
  const outBmp = path.join(dir, 'diff.bmp');
  await compare(files['base.png'], files['one-pixel.png'], { diff: new URL('file://' + outBmp), diffColor: [0, 255, 128] });
  assert.equal(fs.readFileSync(outBmp).subarray(0, 2).toString('latin1'), 'BM');
});

test('compare: no difference image for sizes that differ under the fail policy', async () => {
  const out = path.join(dir, 'no-diff.png');
  const r = await compare(files['base.png'], files['small.png'], { sizePolicy: 'fail', diff: out });
  assert.equal(r.diff, null);
  assert.equal(fs.existsSync(out), false);
});

test('compare: a difference image that cannot be written rejects', async () => {
  const out = path.join(dir, 'no-such-folder', 'diff.png');
  await assert.rejects(compare(files['base.png'], files['one-pixel.png'], { diff: out }),
                       { message: "Failed to write diff output file '" + out + "'" });
});

test('compare: maxPixels refuses a larger image before decoding it', async () => {
  await assert.rejects(compare(files['base.png'], files['same.png'], { maxPixels: 5759n }),
                       { message: "Failed to load '" + files['base.png'] + "': Image too large: 96 x 60 exceeds the limit of 5759 pixels" });
  assert.equal((await compare(files['base.png'], files['same.png'], { maxPixels: 5760 })).identical, true);
});

test('compare and phash: a default budget refuses a small file claiming a huge canvas', async () => {
  // 41 bytes of GIF whose header claims 23,170 x 23,170 pixels (about 2 GiB as RGBA).
  const gif = Buffer.concat([Buffer.from('GIF89a'), Buffer.from([0x82, 0x5a, 0x82, 0x5a, 0xf1, 0, 0]), Buffer.alloc(12),
                             Buffer.from(','), Buffer.from([0, 0, 0, 0, 1, 0, 1, 0, 0, 2, 2, 0x4c, 1, 0]), Buffer.from(';')]);
  assert.equal(gif.length, 41);
  const huge = path.join(dir, 'huge.gif');
  fs.writeFileSync(huge, gif);
  const message = "Failed to load '" + huge + "': Image too large: 23170 x 23170 exceeds the limit of 100000000 pixels";
  await assert.rejects(compare(huge, huge), { message });
  await assert.rejects(phash(huge), { message });
  assert.equal(DEFAULT_MAX_PIXELS, 100000000n);
});

test('compare: bad arguments reject with a TypeError or RangeError naming them', async () => {
  const a = files['base.png'];
  const cases = [
    [[42, a], TypeError, 'primary must be a path (string or file URL)'],
    [[a, 'x\0y'], TypeError, 'secondary must not contain a NUL character'],
    [[a, a, { tolerence: 1 }], TypeError, 'unknown option "tolerence" (known: tolerance, ignore, mask, sizePolicy, diff, diffStyle, diffColor, maxPixels, perceptual)'],
    [[a, a, { tolerance: 256 }], RangeError, 'tolerance must be between 0 and 255, not 256'],
    [[a, a, { tolerance: 1.5 }], TypeError, 'tolerance must be an integer'],
    [[a, a, { sizePolicy: 'toString' }], TypeError, "sizePolicy must be 'resample' or 'fail'"],
    [[a, a, { diffStyle: 'bold' }], TypeError, "diffStyle must be 'faded' or 'mask'"],
    [[a, a, { diffColor: '#ff00' }], TypeError, "diffColor must be '#RRGGBB' or [r, g, b], not '#ff00'"],
    [[a, a, { diffColor: [0, 300, 0] }], RangeError, 'diffColor[1] must be between 0 and 255, not 300'],
    [[a, a, { ignore: [{ x: 0, y: 0, width: 1 }] }], TypeError, 'ignore[0].height must be an integer'],
    [[a, a, { maxPixels: -1 }], RangeError, 'maxPixels must be a non-negative integer'],
    [[a, a, { maxPixels: 2n ** 64n }], RangeError, 'maxPixels must be between 0 and 2^64 - 1'],
    [[a, a, 'fast'], TypeError, 'options must be an object'],
  ];
  for (const [args, type, message] of cases) {
    await assert.rejects(compare(...args), (e) => e instanceof type && e.message === message, message);
  }
});

test('phash and hashDistance agree with compare', async () => {
  const r = await compare(files['base.png'], files['other.png']);
  assert.equal(await phash(files['base.png']), r.primaryHash);
  assert.equal(await phash(files['other.png']), r.secondaryHash);
  const d = hashDistance(r.primaryHash, r.secondaryHash);
  assert.equal(Math.fround(100 - 1.5625 * d), r.perceptual);
  await assert.rejects(phash(missing), { message: "Failed to load '" + missing + "': Unable to open file" });
  await assert.rejects(phash(files['base.png'], { maxPixels: 10 }), /Image too large: 96 x 60 exceeds the limit of 10 pixels/);
});

test('hashDistance: exact counts, and bigint inputs only', () => {
  const all = 0xffffffffffffffffn;
  for (const [a, b, d] of [[0n, 0n, 0], [0n, all, 64], [1n, 3n, 1], [all, all ^ (1n << 63n), 1], [0x0f0fn, 0xf0f0n, 16]]) {
    assert.equal(hashDistance(a, b), d);
  }
  assert.throws(() => hashDistance(1, 2n), { name: 'TypeError', message: 'a must be a bigint (a hash from phash or compare)' });
  assert.throws(() => hashDistance(1n, -1n), { name: 'RangeError', message: 'b must be between 0 and 2^64 - 1' });
  assert.throws(() => hashDistance(1n, all + 1n), RangeError);
});

test('CommonJS and ESM entries are the same functions', () => {
  assert.equal(ranviqueCjs.compare, compare);
  assert.equal(ranviqueCjs.hashDistance, hashDistance);
});
