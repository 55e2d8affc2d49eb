import type { CompareOptions, ImagePath } from './index.js';

export interface MatchImageOptions extends CompareOptions {
  /** Pixels allowed to differ beyond the tolerance. Default 0. */
  maxDifferentPixels?: number;
  minSimilarity?: number;
  minPerceptual?: number;
  /** Write a missing baseline from the received image (default: the runner's -u flag). */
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
