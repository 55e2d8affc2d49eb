import matchers from './matchers.js';

export const { toMatchImage, setupMatchers, defaultDiffPath } = matchers;
export default matchers;
