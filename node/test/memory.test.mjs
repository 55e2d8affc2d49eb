// compare and phash with images in memory (a Buffer, a Uint8Array, a view at
// an offset into a larger buffer) as a user calls them: the same answers as
// for the files that hold the same bytes, and the same messages with the
// image named '<memory>'.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { compare, phash } from 'quillmar-ranvique';
import { bmp, image, pattern, png, setPixel, tempDir, writeFiles } from './support/images.mjs';

const dir = tempDir();
const onePixel = pattern(96, 60, 1);
setPixel(onePixel, 10, 7, [0, 0, 0, 255]);
const files = writeFiles(dir, {
  'base.png': png(pattern(96, 60, 1)),
  'same.png': png(pattern(96, 60, 1)),
  'same.bmp': bmp(pattern(96, 60, 1)),
  'one-pixel.png': png(onePixel),
  'other.png': png(pattern(96, 60, 3)),
  'small.png': png(pattern(48, 30, 1)),
  'tiny-a.png': png(image(2, 2, [10, 20, 30, 255])),
  'tiny-b.png': png(setPixel(image(2, 2, [10, 20, 30, 255]), 1, 1, [10, 20, 30, 0])),
  'empty.png': Buffer.alloc(0),
  'garbage.png': Buffer.from('not an image at all'),
  'truncated.png': png(pattern(96, 60, 1)).subarray(0, 60),
  'damaged.png': png(pattern(96, 60, 1)).subarray(0, png(pattern(96, 60, 1)).length - 20),
});

// A Uint8Array of the bytes starting 13 bytes into a larger ArrayBuffer, with other bytes around it.
function viewAtOffset(bytes) {
  const larger = new Uint8Array(bytes.length + 40).fill(0xa5);
  larger.set(bytes, 13);
  return new Uint8Array(larger.buffer, 13, bytes.length);
}

// How an image is handed over: [name, from a file's path to the argument].
const FORMS = [
  ['Buffer', (file) => fs.readFileSync(file)],
  ['Uint8Array', (file) => new Uint8Array(fs.readFileSync(file))],
  ['view at an offset', (file) => viewAtOffset(fs.readFileSync(file))],
];

// [primary, secondary, options, pinned values of the file comparison]
const PAIRS = [
  // The same bytes: answered from the header, or decoded when asked.
  ['base.png', 'same.png', {}, { identical: true, similarity: 100, differentPixels: 0, decoded: false }],
  ['base.png', 'base.png', { decodeIdentical: true }, { identical: true, similarity: 100, decoded: true }],
  ['base.png', 'same.bmp', {}, { identical: true, similarity: 100 }],
  ['base.png', 'one-pixel.png', { maxDifferentPixels: 0 }, { pass: false, reasons: ['1 of 5760 pixels differ'], differentPixels: 1 }],
  ['tiny-a.png', 'tiny-b.png', { minSimilarity: 95 }, { similarity: 93.75, reasons: ['similarity 93.75 is below the minimum 95'] }],
  ['base.png', 'other.png', { minPerceptual: 100 }, { perceptual: 65.625 }],
  ['base.png', 'small.png', {}, { resampled: true, totalPixels: 5760 }],
  ['base.png', 'small.png', { sizePolicy: 'fail' }, { similarity: null, sizeMismatch: 'Sizes differ: 96x60 against 48x30' }],
  ['base.png', 'one-pixel.png', { ignore: [{ x: 10, y: 7, width: 1, height: 1 }], tolerance: 0 }, { identical: true, ignoredPixels: 1 }],
];

test('compare: images in memory give exactly the answers of the files that hold the same bytes', async () => {
  for (const [a, b, options, pinned] of PAIRS) {
    const label = a + ' ' + b + ' ' + JSON.stringify(options);
    const fromFiles = await compare(files[a], files[b], options);
    for (const [k, v] of Object.entries(pinned)) assert.deepEqual(fromFiles[k], v, label + ': ' + k);
    for (const [form, make] of FORMS) {
      assert.deepEqual(await compare(make(files[a]), make(files[b]), options), fromFiles, label + ' both as ' + form);
      assert.deepEqual(await compare(files[a], make(files[b]), options), fromFiles, label + ' secondary as ' + form);
      assert.deepEqual(await compare(make(files[a]), files[b], options), fromFiles, label + ' primary as ' + form);
    }
  }
});

test('compare: the difference image of images in memory is the files\' one, byte for byte', async () => {
  const fromFiles = path.join(dir, 'files.diff.png');
  await compare(files['base.png'], files['one-pixel.png'], { diff: fromFiles });
  for (const [form, make] of FORMS) {
    const out = path.join(dir, form.replace(/ /g, '-') + '.diff.png');
    const r = await compare(make(files['base.png']), make(files['one-pixel.png']), { diff: out, diffWhen: 'changed' });
    assert.equal(r.diff, out, form);
    assert.deepEqual(fs.readFileSync(out), fs.readFileSync(fromFiles), form);
  }
  // A name of the memory image is no file: a difference image called '<memory>' is not refused as an input.
  const named = path.join(dir, '<memory>');
  const r = await compare(fs.readFileSync(files['base.png']), fs.readFileSync(files['one-pixel.png']), { diff: named });
  assert.equal(r.diff, named);
  assert.deepEqual(fs.readFileSync(named), fs.readFileSync(fromFiles));
});

