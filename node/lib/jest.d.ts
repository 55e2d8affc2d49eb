// Types of `expect(path).toMatchImage(...)` in Jest:
//   /// <reference types="quillmar-ranvique/jest" />
import type { ImagePath } from './index.js';
import type { MatchImageOptions } from './matchers.js';

declare global {
  namespace jest {
    interface Matchers<R> {
      toMatchImage(baseline: ImagePath, options?: MatchImageOptions): Promise<R>;
    }
  }
}
