// A 1280x800 screenshot held in a Buffer (as page.screenshot() gives it),
// compared with a baseline file: handed to compare() in memory, against
// written to a file first and compared from there. One call at a time,
// the two ways taking turns; medians of the runs.
//
//   node bench/memory.mjs [--runs N] [--dir FOLDER]
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { compare } from 'quillmar-ranvique';
import { H, W, screenshot } from './screenshot.mjs';

const args = process.argv.slice(2);
const opt = (name, fallback) => {
  const i = args.indexOf('--' + name);
  return i >= 0 ? args[i + 1] : fallback;
};
const runs = Number(opt('runs', '41'));
const keep = opt('dir', null);
const dir = keep || fs.mkdtempSync(path.join(os.tmpdir(), 'ranvique-bench-memory-'));

const median = (xs) => {
  const s = [...xs].sort((a, b) => a - b);
  return s.length % 2 ? s[(s.length - 1) / 2] : (s[s.length / 2 - 1] + s[s.length / 2]) / 2;
};
const ms = (t0) => Number(process.hrtime.bigint() - t0) / 1e6;

try {
  const baseline = path.join(dir, 'baseline.png');
  fs.writeFileSync(baseline, screenshot(1, false));
  const shot = screenshot(1, true);
  const written = path.join(dir, 'received.png');

  const inMemory = async () => {
    const t0 = process.hrtime.bigint();
    const r = await compare(baseline, shot);
    return [ms(t0), r];
  };
  const throughFile = async () => {
    const t0 = process.hrtime.bigint();
    await fs.promises.writeFile(written, shot);
    const r = await compare(baseline, written);
    return [ms(t0), r];
  };

  const [, a] = await inMemory();  // warm: code, page cache, pool start
  const [, b] = await throughFile();
  if (a.differentPixels !== b.differentPixels || a.similarity !== b.similarity) throw new Error('the two ways differ');

  const times = { memory: [], file: [] };
  for (let i = 0; i < runs; i++) {
    const order = i % 2 ? [['memory', inMemory], ['file', throughFile]] : [['file', throughFile], ['memory', inMemory]];
    for (const [name, fn] of order) times[name].push((await fn())[0]);
  }
  const m = median(times.memory), f = median(times.file);
  console.log(`${W}x${H} screenshot, PNG of ${shot.length} bytes, ${a.differentPixels} pixels differ; ${runs} runs each, ` +
              `load ${os.loadavg()[0].toFixed(2)}`);
  console.log(`  Buffer to compare():          median ${m.toFixed(2)} ms (min ${Math.min(...times.memory).toFixed(2)})`);
  console.log(`  written to a file, compared:  median ${f.toFixed(2)} ms (min ${Math.min(...times.file).toFixed(2)})`);
  console.log(`  difference: ${(f - m).toFixed(2)} ms a call (${((f / m - 1) * 100).toFixed(1)}% more through the file)`);
} finally {
  if (!keep) fs.rmSync(dir, { recursive: true, force: true });
}
