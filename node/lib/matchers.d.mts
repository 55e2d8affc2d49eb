export * from './matchers.js';
export { default } from './matchers.js';
