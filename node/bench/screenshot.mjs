// Screenshot-like 1280x800 PNG images made in code for the benchmarks: flat
// areas, bars and text-like rows, as screenshots have; `changed` adds a few
// blocks.
import { png } from '../test/support/images.mjs';

export const W = 1280, H = 800;

function random(seed) {
  let s = seed >>> 0 || 1;
  return () => ((s = (s * 1664525 + 1013904223) >>> 0) / 4294967296);
}

export function screenshot(seed, changed) {
  const rnd = random(seed * 7919 + 1);
  const data = Buffer.alloc(W * H * 4, 255);
  const fill = (x0, y0, w, h, c) => {
    for (let y = y0; y < Math.min(H, y0 + h); y++) for (let x = x0; x < Math.min(W, x0 + w); x++) data.set(c, (y * W + x) * 4);
  };
  fill(0, 0, W, 64, [30 + (seed % 50), 60, 120, 255]);
  fill(0, 64, 220, H - 64, [240, 242, 245, 255]);
  for (let row = 0; row < 40; row++) {
    const y = 90 + row * 17;
    const len = 300 + Math.floor(rnd() * 700);
    for (let x = 250; x < 250 + len; x++) {
      for (let dy = 0; dy < 9; dy++) if (rnd() < 0.35) data.set([20, 20, 30, 255], ((y + dy) * W + x) * 4);
    }
  }
  for (let k = 0; k < 6; k++) fill(250 + k * 170, 720, 150, 50, [200, 80 + k * 20, 60, 255]);
  if (changed) for (let k = 0; k < 3; k++) fill(300 + Math.floor(rnd() * 800), 100 + Math.floor(rnd() * 500), 60, 24, [255, 200, 0, 255]);
  return png({ width: W, height: H, data });
}
