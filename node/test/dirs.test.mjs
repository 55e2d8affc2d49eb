// compareDirs over two small folders: statuses, numbers, the report folder,
// and failures as rejections. Skipped when the addon was built without the
// folder comparison.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { spawnSync } from 'node:child_process';
import { approve, compareDirs, MAX_JOBS } from 'quillmar-ranvique';
import binding from '../lib/binding.js';
import { cliPath } from './support/cli.mjs';
import { declaredKeys, declaredTypes, readmeListing, typeFits, valueFits } from './support/declared.mjs';
import { pattern, png, setPixel, tempDir, writeFiles } from './support/images.mjs';

const skip = !binding.compareDirs && 'built without the folder comparison';

function folders() {
  const dir = tempDir();
  const changed = pattern(40, 30, 2);
  setPixel(changed, 3, 4, [0, 0, 0, 255]);
  setPixel(changed, 5, 6, [0, 0, 0, 255]);
  writeFiles(dir, {
    'baseline/same.png': png(pattern(40, 30, 1)),
    'baseline/sub/changed.png': png(pattern(40, 30, 2)),
    'baseline/gone.png': png(pattern(40, 30, 3)),
    'baseline/broken.png': png(pattern(40, 30, 1)),
    'actual/same.png': png(pattern(40, 30, 1)),
    'actual/sub/changed.png': png(changed),
    'actual/added.png': png(pattern(40, 30, 4)),
    'actual/broken.png': Buffer.from('not an image'),
  });
  return dir;
}

test('compareDirs: a status and the numbers for every path, and a report folder', { skip }, async () => {
  const dir = folders();
  const report = path.join(dir, 'report');
  const { summary, items } = await compareDirs(path.join(dir, 'baseline'), path.join(dir, 'actual'), { report, jobs: 2 });
  assert.deepEqual({ ...summary, notes: undefined, run: undefined }, {
    passed: 1, changed: 1, new: 1, deleted: 1, errors: 1, total: 5, outcome: 'error', report, notes: undefined, run: undefined,
  });
  assert.equal(summary.run, JSON.parse(fs.readFileSync(path.join(report, 'report.json'), 'utf8')).run);
  assert.match(summary.run, /^[0-9a-f]{32}$/);
  assert.deepEqual(items.map((i) => [i.path, i.status]), [
    ['added.png', 'new'], ['broken.png', 'error'], ['gone.png', 'deleted'], ['same.png', 'passed'], ['sub/changed.png', 'changed'],
  ]);
  const changed = items[4];
  assert.equal(changed.differentPixels, 2);
  assert.equal(changed.totalPixels, 1200);
  assert.equal(changed.compared, true);
  assert.ok(changed.diff && fs.existsSync(path.join(report, changed.diff)), 'difference image in the report: ' + changed.diff);
  assert.equal(items[3].identical, true);
  assert.equal(items[0].differentPixels, null);
  assert.match(items[1].error, /^Failed to load '.*broken\.png': /);
  for (const f of ['report.json', 'junit.xml', 'index.html']) assert.ok(fs.existsSync(path.join(report, f)), f);
});

test('compareDirs: gates and allowances decide the outcome', { skip }, async () => {
  const dir = folders();
  fs.rmSync(path.join(dir, 'actual', 'broken.png'));
  fs.rmSync(path.join(dir, 'baseline', 'broken.png'));
  const { summary } = await compareDirs(path.join(dir, 'baseline'), path.join(dir, 'actual'),
                                        { maxDifferentPixels: 2, allowNew: true, allowDeleted: true });
  assert.equal(summary.outcome, 'ok');
  assert.equal(summary.changed, 0);
  const only = await compareDirs(path.join(dir, 'baseline'), path.join(dir, 'actual'), { include: ['sub/**'] });
  assert.equal(only.items.map((i) => i.path).join(), 'sub/changed.png');
  // outcome on the result, as Python's; summary.outcome its former place, kept.
  assert.deepEqual([only.outcome, only.summary.outcome], ['failed', 'failed']);
});

