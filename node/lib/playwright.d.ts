import type { ImagePath } from './index.js';
import type { MatchImageOptions, MatcherResult, ReceivedImage } from './matchers.js';

/**
 * The matcher under Playwright Test: relative baselines are the test's
 * snapshot paths (testInfo.snapshotPath(name, { kind: 'screenshot' })), the
 * difference image and received bytes go to testInfo.outputPath(), a failure
 * attaches <name>-expected, <name>-actual and <name>-diff to the result, and
 * the config's updateSnapshots ('all' and 'changed': write missing and
 * changed baselines; 'missing': write missing ones; 'default': write a
 * missing one and fail; 'none': write nothing) decides what is written
 * unless the option update is given.
 */
export function toMatchImage(this: unknown, received: ReceivedImage, baseline: ImagePath, options?: MatchImageOptions): Promise<MatcherResult>;

/** For expect.extend(matchers): `expect(await page.screenshot()).toMatchImage('home.png')`. */
export const matchers: { toMatchImage: typeof toMatchImage };

/**
 * The capture preset, for a config's `use: { launchOptions: { ...launchOptions, executablePath } }`:
 * Chromium's flags that take rendering noise out of screenshots at the source
 * (greyscale text instead of subpixel colour fringes, colours in sRGB).
 */
export const launchOptions: { readonly args: readonly string[] };

declare const playwright: {
  matchers: typeof matchers;
  toMatchImage: typeof toMatchImage;
  launchOptions: typeof launchOptions;
};
export default playwright;
