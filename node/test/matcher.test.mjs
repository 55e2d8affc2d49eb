// The image matcher under Vitest and under Jest, run as a user runs them
// (vitest run / jest, and with -u), on a passing and a failing pair, a missing
// baseline and a damaged file: the same cases in test/vitest and test/jest.
// Results are read from each runner's JSON report.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { defaultDiffPath } from 'quillmar-ranvique/matchers';
import { pattern, png, setPixel, tempDir, writeFiles } from './support/images.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
const packageDir = path.resolve(here, '..');
const RUNNERS = {
  vitest: {
    bin: path.join(packageDir, 'node_modules', 'vitest', 'vitest.mjs'),
    args: (report) => ['run', '--config', path.join(here, 'vitest', 'vitest.config.mjs'), '--reporter=json',
                       '--outputFile=' + report],
  },
  jest: {
    bin: path.join(packageDir, 'node_modules', 'jest', 'bin', 'jest.js'),
    args: (report) => ['--config', path.join(here, 'jest', 'jest.config.js'), '--json', '--outputFile=' + report],
  },
};

function makeImages() {
  const dir = tempDir();
  const changed = pattern(60, 40, 2);
  for (let y = 10; y < 13; y++) for (let x = 20; x < 24; x++) setPixel(changed, x, y, [255, 0, 255, 255]);
  writeFiles(dir, {
    'base.png': png(pattern(60, 40, 2)),
    'same.png': png(pattern(60, 40, 2)),
    'changed.png': png(changed),
    'small.png': png(pattern(30, 20, 2)),
    'damaged.png': png(pattern(60, 40, 2)).subarray(0, 70),
  });
  return dir;
}

function runTests(runner, dir, extra) {
  const report = path.join(dir, 'report.json');
  const r = spawnSync(process.execPath, [runner.bin, ...runner.args(report), ...extra],
                      { cwd: packageDir, encoding: 'utf8', env: { ...process.env, RANVIQUE_MATCH_DIR: dir, CI: '1' } });
  assert.ok(fs.existsSync(report), 'the runner wrote no report: ' + r.stderr + r.stdout);
  const results = {};
  for (const file of JSON.parse(fs.readFileSync(report, 'utf8')).testResults) {
    for (const t of file.assertionResults) results[t.title] = { status: t.status, message: (t.failureMessages || []).join('\n') };
  }
  return { status: r.status, results };
}

for (const [name, runner] of Object.entries(RUNNERS)) {
  test(`${name}: passing and failing pairs, messages and the difference image`, { skip: !fs.existsSync(runner.bin) && `${name} not installed` }, () => {
    const dir = makeImages();
    const { status, results } = runTests(runner, dir, []);
    assert.equal(status, 1);
    const statuses = Object.fromEntries(Object.entries(results).map(([k, v]) => [k, v.status]));
    assert.deepEqual(statuses, {
      'same pixels match': 'passed',
      'a changed area does not match': 'failed',
      'a changed area is within an allowance': 'passed',
      'not: a changed area': 'passed',
      'another size does not match': 'failed',
      'a missing baseline': 'failed',
      'a missing baseline with update: true': 'passed',
      'a damaged received file': 'failed',
    });
    const diff = path.join(dir, 'changed.diff.png');
    assert.equal(defaultDiffPath(path.join(dir, 'changed.png')), diff);
    assert.ok(fs.existsSync(diff));
    assert.ok(results['a changed area does not match'].message.startsWith(
      'Error: expected ' + path.join(dir, 'changed.png') + ' to match baseline ' + path.join(dir, 'base.png') + '\n' +
      '  12 of 2400 pixels differ, more than the 0 allowed\n' +
      '  different pixels 12 of 2400 (tolerance 2), ignored 0, similarity '), results['a changed area does not match'].message);
    assert.ok(results['a changed area does not match'].message.includes('\n  difference image: ' + diff));
    assert.ok(results['another size does not match'].message.includes('Sizes differ: 60x40 against 30x20 (baseline against received)'));
    assert.ok(fs.existsSync(path.join(dir, 'small.diff.png')));
    assert.ok(results['a missing baseline'].message.includes(
      'Baseline ' + path.join(dir, 'baselines', 'new.png') + ' does not exist (for ' + path.join(dir, 'same.png') +
      '); run the tests with -u (or pass update: true) to write it from the received image'));
    assert.ok(!fs.existsSync(path.join(dir, 'baselines', 'new.png')));
    assert.deepEqual(fs.readFileSync(path.join(dir, 'baselines', 'forced.png')), fs.readFileSync(path.join(dir, 'same.png')));
    assert.match(results['a damaged received file'].message, new RegExp("Failed to load '" + path.join(dir, 'damaged.png').replace(/[.*+?^${}()|[\]\\]/g, '\\$&') + "'"));
    assert.ok(!fs.existsSync(path.join(dir, 'same.diff.png')), 'no difference image for a passing pair');
  });

  test(`${name} -u: a missing baseline is written and passes; a differing one still fails`, { skip: !fs.existsSync(runner.bin) && `${name} not installed` }, () => {
    const dir = makeImages();
    const { results } = runTests(runner, dir, ['-u']);
    assert.equal(results['a missing baseline'].status, 'passed');
    assert.deepEqual(fs.readFileSync(path.join(dir, 'baselines', 'new.png')), fs.readFileSync(path.join(dir, 'same.png')));
    assert.equal(results['a changed area does not match'].status, 'failed');
    assert.deepEqual(fs.readFileSync(path.join(dir, 'base.png')), png(pattern(60, 40, 2)));
  });

}
