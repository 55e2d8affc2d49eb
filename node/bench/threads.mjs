// Throughput of compare() over libuv's thread pool: 200 screenshot-sized
// (1280x800) PNG pairs compared with one Promise.all, in child processes with
// UV_THREADPOOL_SIZE=1 and =2 (the pool size is read once, at its start).
//
//   node bench/threads.mjs [--pairs N] [--runs R] [--sizes 1,2] [--dir FOLDER]
//
// The images are made here (flat areas, bars and text-like rows, as
// screenshots have; each secondary changes a few blocks) into a temporary
// folder, or into --dir, where they are kept and reused by later runs.
import { spawnSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { H, W, screenshot } from './screenshot.mjs';

const args = process.argv.slice(2);
const opt = (name, fallback) => {
  const i = args.indexOf('--' + name);
  return i >= 0 ? args[i + 1] : fallback;
};
function makePairs(dir, count) {
  fs.mkdirSync(dir, { recursive: true });
  const pairs = [];
  for (let i = 0; i < count; i++) {
    const a = path.join(dir, `p${i}-a.png`), b = path.join(dir, `p${i}-b.png`);
    if (!fs.existsSync(a)) fs.writeFileSync(a, screenshot(i, false));
    if (!fs.existsSync(b)) fs.writeFileSync(b, screenshot(i, true));
    pairs.push([a, b]);
  }
  return pairs;
}

if (process.env.RANVIQUE_BENCH_CHILD) {
  // Child: one timed Promise.all over the pairs, printed as JSON.
  const { compare } = await import('quillmar-ranvique');
  const pairs = JSON.parse(fs.readFileSync(process.env.RANVIQUE_BENCH_CHILD, 'utf8'));
  await compare(pairs[0][0], pairs[0][1]);  // warm: page cache, code, pool start
  const c0 = process.cpuUsage();
  const t0 = process.hrtime.bigint();
  const results = await Promise.all(pairs.map(([a, b]) => compare(a, b)));
  const ms = Number(process.hrtime.bigint() - t0) / 1e6;
  const cpu = process.cpuUsage(c0);
  const differing = results.reduce((n, r) => n + r.differentPixels, 0);
  process.stdout.write(JSON.stringify({ ms, differing, user: cpu.user / 1000, system: cpu.system / 1000 }) + '\n');
} else {
  const count = Number(opt('pairs', '200'));
  const runs = Number(opt('runs', '3'));
  const sizes = opt('sizes', '1,2').split(',').map(Number);
  const keep = opt('dir', null);
  const dir = keep || fs.mkdtempSync(path.join(os.tmpdir(), 'ranvique-bench-'));
  try {
    const t = Date.now();
    const pairs = makePairs(dir, count);
    console.log(`${count} pairs of ${W}x${H} PNG in ${dir} (${((Date.now() - t) / 1000).toFixed(1)} s to make or find)`);
    const list = path.join(dir, 'pairs.json');
    fs.writeFileSync(list, JSON.stringify(pairs));
    const best = {};
    for (const size of sizes) {
      const times = [];
      let cpu = null;
      for (let r = 0; r < runs; r++) {
        const c = spawnSync(process.execPath, [fileURLToPath(import.meta.url)], {
          encoding: 'utf8', env: { ...process.env, UV_THREADPOOL_SIZE: String(size), RANVIQUE_BENCH_CHILD: list },
        });
        if (c.status !== 0) throw new Error('child failed: ' + c.stderr);
        const out = JSON.parse(c.stdout);
        times.push(out.ms);
        if (!cpu || out.ms <= Math.min(...times)) cpu = out;
      }
      times.sort((x, y) => x - y);
      best[size] = times[0];
      console.log(`UV_THREADPOOL_SIZE=${size}: best ${times[0].toFixed(0)} ms, median ${times[Math.floor(times.length / 2)].toFixed(0)} ms ` +
                  `(${(count / times[0] * 1000).toFixed(1)} pairs/s; runs: ${times.map((x) => x.toFixed(0)).join(', ')}; ` +
                  `best run's CPU: user ${cpu.user.toFixed(0)} ms, system ${cpu.system.toFixed(0)} ms)`);
    }
    if (best[1] && best[2]) console.log(`speed-up with 2 threads: ${(best[1] / best[2]).toFixed(2)}x`);
    console.log(`machine: ${os.cpus().length} logical processors, ${os.cpus()[0].model}; node ${process.version}; ` +
                `load average at the end ${os.loadavg().map((x) => x.toFixed(2)).join(' ')}`);
  } finally {
    if (!keep) fs.rmSync(dir, { recursive: true, force: true });
  }
}
