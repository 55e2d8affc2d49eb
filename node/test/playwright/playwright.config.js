// The matcher as a Playwright Test user sets it up, with Debian's chromium
// (no browser is downloaded) and the package's capture preset spread into the
// launch options. Baselines are in baselines/; run by ../playwright.test.mjs
// in a copy of this folder.
const { defineConfig } = require('@playwright/test');
const { launchOptions } = require('quillmar-ranvique/playwright');

module.exports = defineConfig({
  testDir: '.',
  testMatch: '*.spec.js',
  snapshotPathTemplate: '{testDir}/baselines/{arg}{ext}',
  workers: 1,
  use: {
    launchOptions: { ...launchOptions, executablePath: '/usr/bin/chromium', args: [...launchOptions.args, '--disable-gpu'] },
    viewport: { width: 320, height: 200 },
    deviceScaleFactor: 1,
  },
});
