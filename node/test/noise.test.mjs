// The rendering-noise options (threshold, antialiasing, shift, regions,
// maxRegions, the gate maxRegionPixels, sizePolicy 'pad') through compare,
// compareDirs and the matcher: the numbers are the command line's for the
// same files and flags, the fields are neutral with the options off, the
// regions are exact, and bad options are refused with their words.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { compare, compareDirs } from 'quillmar-ranvique';
import { toMatchImage } from 'quillmar-ranvique/matchers';
import binding from '../lib/binding.js';
import { cliPath, fixed2 } from './support/cli.mjs';
import { image as blank, png, tempDir } from './support/images.mjs';

const images = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..', '..', 'verdict', 'tests', 'images');
const image = (name) => path.join(images, name);
const noDirs = !binding.compareDirs && 'built without the folder comparison';

// [baseline, actual, options]: each option on and off for pairs where it counts.
const PAIRS = [
  ['base.png', 'faint.png', {}],
  ['base.png', 'faint.png', { threshold: 0.1 }],
  ['base.png', 'faint.png', { threshold: 0 }],
  ['base.png', 'moved.png', { threshold: 0.05, regions: true }],
  ['edge.png', 'edge-smooth.png', {}],
  ['edge.png', 'edge-smooth.png', { antialiasing: true }],
  ['edge.png', 'edge-moved.png', { antialiasing: true }],
  ['edge.png', 'edge-moved.png', { shift: 1 }],
  ['edge.png', 'edge-moved.png', { shift: 3, regions: true }],
  ['base.png', 'moved.png', { shift: 3, antialiasing: true, regions: true }],
  ['base.png', 'moved.png', { regions: true }],
  ['base.png', 'moved.png', { regions: true, maxRegions: 1 }],
  ['base.png', 'inverted.png', { regions: true, threshold: 0.3 }],
  ['base.png', 'wide.png', { sizePolicy: 'pad' }],
  ['base.png', 'half.png', { sizePolicy: 'pad', regions: true }],
  ['half.png', 'base.png', { sizePolicy: 'pad', antialiasing: true, shift: 2 }],
  ['base.png', 'half.png', {}],
];

const FLAGS = { threshold: '--threshold', antialiasing: '--antialiasing', shift: '--shift', regions: '--regions',
                maxRegions: '--max-regions', sizePolicy: '--size-policy' };

function cliStats(a, b, options) {
  const args = [];
  for (const [k, v] of Object.entries(options)) args.push(...(v === true ? [FLAGS[k]] : [FLAGS[k], String(v)]));
  const r = spawnSync(cliPath, ['stats', image(a), image(b), ...args], { encoding: 'utf8' });
  assert.equal(r.status, 0, r.stderr);
  return JSON.parse(r.stdout);
}

// A comparison as the command line's JSON shows it: the noise fields only for the options that are on.
function asJson(r, options) {
  const d = { identical: r.identical, similarity: Number(fixed2(r.similarity)), different_pixels: r.differentPixels,
              total_pixels: r.totalPixels };
  if (options.antialiasing) d.antialiased_pixels = r.antialiasedPixels;
  if (options.shift) d.shifted_pixels = r.shiftedPixels;
  if (r.padded) {
    Object.assign(d, { padded: true, primary_width: r.primarySize.width, primary_height: r.primarySize.height,
                       secondary_width: r.secondarySize.width, secondary_height: r.secondarySize.height });
  }
  if (options.regions) {
    d.region_count = r.regionCount;
    d.regions = r.regions;
  }
  return d;
}

test('compare: each noise option gives the command line\'s numbers for the same files', { skip: !cliPath && 'RANVIQUE_CLI not set' }, async () => {
  for (const [a, b, options] of PAIRS) {
    const r = await compare(image(a), image(b), options);
    assert.deepEqual(asJson(r, options), cliStats(a, b, options), a + ' ' + b + ' ' + JSON.stringify(options));
  }
});

test('compareDirs: every item carries compare\'s noise fields', { skip: noDirs }, async () => {
  const fields = ['differentPixels', 'totalPixels', 'antialiasedPixels', 'shiftedPixels', 'padded', 'regionCount', 'regions'];
  for (const [a, b, options] of PAIRS) {
    const dir = tempDir();
    for (const [side, name] of [['b', a], ['a', b]]) {
      fs.mkdirSync(path.join(dir, side));
      fs.copyFileSync(image(name), path.join(dir, side, 'shot.png'));
    }
    const { items } = await compareDirs(path.join(dir, 'b'), path.join(dir, 'a'), options);
    const r = await compare(image(a), image(b), options);
    const pick = (o) => Object.fromEntries(fields.map((f) => [f, o[f]]));
    assert.deepEqual(pick(items[0]), pick(r), a + ' ' + b + ' ' + JSON.stringify(options));
  }
});

