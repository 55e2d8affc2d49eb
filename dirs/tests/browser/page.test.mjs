// The report page as a reviewer uses it, in headless Chromium driven by
// playwright-core: keys j/k, / and 1-4, the status boxes, the filter, the
// pages, the slider and blink views, links to one item. The report is made by
// the built program (RANVIQUE_CLI) from a suite of small BMPs; the browser is
// RANVIQUE_CHROMIUM (default /usr/bin/chromium).
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdtempSync, mkdirSync, writeFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { pathToFileURL } from 'node:url';
import { chromium } from 'playwright-core';

const CLI = process.env.RANVIQUE_CLI;
const CHROMIUM = process.env.RANVIQUE_CHROMIUM || '/usr/bin/chromium';

// A 4 x 4 24-bit BMP of one colour.
function bmp([r, g, b]) {
  const row = 12;
  const buf = Buffer.alloc(54 + row * 4);
  buf.write('BM', 0, 'latin1');
  buf.writeUInt32LE(buf.length, 2);
  buf.writeUInt32LE(54, 10);
  buf.writeUInt32LE(40, 14);
  buf.writeInt32LE(4, 18);
  buf.writeInt32LE(4, 22);
  buf.writeUInt16LE(1, 26);
  buf.writeUInt16LE(24, 28);
  buf.writeUInt32LE(row * 4, 34);
  for (let p = 0; p < 16; p++) buf.set([b, g, r], 54 + 3 * p);
  return buf;
}

const RED = bmp([255, 0, 0]);
const BLUE = bmp([0, 0, 255]);

// 80 paths, in byte order: c00..c59 changed, e0..e2 errors (an empty
// baseline), n0..n4 new, p0..p6 passed, z0..z4 deleted.
let dir, page, browser, url;
const names = { changed: [], error: [], new: [], passed: [], deleted: [] };

before(async () => {
  assert.ok(CLI, 'RANVIQUE_CLI must name the built program');
  dir = mkdtempSync(join(tmpdir(), 'ranvique-page-'));
  const base = join(dir, 'baseline'), act = join(dir, 'actual');
  mkdirSync(base);
  mkdirSync(act);
  const put = (side, name, data) => writeFileSync(join(side, name), data);
  for (let i = 0; i < 60; i++) {
    const n = `c${String(i).padStart(2, '0')}.bmp`;
    put(base, n, RED);
    put(act, n, BLUE);
    names.changed.push(n);
  }
  for (let i = 0; i < 3; i++) { put(base, `e${i}.bmp`, Buffer.alloc(0)); put(act, `e${i}.bmp`, RED); names.error.push(`e${i}.bmp`); }
  for (let i = 0; i < 5; i++) { put(act, `n${i}.bmp`, RED); names.new.push(`n${i}.bmp`); }
  for (let i = 0; i < 7; i++) { put(base, `p${i}.bmp`, RED); put(act, `p${i}.bmp`, RED); names.passed.push(`p${i}.bmp`); }
  for (let i = 0; i < 5; i++) { put(base, `z${i}.bmp`, RED); names.deleted.push(`z${i}.bmp`); }
  const out = join(dir, 'report');
  try {
    execFileSync(CLI, ['dirs', base, act, '--report', out], { stdio: 'pipe' });
  } catch (e) {
    assert.equal(e.status, 2, String(e.stderr));  // errors among the paths: exit status 2
  }
  url = pathToFileURL(join(out, 'index.html')).href;
  browser = await chromium.launch({ executablePath: CHROMIUM, args: ['--no-sandbox', '--disable-gpu'] });
  page = await browser.newPage({ viewport: { width: 1000, height: 700 } });
});

after(async () => {
  if (browser) await browser.close();
  if (dir) rmSync(dir, { recursive: true, force: true });
});

async function open(hash = '') {
  await page.goto(url + hash);
  await page.waitForSelector('html[data-ready="1"]');
}

const pathsShown = () => page.$$eval('#list .item .path', (els) => els.map((e) => e.textContent));
const current = () => page.$eval('#list', (l) => l.querySelector('.item.current .path')?.textContent ?? null);
const pager = () => page.$eval('#pager', (p) => p.textContent);

test('the page opens with its counts, the first 50 items in status order and no script error', async () => {
  await open();
  const counts = await page.$$eval('[id^="count-"]', (els) => Object.fromEntries(els.map((e) => [e.id, e.textContent])));
  assert.deepEqual(counts, {
    'count-total': '80 paths', 'count-changed': '60', 'count-new': '5', 'count-deleted': '5', 'count-error': '3',
    'count-passed': '7',
  });
  const shown = await pathsShown();
  assert.deepEqual(shown, names.changed.slice(0, 50));
  assert.match(await pager(), /Page 1 of 2 \(items 1–50 of 80\)/);
  // The first item's pictures are decoded by the browser (BMP is shown inline).
  await page.waitForFunction(() => {
    const imgs = document.querySelectorAll('#item-0 img');
    return imgs.length === 3 && [...imgs].every((i) => i.complete && i.naturalWidth === 4);
  });
  assert.equal(await page.getAttribute('html', 'data-errors'), null);
});

