// The image matcher under Vitest and under Jest, run as a user runs them
// (vitest run / jest, and with -u): the same cases (support/matcher-cases.cjs)
// in test/vitest and test/jest, their outcomes read from each runner's JSON
// report, and the files they leave.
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
    // The default reporter as well, which prints what the tests log.
    args: (report) => ['run', '--config', path.join(here, 'vitest', 'vitest.config.mjs'), '--reporter=json',
                       '--reporter=default', '--outputFile.json=' + report],
  },
  jest: {
    bin: path.join(packageDir, 'node_modules', 'jest', 'bin', 'jest.js'),
    args: (report) => ['--config', path.join(here, 'jest', 'jest.config.js'), '--json', '--outputFile=' + report],
  },
};

// Every baseline that a case may replace is a copy of base.png of its own.
const COPIES = ['base-changed.png', 'base-size.png', 'base-gates.png', 'base-replaced.png', 'base-kept.png',
  'bytes/base-changed.png', 'bytes/base-size.png', 'bytes/base-replaced.png', 'base-region.png'];

function makeImages() {
  const dir = tempDir();
  const changed = pattern(60, 40, 2);
  for (let y = 10; y < 13; y++) for (let x = 20; x < 24; x++) setPixel(changed, x, y, [255, 0, 255, 255]);
  const files = {
    'base.png': png(pattern(60, 40, 2)),
    'same.png': png(pattern(60, 40, 2)),
    'changed.png': png(changed),
    'small.png': png(pattern(30, 20, 2)),
    'resized.png': png(pattern(30, 20, 2)),
    'damaged.png': png(pattern(60, 40, 2)).subarray(0, 70),
  };
  for (const name of COPIES) files[name] = files['base.png'];
  writeFiles(dir, files);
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
  return { status: r.status, results, output: r.stdout + r.stderr };
}

// title: [status of a plain run, status under -u]
const OUTCOMES = {
  'same pixels match': ['passed', 'passed'],
  'a changed area does not match': ['failed', 'passed'],
  'a changed area is within an allowance': ['passed', 'passed'],
  'not: a changed area': ['passed', 'passed'],
  'another size does not match': ['failed', 'passed'],
  'another size resampled reaches a perceptual minimum': ['passed', 'passed'],
  'a perceptual minimum alone lets changed pixels pass': ['passed', 'passed'],
  'two gates fail, in the verdict\'s order': ['failed', 'passed'],
  'a missing baseline': ['failed', 'passed'],
  'a missing baseline with update: true': ['passed', 'passed'],
  'update: true replaces a changed baseline': ['passed', 'passed'],
  'update: false never writes': ['failed', 'failed'],
  'a damaged received file': ['failed', 'failed'],
  'bytes: same pixels match': ['passed', 'passed'],
  'bytes: a view at an offset matches': ['passed', 'passed'],
  'bytes: a changed area does not match': ['failed', 'passed'],
  'bytes: another size does not match': ['failed', 'passed'],
  'bytes: a missing baseline': ['failed', 'passed'],
  'bytes: update: true replaces a changed baseline': ['passed', 'passed'],
  'bytes: damaged bytes': ['failed', 'failed'],
  'a region gate lets a small change pass': ['passed', 'passed'],
  'a region larger than allowed, under a threshold': ['failed', 'passed'],
};

const read = (dir, name) => fs.readFileSync(path.join(dir, name));
const escape = (s) => s.replace(/[.*+?^${}()|[\]\\]/g, '\\$&');
const temporaryFiles = (dir) => fs.readdirSync(dir, { recursive: true }).filter((n) => n.endsWith('.tmp'));