test('compare: the noise fields are neutral with the options off, and the regions exact', async () => {
  const off = await compare(image('base.png'), image('moved.png'));
  assert.deepEqual([off.differentPixels, off.antialiasedPixels, off.shiftedPixels, off.padded, off.regionCount, off.regions],
                   [36, 0, 0, false, null, []]);
  // Two regions of 18: the tie goes to the one whose first pixel comes first in reading order.
  const listed = await compare(image('base.png'), image('moved.png'), { regions: true });
  assert.deepEqual([listed.regionCount, listed.regions], [2, [{ x: 4, y: 4, width: 3, height: 6, pixels: 18 },
                                                              { x: 10, y: 4, width: 3, height: 6, pixels: 18 }]]);
  // The gate lists them too, at most maxRegions, and judges the largest.
  const gated = await compare(image('base.png'), image('moved.png'), { maxRegionPixels: 17n, maxRegions: 1 });
  assert.deepEqual([gated.pass, gated.reasons, gated.regionCount, gated.regions],
                   [false, ['a changed region of 18 pixels at 4,4 (3x6), more than the maximum 17'], 2,
                    [{ x: 4, y: 4, width: 3, height: 6, pixels: 18 }]]);
  const padded = await compare(image('base.png'), image('half.png'), { sizePolicy: 'pad', regions: true });
  assert.deepEqual([padded.padded, padded.totalPixels, padded.regions], [true, 256, [{ x: 0, y: 0, width: 16, height: 16, pixels: 254 }]]);
  // Sizes that differ under 'fail' compare no pixel: no region is looked for.
  const refused = await compare(image('base.png'), image('half.png'), { sizePolicy: 'fail', regions: true });
  assert.deepEqual([refused.regionCount, refused.regions, refused.padded], [null, [], false]);
});

test('compare: threshold true is 0.1, false is off, and the threshold replaces the tolerance', async () => {
  const pair = [image('base.png'), image('inverted.png')];
  const numbers = (r) => [r.differentPixels, r.similarity];
  assert.deepEqual(numbers(await compare(...pair, { threshold: true })), numbers(await compare(...pair, { threshold: 0.1 })));
  assert.deepEqual(numbers(await compare(...pair, { threshold: false })), numbers(await compare(...pair)));
  const counts = [];
  for (const threshold of [undefined, 0.1, 0, 1]) counts.push((await compare(image('base.png'), image('faint.png'), { threshold })).differentPixels);
  assert.deepEqual(counts, [16, 0, 16, 0]);
});

const BOTH = 'threshold and tolerance exclude each other: the threshold replaces the tolerance';
const TYPE = 'ERR_INVALID_ARG_TYPE', VALUE = 'ERR_INVALID_ARG_VALUE';
const BAD = [
  [{ threshold: 0.1, tolerance: 2 }, TypeError, VALUE, BOTH],
  [{ threshold: true, tolerance: 0 }, TypeError, VALUE, BOTH],
  [{ threshold: 1.5 }, RangeError, VALUE, 'threshold must be between 0 and 1, not 1.5'],
  [{ threshold: -0.1 }, RangeError, VALUE, 'threshold must be between 0 and 1, not -0.1'],
  [{ threshold: NaN }, RangeError, VALUE, 'threshold must be between 0 and 1, not NaN'],
  [{ threshold: '0.1' }, TypeError, TYPE, 'threshold must be a number or true'],
  [{ antialiasing: 1 }, TypeError, TYPE, 'antialiasing must be a boolean, not number'],
  [{ shift: 4 }, RangeError, VALUE, 'shift must be between 0 and 3, not 4'],
  [{ shift: 1.5 }, TypeError, TYPE, 'shift must be an integer'],
  [{ regions: 'yes' }, TypeError, TYPE, 'regions must be a boolean, not string'],
  [{ maxRegions: 0 }, RangeError, VALUE, 'maxRegions must be between 1 and 10000, not 0'],
  [{ maxRegions: 10001 }, RangeError, VALUE, 'maxRegions must be between 1 and 10000, not 10001'],
  [{ maxRegionPixels: -1 }, RangeError, VALUE, 'maxRegionPixels must be a non-negative integer'],
  [{ maxRegionPixels: '5' }, TypeError, TYPE, 'maxRegionPixels must be a number or a bigint'],
  [{ sizePolicy: 'padded' }, TypeError, VALUE, "sizePolicy must be 'resample', 'fail' or 'pad'"],
  [{ antialiasing: 'false' }, TypeError, TYPE, 'antialiasing must be a boolean, not string'],
  [{ regions: null }, TypeError, TYPE, 'regions must be a boolean, not null'],
  [{ decodeIdentical: 0 }, TypeError, TYPE, 'decodeIdentical must be a boolean, not number'],
];

// A white, black or transparent page one row shorter: the lost row differs under every rule.
const PAGES = { white: [255, 255, 255, 255], black: [0, 0, 0, 255], transparent: [0, 0, 0, 0] };
const PAD_RULES = [{}, { threshold: 0.1 }, { threshold: 1 }, { threshold: true, antialiasing: true, shift: 3 }];

