// The image matcher under Vitest and under Jest, run as a user runs them
// (vitest run / jest, and with -u): the same cases (support/matcher-cases.cjs)
// in test/vitest and test/jest, their outcomes read from each runner's JSON
// report, and the files they leave.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import crypto from 'node:crypto';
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
    file: path.join(here, 'vitest', 'images.vitest.mjs'),
    // The default reporter as well, which prints what the tests log.
    args: (report) => ['run', '--config', path.join(here, 'vitest', 'vitest.config.mjs'), '--reporter=json',
                       '--reporter=default', '--outputFile.json=' + report],
  },
  jest: {
    bin: path.join(packageDir, 'node_modules', 'jest', 'bin', 'jest.js'),
    file: path.join(here, 'jest', 'images.jest.js'),
    args: (report) => ['--config', path.join(here, 'jest', 'jest.config.js'), '--json', '--outputFile=' + report],
  },
};

// Every baseline that a case may replace is a copy of base.png of its own.
const COPIES = ['base-changed.png', 'base-size.png', 'base-gates.png', 'base-replaced.png', 'base-kept.png',
  'bytes/base-changed.png', 'bytes/base-size.png', 'bytes/base-replaced.png', 'base-region.png', 'bytes/base-shared.png',
  'bytes/base-stale.png'];

// How the outputs of a test beside a baseline are told apart: '.' the test's
// name (other characters than letters, digits, '.', '_' and '-' as '-', at
// most 40), '-' and 8 hexadecimal digits of the SHA-1 of '<test file>::<name>'.
function tag(file, title) {
  const name = title.replace(/[^A-Za-z0-9._-]+/g, '-').replace(/^-+|-+$/g, '').slice(0, 40);
  return '.' + name + '-' + crypto.createHash('sha1').update(file + '::' + title).digest('hex').slice(0, 8);
}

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
    'other.png': png(pattern(60, 40, 3)),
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
  'bytes: one of two tests sharing a baseline': ['failed', 'passed'],
  'bytes: the other of two tests sharing a baseline': ['failed', 'passed'],
  'bytes: a pass removes what an earlier failure left': ['passed', 'passed'],
};

const read = (dir, name) => fs.readFileSync(path.join(dir, name));
const escape = (s) => s.replace(/[.*+?^${}()|[\]\\]/g, '\\$&');
const temporaryFiles = (dir) => fs.readdirSync(dir, { recursive: true }).filter((n) => n.endsWith('.tmp'));

