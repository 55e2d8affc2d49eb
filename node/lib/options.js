'use strict';
// Checks and normalises the options of compare(), compareDirs() and the
// matcher for the addon. Every mistake is a TypeError or RangeError naming
// the option (see errors.js for their codes), so that a typo never silently
// compares with the defaults.
const { fileURLToPath } = require('url');
const { isUint8Array } = require('util').types;
const binding = require('./binding.js');
const { typeError, valueError } = require('./errors.js');

// The hosts' shared defaults, defined once in C++: the pixel budget when none
// is given (an image whose header claims more pixels is refused before it is
// decoded; 0 removes the limit), and the most pairs compared at once.
const { MAX_JOBS } = binding;

// The comparison's options as the core declares them (name as on the command
// line: kind, bounds, default, help); the checks below take their bounds and
// defaults from it.
const OPTIONS = new Map(binding.optionTable().map((e) => [e.name, e]));
const option = (name) => OPTIONS.get(name);
// The pixel budget as a bigint, as the addon takes it.
const DEFAULT_MAX_PIXELS = BigInt(option('max-pixels').default);
const MAX_PIXELS_LIMIT = BigInt(option('max-pixels').max);
const COUNT_LIMIT = BigInt(option('max-different-pixels').max);

// The comparison's own options, taken by compare, compareDirs and the matcher.
const COMPARE_KEYS = ['tolerance', 'ignore', 'mask', 'sizePolicy', 'diffStyle', 'diffColor', 'maxPixels', 'perceptual',
  'decodeIdentical', 'threshold', 'antialiasing', 'shift', 'regions', 'maxRegions'];
// What a pair must reach to pass (the shared verdict's gates).
const GATE_KEYS = ['minSimilarity', 'maxDifferentPixels', 'maxRegionPixels', 'minPerceptual'];
const DIFF_WHEN = ['always', 'changed', 'failed'];
const SIZE_POLICIES = option('size-policy').choices;
const DIFF_STYLES = option('diff-style').choices;
// The threshold that threshold: true stands for.
const DEFAULT_THRESHOLD = option('threshold').whenOn;

function pathArg(value, what) {
  if (value instanceof URL) return fileURLToPath(value);
  if (typeof value !== 'string') throw typeError(what + ' must be a path (string or file URL)');
  if (value.includes('\0')) throw valueError(what + ' must not contain a NUL character');
  return value;
}

// An image: a path (string or file URL), or an image file's bytes (PNG,
// JPEG, ...) in a Buffer or another Uint8Array, read in place by the addon
// (not copied), so they must not change until the call settles. Messages
// name such an image '<memory>'. isUint8Array holds for arrays of any realm
// (a test runner's context too).
function imageArg(value, what) {
  if (isUint8Array(value)) return value;
  if (value instanceof URL || typeof value === 'string') return pathArg(value, what);
  throw typeError(what + ' must be a path (string or file URL), a Buffer or a Uint8Array');
}

function integer(value, what, min, max) {
  if (typeof value !== 'number' || !Number.isInteger(value)) throw typeError(what + ' must be an integer');
  if (value < min || value > max) throw valueError(what + ' must be between ' + min + ' and ' + max + ', not ' + value, true);
  return value;
}

// What a value is, for messages: typeof, with null and arrays named.
function kindOf(value) {
  return value === null ? 'null' : Array.isArray(value) ? 'array' : typeof value;
}

// An on/off option: true or false only (a string 'false' or a 1 is refused,
// never taken for its truthiness), in the Python package's words.
function bool(value, what, fallback = false) {
  if (value === undefined) return fallback;
  if (typeof value !== 'boolean') throw typeError(what + ' must be a boolean, not ' + kindOf(value));
  return value;
}

// One of the words in `choices`.
function choice(value, what, choices, fallback) {
  if (value === undefined) return fallback;
  if (typeof value !== 'string' || !choices.includes(value)) {
    throw valueError(what + ' must be ' + choices.map((c) => "'" + c + "'").join(', ').replace(/, ([^,]*)$/, ' or $1'));
  }
  return value;
}

function maxPixelsArg(value) {
  if (value === undefined) return DEFAULT_MAX_PIXELS;
  if (typeof value === 'number') {
    if (!Number.isSafeInteger(value) || value < 0) throw valueError('maxPixels must be a non-negative integer', true);
    return BigInt(value);
  }
  if (typeof value === 'bigint') {
    if (value < 0n || value > MAX_PIXELS_LIMIT) throw valueError('maxPixels must be between 0 and 2^64 - 1', true);
    return value;
  }
  throw typeError('maxPixels must be a number or a bigint');
}

// 'RRGGBB', '#RRGGBB' or [r, g, b], as the command line's --diff-color takes
// the first two.
function colourArg(value) {
  if (typeof value === 'string') {
    const m = /^#?([0-9a-fA-F]{2})([0-9a-fA-F]{2})([0-9a-fA-F]{2})$/.exec(value);
    if (!m) throw valueError("diffColor must be 'RRGGBB', '#RRGGBB' or [r, g, b], not '" + value + "'");
    return [parseInt(m[1], 16), parseInt(m[2], 16), parseInt(m[3], 16)];
  }
  if (!Array.isArray(value) || value.length !== 3) throw typeError("diffColor must be 'RRGGBB', '#RRGGBB' or [r, g, b]");
  return value.map((c, i) => integer(c, 'diffColor[' + i + ']', 0, 255));
}

