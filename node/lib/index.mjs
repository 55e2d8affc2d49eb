import ranvique from './index.js';

export const { compare, phash, hashDistance, compareDirs } = ranvique;
export default ranvique;
