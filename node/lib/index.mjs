import ranvique from './index.js';

export const { compare, phash, hashDistance, compareDirs, approve, DEFAULT_MAX_PIXELS, MAX_JOBS } = ranvique;
export default ranvique;
