// Soak: 10,000 comparisons, 8 at a time on 8 pool threads, damaged files among
// them. Every call must settle as the same call made alone, and the memory
// outside the JavaScript heap (resident size less the heap V8 has committed,
// which V8 grows ahead of use on its own) must stay flat: at the end within 5%
// of that half-way. V8 also keeps a pool of freed heap pages that it sizes
// during the first few thousand calls (a one-off step of about 5 MiB on some
// runs), so the first 1,000 calls are a warm-up whose figure is printed but
// not the baseline; and since a single reading moves by a few percent with
// the allocators' free lists, each side is the lowest of five readings 500
// calls apart (a leak raises every reading). Run with --expose-gc (as CTest
// does) so that the measurements follow a collection; prints the sizes.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import path from 'node:path';
import { compare, phash } from 'quillmar-ranvique';
import { pattern, png, setPixel, tempDir, writeFiles } from './support/images.mjs';

const CALLS = 10000, WARM_UP = 1000, AT_ONCE = 8;
const dir = tempDir();
const spots = pattern(64, 40, 1);
for (let k = 0; k < 9; k++) setPixel(spots, k * 5, k * 3, [255, 0, 0, 255]);
const files = writeFiles(dir, {
  'a.png': png(pattern(64, 40, 1)),
  'spots.png': png(spots),
  'other.png': png(pattern(32, 50, 2)),
  'cut.png': png(pattern(64, 40, 0)).subarray(0, 90),
  'junk.png': Buffer.from('not an image at all'),
});
const f = (n) => files[n] || path.join(dir, n);
const calls = [
  () => compare(f('a.png'), f('spots.png'), { tolerance: 3 }),
  () => compare(f('a.png'), f('other.png')),
  () => compare(f('a.png'), f('cut.png')),
  () => compare(f('missing.png'), f('a.png')),
  () => compare(f('junk.png'), f('a.png'), { sizePolicy: 'fail' }),
  () => phash(f('spots.png')),
  () => phash(f('cut.png')),
  () => compare(f('a.png'), f('a.png'), { ignore: [{ x: 0, y: 0, width: 10, height: 10 }] }),
];

async function settle(promise) {
  try {
    const value = await promise;
    return typeof value === 'bigint' ? { hash: value.toString(16) } : { value: JSON.stringify(value, (k, v) => (typeof v === 'bigint' ? v.toString(16) : v)) };
  } catch (e) {
    return { error: e.message };
  }
}

function residentAfterCollection() {
  if (globalThis.gc) globalThis.gc();
  const m = process.memoryUsage();
  return { rss: m.rss, native: m.rss - m.heapTotal };
}

test('10,000 calls on 8 threads keep their answers and memory flat', async () => {
  const alone = [];
  for (const c of calls) alone.push(await settle(c()));
  assert.ok(alone.some((o) => o.error) && alone.some((o) => o.value) && alone.some((o) => o.hash));
  let wrong = 0;
  async function run(first, last) {
    for (let i = first; i < last; i += AT_ONCE) {
      const batch = [];
      for (let k = i; k < Math.min(i + AT_ONCE, last); k++) batch.push(settle(calls[k % calls.length]()).then((o) => [k, o]));
      for (const [k, o] of await Promise.all(batch)) if (JSON.stringify(o) !== JSON.stringify(alone[k % calls.length])) wrong++;
    }
  }
  await run(0, WARM_UP);
  const afterWarmUp = residentAfterCollection();
  // The lowest reading of the five taken 500 calls apart up to `last`.
  async function lowest(last) {
    let low = null;
    for (let end = last - 2000; end <= last; end += 500) {
      await run(end - 500, end);
      const r = residentAfterCollection();
      if (!low || r.native < low.native) low = r;
    }
    return low;
  }
  await run(WARM_UP, CALLS / 2 - 2500);
  const halfWay = await lowest(CALLS / 2);
  await run(CALLS / 2, CALLS - 2500);
  const atEnd = await lowest(CALLS);
  const kib = (v) => Math.round(v / 1024) + ' KiB';
  console.log(`after ${WARM_UP} calls: resident ${kib(afterWarmUp.rss)}, outside the JS heap ${kib(afterWarmUp.native)}; ` +
              `after ${CALLS}: resident ${kib(atEnd.rss)}, outside the JS heap ${kib(atEnd.native)}`);
  console.log(`after ${CALLS / 2} calls: outside the JS heap ${kib(halfWay.native)}`);
  assert.equal(wrong, 0);
  assert.ok(atEnd.native <= halfWay.native * 1.05, `memory outside the JS heap grew from ${halfWay.native} to ${atEnd.native}`);
});