// A named caller whose frame the rejection's stack must show.
async function compareMissingFolders(dir) {
  return compareDirs(path.join(dir, 'none'), dir);
}

test('compareDirs: a run that cannot be done rejects with the message, code ERR_RANVIQUE and the caller\'s stack', { skip }, async () => {
  const dir = tempDir();
  await assert.rejects(compareMissingFolders(dir), (e) => {
    assert.equal(e.message, "cannot read the baseline folder '" + path.join(dir, 'none') + "': No such file or directory");
    assert.equal(e.code, 'ERR_RANVIQUE');
    assert.deepEqual(e.result.items, []);
    assert.ok(e.stack.includes('at compareMissingFolders (' + import.meta.url + ':'), e.stack);
    return true;
  });
});

test('compareDirs: bad options reject with a TypeError or RangeError and Node\'s codes', { skip }, async () => {
  const dir = tempDir();
  const TYPE = 'ERR_INVALID_ARG_TYPE', VALUE = 'ERR_INVALID_ARG_VALUE';
  const form = "shard must be 'K/N' or [K, N] with 1 <= K <= N";
  const cases = [
    [{ jbos: 2 }, TypeError, VALUE, /^unknown option "jbos"/],
    [{ include: 'a' }, TypeError, TYPE, 'include must be an array of glob strings'],
    [{ jobs: 0 }, RangeError, VALUE, 'jobs must be between 1 and 256, not 0'],
    [{ jobs: MAX_JOBS + 1 }, RangeError, VALUE, 'jobs must be between 1 and 256, not 257'],
    [{ jobs: '2' }, TypeError, TYPE, 'jobs must be an integer'],
    [{ allowEmpty: 'yes' }, TypeError, TYPE, 'allowEmpty must be a boolean, not string'],
    [{ minSimilarity: 101 }, RangeError, VALUE, 'minSimilarity must be between 0 and 100, not 101'],
    [{ diffColor: 'red' }, TypeError, VALUE, "diffColor must be 'RRGGBB', '#RRGGBB' or [r, g, b], not 'red'"],
    [{ shardIndex: 3, shardCount: 2 }, RangeError, VALUE, 'shardIndex must be between 1 and shardCount (or both unset)'],
    [{ shardIndex: 1 }, RangeError, VALUE, 'shardIndex must be between 1 and shardCount (or both unset)'],
    [{ shard: '3/2' }, RangeError, VALUE, form + ', not 3/2'],
    [{ shard: '0/2' }, RangeError, VALUE, form + ', not 0/2'],
    [{ shard: '1/2/3' }, TypeError, VALUE, form + ", not '1/2/3'"],
    [{ shard: ' 1/2' }, TypeError, VALUE, form + ", not ' 1/2'"],
    [{ shard: '1/99999999999' }, RangeError, VALUE, form + ', not 1/99999999999'],
    [{ shard: '1/1000001' }, RangeError, VALUE, form + ', not 1/1000001'],
    [{ shard: [1, 1000001] }, RangeError, VALUE, 'shard[1] must be between 1 and 1000000, not 1000001'],
    [{ shard: [0, 2] }, RangeError, VALUE, 'shard[0] must be between 1 and 1000000, not 0'],
    [{ shard: [2, 1] }, RangeError, VALUE, form + ', not 2/1'],
    [{ shard: [1.5, 2] }, TypeError, TYPE, 'shard[0] must be an integer'],
    [{ shard: [1] }, TypeError, TYPE, form],
    [{ shard: 1 }, TypeError, TYPE, form],
    [{ shard: '1/2', shardCount: 2 }, TypeError, VALUE, 'give shard or shardIndex and shardCount, not both'],
  ];
  for (const [options, type, code, message] of cases) {
    await assert.rejects(compareDirs(dir, dir, options), (e) => {
      assert.ok(e instanceof type, JSON.stringify(options) + ': ' + e.name);
      assert.equal(e.code, code, JSON.stringify(options));
      if (message instanceof RegExp) assert.match(e.message, message);
      else assert.equal(e.message, message);
      return true;
    });
  }
});