test('compare and phash: damaged bytes reject with the damaged file\'s message, naming \'<memory>\'', async () => {
  for (const name of ['empty.png', 'garbage.png', 'truncated.png', 'damaged.png']) {
    const file = files[name];
    const named = (e) => e.message.split("'" + file + "'").join("'<memory>'");
    for (const [form, make] of FORMS) {
      for (const [args, fileArgs] of [[[make(file), files['base.png']], [file, files['base.png']]],
                                      [[files['base.png'], make(file)], [files['base.png'], file]],
                                      [[make(file), make(file), { decodeIdentical: true }], [file, file, { decodeIdentical: true }]]]) {
        const expected = await compare(...fileArgs).then(() => null, (e) => e);
        assert.ok(expected && expected.message.includes("'" + file + "'"), name + ': ' + (expected && expected.message));
        await assert.rejects(compare(...args), (e) => e.code === 'ERR_RANVIQUE' && e.message === named(expected),
                             name + ' as ' + form + ': ' + named(expected));
      }
      const hashed = await phash(file).then(() => null, (e) => e);
      await assert.rejects(phash(make(file)), { code: 'ERR_RANVIQUE', message: named(hashed) }, name + ' hashed as ' + form);
    }
  }
  await assert.rejects(compare(fs.readFileSync(files['base.png']), files['base.png'], { maxPixels: 100 }),
                       { message: "Failed to load '<memory>': Image too large: 96 x 60 exceeds the limit of 100 pixels" });
  await assert.rejects(compare(fs.readFileSync(files['truncated.png']), files['base.png']),
                       { message: "Failed to load '<memory>': Corrupt PNG" });
});

test('phash: an image in memory hashes as its file', async () => {
  for (const name of ['base.png', 'other.png', 'same.bmp', 'tiny-a.png']) {
    const expected = await phash(files[name]);
    for (const [form, make] of FORMS) assert.equal(await phash(make(files[name])), expected, name + ' as ' + form);
  }
  assert.equal(await phash(fs.readFileSync(files['base.png'])), (await compare(files['base.png'], files['other.png'])).primaryHash);
});

test('compare and phash: other kinds of value reject with a TypeError naming the argument', async () => {
  const a = files['base.png'];
  const bytes = fs.readFileSync(a);
  const others = [42, null, undefined, {}, [137, 80, 78, 71], bytes.buffer, new DataView(bytes.buffer),
                  new Uint16Array(4), new Uint8ClampedArray(bytes), new Int8Array(4)];
  for (const value of others) {
    const shown = Object.prototype.toString.call(value);
    await assert.rejects(compare(value, a), { name: 'TypeError', code: 'ERR_INVALID_ARG_TYPE',
      message: 'primary must be a path (string or file URL), a Buffer or a Uint8Array' }, shown);
    await assert.rejects(compare(bytes, value), { name: 'TypeError', code: 'ERR_INVALID_ARG_TYPE',
      message: 'secondary must be a path (string or file URL), a Buffer or a Uint8Array' }, shown);
    await assert.rejects(phash(value), { name: 'TypeError', code: 'ERR_INVALID_ARG_TYPE',
      message: 'image must be a path (string or file URL), a Buffer or a Uint8Array' }, shown);
  }
});

test('compare: many calls at once read one Buffer in place', async () => {
  const a = fs.readFileSync(files['base.png']);
  const b = viewAtOffset(fs.readFileSync(files['one-pixel.png']));
  const expected = await compare(files['base.png'], files['one-pixel.png']);
  const all = await Promise.all(Array.from({ length: 32 }, (_, i) => (i % 2 ? compare(a, b) : compare(b, a))));
  for (const [i, r] of all.entries()) {
    if (i % 2) assert.deepEqual(r, expected);
    else assert.equal(r.similarity, expected.similarity);
  }
});

test('compare: the array is held while the comparison runs, though the caller dropped it', () => {
  // Large enough for a buffer of its own; collected as often as possible while
  // the thread pool reads it, and memory of its size written over. The bytes
  // read are the bytes given.
  const script = `
    const { compare } = require(${JSON.stringify(path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..', 'lib', 'index.js'))});
    const fs = require('fs');
    const expected = fs.readFileSync(process.argv[process.argv.length - 1]);
    async function once() {
      const pending = compare(new Uint8Array(fs.readFileSync(process.argv[process.argv.length - 1])), Buffer.from(expected), { decodeIdentical: true });
      const litter = [];
      for (let i = 0; i < 6; i++) {
        global.gc();
        // Memory a freed array would give back, written over.
        for (let k = 0; k < 4; k++) litter.push(Buffer.alloc(expected.length, 0xee));
        await new Promise((r) => setImmediate(r));
      }
      return pending;
    }
    Promise.all(Array.from({ length: 16 }, once)).then((rs) => {
      console.log(JSON.stringify([...new Set(rs.map((r) => r.identical + ' ' + r.totalPixels + ' ' + r.decoded))]));
    });`;
  const big = writeFiles(dir, { 'big.png': png(pattern(1000, 700, 2)) })['big.png'];
  const r = spawnSync(process.execPath, ['--expose-gc', '-e', script, big], { encoding: 'utf8' });
  assert.equal(r.status, 0, r.stderr);
  assert.equal(r.stdout.trim(), '["true 700000 true"]');
});
