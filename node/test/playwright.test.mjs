// The image matcher under Playwright Test, run as a user runs it (playwright
// test, and with --update-snapshots) with Debian's chromium: the project in
// test/playwright (installed by the CTest fixture node.playwright.install),
// each run in a copy of it, its outcome read from Playwright's JSON report
// (status, failure message, attachments) and from the files it leaves.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { compare } from 'quillmar-ranvique';
import { launchOptions } from 'quillmar-ranvique/playwright';
import { tempDir } from './support/images.mjs';

const project = path.join(path.dirname(fileURLToPath(import.meta.url)), 'playwright');
const cli = path.join(project, 'node_modules', '@playwright', 'test', 'cli.js');
const CHROMIUM = '/usr/bin/chromium';
const skip = (!fs.existsSync(cli) && '@playwright/test not installed in test/playwright (npm ci there)') ||
             (!fs.existsSync(CHROMIUM) && CHROMIUM + ' not installed');

const committed = path.join(project, 'baselines', 'home.png');

// A copy of the project (its node_modules linked), the page's green square
// turned purple when `changed`, the baseline left out when `missing`.
function copyProject({ changed = false, missing = false } = {}) {
  const dir = tempDir('ranvique-playwright-');
  for (const name of ['playwright.config.js', 'home.spec.js', 'page.html']) {
    fs.copyFileSync(path.join(project, name), path.join(dir, name));
  }
  fs.symlinkSync(path.join(project, 'node_modules'), path.join(dir, 'node_modules'), 'dir');
  fs.mkdirSync(path.join(dir, 'baselines'));
  if (!missing) fs.copyFileSync(committed, path.join(dir, 'baselines', 'home.png'));
  if (changed) {
    const page = path.join(dir, 'page.html');
    const html = fs.readFileSync(page, 'utf8');
    assert.ok(html.includes('#30a050'));
    fs.writeFileSync(page, html.replace('#30a050', '#a03050'));
  }
  return dir;
}

function runPlaywright(dir, extra = []) {
  const report = path.join(dir, 'report.json');
  const r = spawnSync(process.execPath, [cli, 'test', '--reporter=json', ...extra],
                      { cwd: dir, encoding: 'utf8', env: { ...process.env, PLAYWRIGHT_JSON_OUTPUT_NAME: report, CI: '1' } });
  assert.ok(fs.existsSync(report), 'Playwright wrote no report: ' + r.stderr + r.stdout);
  const json = JSON.parse(fs.readFileSync(report, 'utf8'));
  assert.equal(json.suites.length, 1, r.stderr);
  const result = json.suites[0].specs[0].tests[0].results[0];
  const message = (result.errors || []).map((e) => e.message).join('\n');
  return { exit: r.status, status: result.status, attachments: result.attachments, message, output: r.stdout + r.stderr };
}

const baselineOf = (dir) => path.join(dir, 'baselines', 'home.png');

