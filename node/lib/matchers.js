'use strict';
// An image matcher for Jest, Vitest and Playwright Test:
//
//   await expect('shots/home.png').toMatchImage('baselines/home.png', { tolerance: 4 });
//   await expect(await page.screenshot()).toMatchImage('baselines/home.png');
//
// The received image is a path or an image file's bytes (a Buffer or
// Uint8Array, such as a screenshot). The baseline is the primary image (it
// sets the canvas), the received image the secondary. The pair is decided by
// compare() with the gates given (minSimilarity, maxDifferentPixels,
// maxRegionPixels, minPerceptual; with none of them, no pixel may differ:
// maxDifferentPixels 0), and with sizePolicy 'fail' unless another is given:
// a received image of another size does not match. The reasons of a failure
// are the verdict's.
//
// The one comparison also writes the difference image when the pair fails,
// beside the received file (home.png -> home.diff.png), or for received
// bytes beside the baseline (baselines/home.png -> baselines/home.diff.png),
// or at the `diff` option's path. Received bytes of a failing pair are
// written beside it too (home.received.png, the extension of their format),
// so that the baseline, the received image and the difference are all on
// disk; the message says where, with the numbers. Sizes that differ under
// 'fail' leave nothing to draw.
//
// Updating (the runner's -u, or the option `update: true`; `update: false`
// never writes) writes a missing baseline and replaces a baseline that does
// not match, from the received image (a temporary file in the baseline's
// folder, then renamed over it), and passes, saying what it wrote. Without
// it a missing baseline fails with how to write one. Anything that keeps the
// comparison from running (a missing or damaged image, a bad option) throws,
// so that `.not` cannot pass on it.
//
// Under Playwright Test (lib/playwright.js) the same comparison runs with the
// test's own places and modes: see `matchImage`'s `host`.
const crypto = require('crypto');
const fs = require('fs');
const path = require('path');
const { compare } = require('./index.js');
const { COMPARE_KEYS, GATE_KEYS, pathArg, imageArg, bool, checkKeys, compareOptions } = require('./options.js');
const { typeError } = require('./errors.js');

const MATCHER_KEYS = COMPARE_KEYS.concat(GATE_KEYS, ['diff', 'update']);

function withoutExtension(file) {
  const ext = path.extname(file);
  return ext ? file.slice(0, -ext.length) : file;
}

// Beside the received file: shot.png -> shot.diff.png.
function defaultDiffPath(actual) {
  return withoutExtension(actual) + '.diff.png';
}

// The extension of an image file's format, from its first bytes; '' when it
// is none of the usual ones.
function formatExtension(bytes) {
  const starts = (...b) => b.every((v, i) => bytes[i] === v);
  if (starts(0x89, 0x50, 0x4e, 0x47)) return '.png';
  if (starts(0xff, 0xd8, 0xff)) return '.jpg';
  if (starts(0x42, 0x4d)) return '.bmp';
  if (starts(0x47, 0x49, 0x46, 0x38)) return '.gif';
  return '';
}

// Where received bytes are written beside the difference image:
// home.diff.png -> home.received.png (shot.png -> shot.received.png for a
// `diff` path of another form), with the extension of the bytes' format.
function receivedPath(diffPath, bytes, baseline) {
  const ext = formatExtension(bytes) || path.extname(baseline) || '.png';
  let stem = withoutExtension(diffPath);
  if (stem.endsWith('.diff')) stem = stem.slice(0, -'.diff'.length);
  return stem + '.received' + ext;
}

// Whether the runner was started to update its snapshots (`-u`): Jest and
// Vitest both keep the mode in the snapshot state of the matcher context.
function runnerUpdates(context) {
  const state = context && context.snapshotState;
  return Boolean(state && state._updateSnapshot === 'all');
}

// Shortest decimal text that reads back as the same 32-bit float (99.5, not
// 99.49999237060547), as the verdict's reasons write scores.
function score(v) {
  if (v === null || v === undefined) return 'n/a';
  for (let decimals = 0; decimals <= 12; decimals++) {
    const text = v.toFixed(decimals);
    if (Math.fround(Number(text)) === v) return text;
  }
  return String(v);
}

