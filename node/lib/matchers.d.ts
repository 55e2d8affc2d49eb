import type { ComparisonOptions, Gates, ImageInput, ImagePath } from './index.js';

/** What the matcher takes as received: a path, or an image file's bytes (a Buffer or Uint8Array, such as a screenshot). */
export type ReceivedImage = ImageInput;

/**
 * The matcher's options: the comparison's (the rendering-noise options
 * threshold, antialiasing, shift, regions, maxRegions among them) and the
 * gates (maxRegionPixels among them). With no gate given, no pixel may differ
 * (maxDifferentPixels 0); sizePolicy defaults to 'fail' (a received image of
 * another size does not match; 'pad' compares both on the larger canvas).
 */
export interface MatchImageOptions extends ComparisonOptions, Gates {
  /** Where a failing pair's difference image goes; default beside the received file (shot.png -> shot.diff.png), or for received bytes beside the baseline (home.png -> home.diff.png), the bytes then written as home.received.png. */
  diff?: ImagePath;
  /** Write a missing baseline and replace one that does not match, from the received image, and pass (default: the runner's -u flag). */
  update?: boolean;
}

export interface MatcherResult {
  pass: boolean;
  message: () => string;
}

/** The matcher; register it with setupMatchers(expect) or expect.extend({ toMatchImage }). */
export function toMatchImage(this: unknown, received: ReceivedImage, baseline: ImagePath, options?: MatchImageOptions): Promise<MatcherResult>;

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
