import playwright from './playwright.js';

export const { matchers, toMatchImage, launchOptions } = playwright;
export default playwright;
