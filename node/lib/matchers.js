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
// under a name that carries the running test's, beside the received file
// (home.png -> home.<test>-<id>.diff.png), or for received bytes beside the
// baseline (baselines/home.png -> baselines/home.<test>-<id>.diff.png), or
// at the `diff` option's path. Received bytes of a failing pair are written beside
// it too (home.<test>-<id>.received.png, the extension of their format), so
// that the baseline, the received image and the difference are all on disk.
// <test> is the test's name (other characters than letters, digits, '.', '_'
// and '-' as '-', at most 40) and <id> 8 hexadecimal digits of the SHA-1 of
// its file and name ("<file>::<name>"), so that two tests that share one
// baseline never write over each other's files; outside a test the names
// are home.diff.png and home.received.png. When the pair passes again, the
// files a failure of the same check leaves are removed. The message, in the
// template every ranvique test helper uses (the pytest helper's too): the
// reasons, the numbers, then where the received and difference images are.
// Sizes that differ under 'fail' leave nothing to draw.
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
const binding = require('./binding.js');
const { COMPARE_KEYS, GATE_KEYS, pathArg, imageArg, bool, checkKeys, compareOptions } = require('./options.js');
const { typeError } = require('./errors.js');

const MATCHER_KEYS = COMPARE_KEYS.concat(GATE_KEYS, ['diff', 'update']);

function withoutExtension(file) {
  const ext = path.extname(file);
  return ext ? file.slice(0, -ext.length) : file;
}

// Beside the received file: shot.png -> shot.diff.png, or with a test's
// tag (see testTag) shot.<test>-<id>.diff.png.
function defaultDiffPath(actual, tag = '') {
  return withoutExtension(actual) + tag + '.diff.png';
}

// '.<name>-<8 hex digits>' for the outputs of the running test beside a
// baseline: its name with runs of other characters than letters, digits,
// '.', '_' and '-' as one '-', at most 40 of them, and the first 8 hexadecimal
// digits of the SHA-1 of '<test file>::<test name>'; '' outside a test.
function testTag(context) {
  const name = context && context.currentTestName;
  if (typeof name !== 'string' || name === '') return '';
  const id = (typeof context.testPath === 'string' ? context.testPath : '') + '::' + name;
  const slug = name.replace(/[^A-Za-z0-9._-]+/g, '-').replace(/^-+|-+$/g, '').slice(0, 40);
  return '.' + slug + '-' + crypto.createHash('sha1').update(id, 'utf8').digest('hex').slice(0, 8);
}

// Every name received bytes may be written under beside a difference image:
// the extension of each format the core tells by its first bytes.
const RECEIVED_EXTENSIONS = [...new Set(binding.FORMAT_EXTENSIONS)];

// The extension of an image file's format, from its first bytes as the core
// tells them; '' when they show none.
function formatExtension(bytes) {
  return binding.formatExtension(bytes);
}

// Where received bytes are written beside the difference image:
// home.diff.png -> home.received.png (shot.png -> shot.received.png for a
// `diff` path of another form), with the extension of the bytes' format.
function receivedStem(diffPath) {
  let stem = withoutExtension(diffPath);
  if (stem.endsWith('.diff')) stem = stem.slice(0, -'.diff'.length);
  return stem + '.received';
}

function receivedPath(diffPath, bytes, baseline) {
  return receivedStem(diffPath) + (formatExtension(bytes) || path.extname(baseline) || '.png');
}

// Whether the runner was started to update its snapshots (`-u`): Jest and
// Vitest both keep the mode in the snapshot state of the matcher context.
function runnerUpdates(context) {
  const state = context && context.snapshotState;
  return Boolean(state && state._updateSnapshot === 'all');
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
  diffPath: (baseline, actualPath, context) => defaultDiffPath(actualPath === null ? baseline : actualPath, testTag(context)),
  updateMode: (context) => (runnerUpdates(context) ? 'changed' : 'none'),
  updateHint: 'run the tests with -u (or pass update: true)',
  attach: null,
};

