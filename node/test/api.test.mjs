// compare, phash and hashDistance as a user calls them, checked against exact
// values and against the command-line host's answers for the same files.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { compare, phash, hashDistance, DEFAULT_MAX_PIXELS, MAX_JOBS } from 'quillmar-ranvique';
import ranviqueCjs from '../lib/index.js';
import binding from '../lib/binding.js';
import { declaredKeys, declaredTypes, readmeListing, typeFits, valueFits } from './support/declared.mjs';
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
    // Sizes that differ under 'fail': no pixel compared, so no similarity; the pair fails without a gate.
    ['base.png', 'small.png', { sizePolicy: 'fail' }, { pass: false, reasons: ['Sizes differ: 96x60 against 48x30'], identical: false, similarity: null, differentPixels: 0, sizeMismatch: 'Sizes differ: 96x60 against 48x30', primarySize: { width: 96, height: 60 }, secondarySize: { width: 48, height: 30 } }],
    ['base.png', 'small.png', {}, { pass: true, reasons: [], identical: false, resampled: true, sizeMismatch: null, totalPixels: 5760 }],
    // passed, as Python's; pass is its former name, kept.
    ['base.png', 'one-pixel.png', { maxDifferentPixels: 0 }, { passed: false, pass: false }],
    ['base.png', 'one-pixel.png', { maxDifferentPixels: 1 }, { passed: true, pass: true }],
    // Gates: the verdict's reasons; without a gate every compared pair passes.
    ['base.png', 'one-pixel.png', {}, { pass: true, reasons: [], differentPixels: 1 }],
    ['base.png', 'one-pixel.png', { maxDifferentPixels: 0 }, { pass: false, reasons: ['1 of 5760 pixels differ'] }],
    ['base.png', 'one-pixel.png', { maxDifferentPixels: 1n }, { pass: true, reasons: [] }],
    ['tiny-a.png', 'tiny-b.png', { minSimilarity: 95, maxDifferentPixels: 0 }, { pass: false, reasons: ['similarity 93.75 is below the minimum 95', '1 of 4 pixels differ'] }],
    ['tiny-a.png', 'tiny-b.png', { minSimilarity: 93.75, minPerceptual: 100 }, { pass: true, reasons: [], perceptual: 100 }],
    // A perceptual gate computes the score even when perceptual is false.
    ['base.png', 'other.png', { perceptual: false, minPerceptual: 100 }, { pass: false, perceptual: 65.625, reasons: ['perceptual score 65.625 is below the minimum 100'] }],
  ];
  for (const [a, b, options, expected] of cases) {
    const r = await compare(files[a], files[b], options);
    const label = a + ' ' + b + ' ' + JSON.stringify(options, (k, v) => (typeof v === 'bigint' ? v + 'n' : v));
    for (const [k, v] of Object.entries(expected)) assert.deepEqual(r[k], v, label + ': ' + k);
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

test('compare: the diff colour as RRGGBB, #RRGGBB or [r, g, b] draws the same image', async () => {
  const drawn = [];
  for (const [i, diffColor] of ['00ff80', '#00FF80', [0, 255, 128]].entries()) {
    const out = path.join(dir, 'colour-' + i + '.png');
    await compare(files['base.png'], files['one-pixel.png'], { diff: out, diffColor });
    drawn.push(fs.readFileSync(out));
  }
  assert.deepEqual(drawn[1], drawn[0]);
  assert.deepEqual(drawn[2], drawn[0]);
});

test('compare: diffWhen decides whether the difference image is drawn', async () => {
  // pair, options, [written for 'always', 'changed', 'failed']
  const cases = [
    ['same.png', {}, [true, false, false]],
    ['tolerant.png', {}, [true, false, false]],                        // differs within the tolerance only
    ['one-pixel.png', {}, [true, true, false]],                        // changed, passes without a gate
    ['one-pixel.png', { maxDifferentPixels: 1 }, [true, true, false]],
    ['one-pixel.png', { maxDifferentPixels: 0 }, [true, true, true]],
    ['tolerant.png', { minSimilarity: 100 }, [true, true, true]],      // fails with no pixel beyond the tolerance
    ['small.png', { sizePolicy: 'fail' }, [false, false, false]],      // no canvas to draw on
  ];
  for (const [secondary, options, written] of cases) {
    for (const [k, diffWhen] of ['always', 'changed', 'failed'].entries()) {
      const out = path.join(dir, 'when-' + secondary + '-' + k + '-' + Object.keys(options).join('') + '.png');
      const r = await compare(files['base.png'], files[secondary], { ...options, diff: out, diffWhen });
      const label = secondary + ' ' + JSON.stringify(options) + ' ' + diffWhen;
      assert.equal(r.diff, written[k] ? out : null, label);
      assert.equal(fs.existsSync(out), written[k], label);
    }
  }
});

test('compare: a difference image that is an input, or of an extension not written, is refused before anything is written', async () => {
  const work = fs.mkdtempSync(path.join(dir, 'refuse-'));
  const f = writeFiles(work, { 'a.png': png(base), 'b.png': png(onePixel), 'mask.png': png(image(96, 60, [0, 0, 0, 255])) });
  fs.linkSync(f['a.png'], path.join(work, 'a-link.png'));
  fs.symlinkSync(f['b.png'], path.join(work, 'b-symlink.png'));
  const input = (p) => "diff output '" + p + "' is also an input of this comparison; not written";
  const extension = (p, ext) => "diff output '" + p + "' ends in '" + ext +
    "': a difference image is written as PNG, BMP or JPEG (.png, .bmp, .jpg, .jpeg; no extension: PNG)";
  const cases = [
    [f['a.png'], {}, input(f['a.png'])],
    [f['b.png'], {}, input(f['b.png'])],
    [path.join(work, 'a-link.png'), {}, input(path.join(work, 'a-link.png'))],
    [path.join(work, 'b-symlink.png'), {}, input(path.join(work, 'b-symlink.png'))],
    [f['mask.png'], { mask: f['mask.png'] }, input(f['mask.png'])],
    [f['a.png'], { diffWhen: 'failed', maxDifferentPixels: 0 }, input(f['a.png'])],
    [path.join(work, 'diff.gif'), {}, extension(path.join(work, 'diff.gif'), '.gif')],
    [path.join(work, 'diff.PNG.txt'), {}, extension(path.join(work, 'diff.PNG.txt'), '.txt')],
  ];
  const before = Object.fromEntries(Object.entries(f).map(([k, p]) => [k, fs.readFileSync(p)]));
  for (const [diff, options, message] of cases) {
    await assert.rejects(compare(f['a.png'], f['b.png'], { ...options, diff }), { code: 'ERR_RANVIQUE', message }, message);
  }
  for (const [k, p] of Object.entries(f)) assert.deepEqual(fs.readFileSync(p), before[k], k + ' unchanged');
  assert.deepEqual(fs.readdirSync(work).sort(), ['a-link.png', 'a.png', 'b-symlink.png', 'b.png', 'mask.png']);
  // Upper-case and JPEG extensions are written.
  for (const name of ['d.PNG', 'd.jpeg', 'd']) {
    assert.equal((await compare(f['a.png'], f['b.png'], { diff: path.join(work, name) })).diff, path.join(work, name));
  }
});

test('compare and phash: a folder given as an image says so', async () => {
  const message = "Failed to load '" + dir + "': It is a folder, not an image file";
  await assert.rejects(compare(dir, files['base.png']), { code: 'ERR_RANVIQUE', message });
  await assert.rejects(compare(files['base.png'], dir), { code: 'ERR_RANVIQUE', message });
  await assert.rejects(phash(dir), { code: 'ERR_RANVIQUE', message });
});

// Named callers whose frames the rejections' stacks must show.
async function compareAMissingFile() {
  return compare(files['base.png'], missing);
}
async function hashAMissingFile() {
  return phash(missing);
}
async function compareWithATypo() {
  return compare(files['base.png'], files['base.png'], { tolerence: 1 });
}
async function compareAfterAwaiting() {
  await new Promise((resolve) => setTimeout(resolve, 1));
  const r = await compare(files['base.png'], files['same.png']);
  return compare(files['base.png'], r.identical ? missing : files['base.png']);
}

test('rejections carry a code and a stack that names the calling function', async () => {
  const unreadable = "Failed to load '" + missing + "': Unable to open file";
  const cases = [
    [compareAMissingFile, Error, 'ERR_RANVIQUE', unreadable],
    [hashAMissingFile, Error, 'ERR_RANVIQUE', unreadable],
    [compareAfterAwaiting, Error, 'ERR_RANVIQUE', unreadable],
    [compareWithATypo, TypeError, 'ERR_INVALID_ARG_VALUE', /^unknown option "tolerence"/],
  ];
  for (const [caller, type, code, message] of cases) {
    await assert.rejects(caller(), (e) => {
      assert.ok(e instanceof type, caller.name);
      assert.equal(e.code, code, caller.name);
      if (message instanceof RegExp) assert.match(e.message, message);
      else assert.equal(e.message, message);
      assert.ok(e.stack.startsWith(type.name + ': ' + e.message + '\n'), e.stack);
      assert.ok(e.stack.includes('at ' + caller.name + ' (' + import.meta.url + ':'), caller.name + ':\n' + e.stack);
      return true;
    });
  }
});

test('the shared defaults come from the addon', () => {
  assert.equal(DEFAULT_MAX_PIXELS, 100000000n);
  assert.equal(MAX_JOBS, 256);
  assert.equal(binding.DEFAULT_MAX_PIXELS, DEFAULT_MAX_PIXELS);
  assert.equal(binding.MAX_JOBS, MAX_JOBS);
  assert.equal(ranviqueCjs.MAX_JOBS, MAX_JOBS);
});

test('the declarations name every field of a comparison and every option compare takes', async () => {
  const r = await compare(files['base.png'], files['one-pixel.png']);
  assert.deepEqual(Object.keys(r).sort(), declaredKeys('Comparison'));
  const known = await compare(files['base.png'], files['base.png'], { nosuch: 1 }).catch((e) => e.message);
  assert.deepEqual(/\(known: (.*)\)$/.exec(known)[1].split(', ').sort(), declaredKeys('CompareOptions'));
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
                       { code: 'ERR_RANVIQUE', message: "Failed to write diff output file '" + out + "': No such file or directory" });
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

test('compare: bad arguments reject with a TypeError or RangeError naming them, with Node\'s codes', async () => {
  const a = files['base.png'];
  const TYPE = 'ERR_INVALID_ARG_TYPE', VALUE = 'ERR_INVALID_ARG_VALUE';
  const cases = [
    [[42, a], TypeError, TYPE, 'primary must be a path (string or file URL), a Buffer or a Uint8Array'],
    [[a, 'x\0y'], TypeError, VALUE, 'secondary must not contain a NUL character'],
    [[a, a, { tolerence: 1 }], TypeError, VALUE, 'unknown option "tolerence" (known: tolerance, ignore, mask, sizePolicy, diffStyle, diffColor, maxPixels, perceptual, decodeIdentical, threshold, antialiasing, shift, regions, maxRegions, minSimilarity, maxDifferentPixels, maxRegionPixels, minPerceptual, diff, diffWhen)'],
    [[a, a, { tolerance: 256 }], RangeError, VALUE, 'tolerance must be between 0 and 255, not 256'],
    [[a, a, { tolerance: 1.5 }], TypeError, TYPE, 'tolerance must be an integer'],
    [[a, a, { sizePolicy: 'toString' }], TypeError, VALUE, "sizePolicy must be 'resample', 'fail' or 'pad'"],
    [[a, a, { diffStyle: 'bold' }], TypeError, VALUE, "diffStyle must be 'faded' or 'mask'"],
    [[a, a, { diffWhen: 'never' }], TypeError, VALUE, "diffWhen must be 'always', 'changed' or 'failed'"],
    [[a, a, { diffColor: '#ff00' }], TypeError, VALUE, "diffColor must be 'RRGGBB', '#RRGGBB' or [r, g, b], not '#ff00'"],
    [[a, a, { diffColor: '##ff0000' }], TypeError, VALUE, "diffColor must be 'RRGGBB', '#RRGGBB' or [r, g, b], not '##ff0000'"],
    [[a, a, { diffColor: 0xff0000 }], TypeError, TYPE, "diffColor must be 'RRGGBB', '#RRGGBB' or [r, g, b]"],
    [[a, a, { diffColor: [0, 300, 0] }], RangeError, VALUE, 'diffColor[1] must be between 0 and 255, not 300'],
    [[a, a, { ignore: [{ x: 0, y: 0, width: 1 }] }], TypeError, TYPE, 'ignore[0].height must be an integer'],
    [[a, a, { maxPixels: -1 }], RangeError, VALUE, 'maxPixels must be a non-negative integer'],
    [[a, a, { maxPixels: 2n ** 64n }], RangeError, VALUE, 'maxPixels must be between 0 and 2^64 - 1'],
    [[a, a, { perceptual: 1 }], TypeError, TYPE, 'perceptual must be a boolean, not number'],
    [[a, a, { minSimilarity: '99' }], TypeError, TYPE, 'minSimilarity must be a number'],
    [[a, a, { minSimilarity: 100.5 }], RangeError, VALUE, 'minSimilarity must be between 0 and 100, not 100.5'],
    [[a, a, { minPerceptual: NaN }], RangeError, VALUE, 'minPerceptual must be between 0 and 100, not NaN'],
    [[a, a, { maxDifferentPixels: 1.5 }], RangeError, VALUE, 'maxDifferentPixels must be a non-negative integer'],
    [[a, a, { maxDifferentPixels: -1n }], RangeError, VALUE, 'maxDifferentPixels must be a non-negative integer'],
    [[a, a, { maxDifferentPixels: '0' }], TypeError, TYPE, 'maxDifferentPixels must be a number or a bigint'],
    [[a, a, 'fast'], TypeError, TYPE, 'options must be an object'],
  ];
  for (const [args, type, code, message] of cases) {
    await assert.rejects(compare(...args), (e) => e instanceof type && e.code === code && e.message === message, message);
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
  assert.throws(() => hashDistance(1, 2n), { name: 'TypeError', code: 'ERR_INVALID_ARG_TYPE', message: 'a must be a bigint (a hash from phash or compare)' });
  assert.throws(() => hashDistance(1n, -1n), { name: 'RangeError', code: 'ERR_INVALID_ARG_VALUE', message: 'b must be between 0 and 2^64 - 1' });
  assert.throws(() => hashDistance(1n, all + 1n), RangeError);
});

test('CommonJS and ESM entries are the same functions', () => {
  assert.equal(ranviqueCjs.compare, compare);
  assert.equal(ranviqueCjs.hashDistance, hashDistance);
});

test('compare: files of the same bytes answer from the header, decoded false; decodeIdentical decodes them', async () => {
  const a = files['base.png'];
  const copy = path.join(dir, 'base-copy.png');
  fs.copyFileSync(a, copy);
  const withMask = { ignore: [{ x: 3, y: 2, width: 10, height: 5 }] };
  for (const options of [{}, withMask, { perceptual: false }]) {
    const fast = await compare(a, copy, options);
    const slow = await compare(a, copy, { ...options, decodeIdentical: true });
    assert.equal(fast.decoded, false);
    assert.equal(slow.decoded, true);
    assert.deepEqual({ ...fast, decoded: true }, slow);
    assert.equal(fast.identical, true);
  }
  assert.equal((await compare(a, files['one-pixel.png'])).decoded, true);
  const damaged = path.join(dir, 'damaged.png');
  const damagedCopy = path.join(dir, 'damaged-copy.png');
  fs.writeFileSync(damaged, fs.readFileSync(a).subarray(0, fs.statSync(a).size - 20));
  fs.copyFileSync(damaged, damagedCopy);
  const r = await compare(damaged, damagedCopy, { perceptual: false });
  assert.deepEqual([r.identical, r.totalPixels, r.decoded], [true, 96 * 60, false]);
  await assert.rejects(compare(damaged, damagedCopy, { perceptual: false, decodeIdentical: true }),
    { message: `Failed to load '${damaged}': Corrupt PNG` });
});

// The format of received bytes as the core tells it from their first bytes
// (the Python package asks the same function and gets the same answers).
test('formatExtension: the core names a format by its signature', () => {
  const img = pattern(4, 3);
  const cases = [
    [png(img), '.png'], [bmp(img), '.bmp'], [Buffer.from('\xff\xd8\xff\xdb', 'latin1'), '.jpg'],
    [Buffer.from('GIF87a'), '.gif'], [Buffer.from('8BPS'), '.psd'], [Buffer.from('#?RADIANCE\n'), '.hdr'],
    [Buffer.from('\x53\x80\xf6\x34', 'latin1'), '.pic'], [Buffer.from('P5\n4 3\n255\n'), '.pgm'],
    [Buffer.from('P6\n4 3\n255\n'), '.ppm'],
    // One byte short of the PNG signature, nothing, text, and TGA (no signature).
    [Buffer.from('\x89PNG\r\n\x1a', 'latin1'), ''], [Buffer.alloc(0), ''], [Buffer.from('hello'), ''],
    [Buffer.from([0, 0, 2, 0, 0, 0, 0, 0]), ''],
  ];
  for (const [bytes, extension] of cases) {
    assert.equal(binding.formatExtension(bytes), extension, bytes.toString('latin1'));
    assert.equal(binding.formatExtension(new Uint8Array(bytes)), extension);
  }
  assert.throws(() => binding.formatExtension('P6'), { name: 'TypeError', message: 'bytes must be a Uint8Array' });
  assert.deepEqual([...new Set(binding.FORMAT_EXTENSIONS)],
    ['.png', '.jpg', '.bmp', '.gif', '.psd', '.hdr', '.pic', '.pgm', '.ppm']);
});

test('compare: its result is the fields the addon declares, in order, each of its kind, typed so in index.d.ts', async () => {
  const fields = binding.pairFields();
  const names = fields.map((f) => f.name);
  const types = declaredTypes('Comparison');
  assert.deepEqual(Object.keys(types).sort(), [...names].sort());
  for (const f of fields) assert.ok(typeFits(types[f.name], f, ''), f.name + ': ' + types[f.name] + ' for a ' + f.kind);
  const cases = [
    ['base.png', 'one-pixel.png', {}, ['perceptualMessage', 'diff', 'sizeMismatch', 'regionCount']],
    ['base.png', 'small.png', { sizePolicy: 'fail' }, ['similarity', 'perceptualMessage', 'diff', 'regionCount']],
    ['base.png', 'one-pixel.png', { regions: true, diff: path.join(dir, 'declared.png'), perceptual: false },
      ['perceptual', 'primaryHash', 'secondaryHash', 'perceptualMessage', 'sizeMismatch']],
  ];
  for (const [a, b, options, nulls] of cases) {
    const r = await compare(files[a], files[b], options);
    assert.deepEqual(Object.keys(r), names);
    assert.deepEqual(names.filter((n) => r[n] === null), nulls, b);
    for (const f of fields) if (r[f.name] !== null) assert.ok(valueFits(r[f.name], f), f.name);
  }
  assert.equal(names[names.indexOf('passed') + 1], 'pass', 'pass follows passed, its former name');
  assert.deepEqual(readmeListing(/const r = await compare\(.*\n((?:\/\/.*\n)+)/), names);
});

test("the addon's option table: the core's bounds and defaults, typed for JavaScript", () => {
  const table = new Map(binding.optionTable().map((e) => [e.name, e]));
  const pick = (name) => {
    const { help, ...rest } = table.get(name);
    assert.equal(typeof help, 'string');
    return rest;
  };
  assert.deepEqual(pick('tolerance'), { name: 'tolerance', kind: 'int', group: 'comparison', min: 0, max: 255, default: 2,
    defaultText: '2', whenOn: null, choices: [] });
  assert.deepEqual(pick('threshold'), { name: 'threshold', kind: 'double', group: 'comparison', min: 0, max: 1,
    default: null, defaultText: '', whenOn: 0.1, choices: [] });
  assert.deepEqual(pick('max-pixels'), { name: 'max-pixels', kind: 'int', group: 'comparison', min: 0,
    max: 0xffffffffffffffffn, default: 100000000, defaultText: '100000000', whenOn: null, choices: [] });
  assert.deepEqual(pick('size-policy'), { name: 'size-policy', kind: 'choice', group: 'comparison', min: null, max: null,
    default: 'resample', defaultText: 'resample', whenOn: null, choices: ['resample', 'fail', 'pad'] });
  assert.deepEqual(pick('min-similarity'), { name: 'min-similarity', kind: 'double', group: 'gates', min: 0, max: 100,
    default: null, defaultText: '', whenOn: null, choices: [] });
  assert.equal(DEFAULT_MAX_PIXELS, BigInt(table.get('max-pixels').default));
});
