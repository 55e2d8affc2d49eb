'use strict';
// An image matcher for Jest and Vitest:
//
//   await expect('shots/home.png').toMatchImage('baselines/home.png', { tolerance: 4 });
//
// The baseline is the primary image (it sets the canvas), the received path
// the secondary. The pair matches when at most maxDifferentPixels (default 0)
// pixels differ beyond the tolerance and, when given, the similarity and the
// perceptual score reach minSimilarity and minPerceptual. Images of another
// size fail unless sizePolicy is 'resample'.
//
// On a failure the difference image is written beside the received file
// (home.png -> home.diff.png, or the `diff` option's path) and the message
// says where, with the numbers. A missing baseline is written (a copy of the
// received file) when updating is asked for: the runner's update flag
// (`vitest -u`, `jest -u`) or the option `update: true`; `update: false`
// never writes. Anything that keeps the comparison from running (a missing or
// damaged file, a bad option) throws, so that `.not` cannot pass on it.
const fs = require('fs');
const path = require('path');
const { compare } = require('./index.js');
const { COMPARE_KEYS, pathArg, checkKeys } = require('./options.js');

const GATE_KEYS = ['maxDifferentPixels', 'minSimilarity', 'minPerceptual', 'update'];
const MATCHER_KEYS = COMPARE_KEYS.concat(GATE_KEYS);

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

function number(value, what) {
  if (typeof value !== 'number' || Number.isNaN(value)) throw new TypeError(what + ' must be a number');
  return value;
}

function score(v) {
  return v === null || v === undefined ? 'n/a' : String(v);
}

async function writeBaseline(actual, baseline) {
  await fs.promises.mkdir(path.dirname(path.resolve(baseline)), { recursive: true });
  // COPYFILE_EXCL: a baseline that appeared meanwhile is never overwritten.
  await fs.promises.copyFile(actual, baseline, fs.constants.COPYFILE_EXCL);
}

async function toMatchImage(received, baseline, options) {
  const isNot = Boolean(this && this.isNot);
  const actualPath = pathArg(received, 'the received value');
  const baselinePath = pathArg(baseline, 'baseline');
  const o = checkKeys(options, MATCHER_KEYS, 'options');
  if (o.update !== undefined && typeof o.update !== 'boolean') throw new TypeError('update must be a boolean');
  const maxDifferent = o.maxDifferentPixels === undefined ? 0 : number(o.maxDifferentPixels, 'maxDifferentPixels');
  const minSimilarity = o.minSimilarity === undefined ? null : number(o.minSimilarity, 'minSimilarity');
  const minPerceptual = o.minPerceptual === undefined ? null : number(o.minPerceptual, 'minPerceptual');
  const compareOptions = { sizePolicy: 'fail' };
  for (const k of COMPARE_KEYS) if (o[k] !== undefined && k !== 'diff') compareOptions[k] = o[k];
  if (minPerceptual === null) compareOptions.perceptual = o.perceptual === undefined ? true : o.perceptual;
  else compareOptions.perceptual = true;
  const diffPath = o.diff === undefined ? defaultDiffPath(actualPath) : pathArg(o.diff, 'diff');

  if (!fs.existsSync(baselinePath)) {
    const update = o.update === undefined ? runnerUpdates(this) : o.update;
    if (!update || isNot) {
      throw new Error('Baseline ' + baselinePath + ' does not exist (for ' + actualPath + '); ' +
                      (isNot ? 'a baseline is not written for .not' :
                               'run the tests with -u (or pass update: true) to write it from the received image'));
    }
    // The received file must be a readable image before it becomes a baseline.
    await compare(actualPath, actualPath, { perceptual: false, maxPixels: compareOptions.maxPixels });
    await writeBaseline(actualPath, baselinePath);
    return { pass: true, message: () => 'Wrote baseline ' + baselinePath + ' from ' + actualPath };
  }

  const r = await compare(baselinePath, actualPath, compareOptions);
  const reasons = [];
  if (r.sizeMismatch !== null) reasons.push(r.sizeMismatch + ' (baseline against received)');
  if (r.differentPixels > maxDifferent) {
    reasons.push(r.differentPixels + ' of ' + r.totalPixels + ' pixels differ, more than the ' + maxDifferent + ' allowed');
  }
  if (minSimilarity !== null && !(r.similarity >= minSimilarity)) {
    reasons.push('similarity ' + r.similarity + ' is below the minimum ' + minSimilarity);
  }
  if (minPerceptual !== null && !(r.perceptual !== null && r.perceptual >= minPerceptual)) {
    reasons.push('perceptual score ' + score(r.perceptual) + ' is below the minimum ' + minPerceptual);
  }
  const pass = reasons.length === 0;
  const numbers = 'different pixels ' + r.differentPixels + ' of ' + r.totalPixels + ' (tolerance ' +
                  (compareOptions.tolerance === undefined ? 2 : compareOptions.tolerance) + '), ignored ' + r.ignoredPixels +
                  ', similarity ' + r.similarity + ', perceptual ' + score(r.perceptual);

  let diffNote = '';
  if (!pass && !isNot) {
    // Drawn on the baseline's canvas; another size is resampled onto it for the picture.
    const drawn = Object.assign({}, compareOptions, { sizePolicy: 'resample', perceptual: false, diff: diffPath });
    try {
      await compare(baselinePath, actualPath, drawn);
      diffNote = '\n  difference image: ' + diffPath;
    } catch (e) {
      diffNote = '\n  difference image not written: ' + e.message;
    }
  }
  const message = pass
    ? () => 'expected ' + actualPath + ' not to match baseline ' + baselinePath + ', but it does\n  ' + numbers
    : () => 'expected ' + actualPath + ' to match baseline ' + baselinePath + '\n  ' + reasons.join('\n  ') + '\n  ' +
            numbers + diffNote;
  return { pass, message };
}

// Registers the matcher with a runner's expect: setupMatchers(expect).
function setupMatchers(expect) {
  if (!expect || typeof expect.extend !== 'function') {
    throw new TypeError('setupMatchers needs the test runner\'s expect (import { expect } from "vitest", or Jest\'s global expect)');
  }
  expect.extend({ toMatchImage });
  return expect;
}

module.exports = { toMatchImage, setupMatchers, defaultDiffPath };