async function matchImage(context, received, baseline, options, host) {
  const isNot = Boolean(context && context.isNot);
  const image = imageArg(received, 'the received value');
  const actualPath = typeof image === 'string' ? image : null;
  const receivedName = actualPath === null ? '<memory>' : actualPath;
  const baselinePath = host.baseline(pathArg(baseline, 'baseline'));
  const o = checkKeys(options, MATCHER_KEYS, 'options');
  const forced = bool(o.update, 'update', null);
  const mode = isNot ? 'none' : forced === null ? host.updateMode(context) : forced ? 'changed' : 'none';
  const given = { sizePolicy: 'fail' };
  for (const k of COMPARE_KEYS.concat(GATE_KEYS)) if (o[k] !== undefined) given[k] = o[k];
  if (GATE_KEYS.every((k) => given[k] === undefined || given[k] === null)) given.maxDifferentPixels = 0;
  const diffPath = o.diff === undefined ? host.diffPath(baselinePath, actualPath, context) : pathArg(o.diff, 'diff');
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
    if (mode !== 'default') {
      await removeStale(diffPath, actualPath, baselinePath);
      return wrote(note);
    }
    // Playwright Test's default: the missing baseline is written, and the test fails until it is looked at.
    if (host.attach) await host.attach({ actual: actualPath || baselinePath });
    return { pass: false, message: () => note + '; it did not exist: check it and run the test again' };
  }

  // One comparison: the verdict, and the difference image when it fails
  // (none for .not, where failing is what is asked for, nor when updating).
  const updating = mode === 'changed';
  const r = await compare(baselinePath, image,
                          Object.assign({}, given, { diff: isNot || updating ? null : diffPath, diffWhen: 'failed' }));
  if (!r.passed && updating) {
    await writeBaseline(image, baselinePath);
    await removeStale(diffPath, actualPath, baselinePath);
    return wrote('Replaced baseline ' + baselinePath + ' with ' + receivedName + ' (' + r.reasons.join('; ') + ')');
  }
  if (r.passed) {
    if (!isNot) await removeStale(diffPath, actualPath, baselinePath);
    return { pass: true, message: () => message(receivedName, baselinePath, r, normalised, true, null) };
  }
  let actualFile = actualPath;
  if (!isNot) {
    if (actualPath === null) {
      // Bytes that are nowhere else: kept beside the difference image for the reviewer.
      actualFile = receivedFor(diffPath, image, baselinePath);
      await writeWhole(image, actualFile);
    }
    if (host.attach) await host.attach({ expected: baselinePath, actual: actualFile, diff: r.diff });
  }
  return { pass: false, message: () => message(receivedName, baselinePath, r, normalised, false, actualFile) };
}

// Where received bytes go beside the difference image, never over the
// baseline, whatever the diff option's name.
function receivedFor(diffPath, bytes, baselinePath) {
  const file = receivedPath(diffPath, bytes, baselinePath);
  if (path.resolve(file) !== path.resolve(baselinePath)) return file;
  return withoutExtension(file) + '.received' + path.extname(file);
}

// Removes what an earlier failure of this check left (its difference image
// and, for received bytes, the received image), now that it passes.
async function removeStale(diffPath, actualPath, baselinePath) {
  const files = [diffPath];
  if (actualPath === null) {
    for (const ext of RECEIVED_EXTENSIONS.concat([path.extname(baselinePath)])) files.push(receivedStem(diffPath) + ext);
  }
  for (const f of new Set(files)) {
    if (path.resolve(f) === path.resolve(baselinePath) || (actualPath !== null && path.resolve(f) === path.resolve(actualPath))) continue;
    await fs.promises.rm(f, { force: true });
  }
}

// The message, from the template every ranvique test helper uses (the
// verdict's, in C++): the reasons, the numbers, then where the received and
// difference images are; for a pair that matches (under .not), the numbers.
function message(receivedName, baselinePath, r, n, matched, receivedFile) {
  return binding.helperMessage({
    received: receivedName, baseline: baselinePath, matched, reasons: r.reasons, sizeMismatch: r.sizeMismatch !== null,
    primaryWidth: r.primarySize.width, primaryHeight: r.primarySize.height,
    secondaryWidth: r.secondarySize.width, secondaryHeight: r.secondarySize.height,
    similarity: r.similarity, differentPixels: r.differentPixels, totalPixels: r.totalPixels, ignoredPixels: r.ignoredPixels,
    threshold: n.threshold, tolerance: n.tolerance, antialiasing: n.antialiasing, antialiasedPixels: r.antialiasedPixels,
    shift: n.shift > 0, shiftedPixels: r.shiftedPixels, padded: r.padded, perceptual: r.perceptual,
    receivedFile, diffFile: r.diff,
  });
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
