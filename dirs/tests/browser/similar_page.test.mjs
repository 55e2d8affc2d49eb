// The page of `ranvique similar --report` in headless Chromium driven by
// playwright-core: it loads from the file system without a script error,
// shows each group with its pictures, names set as text (never as markup),
// a file the browser cannot show as a note, and its filter and keys. The
// report is made by the built program (RANVIQUE_CLI) from small BMPs; the
// browser is RANVIQUE_CHROMIUM (default /usr/bin/chromium).
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdtempSync, mkdirSync, writeFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { pathToFileURL } from 'node:url';
import { launchBrowser, picture } from './support.mjs';

const CLI = process.env.RANVIQUE_CLI;

const MARKUP = '<img src=x onerror=alert(1)>.bmp';
let dir, browser, page, url;

before(async () => {
  dir = mkdtempSync(join(tmpdir(), 'ranvique-similar-page-'));
  const shots = join(dir, 'shots');
  mkdirSync(shots);
  const stripes = picture(32, 24, (x, y) => (x < 16 ? [250, 250, 250] : [(y * 10) % 256, 40, 90]));
  const rings = picture(32, 24, (x, y) => ((x - 16) ** 2 + (y - 12) ** 2 < 60 ? [10, 10, 10] : [200, 180, (x * 8) % 256]));
  writeFileSync(join(shots, 'a-stripes.bmp'), stripes);
  writeFileSync(join(shots, MARKUP), stripes);
  writeFileSync(join(shots, 'b-rings.bmp'), rings);
  writeFileSync(join(shots, 'c-rings.bmp'), rings);
  // The same pixels as a PPM: no browser shows it.
  const ppm = Buffer.concat([Buffer.from('P6\n32 24\n255\n', 'latin1'), Buffer.alloc(32 * 24 * 3)]);
  for (let y = 0; y < 24; y++) for (let x = 0; x < 32; x++) ppm.set(x < 16 ? [250, 250, 250] : [(y * 10) % 256, 40, 90], 13 + 3 * (y * 32 + x));
  writeFileSync(join(shots, 'd-stripes.ppm'), ppm);
  let status = 0;
  try {
    execFileSync(CLI, ['similar', 'shots', '--report', 'report'], { cwd: dir, stdio: 'pipe' });
  } catch (e) {
    status = e.status;
  }
  assert.equal(status, 1);
  url = pathToFileURL(join(dir, 'report', 'index.html')).href;
  browser = await launchBrowser();
  page = await browser.newPage();
  page.on('dialog', (d) => { throw new Error('a dialog opened: ' + d.message()); });
  await page.goto(url);
});

after(async () => {
  if (browser) await browser.close();
  if (dir) rmSync(dir, { recursive: true, force: true });
});

test('similar page: the groups, their pictures and names as text', async () => {
  assert.equal(await page.getAttribute('html', 'data-errors'), null);
  assert.equal(await page.locator('main .item').count(), 2);
  const first = page.locator('main .item').first();
  const captions = await first.locator('figcaption .path').allTextContents();
  assert.deepEqual(captions, ['shots/' + MARKUP, 'shots/a-stripes.bmp', 'shots/d-stripes.ppm']);
  // The name with markup made no element of its own.
  assert.equal(await page.locator('main img[src="x"]').count(), 0);
  // BMPs load from the report's images/ folder; the PPM gets a note.
  await page.waitForFunction(() => [...document.querySelectorAll('main .item')[0].querySelectorAll('img')]
    .every((i) => i.complete && i.naturalWidth === 32));
  assert.equal(await first.locator('img').count(), 2);
  assert.match(await first.locator('.noview').textContent(), /No browser preview for \.ppm files/);
  assert.match(await page.locator('#counts').textContent(), /^2 groups of 5 images, 4 pairs\./);
});

test('similar page: filter and keys', async () => {
  await page.keyboard.press('j');
  assert.equal(await page.locator('main .item.current').getAttribute('data-index'), '0');
  await page.keyboard.press('j');
  assert.equal(await page.locator('main .item.current').getAttribute('data-index'), '1');
  await page.keyboard.press('k');
  assert.equal(await page.locator('main .item.current').getAttribute('data-index'), '0');
  await page.keyboard.press('/');
  await page.keyboard.type('rings');
  assert.equal(await page.locator('main .item').count(), 1);
  assert.deepEqual(await page.locator('main figcaption .path').allTextContents(), ['shots/b-rings.bmp', 'shots/c-rings.bmp']);
  await page.fill('#filter', 'nothing like it');
  assert.equal(await page.locator('main .empty').textContent(), 'No group matches the filter.');
  assert.equal(await page.getAttribute('html', 'data-errors'), null);
});