for (const [name, runner] of Object.entries(RUNNERS)) {
  const skip = !fs.existsSync(runner.bin) && `${name} not installed`;

  test(`${name}: outcomes, the verdict's reasons in the message, and the difference image`, { skip }, () => {
    const dir = makeImages();
    const at = (n) => path.join(dir, n);
    const { status, results, output } = runTests(runner, dir, []);
    assert.equal(status, 1);
    assert.deepEqual(Object.fromEntries(Object.entries(results).map(([k, v]) => [k, v.status])),
                     Object.fromEntries(Object.entries(OUTCOMES).map(([k, v]) => [k, v[0]])));
    const messages = {
      'a changed area does not match':
        at('changed.png') + ' does not match baseline ' + at('base-changed.png') + ': 12 of 2400 pixels differ\n' +
        '  different pixels 12 of 2400 (tolerance 2), ignored 0, similarity 99.83636, perceptual 100\n' +
        '  difference image: ' + at('changed.diff.png'),
      'another size does not match':
        at('small.png') + ' does not match baseline ' + at('base-size.png') + ': Sizes differ: 60x40 against 30x20\n' +
        '  baseline 60x40, received 30x20, perceptual 79.6875\n' +
        "  no difference image: the sizes differ (sizePolicy 'resample' compares them)",
      'two gates fail, in the verdict\'s order':
        at('resized.png') + ' does not match baseline ' + at('base-gates.png') +
        ': similarity 92.440765 is below the minimum 99; perceptual score 79.6875 is below the minimum 90\n' +
        '  different pixels 2398 of 2400 (tolerance 2), ignored 0, similarity 92.440765, perceptual 79.6875\n' +
        '  difference image: ' + at('resized.diff.png'),
      'a missing baseline':
        'Baseline ' + at('baselines/new.png') + ' does not exist (for ' + at('same.png') +
        '); run the tests with -u (or pass update: true) to write it from the received image',
      'update: false never writes':
        at('changed.png') + ' does not match baseline ' + at('base-kept.png') + ': 12 of 2400 pixels differ\n',
      'bytes: a changed area does not match':
        'The received image does not match baseline ' + at('bytes/base-changed.png') + ': 12 of 2400 pixels differ\n' +
        '  different pixels 12 of 2400 (tolerance 2), ignored 0, similarity 99.83636, perceptual 100\n' +
        '  difference image: ' + at('bytes/base-changed.diff.png') + '\n' +
        '  received image: ' + at('bytes/base-changed.received.png'),
      'bytes: another size does not match':
        'The received image does not match baseline ' + at('bytes/base-size.png') + ': Sizes differ: 60x40 against 30x20\n' +
        '  baseline 60x40, received 30x20, perceptual 79.6875\n' +
        "  no difference image: the sizes differ (sizePolicy 'resample' compares them)\n" +
        '  received image: ' + at('bytes/base-size.received.png'),
      'bytes: a missing baseline':
        'Baseline ' + at('bytes/new.png') + ' does not exist (for the received image); run the tests with -u ' +
        '(or pass update: true) to write it from the received image',
      'a region larger than allowed, under a threshold':
        at('changed.png') + ' does not match baseline ' + at('base-region.png') +
        ': a changed region of 12 pixels at 20,10 (4x3), more than the maximum 11\n' +
        '  different pixels 12 of 2400 (threshold 0.1), ignored 0, similarity 99.83636, perceptual 100\n' +
        '  difference image: ' + at('changed.diff.png'),
    };
    for (const [title, message] of Object.entries(messages)) {
      assert.ok(results[title].message.startsWith('Error: ' + message), title + ':\n' + results[title].message);
    }
    assert.match(results['a damaged received file'].message, new RegExp("^Error: Failed to load '" + escape(at('damaged.png')) + "'"));
    assert.match(results['bytes: damaged bytes'].message, /^Error: Failed to load '<memory>': /);
    // Received bytes of a failing pair are written beside its difference image, as they were.
    assert.deepEqual(read(dir, 'bytes/base-changed.received.png'), read(dir, 'changed.png'));
    assert.deepEqual(read(dir, 'bytes/base-size.received.png'), read(dir, 'small.png'));
    assert.ok(fs.existsSync(at('bytes/base-changed.diff.png')));
    assert.deepEqual(fs.readdirSync(at('bytes')).sort(),
                     ['base-changed.diff.png', 'base-changed.png', 'base-changed.received.png', 'base-replaced.png',
                      'base-size.png', 'base-size.received.png']);
    // Drawn for the failing pairs with a canvas; not for other sizes under 'fail', nor for passing pairs.
    for (const [file, drawn] of [['changed.diff.png', true], ['resized.diff.png', true], ['small.diff.png', false], ['same.diff.png', false]]) {
      assert.equal(fs.existsSync(at(file)), drawn, file);
    }
    // update: true wrote a missing baseline and replaced a changed one, and said so; nothing else was written.
    assert.deepEqual(read(dir, 'baselines/forced.png'), read(dir, 'same.png'));
    assert.deepEqual(read(dir, 'base-replaced.png'), read(dir, 'changed.png'));
    assert.deepEqual(read(dir, 'bytes/base-replaced.png'), read(dir, 'changed.png'));
    assert.ok(!fs.existsSync(at('baselines/new.png')));
    for (const copy of COPIES.filter((n) => !n.endsWith('base-replaced.png'))) assert.deepEqual(read(dir, copy), read(dir, 'base.png'), copy);
    assert.ok(output.includes('quillmar-ranvique: Wrote baseline ' + at('baselines/forced.png') + ' from ' + at('same.png')), output);
    assert.ok(output.includes('quillmar-ranvique: Replaced baseline ' + at('base-replaced.png') + ' with ' + at('changed.png') +
                              ' (12 of 2400 pixels differ)'), output);
    assert.deepEqual(temporaryFiles(dir), []);
  });

  test(`${name} -u: missing and changed baselines are written from the received files and pass`, { skip }, () => {
    const dir = makeImages();
    const { status, results } = runTests(runner, dir, ['-u']);
    assert.equal(status, 1);
    assert.deepEqual(Object.fromEntries(Object.entries(results).map(([k, v]) => [k, v.status])),
                     Object.fromEntries(Object.entries(OUTCOMES).map(([k, v]) => [k, v[1]])));
    for (const [baseline, received] of [['baselines/new.png', 'same.png'], ['base-changed.png', 'changed.png'],
                                        ['base-size.png', 'small.png'], ['base-gates.png', 'resized.png'],
                                        ['base-replaced.png', 'changed.png'], ['base-kept.png', 'base.png'],
                                        ['base.png', 'same.png'], ['bytes/new.png', 'same.png'],
                                        ['bytes/base-changed.png', 'changed.png'], ['bytes/base-size.png', 'small.png'],
                                        ['bytes/base-replaced.png', 'changed.png'], ['base-region.png', 'changed.png']]) {
      assert.deepEqual(read(dir, baseline), read(dir, received), baseline + ' holds ' + received);
    }
    // Only update: false failed with a difference image; no received bytes were written.
    assert.deepEqual(fs.readdirSync(dir, { recursive: true }).filter((n) => /\.(diff|received)\./.test(n)), ['changed.diff.png']);
    assert.deepEqual(temporaryFiles(dir), []);
  });
}