function ignoreArg(value) {
  if (!Array.isArray(value)) throw typeError('ignore must be an array of rectangles {x, y, width, height}');
  const limit = Number.MAX_SAFE_INTEGER;
  return value.map((r, i) => {
    if (r === null || typeof r !== 'object') throw typeError('ignore[' + i + '] must be a rectangle {x, y, width, height}');
    return ['x', 'y', 'width', 'height'].map((k) => integer(r[k], 'ignore[' + i + '].' + k, -limit, limit));
  });
}

function checkKeys(options, keys, what) {
  if (options === undefined || options === null) return {};
  if (typeof options !== 'object') throw typeError(what + ' must be an object');
  for (const k of Object.keys(options)) {
    if (!keys.includes(k)) throw valueError('unknown option ' + JSON.stringify(k) + ' (known: ' + keys.join(', ') + ')');
  }
  return options;
}

// A whole-number option within the bounds of the table's entry `name`,
// named `what` in messages.
function whole(value, what, name) {
  return integer(value, what, option(name).min, option(name).max);
}

// A score gate: 0 to 100, as the command line's --min-similarity and
// --min-perceptual (the table's `name`) take it; null when not set.
function percent(value, what, name) {
  if (value === undefined || value === null) return null;
  if (typeof value !== 'number') throw typeError(what + ' must be a number');
  const { min, max } = option(name);
  if (!(value >= min && value <= max)) throw valueError(what + ' must be between ' + min + ' and ' + max + ', not ' + value, true);
  return value;
}

function count(value, what) {
  if (value === undefined || value === null) return null;
  if (typeof value === 'number' && Number.isSafeInteger(value) && value >= 0) return BigInt(value);
  if (typeof value === 'bigint' && value >= 0n && value <= COUNT_LIMIT) return value;
  if (typeof value !== 'number' && typeof value !== 'bigint') throw typeError(what + ' must be a number or a bigint');
  throw valueError(what + ' must be a non-negative integer', true);
}

// The gates for the addon: minSimilarity and minPerceptual as numbers,
// maxDifferentPixels and maxRegionPixels as bigints, each null when not set.
function gates(o) {
  return {
    minSimilarity: percent(o.minSimilarity, 'minSimilarity', 'min-similarity'),
    maxDifferentPixels: count(o.maxDifferentPixels, 'maxDifferentPixels'),
    maxRegionPixels: count(o.maxRegionPixels, 'maxRegionPixels'),
    minPerceptual: percent(o.minPerceptual, 'minPerceptual', 'min-perceptual'),
  };
}

// The perceptual threshold for the addon: -1 when off (absent, null or
// false), 0.1 for true, else a number from 0 to 1. It replaces the
// tolerance, so the two are not given together.
function thresholdArg(o) {
  const value = o.threshold;
  if (value === undefined || value === null || value === false) return -1;
  const t = value === true ? DEFAULT_THRESHOLD : value;
  if (typeof t !== 'number') throw typeError('threshold must be a number or true');
  const { min, max } = option('threshold');
  if (!(t >= min && t <= max)) throw valueError('threshold must be between ' + min + ' and ' + max + ', not ' + t, true);
  if (o.tolerance !== undefined) {
    throw valueError('threshold and tolerance exclude each other: the threshold replaces the tolerance');
  }
  return t;
}

// The comparison options of an options object whose keys are already checked.
function comparison(o) {
  const sizePolicy = choice(o.sizePolicy, 'sizePolicy', SIZE_POLICIES, option('size-policy').default);
  const diffStyle = choice(o.diffStyle, 'diffStyle', DIFF_STYLES, option('diff-style').default);
  return {
    tolerance: o.tolerance === undefined ? option('tolerance').default : whole(o.tolerance, 'tolerance', 'tolerance'),
    ignore: o.ignore === undefined ? [] : ignoreArg(o.ignore),
    mask: o.mask === undefined || o.mask === null ? null : pathArg(o.mask, 'mask'),
    sizes: SIZE_POLICIES.indexOf(sizePolicy),
    style: DIFF_STYLES.indexOf(diffStyle),
    colour: colourArg(o.diffColor === undefined ? option('diff-color').default : o.diffColor),
    maxPixels: maxPixelsArg(o.maxPixels),
    perceptual: bool(o.perceptual, 'perceptual', true),
    decodeIdentical: bool(o.decodeIdentical, 'decodeIdentical'),
    threshold: thresholdArg(o),
    antialiasing: bool(o.antialiasing, 'antialiasing'),
    shift: o.shift === undefined ? option('shift').default : whole(o.shift, 'shift', 'shift'),
    // maxRegions alone asks for the regions too (as the command line's --max-regions).
    regions: bool(o.regions, 'regions') || o.maxRegions !== undefined,
    maxRegions: o.maxRegions === undefined ? option('max-regions').default : whole(o.maxRegions, 'maxRegions', 'max-regions'),
  };
}

// compare()'s options: the comparison's, the gates, diff and diffWhen.
const PAIR_KEYS = COMPARE_KEYS.concat(GATE_KEYS, ['diff', 'diffWhen']);

function compareOptions(options) {
  const o = checkKeys(options, PAIR_KEYS, 'options');
  return Object.assign(comparison(o), gates(o), {
    diff: o.diff === undefined || o.diff === null ? null : pathArg(o.diff, 'diff'),
    diffWhen: DIFF_WHEN.indexOf(choice(o.diffWhen, 'diffWhen', DIFF_WHEN, 'always')),
  });
}

module.exports = {
  DEFAULT_MAX_PIXELS, MAX_JOBS, COMPARE_KEYS, GATE_KEYS, PAIR_KEYS, pathArg, imageArg, integer, bool, maxPixelsArg, checkKeys,
  comparison, gates, compareOptions,
};