// The numbers of a comparison for the message; `n` its normalised options
// (the rule that counted the differing pixels, the noise options on).
function numbers(r, n) {
  const perceptual = ', perceptual ' + score(r.perceptual);
  if (r.sizeMismatch !== null) {
    return 'baseline ' + r.primarySize.width + 'x' + r.primarySize.height + ', received ' + r.secondarySize.width + 'x' +
           r.secondarySize.height + perceptual;
  }
  const rule = n.threshold >= 0 ? 'threshold ' + n.threshold : 'tolerance ' + n.tolerance;
  const forgiven = (n.antialiasing ? ', anti-aliased ' + r.antialiasedPixels : '') +
                   (n.shift > 0 ? ', shifted ' + r.shiftedPixels : '') + (r.padded ? ', padded' : '');
  return 'different pixels ' + r.differentPixels + ' of ' + r.totalPixels + ' (' + rule + '), ignored ' +
         r.ignoredPixels + forgiven + ', similarity ' + score(r.similarity) + perceptual;
}

// Writes a file in one step: a temporary file in its folder (the received
// file copied, or the bytes written), renamed onto it, so that a file is
// never left half written.
async function writeWhole(source, target) {
  const dir = path.dirname(path.resolve(target));
  await fs.promises.mkdir(dir, { recursive: true });
  const temporary = path.join(dir, '.' + path.basename(target) + '.' + process.pid + '-' +
                                   crypto.randomBytes(6).toString('hex') + '.tmp');
  try {
    if (typeof source === 'string') await fs.promises.copyFile(source, temporary, fs.constants.COPYFILE_EXCL);
    else await fs.promises.writeFile(temporary, source, { flag: 'wx' });
    await fs.promises.rename(temporary, target);
  } catch (e) {
    await fs.promises.rm(temporary, { force: true });
    throw e;
  }
}

// Writes a baseline as every host does: through a link only when the link
// leads inside the baseline's folder (the folder component decides; a
// refusal is thrown with its message), then in one step as writeWhole.
async function writeBaseline(source, baseline) {
  const binding = require('./binding.js');
  const target = binding.baselineTarget ? binding.baselineTarget(path.dirname(path.resolve(baseline)), baseline)
                                        : baseline;
  await writeWhole(source, target);
}

function wrote(note) {
  console.log('quillmar-ranvique: ' + note);
  return { pass: true, message: () => note };
}

// The places and modes of Jest and Vitest: the baseline path as given, the
// difference image beside the received file (or the baseline, for bytes),
// and the runner's -u. Playwright Test brings its own (lib/playwright.js):
//   baseline(path)           the baseline's path
//   diffPath(baseline, actualPath)  where the difference image goes by default
//   updateMode(context)      'changed' (write missing and changed baselines),
//                            'missing' (write missing ones), 'default' (write a
//                            missing one and fail), or 'none'
//   updateHint               how a user asks for writing, for the messages
//   attach(files)            hands the failure's images to the runner
const RUNNER_HOST = {
  baseline: (p) => p,
  diffPath: (baseline, actualPath) => defaultDiffPath(actualPath === null ? baseline : actualPath),
  updateMode: (context) => (runnerUpdates(context) ? 'changed' : 'none'),
  updateHint: 'run the tests with -u (or pass update: true)',
  attach: null,
};