for (const [name, runner] of Object.entries(RUNNERS)) {
  const skip = !fs.existsSync(runner.bin) && `${name} not installed`;

  test(`${name}: outcomes, the verdict's reasons in the message, and the difference image`, { skip }, () => {
    const dir = makeImages();
    const at = (n) => path.join(dir, n);
    const mine = (stem, title) => at(stem + tag(runner.file, title));
    // What an earlier failure of the passing case left: removed by its pass.
    const stale = mine('bytes/base-stale', 'bytes: a pass removes what an earlier failure left');
    for (const suffix of ['.diff.png', '.received.png', '.received.jpg']) fs.writeFileSync(stale + suffix, 'stale');
    const { status, results, output } = runTests(runner, dir, []);
    assert.equal(status, 1);
    assert.deepEqual(Object.fromEntries(Object.entries(results).map(([k, v]) => [k, v.status])),
                     Object.fromEntries(Object.entries(OUTCOMES).map(([k, v]) => [k, v[0]])));
    const changedBytes = mine('bytes/base-changed', 'bytes: a changed area does not match');
    const sizeBytes = mine('bytes/base-size', 'bytes: another size does not match');
    const shared = [mine('bytes/base-shared', 'bytes: one of two tests sharing a baseline'),
                    mine('bytes/base-shared', 'bytes: the other of two tests sharing a baseline')];
    const messages = {
      'a changed area does not match':
        at('changed.png') + ' does not match baseline ' + at('base-changed.png') + ': 12 of 2400 pixels differ\n' +
        '  similarity 99.83636, 12 of 2400 pixels differ (tolerance 2), 0 ignored, perceptual 100\n' +
        '  received image: ' + at('changed.png') + '\n' +
        '  difference image: ' + mine('changed', 'a changed area does not match') + '.diff.png\n',
      'another size does not match':
        at('small.png') + ' does not match baseline ' + at('base-size.png') + ': Sizes differ: 60x40 against 30x20\n' +
        '  baseline 60x40, received 30x20, perceptual 79.6875\n' +
        '  received image: ' + at('small.png') + '\n' +
        '  no difference image: the sizes differ\n',
      'two gates fail, in the verdict\'s order':
        at('resized.png') + ' does not match baseline ' + at('base-gates.png') +
        ': similarity 92.440765 is below the minimum 99; perceptual score 79.6875 is below the minimum 90\n' +
        '  similarity 92.440765, 2398 of 2400 pixels differ (tolerance 2), 0 ignored, perceptual 79.6875\n' +
        '  received image: ' + at('resized.png') + '\n' +
        '  difference image: ' + mine('resized', 'two gates fail, in the verdict\'s order') + '.diff.png\n',
      'a missing baseline':
        'Baseline ' + at('baselines/new.png') + ' does not exist (for ' + at('same.png') +
        '); run the tests with -u (or pass update: true) to write it from the received image',
      'update: false never writes':
        at('changed.png') + ' does not match baseline ' + at('base-kept.png') + ': 12 of 2400 pixels differ\n',
      'bytes: a changed area does not match':
        '<memory> does not match baseline ' + at('bytes/base-changed.png') + ': 12 of 2400 pixels differ\n' +
        '  similarity 99.83636, 12 of 2400 pixels differ (tolerance 2), 0 ignored, perceptual 100\n' +
        '  received image: ' + changedBytes + '.received.png\n' +
        '  difference image: ' + changedBytes + '.diff.png\n',
      'bytes: another size does not match':
        '<memory> does not match baseline ' + at('bytes/base-size.png') + ': Sizes differ: 60x40 against 30x20\n' +
        '  baseline 60x40, received 30x20, perceptual 79.6875\n' +
        '  received image: ' + sizeBytes + '.received.png\n' +
        '  no difference image: the sizes differ\n',
      'bytes: a missing baseline':
        'Baseline ' + at('bytes/new.png') + ' does not exist (for <memory>); run the tests with -u ' +
        '(or pass update: true) to write it from the received image',
      'a region larger than allowed, under a threshold':
        at('changed.png') + ' does not match baseline ' + at('base-region.png') +
        ': a changed region of 12 pixels at 20,10 (4x3), more than the maximum 11\n' +
        '  similarity 99.83636, 12 of 2400 pixels differ (threshold 0.1), 0 ignored, perceptual 100\n' +
        '  received image: ' + at('changed.png') + '\n' +
        '  difference image: ' + mine('changed', 'a region larger than allowed, under a threshold') + '.diff.png\n',
    };
    for (const [title, message] of Object.entries(messages)) {
      assert.ok(results[title].message.startsWith('Error: ' + message), title + ':\n' + results[title].message);
    }
    assert.match(results['a damaged received file'].message, new RegExp("^Error: Failed to load '" + escape(at('damaged.png')) + "'"));
    assert.match(results['bytes: damaged bytes'].message, /^Error: Failed to load '<memory>': /);
    // Received bytes of a failing pair are written beside its difference image, as they were, under
    // names of its test: two tests that share a baseline keep their own; a pass left nothing stale.
    assert.deepEqual(fs.readFileSync(changedBytes + '.received.png'), read(dir, 'changed.png'));
    assert.deepEqual(fs.readFileSync(sizeBytes + '.received.png'), read(dir, 'small.png'));
    assert.deepEqual(fs.readFileSync(shared[0] + '.received.png'), read(dir, 'changed.png'));
    assert.deepEqual(fs.readFileSync(shared[1] + '.received.png'), read(dir, 'other.png'));
    const inBytes = [changedBytes + '.diff.png', changedBytes + '.received.png', at('bytes/base-changed.png'),
                     at('bytes/base-replaced.png'), shared[0] + '.diff.png', shared[0] + '.received.png',
                     shared[1] + '.diff.png', shared[1] + '.received.png', at('bytes/base-shared.png'),
                     at('bytes/base-size.png'), sizeBytes + '.received.png', at('bytes/base-stale.png')];
    assert.deepEqual(fs.readdirSync(at('bytes')).sort(), inBytes.map((f) => path.basename(f)).sort());
    // Drawn for the failing pairs with a canvas; not for other sizes under 'fail', nor for passing pairs.
    const drawn = ['a changed area does not match', 'two gates fail, in the verdict\'s order', 'update: false never writes',
                   'a region larger than allowed, under a threshold'];
    assert.deepEqual(fs.readdirSync(dir).filter((n) => n.endsWith('.diff.png')).sort(),
                     drawn.map((t) => path.basename(mine(t.startsWith('two') ? 'resized' : 'changed', t)) + '.diff.png').sort());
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
    assert.deepEqual(fs.readdirSync(dir, { recursive: true }).filter((n) => /\.(diff|received)\./.test(n)),
                     ['changed' + tag(runner.file, 'update: false never writes') + '.diff.png']);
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
