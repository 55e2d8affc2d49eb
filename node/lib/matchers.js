'use strict';
// An image matcher for Jest and Vitest:
//
//   await expect('shots/home.png').toMatchImage('baselines/home.png', { tolerance: 4 });
//
// The baseline is the primary image (it sets the canvas), the received path
// the secondary. The pair is decided by compare() with the gates given
// (minSimilarity, maxDifferentPixels, maxRegionPixels, minPerceptual; with
// none of them, no pixel may differ: maxDifferentPixels 0), and with
// sizePolicy 'fail' unless another is given: a received image of another
// size does not match. The reasons of a failure are the verdict's.
//
// The one comparison also writes the difference image when the pair fails,
// beside the received file (home.png -> home.diff.png, or the `diff`
// option's path); the message says where, with the numbers. Sizes that
// differ under 'fail' leave nothing to draw.
//
// Updating (the runner's -u, or the option `update: true`; `update: false`
// never writes) writes a missing baseline and replaces a baseline that does
// not match, from the received file (a temporary file in the baseline's
// folder, then renamed over it), and passes, saying what it wrote. Without
// it a missing baseline fails with how to write one. Anything that keeps the
// comparison from running (a missing or damaged file, a bad option) throws,
// so that `.not` cannot pass on it.
const crypto = require('crypto');
const fs = require('fs');
const path = require('path');
const { compare } = require('./index.js');
const { COMPARE_KEYS, GATE_KEYS, pathArg, bool, checkKeys, compareOptions } = require('./options.js');
const { typeError } = require('./errors.js');

const MATCHER_KEYS = COMPARE_KEYS.concat(GATE_KEYS, ['diff', 'update']);

// Beside the received file: shot.png -> shot.diff.png.
function defaultDiffPath(actual) {
  const ext = path.extname(actual);
  const stem = ext ? actual.slice(0, -ext.length) : actual;
  return stem + '.diff.png';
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

// Copies the received file over the baseline in one step: a temporary file
// in the baseline's folder, renamed onto it, so that a baseline is never
// left half written.
async function writeBaseline(actual, baseline) {
  const dir = path.dirname(path.resolve(baseline));
  await fs.promises.mkdir(dir, { recursive: true });
  const temporary = path.join(dir, '.' + path.basename(baseline) + '.' + process.pid + '-' +
                                   crypto.randomBytes(6).toString('hex') + '.tmp');
  try {
    await fs.promises.copyFile(actual, temporary, fs.constants.COPYFILE_EXCL);
    await fs.promises.rename(temporary, baseline);
  } catch (e) {
    await fs.promises.rm(temporary, { force: true });
    throw e;
  }
}

function wrote(note) {
  console.log('quillmar-ranvique: ' + note);
  return { pass: true, message: () => note };
}

async function toMatchImage(received, baseline, options) {
  const isNot = Boolean(this && this.isNot);
  const actualPath = pathArg(received, 'the received value');
  const baselinePath = pathArg(baseline, 'baseline');
  const o = checkKeys(options, MATCHER_KEYS, 'options');
  const update = bool(o.update, 'update', runnerUpdates(this)) && !isNot;
  const given = { sizePolicy: 'fail' };
  for (const k of COMPARE_KEYS.concat(GATE_KEYS)) if (o[k] !== undefined) given[k] = o[k];
  if (GATE_KEYS.every((k) => given[k] === undefined || given[k] === null)) given.maxDifferentPixels = 0;
  const diffPath = o.diff === undefined ? defaultDiffPath(actualPath) : pathArg(o.diff, 'diff');
  const normalised = compareOptions(given);  // every option checked before any file is touched

  if (!fs.existsSync(baselinePath)) {
    if (!update) {
      throw new Error('Baseline ' + baselinePath + ' does not exist (for ' + actualPath + '); ' +
                      (isNot ? 'a baseline is not written for .not' :
                               'run the tests with -u (or pass update: true) to write it from the received image'));
    }
    // The received file must be a readable image before it becomes a baseline.
    await compare(actualPath, actualPath, { perceptual: false, maxPixels: given.maxPixels });
    await writeBaseline(actualPath, baselinePath);
    return wrote('Wrote baseline ' + baselinePath + ' from ' + actualPath);
  }

  // One comparison: the verdict, and the difference image when it fails
  // (none for .not, where failing is what is asked for, nor when updating).
  const r = await compare(baselinePath, actualPath,
                          Object.assign({}, given, { diff: isNot || update ? null : diffPath, diffWhen: 'failed' }));
  if (!r.pass && update) {
    await writeBaseline(actualPath, baselinePath);
    return wrote('Replaced baseline ' + baselinePath + ' with ' + actualPath + ' (' + r.reasons.join('; ') + ')');
  }
  if (r.pass) {
    return {
      pass: true,
      message: () => 'expected ' + actualPath + ' not to match baseline ' + baselinePath + ', but it does\n  ' +
                     numbers(r, normalised),
    };
  }
  const drawn = r.diff !== null ? 'difference image: ' + r.diff
    : r.sizeMismatch !== null ? 'no difference image: the sizes differ (sizePolicy \'resample\' compares them)'
    : 'no difference image';
  return {
    pass: false,
    message: () => actualPath + ' does not match baseline ' + baselinePath + ': ' + r.reasons.join('; ') + '\n  ' +
                   numbers(r, normalised) + (isNot ? '' : '\n  ' + drawn),
  };
}

// Registers the matcher with a runner's expect: setupMatchers(expect).
function setupMatchers(expect) {
  if (!expect || typeof expect.extend !== 'function') {
    throw typeError('setupMatchers needs the test runner\'s expect (import { expect } from "vitest", or Jest\'s global expect)');
  }
  expect.extend({ toMatchImage });
  return expect;
}

module.exports = { toMatchImage, setupMatchers, defaultDiffPath };
