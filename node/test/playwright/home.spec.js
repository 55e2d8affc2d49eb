// A small local page (page.html, blocks of colour and no text, so that it
// draws the same on every machine) against the committed baseline.
const path = require('node:path');
const { pathToFileURL } = require('node:url');
const { test, expect: base } = require('@playwright/test');
const { matchers } = require('quillmar-ranvique/playwright');

const expect = base.extend(matchers);

test('the page matches its baseline', async ({ page }) => {
  await page.goto(pathToFileURL(path.join(__dirname, 'page.html')).href);
  await expect(await page.screenshot()).toMatchImage('home.png');
});
