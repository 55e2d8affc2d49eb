// The matcher's cases, run by both runners (test/vitest and test/jest), each
// passing its own test and expect; the images' folder is RANVIQUE_MATCH_DIR
// (made by ../matcher.test.mjs, which also holds what each case must give,
// with and without the runner's -u). A case whose baseline an update may
// replace has a baseline file of its own; those of received bytes are in
// bytes/, where their difference and received images are written.
const fs = require('node:fs');
const path = require('node:path');

// [title, received, baseline, options, negated]
const CASES = [
  ['same pixels match', 'same.png', 'base.png'],
  ['a changed area does not match', 'changed.png', 'base-changed.png'],
  ['a changed area is within an allowance', 'changed.png', 'base.png', { maxDifferentPixels: 12 }],
  ['not: a changed area', 'changed.png', 'base.png', undefined, true],
  ['another size does not match', 'small.png', 'base-size.png'],
  ['another size resampled reaches a perceptual minimum', 'small.png', 'base.png', { sizePolicy: 'resample', minPerceptual: 75 }],
  ['a perceptual minimum alone lets changed pixels pass', 'changed.png', 'base.png', { minPerceptual: 100 }],
  ['two gates fail, in the verdict\'s order', 'resized.png', 'base-gates.png', { sizePolicy: 'resample', minSimilarity: 99, minPerceptual: 90 }],
  ['a missing baseline', 'same.png', 'baselines/new.png'],
  ['a missing baseline with update: true', 'same.png', 'baselines/forced.png', { update: true }],
  ['update: true replaces a changed baseline', 'changed.png', 'base-replaced.png', { update: true }],
  ['update: false never writes', 'changed.png', 'base-kept.png', { update: false }],
  ['a damaged received file', 'damaged.png', 'base.png', undefined, true],
  // Received bytes (a screenshot's Buffer): { bytes: file } a Buffer of the
  // file, { view: file } a Uint8Array view at an offset into a larger buffer.
  ['bytes: same pixels match', { bytes: 'same.png' }, 'base.png'],
  ['bytes: a view at an offset matches', { view: 'same.png' }, 'base.png'],
  ['bytes: a changed area does not match', { bytes: 'changed.png' }, 'bytes/base-changed.png'],
  ['bytes: another size does not match', { view: 'small.png' }, 'bytes/base-size.png'],
  ['bytes: a missing baseline', { bytes: 'same.png' }, 'bytes/new.png'],
  ['bytes: update: true replaces a changed baseline', { bytes: 'changed.png' }, 'bytes/base-replaced.png', { update: true }],
  ['bytes: damaged bytes', { bytes: 'damaged.png' }, 'base.png', undefined, true],
  ['a region gate lets a small change pass', 'changed.png', 'base.png', { maxRegionPixels: 12 }],
  ['a region larger than allowed, under a threshold', 'changed.png', 'base-region.png', { maxRegionPixels: 11, threshold: true }],
  // Two tests of one baseline, each failing with its own screenshot; and a pass after a failure.
  ['bytes: one of two tests sharing a baseline', { bytes: 'changed.png' }, 'bytes/base-shared.png'],
  ['bytes: the other of two tests sharing a baseline', { bytes: 'other.png' }, 'bytes/base-shared.png'],
  ['bytes: a pass removes what an earlier failure left', { bytes: 'same.png' }, 'bytes/base-stale.png'],
];

// A Uint8Array of the file's bytes starting 5 bytes into a larger buffer.
function view(bytes) {
  const larger = new Uint8Array(bytes.length + 8);
  larger.set(bytes, 5);
  return new Uint8Array(larger.buffer, 5, bytes.length);
}

module.exports = function matcherCases(test, expect) {
  const dir = process.env.RANVIQUE_MATCH_DIR;
  const at = (name) => path.join(dir, name);
  for (const [title, received, baseline, options, negated] of CASES) {
    test(title, async () => {
      const image = typeof received === 'string' ? at(received)
        : received.bytes ? fs.readFileSync(at(received.bytes)) : view(fs.readFileSync(at(received.view)));
      const e = expect(image);
      await (negated ? e.not : e).toMatchImage(at(baseline), options);
    });
  }
};
