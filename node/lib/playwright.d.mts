export * from './playwright.js';
export { default } from './playwright.js';
