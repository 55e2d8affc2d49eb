import playwright from './playwright.js';

export const { matchers, toMatchImage } = playwright;
export default playwright;
