import type { ComparisonOptions, Gates, ImagePath } from './index.js';

/**
 * The matcher's options: the comparison's (the rendering-noise options
 * threshold, antialiasing, shift, regions, maxRegions among them) and the
 * gates (maxRegionPixels among them). With no gate given, no pixel may differ
 * (maxDifferentPixels 0); sizePolicy defaults to 'fail' (a received image of
 * another size does not match; 'pad' compares both on the larger canvas).
 */
export interface MatchImageOptions extends ComparisonOptions, Gates {
  /** Where a failing pair's difference image goes; default beside the received file (shot.png -> shot.diff.png). */
  diff?: ImagePath;
  /** Write a missing baseline and replace one that does not match, from the received file, and pass (default: the runner's -u flag). */
  update?: boolean;
}

export interface MatcherResult {
  pass: boolean;
  message: () => string;
}

/** The matcher; register it with setupMatchers(expect) or expect.extend({ toMatchImage }). */
export function toMatchImage(this: unknown, received: ImagePath, baseline: ImagePath, options?: MatchImageOptions): Promise<MatcherResult>;

/** expect.extend({ toMatchImage }) for Vitest's or Jest's expect; returns expect. */
export function setupMatchers<E extends { extend(matchers: object): void }>(expect: E): E;

/** Where a failure's difference image goes by default: shot.png -> shot.diff.png. */
export function defaultDiffPath(actual: string): string;

declare const matchers: {
  toMatchImage: typeof toMatchImage;
  setupMatchers: typeof setupMatchers;
  defaultDiffPath: typeof defaultDiffPath;
};
export default matchers;