async function matchImage(context, received, baseline, options, host) {
  const isNot = Boolean(context && context.isNot);
  const image = imageArg(received, 'the received value');
  const actualPath = typeof image === 'string' ? image : null;
  const receivedName = actualPath === null ? 'the received image' : actualPath;
  const baselinePath = host.baseline(pathArg(baseline, 'baseline'));
  const o = checkKeys(options, MATCHER_KEYS, 'options');
  const forced = bool(o.update, 'update', null);
  const mode = isNot ? 'none' : forced === null ? host.updateMode(context) : forced ? 'changed' : 'none';
  const given = { sizePolicy: 'fail' };
  for (const k of COMPARE_KEYS.concat(GATE_KEYS)) if (o[k] !== undefined) given[k] = o[k];
  if (GATE_KEYS.every((k) => given[k] === undefined || given[k] === null)) given.maxDifferentPixels = 0;
  const diffPath = o.diff === undefined ? host.diffPath(baselinePath, actualPath) : pathArg(o.diff, 'diff');
  const normalised = compareOptions(given);  // every option checked before any file is touched

  if (!fs.existsSync(baselinePath)) {
    if (mode === 'none') {
      throw new Error('Baseline ' + baselinePath + ' does not exist (for ' + receivedName + '); ' +
                      (isNot ? 'a baseline is not written for .not' : host.updateHint + ' to write it from the received image'));
    }
    // The received image must decode in full before it becomes a baseline.
    await compare(image, image, { perceptual: false, maxPixels: given.maxPixels, decodeIdentical: true });
    await writeBaseline(image, baselinePath);
    const note = 'Wrote baseline ' + baselinePath + ' from ' + receivedName;
    if (mode !== 'default') return wrote(note);
    // Playwright Test's default: the missing baseline is written, and the test fails until it is looked at.
    if (host.attach) await host.attach({ actual: actualPath || baselinePath });
    return { pass: false, message: () => note + '; it did not exist: check it and run the test again' };
  }

  // One comparison: the verdict, and the difference image when it fails
  // (none for .not, where failing is what is asked for, nor when updating).
  const updating = mode === 'changed';
  const r = await compare(baselinePath, image,
                          Object.assign({}, given, { diff: isNot || updating ? null : diffPath, diffWhen: 'failed' }));
  if (!r.pass && updating) {
    await writeBaseline(image, baselinePath);
    return wrote('Replaced baseline ' + baselinePath + ' with ' + receivedName + ' (' + r.reasons.join('; ') + ')');
  }
  if (r.pass) {
    return {
      pass: true,
      message: () => 'expected ' + receivedName + ' not to match baseline ' + baselinePath + ', but it does\n  ' +
                     numbers(r, normalised),
    };
  }
  let shown = '';
  let actualFile = actualPath;
  if (!isNot) {
    shown = '\n  ' + (r.diff !== null ? 'difference image: ' + r.diff
      : r.sizeMismatch !== null ? 'no difference image: the sizes differ (sizePolicy \'resample\' compares them)'
      : 'no difference image');
    if (actualPath === null) {
      // Bytes that are nowhere else: kept beside the difference image for the reviewer.
      actualFile = receivedPath(diffPath, image, baselinePath);
      // Never over the baseline, whatever the diff option's name.
      if (path.resolve(actualFile) === path.resolve(baselinePath)) actualFile = withoutExtension(actualFile) + '.received' + path.extname(actualFile);
      await writeWhole(image, actualFile);
      shown += '\n  received image: ' + actualFile;
    }
    if (host.attach) await host.attach({ expected: baselinePath, actual: actualFile, diff: r.diff });
  }
  return {
    pass: false,
    message: () => (actualPath === null ? 'The received image' : actualPath) + ' does not match baseline ' + baselinePath + ': ' + r.reasons.join('; ') +
                   '\n  ' + numbers(r, normalised) + shown,
  };
}

async function toMatchImage(received, baseline, options) {
  return matchImage(this, received, baseline, options, RUNNER_HOST);
}

// Registers the matcher with a runner's expect: setupMatchers(expect).
function setupMatchers(expect) {
  if (!expect || typeof expect.extend !== 'function') {
    throw typeError('setupMatchers needs the test runner\'s expect (import { expect } from "vitest", or Jest\'s global expect)');
  }
  expect.extend({ toMatchImage });
  return expect;
}

module.exports = { toMatchImage, setupMatchers, defaultDiffPath, matchImage };