test('compare: padding counts the lost row of any page under any rule', async () => {
  const dir = tempDir();
  for (const [page, colour] of Object.entries(PAGES)) {
    const tall = path.join(dir, page + '-tall.png'), short = path.join(dir, page + '-short.png');
    fs.writeFileSync(tall, png(blank(16, 10, colour)));
    fs.writeFileSync(short, png(blank(16, 9, colour)));
    for (const rule of PAD_RULES) {
      for (const [a, b] of [[tall, short], [short, tall]]) {
        const r = await compare(a, b, Object.assign({ sizePolicy: 'pad', maxDifferentPixels: 15 }, rule));
        assert.deepEqual([r.differentPixels, r.totalPixels, r.padded, r.antialiasedPixels, r.shiftedPixels, r.passed, r.reasons],
                         [16, 160, true, 0, 0, false, ['16 of 160 pixels differ, more than the maximum 15']],
                         page + ' ' + JSON.stringify(rule));
      }
    }
  }
});

test('compare: maxRegions alone lists the regions', async () => {
  const r = await compare(image('base.png'), image('moved.png'), { maxRegions: 1 });
  assert.deepEqual([r.regionCount, r.regions], [2, [{ x: 4, y: 4, width: 3, height: 6, pixels: 18 }]]);
});

test('bad noise options reject with their words in compare, compareDirs and the matcher', async () => {
  const missing = path.join(tempDir(), 'missing');
  const calls = {
    compare: (o) => compare(missing, missing, o),
    compareDirs: (o) => compareDirs(missing, missing, o),
    toMatchImage: (o) => toMatchImage.call({}, image('base.png'), image('base.png'), o),
  };
  for (const [name, call] of Object.entries(calls)) {
    if (name === 'compareDirs' && noDirs) continue;
    for (const [options, type, code, message] of BAD) {
      await assert.rejects(call(options), (e) => e instanceof type && e.code === code && e.message === message,
                           name + ': ' + message);
    }
  }
});

test('compareDirs: the region gate decides each pair, in the verdict\'s words', { skip: noDirs }, async () => {
  const dir = tempDir();
  for (const [side, names] of [['b', ['base.png', 'base.png', 'edge.png']], ['a', ['moved.png', 'faint.png', 'edge-smooth.png']]]) {
    fs.mkdirSync(path.join(dir, side));
    names.forEach((name, n) => fs.copyFileSync(image(name), path.join(dir, side, n + '.png')));
  }
  const { items } = await compareDirs(path.join(dir, 'b'), path.join(dir, 'a'), { maxRegionPixels: 16 });
  assert.deepEqual(items.map((i) => [i.path, i.status, i.reason, i.regionCount]), [
    ['0.png', 'changed', 'a changed region of 18 pixels at 4,4 (3x6), more than the maximum 16', 2],
    ['1.png', 'passed', null, 1],
    ['2.png', 'passed', null, 1]]);
  assert.deepEqual(items[1].regions, [{ x: 11, y: 11, width: 4, height: 4, pixels: 16 }]);
  const forgiven = await compareDirs(path.join(dir, 'b'), path.join(dir, 'a'),
                                     { threshold: true, antialiasing: true, include: ['1.png', '2.png'] });
  assert.deepEqual(forgiven.items.map((i) => [i.status, i.differentPixels, i.antialiasedPixels]), [['passed', 0, 0], ['passed', 0, 8]]);
});

test('toMatchImage: the message names the rule and what was forgiven', async () => {
  const dir = tempDir();
  const received = path.join(dir, 'moved.png');
  fs.copyFileSync(image('edge-moved.png'), received);
  const r = await toMatchImage.call({}, received, image('edge.png'),
                                    { threshold: true, antialiasing: true, shift: 1, minSimilarity: 99 });
  assert.equal(r.pass, false);
  const perceptual = (await compare(image('edge.png'), received)).perceptual;
  // The pytest helper's message for the same pair, word for word (python/tests/test_noise.py).
  assert.equal(r.message(), received + ' does not match baseline ' + image('edge.png') +
               ': similarity 95.3125 is below the minimum 99\n' +
               '  similarity 95.3125, 0 of 256 pixels differ (threshold 0.1), 0 ignored, 0 anti-aliased, 16 shifted, ' +
               'perceptual ' + perceptual + '\n  received image: ' + received + '\n  difference image: ' +
               path.join(dir, 'moved.diff.png'));
  // Padded, the wider image's transparent columns lie in it alone: they differ (64 of them); under the
  // matcher's default 'fail' the sizes do.
  const wide = path.join(dir, 'wide.png');
  fs.copyFileSync(image('wide.png'), wide);
  const padded = await toMatchImage.call({}, wide, image('base.png'), { sizePolicy: 'pad' });
  assert.equal(padded.pass, false);
  assert.match(padded.message().split('\n')[0], /: 64 of 320 pixels differ$/);
  assert.equal((await toMatchImage.call({}, wide, image('base.png'), { sizePolicy: 'pad', maxDifferentPixels: 64 })).pass, true);
  assert.equal((await toMatchImage.call({}, wide, image('base.png'))).pass, false);
  assert.deepEqual(fs.readdirSync(dir).sort(), ['moved.diff.png', 'moved.png', 'wide.png']);
});