test('compareDirs: a run with no path to compare rejects unless allowEmpty', { skip }, async () => {
  const dir = tempDir();
  fs.mkdirSync(path.join(dir, 'b'));
  fs.mkdirSync(path.join(dir, 'a'));
  writeFiles(dir, { 'b/notes.txt': Buffer.from('not an image'), 'a/x.png': png(pattern(8, 8, 1)), 'b/x.png': png(pattern(8, 8, 1)) });
  const [b, a] = [path.join(dir, 'b'), path.join(dir, 'a')];
  const [empty, void_] = [path.join(dir, 'empty'), path.join(dir, 'void')];
  fs.mkdirSync(empty);
  fs.mkdirSync(void_);
  const tail = ' (an empty run is allowed only when asked for)';
  const cases = [
    [empty, void_, {}, 'no paths to compare: neither folder holds an image file' + tail],
    [b, a, { include: ['*.jpg'] }, 'no paths to compare: no image file in either folder matches the include and exclude patterns' + tail],
    [b, a, { exclude: ['**'] }, 'no paths to compare: no image file in either folder matches the include and exclude patterns' + tail],
  ];
  for (const [baseline, actual, options, message] of cases) {
    await assert.rejects(compareDirs(baseline, actual, options), (e) => {
      assert.equal(e.message, message);
      assert.equal(e.code, 'ERR_RANVIQUE');
      assert.equal(e.result.summary.total, 0);
      return true;
    });
    const allowed = await compareDirs(baseline, actual, { ...options, allowEmpty: true });
    assert.deepEqual([allowed.summary.total, allowed.summary.outcome, allowed.items], [0, 'ok', []], message);
  }
  assert.equal((await compareDirs(b, a)).summary.passed, 1);
});

test('compareDirs: shard as K/N, [K, N] or shardIndex/shardCount picks the same paths, and the parts cover all', { skip }, async () => {
  const dir = tempDir();
  const files = {};
  for (let i = 0; i < 7; i++) {
    files['b/p' + i + '.png'] = png(pattern(8, 8, i));
    files['a/p' + i + '.png'] = png(pattern(8, 8, i));
  }
  writeFiles(dir, files);
  const [b, a] = [path.join(dir, 'b'), path.join(dir, 'a')];
  const all = (await compareDirs(b, a)).items.map((i) => i.path);
  const seen = [];
  for (let k = 1; k <= 3; k++) {
    const forms = [{ shard: k + '/3' }, { shard: [k, 3] }, { shardIndex: k, shardCount: 3 }];
    const picked = [];
    for (const options of forms) picked.push((await compareDirs(b, a, options)).items.map((i) => i.path));
    assert.deepEqual(picked[1], picked[0], 'shard ' + k + '/3 as an array');
    assert.deepEqual(picked[2], picked[0], 'shard ' + k + '/3 as shardIndex and shardCount');
    assert.ok(picked[0].length === 2 || picked[0].length === 3, picked[0].join());
    seen.push(...picked[0]);
  }
  assert.deepEqual(seen.sort(), all);
  assert.equal(all.length, 7);
});

test('compareDirs: each gate decides a pair, with the verdict\'s reasons', { skip }, async () => {
  const images = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..', '..', 'verdict', 'tests', 'images');
  const dir = tempDir();
  fs.mkdirSync(path.join(dir, 'b'));
  fs.mkdirSync(path.join(dir, 'a'));
  fs.copyFileSync(path.join(images, 'base.png'), path.join(dir, 'b', 'moved.png'));
  fs.copyFileSync(path.join(images, 'moved.png'), path.join(dir, 'a', 'moved.png'));
  const cases = [
    [{}, 'changed', '36 of 256 pixels differ'],
    [{ maxDifferentPixels: 36 }, 'passed', null],
    [{ maxDifferentPixels: 35n }, 'changed', '36 of 256 pixels differ, more than the maximum 35'],
    [{ minSimilarity: 98 }, 'changed', 'similarity 97.76654 is below the minimum 98'],
    [{ minSimilarity: 97 }, 'passed', null],
    [{ minPerceptual: 80, perceptual: false }, 'changed', 'perceptual score 78.125 is below the minimum 80'],
    [{ minSimilarity: 99, minPerceptual: 80 }, 'changed', 'similarity 97.76654 is below the minimum 99; perceptual score 78.125 is below the minimum 80'],
  ];
  for (const [options, status, reason] of cases) {
    const { items } = await compareDirs(path.join(dir, 'b'), path.join(dir, 'a'), options);
    assert.deepEqual([items[0].status, items[0].reason], [status, reason], JSON.stringify(options, (k, v) => (typeof v === 'bigint' ? v + 'n' : v)));
    assert.equal(items[0].perceptual, 78.125);
  }
});

