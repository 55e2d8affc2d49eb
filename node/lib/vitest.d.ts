// Types of `expect(path).toMatchImage(...)` in Vitest:
//   /// <reference types="quillmar-ranvique/vitest" />
import type { ImagePath } from './index.js';
import type { MatchImageOptions } from './matchers.js';

declare module 'vitest' {
  interface Assertion<T = any> {
    toMatchImage(baseline: ImagePath, options?: MatchImageOptions): Promise<void>;
  }
}