test('update through a baseline link: written through inside the baseline\'s folder, refused outside it', async () => {
  const { toMatchImage } = await import('quillmar-ranvique/matchers');
  const dir = fs.realpathSync(tempDir());
  const changed = pattern(20, 10, 2);
  setPixel(changed, 3, 4, [0, 0, 0, 255]);
  writeFiles(dir, {
    'baselines/store/inside.png': png(pattern(20, 10, 2)), 'shared/outside.png': png(pattern(20, 10, 2)),
    'changed.png': png(changed),
  });
  fs.symlinkSync('store/inside.png', path.join(dir, 'baselines', 'inside.png'));
  fs.symlinkSync('../shared/outside.png', path.join(dir, 'baselines', 'outside.png'));
  const at = (rel) => path.join(dir, rel);
  const quiet = console.log;
  console.log = () => {};
  try {
    const r = await toMatchImage.call({}, at('changed.png'), at('baselines/inside.png'), { update: true });
    assert.equal(r.pass, true);
    assert.deepEqual(read(dir, 'baselines/store/inside.png'), read(dir, 'changed.png'));
    assert.equal(fs.readlinkSync(at('baselines/inside.png')), 'store/inside.png');
    await assert.rejects(toMatchImage.call({}, at('changed.png'), at('baselines/outside.png'), { update: true }), {
      message: `the baseline file '${at('baselines/outside.png')}' leads to '${at('shared/outside.png')}', outside the ` +
               `baseline folder '${at('baselines')}': a baseline is written through a link only when the link leads inside its folder`,
    });
  } finally {
    console.log = quiet;
  }
  assert.deepEqual(read(dir, 'shared/outside.png'), png(pattern(20, 10, 2)));
  assert.equal(fs.readlinkSync(at('baselines/outside.png')), '../shared/outside.png');
  assert.deepEqual(temporaryFiles(dir), []);
});