test('the capture preset: launch options a config spreads in, the flags every binding declares', () => {
  // The same list as Python's ranvique.CHROMIUM_CAPTURE_ARGS (python/tests/test_capture.py renders with it).
  assert.deepEqual(launchOptions, { args: ['--disable-lcd-text', '--force-color-profile=srgb'] });
  assert.ok(Object.isFrozen(launchOptions) && Object.isFrozen(launchOptions.args));
  const config = fs.readFileSync(path.join(project, 'playwright.config.js'), 'utf8');
  assert.match(config, /launchOptions: \{ \.\.\.launchOptions, /);
});
const bytes = (file) => fs.readFileSync(file);

test('the page matches its committed baseline; nothing is attached or written', { skip, timeout: 120000 }, async () => {
  const dir = copyProject();
  const run = runPlaywright(dir);
  assert.equal(run.status, 'passed', run.message + run.output);
  assert.equal(run.exit, 0);
  assert.deepEqual(run.attachments, []);
  assert.deepEqual(bytes(baselineOf(dir)), bytes(committed));
  assert.ok(!fs.existsSync(path.join(dir, 'test-results')) ||
            fs.readdirSync(path.join(dir, 'test-results'), { recursive: true }).every((n) => !/\.(diff|received)\./.test(n)));
});

test('a changed page fails with the verdict and attaches the baseline, the received and the difference image', { skip, timeout: 120000 }, async () => {
  const dir = copyProject({ changed: true });
  const run = runPlaywright(dir);
  assert.equal(run.status, 'failed');
  assert.equal(run.exit, 1);
  // Playwright adds its own error-context.
  const images = run.attachments.filter((a) => a.name !== 'error-context');
  assert.deepEqual(images.map((a) => a.name), ['home-expected.png', 'home-actual.png', 'home-diff.png']);
  const files = Object.fromEntries(images.map((a) => [a.name, a.path]));
  for (const a of images) assert.equal(a.contentType, 'image/png', a.name);
  // attach copies each file into the report's attachments: the same bytes as
  // the baseline, and as the received and difference images in the test's output folder.
  const outputDir = path.join(dir, 'test-results', 'home-the-page-matches-its-baseline');
  const written = { actual: path.join(outputDir, 'home.received.png'), diff: path.join(outputDir, 'home.diff.png') };
  assert.deepEqual(bytes(files['home-expected.png']), bytes(baselineOf(dir)));
  assert.deepEqual(bytes(files['home-actual.png']), bytes(written.actual));
  assert.deepEqual(bytes(files['home-diff.png']), bytes(written.diff));

  // The green 60 x 60 square turned purple: (|0x30-0xa0| + |0xa0-0x30|) / 1020 off in each of its pixels.
  const received = await compare(baselineOf(dir), written.actual);
  assert.equal(received.differentPixels, 3600);
  assert.equal(received.totalPixels, 320 * 200);
  assert.equal(received.similarity, Math.fround(100 * (1 - (3600 * 224 / 1020) / 64000)));
  const diff = await compare(baselineOf(dir), written.diff, { perceptual: false });
  assert.deepEqual([diff.primarySize, diff.secondarySize], [{ width: 320, height: 200 }, { width: 320, height: 200 }]);
  // The message of every ranvique test helper: the reasons, the numbers, where the images are.
  assert.ok(run.message.startsWith('Error: <memory> does not match baseline ' + baselineOf(dir) +
                                   ': 3600 of 64000 pixels differ\n' +
                                   '  similarity 98.76471, 3600 of 64000 pixels differ (tolerance 2), 0 ignored, perceptual 100\n' +
                                   '  received image: ' + written.actual + '\n  difference image: ' + written.diff + '\n'),
            run.message);
  assert.deepEqual(bytes(baselineOf(dir)), bytes(committed));
});

// [what, copy, flags, status, the baseline afterwards ('committed', 'received', 'none'), message]
const UPDATES = [
  ['--update-snapshots replaces a changed baseline', { changed: true }, ['--update-snapshots'], 'passed', 'received', ''],
  ['--update-snapshots=all replaces a changed baseline', { changed: true }, ['--update-snapshots=all'], 'passed', 'received', ''],
  ['--update-snapshots writes a missing baseline', { missing: true }, ['--update-snapshots'], 'passed', 'received', ''],
  ['--update-snapshots=missing keeps a changed baseline', { changed: true }, ['--update-snapshots=missing'], 'failed', 'committed',
   '<memory> does not match baseline'],
  ['without the flag a missing baseline is written and the test fails', { missing: true }, [], 'failed', 'received',
   'Wrote baseline {baseline} from <memory>; it did not exist: check it and run the test again'],
  ['--update-snapshots=none writes nothing', { missing: true }, ['--update-snapshots=none'], 'failed', 'none',
   'Baseline {baseline} does not exist (for <memory>); run the tests with --update-snapshots (or pass update: true) to write it from the received image'],
];

test('updating: what each --update-snapshots mode writes, from the received screenshot', { skip, timeout: 300000 }, async () => {
  const changedShot = (() => {
    const dir = copyProject({ changed: true });
    const run = runPlaywright(dir);
    return bytes(run.attachments.find((a) => a.name === 'home-actual.png').path);
  })();
  for (const [what, copy, flags, status, after, message] of UPDATES) {
    const dir = copyProject(copy);
    const run = runPlaywright(dir, flags);
    assert.equal(run.status, status, what + ': ' + run.message + run.output);
    assert.ok(run.message.startsWith(message && 'Error: ' + message.replace('{baseline}', baselineOf(dir))), what + ':\n' + run.message);
    const expected = after === 'none' ? null : after === 'committed' ? bytes(committed) : copy.changed ? changedShot : bytes(committed);
    if (expected === null) assert.ok(!fs.existsSync(baselineOf(dir)), what);
    else assert.deepEqual(bytes(baselineOf(dir)), expected, what);
    assert.deepEqual(fs.readdirSync(path.join(dir, 'baselines')).filter((n) => n.endsWith('.tmp')), [], what);
    if (status === 'passed') assert.deepEqual(runPlaywright(dir).status, 'passed', what + ': the run after it passes');
  }
});
