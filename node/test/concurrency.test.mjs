// Many comparisons at once on the thread pool: each promise settles with its
// own pair's result or its own file's message, as the same call made alone.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import path from 'node:path';
import { compare, phash } from 'quillmar-ranvique';
import { pattern, png, setPixel, tempDir, writeFiles } from './support/images.mjs';

const dir = tempDir();
const good = {};
for (let i = 0; i < 8; i++) {
  const img = pattern(80 + i * 4, 50 + i * 2, i % 3);
  for (let k = 0; k < i * 7; k++) setPixel(img, (k * 13) % img.width, (k * 7) % img.height, [k & 255, 0, 255, 255]);
  good['g' + i + '.png'] = png(img);
}
const bad = {
  'truncated.png': png(pattern(80, 50, 0)).subarray(0, 100),
  'garbage.png': Buffer.from('GIF89a but not really'),
  'empty.png': Buffer.alloc(0),
};
const files = writeFiles(dir, { ...good, ...bad });
const names = Object.keys(files).concat(['missing.png']);
const file = (n) => files[n] || path.join(dir, n);

async function settle(promise) {
  try {
    return { value: await promise };
  } catch (e) {
    return { error: e.message };
  }
}

test('200 concurrent compares with damaged files: each has its own result or message', async () => {
  const jobs = [];
  for (let i = 0; i < 200; i++) {
    const a = names[(i * 7) % names.length], b = names[(i * 3 + 1) % names.length];
    jobs.push([a, b, i % 4 === 0 ? { tolerance: 0, sizePolicy: 'fail' } : {}]);
  }
  // The same calls one at a time first: what each must answer.
  const alone = [];
  for (const [a, b, o] of jobs) alone.push(await settle(compare(file(a), file(b), o)));
  const together = await Promise.all(jobs.map(([a, b, o]) => settle(compare(file(a), file(b), o))));
  assert.deepEqual(together, alone);
  const errors = together.filter((r) => r.error).length;
  assert.ok(errors > 0 && errors < 200, 'both outcomes present: ' + errors + ' errors');
  for (const [i, r] of together.entries()) {
    if (!r.error) continue;
    const [a, b] = jobs[i];
    const failing = [a, b].find((n) => !(n in good));
    assert.ok(r.error.startsWith("Failed to load '" + file(failing) + "': "), r.error);
  }
});

test('concurrent phash calls answer like single ones', async () => {
  const alone = [];
  for (const n of names) alone.push(await settle(phash(file(n))));
  const together = await Promise.all(names.concat(names, names).map((n) => settle(phash(file(n)))));
  assert.deepEqual(together, alone.concat(alone, alone));
});

test('a call returns its promise at once and rejects later, never throwing synchronously', async () => {
  let p;
  assert.doesNotThrow(() => { p = compare(42, null); });
  assert.ok(p instanceof Promise);
  await assert.rejects(p, TypeError);
});
