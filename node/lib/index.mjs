import ranvique from './index.js';

export const { compare, phash, hashDistance, compareDirs, approve, DEFAULT_MAX_PIXELS, MAX_JOBS, similar, similarGroups,
  MAX_SIMILAR_DISTANCE, DEFAULT_SIMILAR_DISTANCE } = ranvique;
export default ranvique;
