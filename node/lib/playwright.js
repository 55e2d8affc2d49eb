'use strict';
// The image matcher for Playwright Test:
//
//   import { expect as base } from '@playwright/test';
//   import { matchers } from 'quillmar-ranvique/playwright';
//   export const expect = base.extend(matchers);
//
//   await expect(await page.screenshot()).toMatchImage('home.png');
//
// The comparison, the gates and the messages are the Jest and Vitest
// matcher's (lib/matchers.js); the places and modes are the running test's
// (test.info()):
// - a relative baseline is the test's snapshot path of that name
//   (testInfo.snapshotPath(name, { kind: 'screenshot' }): the config's
//   snapshotPathTemplate); an absolute one is used as it is;
// - the difference image, and received bytes, go to the test's output folder
//   (testInfo.outputPath: home.diff.png, home.received.png);
// - a failure attaches the baseline, the received image and the difference
//   image to the test's result (home-expected.png, home-actual.png,
//   home-diff.png, the names under which the HTML report shows them side by
//   side);
// - the config's updateSnapshots (--update-snapshots) decides what is
//   written: 'all' and 'changed' write a missing baseline and replace one
//   that does not match, and pass; 'missing' writes a missing one and
//   passes; 'default' (no flag) writes a missing one and fails, so that it is
//   looked at; 'none' writes nothing. The option `update` still wins.
//
// The running test comes from the @playwright/test that the tests load: the
// one found from this package, else the one found from the working folder.
const path = require('path');
const { fileURLToPath } = require('url');
const { matchImage } = require('./matchers.js');
const binding = require('./binding.js');

// The capture preset, for a config to spread into its launch options:
//
//   use: { launchOptions: { ...launchOptions, executablePath: '/usr/bin/chromium' } }
//
// Chromium's flags that take rendering noise out of screenshots at the source
// (CHROMIUM_CAPTURE_ARGS, declared once with the hosts' shared defaults):
// text with greyscale anti-aliasing instead of subpixel colour fringes, and
// colours in sRGB whatever the display's profile. A config that has args of
// its own joins them: args: [...launchOptions.args, '--other'].
const launchOptions = Object.freeze({ args: Object.freeze(binding.CHROMIUM_CAPTURE_ARGS.slice()) });

let playwrightTest = null;

function currentTestInfo() {
  if (!playwrightTest) {
    let resolved = null;
    for (const from of [__dirname, process.cwd()]) {
      try {
        resolved = require.resolve('@playwright/test', { paths: [from] });
        break;
      } catch (e) {
        // not installed where this looked: try the next place
      }
    }
    if (!resolved) {
      throw new Error('quillmar-ranvique/playwright: @playwright/test was not found (from ' + __dirname + ' or ' +
                      process.cwd() + '); this matcher runs inside Playwright Test');
    }
    playwrightTest = require(resolved).test;
  }
  return playwrightTest.info();
}

const CONTENT_TYPES = { '.png': 'image/png', '.jpg': 'image/jpeg', '.jpeg': 'image/jpeg', '.bmp': 'image/bmp', '.gif': 'image/gif' };

function contentType(file) {
  return CONTENT_TYPES[path.extname(file).toLowerCase()] || 'application/octet-stream';
}

function playwrightHost(info) {
  let stem = null;
  return {
    baseline(p) {
      const file = path.isAbsolute(p) ? p : info.snapshotPath(p, { kind: 'screenshot' });
      stem = path.basename(file, path.extname(file));
      return file;
    },
    diffPath: () => info.outputPath(stem + '.diff.png'),
    updateMode() {
      const mode = info.config.updateSnapshots;
      return mode === 'all' ? 'changed' : ['changed', 'missing', 'default', 'none'].includes(mode) ? mode : 'default';
    },
    updateHint: 'run the tests with --update-snapshots (or pass update: true)',
    async attach(files) {
      for (const [role, file] of Object.entries(files)) {
        if (!file) continue;
        const ext = path.extname(file) || '.png';
        await info.attach(stem + '-' + role + ext, { path: file, contentType: contentType(file) });
      }
    },
  };
}

async function toMatchImage(received, baseline, options) {
  const info = currentTestInfo();
  if (baseline instanceof URL) baseline = fileURLToPath(baseline);
  return matchImage(this, received, baseline, options, playwrightHost(info));
}

const matchers = { toMatchImage };

module.exports = { matchers, toMatchImage, launchOptions };
