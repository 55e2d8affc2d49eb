// compareDirs over two small folders: statuses, numbers, the report folder,
// and failures as rejections. Skipped when the addon was built without the
// folder comparison.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { compareDirs } from 'quillmar-ranvique';
import binding from '../lib/binding.js';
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
  assert.deepEqual({ ...summary, notes: undefined }, {
    passed: 1, changed: 1, new: 1, deleted: 1, errors: 1, total: 5, outcome: 'error', report, notes: undefined,
  });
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
  assert.equal(only.summary.outcome, 'failed');
});

test('compareDirs: a run that cannot be done rejects with the message; bad options reject', { skip }, async () => {
  const dir = tempDir();
  await assert.rejects(compareDirs(path.join(dir, 'none'), dir),
                     { message: "cannot read the baseline folder '" + path.join(dir, 'none') + "': No such file or directory" });
  await assert.rejects(compareDirs(dir, dir, { jbos: 2 }), { name: 'TypeError', message: /^unknown option "jbos"/ });
  await assert.rejects(compareDirs(dir, dir, { shardIndex: 3, shardCount: 2 }), RangeError);
  await assert.rejects(compareDirs(dir, dir, { include: 'a' }), { message: 'include must be an array of glob strings' });
});