test('compareDirs: the report folder holds what the command line writes for the same folders', { skip: skip || (!cliPath && 'RANVIQUE_CLI not set') }, async () => {
  const dir = folders();
  const [b, a] = [path.join(dir, 'baseline'), path.join(dir, 'actual')];
  const ours = path.join(dir, 'node-report');
  const theirs = path.join(dir, 'cli-report');
  await compareDirs(b, a, { report: ours, reportAll: true, minSimilarity: 99.9, tolerance: 1 });
  const run = spawnSync(cliPath, ['dirs', b, a, '--report', theirs, '--report-all', '--min-similarity', '99.9', '--tolerance', '1'], { encoding: 'utf8' });
  assert.equal(run.status, 2, run.stderr);
  // The same but for the run identity, new in every report.
  const report = (folder) => ({ ...JSON.parse(fs.readFileSync(path.join(folder, 'report.json'), 'utf8')), run: undefined });
  assert.deepEqual(report(ours), report(theirs));
  assert.ok(report(ours).items.some((i) => typeof i.perceptual === 'number'), 'perceptual scores in the report');
  const listing = (folder) => fs.readdirSync(path.join(folder, 'images')).sort();
  assert.deepEqual(listing(ours), listing(theirs));
});

test('compareDirs: an item is the fields the addon declares, in order, typed so in index.d.ts', { skip }, async () => {
  const dir = folders();
  const fields = binding.itemFields();
  const names = fields.map((f) => f.name);
  const types = declaredTypes('DirsItem');
  assert.deepEqual(Object.keys(types), names);
  for (const f of fields) assert.ok(typeFits(types[f.name], f, 'never'), f.name + ': ' + types[f.name] + ' for a ' + f.kind);
  const { items } = await compareDirs(path.join(dir, 'baseline'), path.join(dir, 'actual'), { regions: true });
  for (const item of items) {
    assert.deepEqual(Object.keys(item), names, item.path);
    for (const f of fields) {
      if (item[f.name] === null) assert.notEqual(f.nullWhen, 'never', item.path + ' ' + f.name);
      else assert.ok(valueFits(item[f.name], f), item.path + ' ' + f.name);
    }
  }
  assert.deepEqual(readmeListing(/\/\/ items\[i\]: ((?:.*\n\/\/ )*.*)/), names);
  const gone = items.find((i) => i.status === 'deleted');
  assert.deepEqual([gone.identical, gone.differentPixels, gone.padded, gone.regionCount], [null, null, null, null]);
});

test('compareDirs: sizes that differ under sizePolicy fail leave the pair without a similarity, as compare does', { skip }, async () => {
  const dir = tempDir();
  writeFiles(dir, { 'baseline/size.png': png(pattern(40, 30, 1)), 'actual/size.png': png(pattern(20, 30, 1)) });
  const [b, a] = [path.join(dir, 'baseline'), path.join(dir, 'actual')];
  const [item] = (await compareDirs(b, a, { sizePolicy: 'fail' })).items;
  assert.deepEqual([item.status, item.compared, item.similarity, item.sizeMismatch, item.reason],
                   ['changed', true, null, 'Sizes differ: 40x30 against 20x30', 'Sizes differ: 40x30 against 20x30']);
  const [resampled] = (await compareDirs(b, a)).items;
  assert.equal(typeof resampled.similarity, 'number');
  assert.equal(resampled.sizeMismatch, null);
});

