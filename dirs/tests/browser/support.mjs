// What the browser tests of the report pages share: small BMP pictures for
// the suites they compare, and headless Chromium (RANVIQUE_CHROMIUM, default
// /usr/bin/chromium) driven by playwright-core.
import { chromium } from 'playwright-core';

export const CHROMIUM = process.env.RANVIQUE_CHROMIUM || '/usr/bin/chromium';

// A 24-bit BMP, width x height, colour(x, y) giving each pixel's [r, g, b].
export function picture(width, height, colour) {
  const row = Math.ceil(width * 3 / 4) * 4;
  const buf = Buffer.alloc(54 + row * height);
  buf.write('BM', 0, 'latin1');
  buf.writeUInt32LE(buf.length, 2);
  buf.writeUInt32LE(54, 10);
  buf.writeUInt32LE(40, 14);
  buf.writeInt32LE(width, 18);
  buf.writeInt32LE(height, 22);
  buf.writeUInt16LE(1, 26);
  buf.writeUInt16LE(24, 28);
  buf.writeUInt32LE(row * height, 34);
  for (let y = 0; y < height; y++) {
    for (let x = 0; x < width; x++) {
      const [r, g, b] = colour(x, y);
      buf.set([b, g, r], 54 + (height - 1 - y) * row + 3 * x);  // bottom-up rows
    }
  }
  return buf;
}

// The browser, without sandbox or GPU (as in a container).
export function launchBrowser() {
  return chromium.launch({ executablePath: CHROMIUM, args: ['--no-sandbox', '--disable-gpu'] });
}
