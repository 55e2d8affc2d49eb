// The matcher's cases, run by both runners (test/vitest and test/jest), each
// passing its own test and expect; the images' folder is RANVIQUE_MATCH_DIR.
const path = require('node:path');

module.exports = function matcherCases(test, expect) {
  const dir = process.env.RANVIQUE_MATCH_DIR;
  const at = (name) => path.join(dir, name);

  test('same pixels match', async () => {
    await expect(at('same.png')).toMatchImage(at('base.png'));
  });

  test('a changed area does not match', async () => {
    await expect(at('changed.png')).toMatchImage(at('base.png'));
  });

  test('a changed area is within an allowance', async () => {
    await expect(at('changed.png')).toMatchImage(at('base.png'), { maxDifferentPixels: 12 });
  });

  test('not: a changed area', async () => {
    await expect(at('changed.png')).not.toMatchImage(at('base.png'));
  });

  test('another size does not match', async () => {
    await expect(at('small.png')).toMatchImage(at('base.png'));
  });

  test('a missing baseline', async () => {
    await expect(at('same.png')).toMatchImage(at('baselines/new.png'));
  });

  test('a missing baseline with update: true', async () => {
    await expect(at('same.png')).toMatchImage(at('baselines/forced.png'), { update: true });
  });

  test('a damaged received file', async () => {
    await expect(at('damaged.png')).not.toMatchImage(at('base.png'));
  });
};