test('compareDirs: the declarations name every field of the summary and of an item', { skip }, async () => {
  const dir = folders();
  const { summary, items } = await compareDirs(path.join(dir, 'baseline'), path.join(dir, 'actual'), { report: path.join(dir, 'r') });
  assert.deepEqual(Object.keys(summary).sort(), declaredKeys('DirsSummary'));
  for (const item of items) assert.deepEqual(Object.keys(item).sort(), declaredKeys('DirsItem'), item.path);
  const changed = items.find((i) => i.status === 'changed');
  for (const k of ['diff', 'baselineImage', 'actualImage']) assert.match(changed[k], /^images\//, k);
  const known = await compareDirs(dir, dir, { nosuch: 1 }).catch((e) => e.message);
  assert.deepEqual(/\(known: (.*)\)$/.exec(known)[1].split(', ').sort(), declaredKeys('CompareDirsOptions'));
});

test('compareDirs: a pair of the same bytes is decoded false; decodeIdentical decodes it', async () => {
  const root = tempDir();
  const bytes = png(pattern(20, 10, 2));
  const damaged = bytes.subarray(0, bytes.length - 20);
  writeFiles(root, { 'b/shot.png': bytes, 'a/shot.png': bytes, 'b/damaged.png': damaged, 'a/damaged.png': damaged });
  const fast = await compareDirs(path.join(root, 'b'), path.join(root, 'a'));
  assert.deepEqual(fast.items.map((i) => [i.path, i.status, i.decoded]),
    [['damaged.png', 'passed', false], ['shot.png', 'passed', false]]);
  const slow = await compareDirs(path.join(root, 'b'), path.join(root, 'a'), { decodeIdentical: true });
  assert.deepEqual(slow.items.map((i) => [i.path, i.status, i.decoded]),
    [['damaged.png', 'error', true], ['shot.png', 'passed', true]]);
  assert.deepEqual({ ...fast.items[1], decoded: true }, slow.items[1]);
});

// approve over a report of the folders: the baseline made the actual for the paths given.
async function reported() {
  const dir = folders();
  const report = path.join(dir, 'report');
  await compareDirs(path.join(dir, 'baseline'), path.join(dir, 'actual'), { report });
  return { dir, report, read: (side, rel) => fs.readFileSync(path.join(dir, side, rel)) };
}

test('approve: copies, removes, and says what it did', { skip }, async () => {
  const { dir, report, read } = await reported();
  const done = await approve(report, ['same.png', 'gone.png', 'sub/changed.png', 'added.png']);
  assert.deepEqual(done, [
    { path: 'added.png', status: 'new', text: 'approved new: added.png', alreadyApproved: false },
    { path: 'gone.png', status: 'deleted', text: 'approved deleted: gone.png', alreadyApproved: false },
    { path: 'same.png', status: 'passed', text: 'already passed: same.png', alreadyApproved: false },
    { path: 'sub/changed.png', status: 'changed', text: 'approved changed: sub/changed.png', alreadyApproved: false },
  ]);
  assert.deepEqual(read('baseline', 'sub/changed.png'), read('actual', 'sub/changed.png'));
  assert.deepEqual(read('baseline', 'added.png'), read('actual', 'added.png'));
  assert.equal(fs.existsSync(path.join(dir, 'baseline', 'gone.png')), false);
  for (const a of done) assert.deepEqual(Object.keys(a).sort(), declaredKeys('Approval'));
});

test('approve: allChanged takes every changed, new and deleted path', { skip }, async () => {
  const { report } = await reported();
  const done = await approve(report, null, { allChanged: true });
  assert.deepEqual(done.map((a) => a.text), ['approved new: added.png', 'approved deleted: gone.png', 'approved changed: sub/changed.png']);
});

test('approve: refusals reject with the command line\'s message and write nothing', { skip }, async () => {
  const cases = [
    [['nope.png'], null, "nothing approved: the path 'nope.png' is not in the report"],
    [['broken.png'], null, "nothing approved: 'broken.png' is an error in the report ("],
    [['added.png', 'sub/changed.png'], (dir) => fs.appendFileSync(path.join(dir, 'actual', 'sub', 'changed.png'), 'x'),
      "nothing approved: the actual file '{dir}/actual/sub/changed.png' changed since the report was written; run the comparison again"],
  ];
  for (const [paths, change, start] of cases) {
    const { dir, report } = await reported();
    if (change) change(dir);
    const before = fs.readdirSync(path.join(dir, 'baseline'), { recursive: true }).sort();
    const e = await approve(report, paths).then(() => null, (err) => err);
    assert.ok(e, 'rejected: ' + paths);
    assert.equal(e.code, 'ERR_RANVIQUE');
    assert.ok(e.message.startsWith(start.replace('{dir}', dir)), e.message);
    assert.deepEqual(fs.readdirSync(path.join(dir, 'baseline'), { recursive: true }).sort(), before);
    assert.ok(fs.readFileSync(path.join(dir, 'baseline', 'sub', 'changed.png')).equals(
      png(pattern(40, 30, 2))), 'baseline unchanged');
    if (cliPath) {
      const run = spawnSync(cliPath, ['approve', report, ...paths], { encoding: 'utf8' });
      assert.deepEqual([run.status, run.stdout, run.stderr], [2, '', 'ranvique: ' + e.message + '\n']);
    }
  }
});

test('approve: arguments', { skip }, async () => {
  const codes = async (...args) => approve(...args).then(() => null, (e) => [e.code, e.message]);
  assert.deepEqual(await codes('r'), ['ERR_INVALID_ARG_VALUE', 'no paths to approve given (or allChanged: true)']);
  assert.deepEqual(await codes('r', ['a.png'], { allChanged: true }), ['ERR_INVALID_ARG_VALUE', 'give paths or allChanged, not both']);
  assert.deepEqual(await codes('r', 'a.png'), ['ERR_INVALID_ARG_TYPE', 'paths must be an array of paths']);
  assert.deepEqual(await codes('r', [3]), ['ERR_INVALID_ARG_TYPE', 'paths[0] must be a path (string or file URL)']);
  assert.deepEqual(await codes('r', null, { all: true }), ['ERR_INVALID_ARG_VALUE', 'unknown option "all" (known: allChanged, run)']);
  const [code, message] = await codes(path.join(tempDir(), 'none'), ['a.png']);
  assert.equal(code, 'ERR_RANVIQUE');
  assert.match(message, /^cannot read '.*none\/report\.json': No such file or directory$/);
});

test('approve: the run it was made for, and paths approved before say so', { skip }, async () => {
  const dir = folders();
  const report = path.join(dir, 'report');
  const { summary } = await compareDirs(path.join(dir, 'baseline'), path.join(dir, 'actual'), { report });
  assert.deepEqual(await approve(report, ['sub/changed.png'], { run: summary.run }), [
    { path: 'sub/changed.png', status: 'changed', text: 'approved changed: sub/changed.png', alreadyApproved: false }]);
  assert.deepEqual(await approve(report, null, { allChanged: true, run: summary.run }), [
    { path: 'added.png', status: 'new', text: 'approved new: added.png', alreadyApproved: false },
    { path: 'gone.png', status: 'deleted', text: 'approved deleted: gone.png', alreadyApproved: false },
    { path: 'sub/changed.png', status: 'changed', text: 'already approved: sub/changed.png', alreadyApproved: true }]);
  const codes = async (...args) => approve(...args).then(() => null, (e) => [e.code, e.message]);
  assert.deepEqual(await codes(report, ['added.png'], { run: 3 }), ['ERR_INVALID_ARG_TYPE', 'run must be a string']);
  const other = '0'.repeat(32);
  assert.deepEqual(await codes(report, ['added.png'], { run: other }), ['ERR_RANVIQUE',
    `nothing approved: the command was made for run ${other}, but the report in '${report}' is of run ${summary.run}: ` +
    'the comparison ran again since; review its new report and approve from there']);
  assert.equal((await compareDirs(path.join(dir, 'baseline'), path.join(dir, 'actual'))).summary.run, null);
});

test('approve: the table of cases that the command line and Python run too, with the same results and words', { skip }, async () => {
  const table = JSON.parse(fs.readFileSync(path.join(path.dirname(fileURLToPath(import.meta.url)), '..', '..', 'dirs', 'tests', 'approve_cases.json'), 'utf8'));
  const images = Object.fromEntries(Object.entries(table.images).map(([k, hex]) => [k, Buffer.from(hex, 'hex')]));
  const keys = new Map(Object.entries(images).map(([k, b]) => [b.toString('hex'), k]));
  const inFolder = async (cwd, fn) => {
    const before = process.cwd();
    process.chdir(cwd);
    try { return await fn(); } finally { process.chdir(before); }
  };
  for (const c of table.cases) {
    const root = fs.realpathSync(tempDir());
    for (const [rel, key] of Object.entries(c.files || {})) {
      fs.mkdirSync(path.dirname(path.join(root, rel)), { recursive: true });
      fs.writeFileSync(path.join(root, rel), images[key]);
    }
    for (const [rel, target] of Object.entries(c.links || {})) fs.symlinkSync(target, path.join(root, rel));
    for (const rel of c.folders || []) fs.mkdirSync(path.join(root, rel), { recursive: true });
    const skipTree = new Set(c.skip_tree || []);
    const tree = () => {
      const out = {};
      const walk = (rel) => {
        for (const e of fs.readdirSync(path.join(root, rel), { withFileTypes: true })) {
          const r = rel + '/' + e.name;
          if (e.isSymbolicLink()) out[r] = '->' + fs.readlinkSync(path.join(root, r));
          else if (e.isDirectory()) { if (!skipTree.has(r)) walk(r); }
          else {
            const hex = fs.readFileSync(path.join(root, r)).toString('hex');
            out[r] = keys.get(hex) ?? hex;
          }
        }
      };
      for (const top of c.check) if (fs.existsSync(path.join(root, top))) walk(top);
      return out;
    };
    const runs = [];
    const fill = (text) => text.replaceAll('{ROOT}', root).replaceAll('{CURRENT}', runs.at(-1)).replaceAll('{EARLIER}', runs.at(-2));
    for (const [k, step] of c.steps.entries()) {
      const where = `${c.name}, step ${k + 1}`;
      const cwd = path.join(root, step.cwd || '.');
      if (step.dirs) {
        const error = await inFolder(cwd, () => compareDirs(step.dirs[0], step.dirs[1], { report: step.report, include: step.include }))
          .then((r) => { runs.push(r.summary.run); return null; }, (e) => e.message);
        assert.equal(error, step.error === undefined ? null : fill(step.error), where);
      } else if (step.approve) {
        const run = { current: runs.at(-1), earlier: runs.at(-2) }[step.run];
        const got = await inFolder(cwd, () => approve(fill(step.approve), step.all ? null : (step.paths || []).map(fill), { allChanged: !!step.all, run }))
          .then((done) => [done.map((a) => a.text), null], (e) => [[], e.message]);
        assert.deepEqual(got, [step.lines || [], step.error === undefined ? null : fill(step.error)], where);
      } else if (step.write) {
        fs.writeFileSync(path.join(root, step.write), images[step.image]);
      } else if (step.edit) {
        const file = path.join(root, step.edit, 'report.json');
        const report = JSON.parse(fs.readFileSync(file, 'utf8'));
        for (const [key, value] of Object.entries(step.set || {})) report[key] = fill(value);
        for (const key of step.drop || []) delete report[key];
        fs.writeFileSync(file, JSON.stringify(report));
      }
      if (step.tree) assert.deepEqual(tree(), step.tree, where);
      for (const rel of step.absent || []) assert.equal(fs.existsSync(path.join(root, rel)), false, `${where}: ${rel} exists`);
    }
  }
});