test('j and k move the current item, across the page boundary, and stop at the ends', async () => {
  await open();
  assert.equal(await current(), null);
  await page.keyboard.press('k');  // with none current, either key starts at the page's first item
  assert.equal(await current(), 'c00.bmp');
  await page.keyboard.press('k');
  assert.equal(await current(), 'c00.bmp');
  await page.keyboard.press('j');
  await page.keyboard.press('j');
  await page.keyboard.press('k');
  assert.equal(await current(), 'c01.bmp');
  for (let i = 0; i < 49; i++) await page.keyboard.press('j');
  assert.equal(await current(), 'c50.bmp');
  assert.match(await pager(), /Page 2 of 2 \(items 51–80 of 80\)/);
  await page.keyboard.press('k');
  assert.equal(await current(), 'c49.bmp');
  assert.match(await pager(), /Page 1 of 2/);
  // The last item: further presses of j leave it current.
  for (let i = 0; i < 35; i++) await page.keyboard.press('j');
  assert.equal(await current(), 'p6.bmp');
  // Status order: changed, new, deleted, error, passed.
  const order = await pathsShown();
  assert.deepEqual(order, [...names.changed.slice(50), ...names.new, ...names.deleted, ...names.error, ...names.passed]);
});

test('/ focuses the filter, typing narrows the list, Escape gives the keys back to the page', async () => {
  await open();
  await page.keyboard.press('/');
  assert.equal(await page.evaluate(() => document.activeElement.id), 'filter');
  await page.keyboard.type('C1');  // case does not matter
  assert.deepEqual(await pathsShown(), names.changed.slice(10, 20));
  assert.equal(await pager(), '');  // one page
  // Keys typed into the filter are text, not commands.
  assert.equal(await page.$eval('#filter', (f) => f.value), 'C1');
  await page.keyboard.press('Escape');
  await page.keyboard.press('j');
  assert.equal(await current(), 'c10.bmp');
  await page.fill('#filter', 'no such name');
  assert.equal(await page.$eval('#list', (l) => l.textContent), 'No path matches the filters.');
});

test('the status boxes hide and show whole statuses', async () => {
  await open();
  await page.uncheck('label.count.changed input');
  await page.uncheck('label.count.passed input');
  assert.deepEqual(await pathsShown(), [...names.new, ...names.deleted, ...names.error]);
  const statuses = await page.$$eval('#list .item', (els) => [...new Set(els.map((e) => e.dataset.status))]);
  assert.deepEqual(statuses, ['new', 'deleted', 'error']);
  await page.check('label.count.passed input');
  assert.deepEqual((await pathsShown()).slice(-7), names.passed);
});

test('keys 1 to 4 switch the view; the slider reveals the actual, blink alternates', async () => {
  await open();
  await page.keyboard.press('3');
  assert.equal(await page.getAttribute('button[data-view="slider"]', 'aria-pressed'), 'true');
  assert.equal(await page.getAttribute('button[data-view="side"]', 'aria-pressed'), 'false');
  const slider = page.locator('#item-0 .slider input[type="range"]');
  assert.equal(await slider.inputValue(), '50');
  const clip = () => page.$eval('#item-0 .slider .over', (o) => o.style.clipPath);
  assert.equal(await clip(), 'inset(0px 0px 0px 50%)');
  await slider.fill('20');
  assert.equal(await clip(), 'inset(0px 0px 0px 20%)');
  // Only pairs with both pictures get the stacked views: a new path keeps its one picture.
  await page.fill('#filter', 'n0');
  assert.equal(await page.$$eval('#list .item .slider', (s) => s.length), 0);
  assert.deepEqual(await page.$$eval('#list figcaption', (f) => f.map((e) => e.textContent)), ['actual']);
  await page.fill('#filter', '');
  await page.keyboard.press('Escape');
  await page.keyboard.press('4');
  assert.equal(await page.$eval('#item-0 .blink .over', (o) => getComputedStyle(o).animationName), 'blink');
  await page.keyboard.press('2');
  assert.deepEqual(await page.$$eval('#item-0 figcaption', (f) => f.map((e) => e.textContent)), ['difference']);
  await page.keyboard.press('1');
  assert.deepEqual(await page.$$eval('#item-0 figcaption', (f) => f.map((e) => e.textContent)),
    ['baseline', 'actual', 'difference']);
  assert.equal(await page.getAttribute('html', 'data-errors'), null);
});

test('a link to one item opens its page and clears the filters that hid it', async () => {
  await open();
  await page.fill('#filter', 'c0');
  await page.uncheck('label.count.passed input');
  await page.evaluate(() => { location.hash = '#item-79'; });  // the last path in byte order: z4.bmp
  await page.waitForFunction(() => document.querySelector('.item.current'));
  assert.equal(await current(), 'z4.bmp');
  assert.equal(await page.$eval('#filter', (f) => f.value), '');
  assert.equal(await page.isChecked('label.count.passed input'), true);
  // Opened directly: z4.bmp is 70th in status order, so on page 2.
  await open('#item-79');
  assert.equal(await current(), 'z4.bmp');
  assert.match(await pager(), /Page 2 of 2/);
});
