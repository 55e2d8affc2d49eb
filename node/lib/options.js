'use strict';
// Checks and normalises the options of compare() for the addon. Every
// mistake is a TypeError or RangeError naming the option, so that a typo
// never silently compares with the defaults.
const { fileURLToPath } = require('url');

const COMPARE_KEYS = ['tolerance', 'ignore', 'mask', 'sizePolicy', 'diff', 'diffStyle', 'diffColor', 'maxPixels', 'perceptual'];

function pathArg(value, what) {
  if (value instanceof URL) return fileURLToPath(value);
  if (typeof value !== 'string') throw new TypeError(what + ' must be a path (string or file URL)');
  if (value.includes('\0')) throw new TypeError(what + ' must not contain a NUL character');
  return value;
}

function integer(value, what, min, max) {
  if (typeof value !== 'number' || !Number.isInteger(value)) throw new TypeError(what + ' must be an integer');
  if (value < min || value > max) throw new RangeError(what + ' must be between ' + min + ' and ' + max + ', not ' + value);
  return value;
}

// Pixel budget when none is given: an image whose header claims more pixels
// is refused before it is decoded (0 removes the limit).
const DEFAULT_MAX_PIXELS = 100000000n;

function maxPixelsArg(value) {
  if (value === undefined) return DEFAULT_MAX_PIXELS;
  if (typeof value === 'number') {
    if (!Number.isSafeInteger(value) || value < 0) throw new RangeError('maxPixels must be a non-negative integer');
    return BigInt(value);
  }
  if (typeof value === 'bigint') {
    if (value < 0n || value > 0xffffffffffffffffn) throw new RangeError('maxPixels must be between 0 and 2^64 - 1');
    return value;
  }
  throw new TypeError('maxPixels must be a number or a bigint');
}

function colourArg(value) {
  if (typeof value === 'string') {
    const m = /^#([0-9a-fA-F]{2})([0-9a-fA-F]{2})([0-9a-fA-F]{2})$/.exec(value);
    if (!m) throw new TypeError("diffColor must be '#RRGGBB' or [r, g, b], not '" + value + "'");
    return [parseInt(m[1], 16), parseInt(m[2], 16), parseInt(m[3], 16)];
  }
  if (!Array.isArray(value) || value.length !== 3) throw new TypeError("diffColor must be '#RRGGBB' or [r, g, b]");
  return value.map((c, i) => integer(c, 'diffColor[' + i + ']', 0, 255));
}

function ignoreArg(value) {
  if (!Array.isArray(value)) throw new TypeError('ignore must be an array of rectangles {x, y, width, height}');
  const limit = Number.MAX_SAFE_INTEGER;
  return value.map((r, i) => {
    if (r === null || typeof r !== 'object') throw new TypeError('ignore[' + i + '] must be a rectangle {x, y, width, height}');
    return ['x', 'y', 'width', 'height'].map((k) => integer(r[k], 'ignore[' + i + '].' + k, -limit, limit));
  });
}

function checkKeys(options, keys, what) {
  if (options === undefined || options === null) return {};
  if (typeof options !== 'object') throw new TypeError(what + ' must be an object');
  for (const k of Object.keys(options)) {
    if (!keys.includes(k)) throw new TypeError('unknown option ' + JSON.stringify(k) + ' (known: ' + keys.join(', ') + ')');
  }
  return options;
}

function compareOptions(options) {
  const o = checkKeys(options, COMPARE_KEYS, 'options');
  const sizes = { resample: 0, fail: 1 };
  const styles = { faded: 0, mask: 1 };
  const sizePolicy = o.sizePolicy === undefined ? 'resample' : o.sizePolicy;
  if (typeof sizePolicy !== 'string' || !Object.hasOwn(sizes, sizePolicy)) throw new TypeError("sizePolicy must be 'resample' or 'fail'");
  const diffStyle = o.diffStyle === undefined ? 'faded' : o.diffStyle;
  if (typeof diffStyle !== 'string' || !Object.hasOwn(styles, diffStyle)) throw new TypeError("diffStyle must be 'faded' or 'mask'");
  if (o.perceptual !== undefined && typeof o.perceptual !== 'boolean') throw new TypeError('perceptual must be a boolean');
  return {
    tolerance: o.tolerance === undefined ? 2 : integer(o.tolerance, 'tolerance', 0, 255),
    ignore: o.ignore === undefined ? [] : ignoreArg(o.ignore),
    mask: o.mask === undefined || o.mask === null ? null : pathArg(o.mask, 'mask'),
    sizes: sizes[sizePolicy],
    style: styles[diffStyle],
    colour: o.diffColor === undefined ? [255, 0, 0] : colourArg(o.diffColor),
    maxPixels: maxPixelsArg(o.maxPixels),
    perceptual: o.perceptual === undefined ? true : o.perceptual,
    diff: o.diff === undefined || o.diff === null ? null : pathArg(o.diff, 'diff'),
  };
}

module.exports = { DEFAULT_MAX_PIXELS, COMPARE_KEYS, pathArg, integer, maxPixelsArg, checkKeys, compareOptions };
