// The report page as a reviewer uses it, in headless Chromium driven by
// playwright-core: keys j/k, / and 1-4, the status boxes, the filter, the
// pages, the slider and blink views, links to one item; the detail view
// (zoom, panes panned together, changed regions, the legend, links that name
// item, view and zoom) and marks for approval. The reports are made by the
// built program (RANVIQUE_CLI) from suites of small BMPs; the browser is
// RANVIQUE_CHROMIUM (default /usr/bin/chromium).
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync, spawnSync } from 'node:child_process';
import { mkdtempSync, mkdirSync, writeFileSync, readFileSync, readdirSync, rmSync, symlinkSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { pathToFileURL } from 'node:url';
import { launchBrowser, picture } from './support.mjs';

const CLI = process.env.RANVIQUE_CLI;

// A 4 x 4 BMP of one colour.
const bmp = (rgb) => picture(4, 4, () => rgb);

const RED = bmp([255, 0, 0]);
const BLUE = bmp([0, 0, 255]);

// 80 paths, in byte order: c00..c59 changed, e0..e2 errors (an empty
// baseline), n0..n4 new, p0..p6 passed, z0..z4 deleted.
let dir, page, browser, url;
// The review suite: a 600 x 400 pair with changed regions, a name with a space
// and a quote, one with a byte that is not UTF-8, and one of each other status.
// Its page lists the comparison's regions; pixel counts the pair has none of
// are put into its data (reviewUrl), and a
// copy of it 10,000 items long (manyUrl).
let reviewDir, reviewUrl, manyUrl;
const QUOTED = "it's a name.bmp";
const ODD = Buffer.from('odd-\xff.bmp', 'latin1');  // a file name byte that is not UTF-8
const REGIONS = [{ x: 300, y: 200, width: 40, height: 30, pixels: 1200 }, { x: 450, y: 300, width: 10, height: 8, pixels: 80 }];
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

  const rb = join(dir, 'review-baseline'), ra = join(dir, 'review-actual');
  mkdirSync(rb);
  mkdirSync(ra);
  const white = () => [255, 255, 255];
  // Three changes: the two regions listed (--max-regions 2) and one pixel more.
  const edited = (x, y) => (x >= 300 && x < 340 && y >= 200 && y < 230) || (x >= 450 && x < 460 && y >= 300 && y < 308) ||
    (x === 20 && y === 20) ? [0, 0, 0] : x < 300 ? [255, 255, 255] : [250, 250, 250];
  writeFileSync(join(rb, 'big.bmp'), picture(600, 400, (x, y) => x < 300 ? white() : [250, 250, 250]));
  writeFileSync(join(ra, 'big.bmp'), picture(600, 400, edited));
  for (const side of [rb, ra]) {
    writeFileSync(join(side, QUOTED), side === rb ? RED : BLUE);
    writeFileSync(Buffer.concat([Buffer.from(side + '/'), ODD]), side === rb ? RED : BLUE);
    writeFileSync(join(side, 'same.bmp'), RED);
    writeFileSync(join(side, 'bad.bmp'), side === rb ? Buffer.alloc(0) : RED);
  }
  writeFileSync(join(ra, 'new.bmp'), BLUE);
  writeFileSync(join(rb, 'old.bmp'), RED);
  reviewDir = join(dir, 'review');
  try {
    execFileSync(CLI, ['dirs', rb, ra, '--report', reviewDir, '--regions', '--max-regions', '2'], { stdio: 'pipe' });
  } catch (e) {
    assert.equal(e.status, 2, String(e.stderr));
  }
  // The regions are the comparison's own, as report.json lists them.
  const bigItem = JSON.parse(readFileSync(join(reviewDir, 'report.json'), 'utf8')).items.find((it) => it.path === 'big.bmp');
  assert.deepEqual(bigItem.regions, REGIONS);
  assert.equal(bigItem.region_count, 3);
  const index = join(reviewDir, 'index.html');
  editData(index, index, (data) => {
    const byPath = Object.fromEntries(data.items.map((it) => [it.path, it]));
    assert.deepEqual(byPath['big.bmp'].regions, REGIONS);
    // Counts of pixels that this pair has none of, for the legend.
    Object.assign(byPath['big.bmp'], { antialiased_pixels: 17, shifted_pixels: 0 });
    Object.assign(byPath[QUOTED], { regions: [], region_count: 0, shifted_pixels: 5 });
  });
  reviewUrl = pathToFileURL(index).href;
  editData(index, join(reviewDir, 'many.html'), (data) => {
    const big = data.items.find((it) => it.path === 'big.bmp');
    data.items = Array.from({ length: 10000 }, (_, i) => ({ ...big, path: `x${String(i).padStart(5, '0')}.bmp` }));
    data.summary = { passed: 0, changed: 10000, new: 0, deleted: 0, errors: 0 };
  });
  manyUrl = pathToFileURL(join(reviewDir, 'many.html')).href;
  browser = await launchBrowser();
  page = await browser.newPage({ viewport: { width: 1000, height: 700 } });
});

after(async () => {
  if (browser) await browser.close();
  if (dir) rmSync(dir, { recursive: true, force: true });
});

// Rewrites the report data embedded in a page (from) into a page (to).
function editData(from, to, edit) {
  const html = readFileSync(from, 'utf8');
  const m = /(<script type="application\/json" id="report-data">)([\s\S]*?)(<\/script>)/.exec(html);
  const data = JSON.parse(m[2]);
  edit(data);
  const text = JSON.stringify(data).replace(/</g, '\\u003c');
  writeFileSync(to, html.slice(0, m.index) + m[1] + text + m[3] + html.slice(m.index + m[0].length));
}

async function open(hash = '', at = url) {
  await page.goto(at + hash);
  await page.waitForSelector('html[data-ready="1"]');
}

// Loads the page anew (a goto that changes only the fragment stays in the page).
async function fresh(hash, at) {
  await page.goto('about:blank');
  await open(hash, at);
}

// The run identity of the review report, as its report.json records it.
const reviewRun = () => JSON.parse(readFileSync(join(reviewDir, 'report.json'), 'utf8')).run;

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
  assert.equal(await current(), 'c00.bmp');  // the first item is current from the start
  await page.keyboard.press('k');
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

// ---- the detail view, regions, legend, marks ----

const detailShown = () => page.$eval('#detail', (d) => !d.hidden);
const detailPath = () => page.$eval('#d-path', (e) => e.textContent);
const hash = () => page.evaluate(() => location.hash);
const pressed = (holder) => page.$$eval(`${holder} button[aria-pressed="true"]`, (b) => b.map((e) => e.textContent));
const stageLoaded = () => page.waitForFunction(
  () => [...document.querySelectorAll('#stage img')].every((i) => i.complete && i.naturalWidth > 0) &&
        document.querySelectorAll('#stage img').length > 0);
// Every picture of the stage: its rectangle, natural size and the rectangles of its region boxes.
const frames = () => page.$$eval('#stage .frame', (fs) => fs.map((f) => {
  const img = f.querySelector('img');
  const r = img.getBoundingClientRect();
  return {
    alt: img.alt, left: r.left, top: r.top, width: r.width, height: r.height,
    natural: [img.naturalWidth, img.naturalHeight],
    boxes: [...f.querySelectorAll('.box')].map((b) => {
      const q = b.getBoundingClientRect();
      return { left: q.left - r.left, top: q.top - r.top, width: q.width, height: q.height, current: b.classList.contains('current') };
    }),
  };
}));
const near = (a, b, what) => assert.ok(Math.abs(a - b) < 0.51, `${what}: ${a} is not ${b}`);

test('Enter and a click open an item large; Escape and Back return to the same item in the list', async () => {
  await open('', reviewUrl);
  await page.keyboard.press('j');
  assert.equal(await current(), QUOTED);
  await page.keyboard.press('Enter');
  assert.equal(await detailShown(), true);
  assert.equal(await detailPath(), QUOTED);
  assert.equal(await hash(), '#item=it%27s%20a%20name.bmp&view=side&zoom=fit');
  assert.deepEqual(await page.$$eval('#stage .caption', (c) => c.map((e) => e.textContent)), ['baseline', 'actual']);
  await page.keyboard.press('Escape');
  await page.waitForFunction(() => document.getElementById('detail').hidden);
  assert.equal(await current(), QUOTED);
  assert.equal(await hash(), '');
  // A click on a picture opens its item; j in the detail view goes on to the next one.
  await page.click('#item-1 .frame');
  assert.equal(await detailPath(), 'big.bmp');
  await page.keyboard.press('j');
  assert.equal(await detailPath(), QUOTED);
  // Back returns to the list at the item last shown, Forward opens it again.
  // A view chosen in the detail view is the list's when it returns.
  await page.keyboard.press('2');
  await page.goBack();
  await page.waitForFunction(() => document.getElementById('detail').hidden);
  assert.equal(await current(), QUOTED);
  assert.match(page.url(), /index\.html$/);
  assert.deepEqual(await pressed('#views'), ['2 Difference']);
  assert.deepEqual(await page.$$eval('#item-2 figcaption', (f) => f.map((e) => e.textContent)), ['difference']);
  await page.keyboard.press('1');
  await page.goForward();
  await page.waitForFunction(() => !document.getElementById('detail').hidden);
  assert.equal(await detailPath(), QUOTED);
  // Opened from a link (no list before it in this page's history), Escape stays on the page.
  await open('#item=new.bmp&view=side&zoom=fit', reviewUrl);
  assert.equal(await detailPath(), 'new.bmp');
  assert.deepEqual(await page.$$eval('#stage .caption', (c) => c.map((e) => e.textContent)), ['actual']);
  await page.keyboard.press('Escape');
  assert.equal(await detailShown(), false);
  assert.equal(await current(), 'new.bmp');
  assert.match(page.url(), /index\.html$/);
  assert.equal(await page.getAttribute('html', 'data-errors'), null);
});

test('zoom: 1:1 shows the image at its own size in CSS pixels, 2x doubles it, fit fills the pane', async () => {
  await open('#item=big.bmp&view=side&zoom=1', reviewUrl);
  await stageLoaded();
  assert.deepEqual(await pressed('#d-zooms'), ['o 1:1']);
  for (const f of await frames()) {
    assert.deepEqual([f.width, f.height, ...f.natural], [600, 400, 600, 400]);
  }
  await page.keyboard.press('d');
  assert.deepEqual((await frames()).map((f) => [f.width, f.height]), [[1200, 800], [1200, 800]]);
  assert.equal(await hash(), '#item=big.bmp&view=side&zoom=2');
  assert.equal(await page.$eval('#d-zoomtext', (e) => e.textContent), '200%');
  await page.keyboard.press('f');
  const widths = await page.$$eval('#stage .pane', (ps) => ps.map((p) => [p.clientWidth, p.querySelector('img').getBoundingClientRect().width]));
  for (const [pane, img] of widths) near(img, pane, 'fit width');
  assert.ok(widths[0][0] < 600);
  // The buttons do the same as the keys.
  await page.click('#d-zooms button[data-zoom="2"]');
  assert.deepEqual((await frames()).map((f) => f.width), [1200, 1200]);
  await page.click('#d-zooms button[data-zoom="1"]');
  assert.deepEqual((await frames()).map((f) => f.width), [600, 600]);
});

test('side by side: scrolling or dragging one picture moves the other with it', async () => {
  await open('#item=big.bmp&view=side&zoom=2', reviewUrl);
  await stageLoaded();
  const scrolls = () => page.$$eval('#stage .pane', (ps) => ps.map((p) => [p.scrollLeft, p.scrollTop]));
  await page.$eval('#stage .pane', (p) => { p.scrollLeft = 300; p.scrollTop = 200; });
  await page.waitForFunction(() => document.querySelectorAll('#stage .pane')[1].scrollLeft === 300);
  assert.deepEqual(await scrolls(), [[300, 200], [300, 200]]);
  // Drag the actual's picture by (-100, -50): both pan by (100, 50).
  const box = await page.$$eval('#stage .pane', (ps) => {
    const r = ps[1].getBoundingClientRect();
    return { x: r.left + r.width / 2, y: r.top + r.height / 2 };
  });
  await page.mouse.move(box.x, box.y);
  await page.mouse.down();
  await page.mouse.move(box.x - 50, box.y - 25);
  await page.mouse.move(box.x - 100, box.y - 50);
  await page.mouse.up();
  await page.waitForFunction(() => document.querySelectorAll('#stage .pane')[0].scrollLeft === 400);
  assert.deepEqual(await scrolls(), [[400, 250], [400, 250]]);
  // Still the detail view: a drag is not a click that opens or closes anything.
  assert.equal(await detailPath(), 'big.bmp');
});

for (const view of ['side', 'diff', 'slider', 'blink']) {
  test(`region boxes sit on the regions' pixels at 1:1 and 2x in the ${view} view`, async () => {
    for (const zoom of [1, 2]) {
      await fresh(`#item=big.bmp&view=${view}&zoom=${zoom}`, reviewUrl);
      await stageLoaded();
      await page.waitForFunction(() => document.querySelectorAll('#stage .box').length > 0);
      const fs = await frames();
      assert.deepEqual(fs.map((f) => f.alt), { side: ['baseline', 'actual'], diff: ['difference'], slider: ['baseline'], blink: ['baseline'] }[view]);
      for (const f of fs) {
        assert.equal(f.boxes.length, REGIONS.length);
        f.boxes.forEach((b, k) => {
          const r = REGIONS[k];
          near(b.left, r.x * zoom, `${view} ${zoom}x region ${k} left`);
          near(b.top, r.y * zoom, `${view} ${zoom}x region ${k} top`);
          near(b.width, r.width * zoom, `${view} ${zoom}x region ${k} width`);
          near(b.height, r.height * zoom, `${view} ${zoom}x region ${k} height`);
        });
      }
    }
  });
}

test('r and R step through the regions, each zoomed in and centred in every pane', async () => {
  await open('#item=big.bmp&view=side&zoom=fit', reviewUrl);
  await stageLoaded();
  assert.equal(await page.$eval('#d-region-text', (e) => e.textContent), '2 regions listed, 3 in all');
  const centred = async (k) => {
    const got = await page.$$eval('#stage .pane', (ps) => ps.map((p) => {
      const pr = p.getBoundingClientRect(), b = p.querySelector('.box.current').getBoundingClientRect();
      return { pane: [pr.left + p.clientWidth / 2, pr.top + p.clientHeight / 2], box: [b.left + b.width / 2, b.top + b.height / 2],
               region: +p.querySelector('.box.current').dataset.region, width: b.width, fits: b.width < p.clientWidth && b.height < p.clientHeight };
    }));
    assert.equal(got.length, 2);
    for (const g of got) {
      assert.equal(g.region, k);
      near(g.box[0], g.pane[0], `region ${k} centre x`);
      near(g.box[1], g.pane[1], `region ${k} centre y`);
      assert.ok(g.fits && g.width > REGIONS[k].width, `region ${k} is zoomed in and fits: ${g.width}`);
    }
  };
  await page.keyboard.press('r');
  await page.waitForFunction(() => document.querySelector('#stage .box.current'));
  assert.equal(await page.$eval('#d-region-text', (e) => e.textContent), 'region 1 of 2 listed, 3 in all');
  await centred(0);
  assert.match(await hash(), /^#item=big\.bmp&view=side&zoom=\d+&region=1$/);
  await page.keyboard.press('r');
  await centred(1);
  await page.keyboard.press('r');  // round again
  await centred(0);
  await page.keyboard.press('R');
  await centred(1);
  // The link of that state opens it as it was.
  const link = await hash();
  await open(link, reviewUrl);
  await stageLoaded();
  await page.waitForFunction(() => document.querySelector('#stage .box.current'));
  await centred(1);
  // Items without regions list none and the keys do nothing there.
  await open('#item=new.bmp&view=side&zoom=fit', reviewUrl);
  await page.keyboard.press('r');
  assert.equal(await page.$eval('#d-regions', (e) => e.textContent), '');
  assert.equal(await page.$$eval('#stage .box', (b) => b.length), 0);
});

test('the legend names the difference colours; anti-aliased and shifted only where there are such pixels', async () => {
  const legend = (sel) => page.$$eval(`${sel} .key`, (ks) => ks.map((k) => [k.dataset.key, k.textContent, k.dataset.colour,
    getComputedStyle(k.querySelector('.swatch')).backgroundColor]));
  const DIFF = ['differing', 'differing pixels', '255,0,0', 'rgb(255, 0, 0)'];
  const IGNORED = ['ignored', 'ignored', '0,0,255', 'rgb(0, 0, 255)'];
  const AA = ['antialiased', 'anti-aliased', '255,255,0', 'rgb(255, 255, 0)'];
  const SHIFTED = ['shifted', 'shifted', '0,255,255', 'rgb(0, 255, 255)'];
  const REGION = ['region', 'changed region (outline)', '255,0,255', 'rgb(255, 0, 255)'];
  await open();  // no item with such pixels (the program does not count them yet)
  assert.deepEqual(await legend('#legend'), [DIFF, IGNORED]);
  await open('', reviewUrl);
  assert.deepEqual(await legend('#legend'), [DIFF, IGNORED, AA, SHIFTED, REGION]);
  for (const [link, want, text] of [
    ['#item=big.bmp', [DIFF, IGNORED, AA, REGION], /17 anti-aliased · 3 changed regions/],
    ['#item=it%27s%20a%20name.bmp', [DIFF, IGNORED, SHIFTED], /5 shifted/],
    ['#item=new.bmp', [DIFF, IGNORED], /only in the actual folder/],
  ]) {
    await open(link, reviewUrl);
    assert.deepEqual(await legend('#d-legend'), want, link);
    assert.match(await page.$eval('#d-nums', (e) => e.textContent), text);
  }
  // The run's own diff colour; the mask style draws no ignored pixels.
  const other = join(dir, 'green');
  try {
    execFileSync(CLI, ['dirs', join(dir, 'review-baseline'), join(dir, 'review-actual'), '--report', other,
      '--diff-color', '00C020', '--diff-style', 'mask'], { stdio: 'pipe' });
  } catch (e) {
    assert.equal(e.status, 2, String(e.stderr));
  }
  await open('#item=big.bmp', pathToFileURL(join(other, 'index.html')).href);
  assert.deepEqual(await legend('#legend'), [['differing', 'differing pixels', '0,192,32', 'rgb(0, 192, 32)']]);
  assert.deepEqual(await legend('#d-legend'), [['differing', 'differing pixels', '0,192,32', 'rgb(0, 192, 32)']]);
});

test('a link names item, view and zoom: loading it opens exactly that, and it follows the changes', async () => {
  for (const [link, path, view, zoom, alts] of [
    ['#item=it%27s%20a%20name.bmp&view=diff&zoom=2', QUOTED, '2 Difference', 'd 2x', ['difference']],
    ["#item=it's a name.bmp&view=blink&zoom=1", QUOTED, '4 Blink', 'o 1:1', ['baseline', 'actual']],
    ['#item=odd-%ff.bmp&view=slider', 'odd-\ufffd.bmp', '3 Slider', 'f Fit to width', ['baseline', 'actual']],
    ['#item=big%2Ebmp', 'big.bmp', '1 Side by side', 'f Fit to width', ['baseline', 'actual']],
  ]) {
    await fresh(link, reviewUrl);
    assert.equal(await detailShown(), true, link);
    assert.equal(await detailPath(), path, link);
    assert.deepEqual(await pressed('#d-views'), [view], link);
    assert.deepEqual(await pressed('#d-zooms'), [zoom], link);
    assert.deepEqual(await page.$$eval('#stage img', (i) => i.map((e) => e.alt)), alts, link);
  }
  // Changes made in the view are written to the fragment; that fragment, loaded, gives the same view.
  await open('#item=odd-%FF.bmp&view=side&zoom=fit', reviewUrl);
  await page.keyboard.press('2');
  await page.keyboard.press('d');
  assert.equal(await hash(), '#item=odd-%FF.bmp&view=diff&zoom=2');
  await page.reload();
  await page.waitForSelector('html[data-ready="1"]');
  assert.equal(await detailPath(), 'odd-\ufffd.bmp');
  assert.deepEqual(await pressed('#d-views'), ['2 Difference']);
  // A link to a path the report does not hold shows the list.
  await open('#item=nothing.bmp&view=diff', reviewUrl);
  assert.equal(await detailShown(), false);
  assert.equal(await page.getAttribute('html', 'data-errors'), null);
});

test('marks by key and box give one approve command, quoted for the shell, kept across reloads', async () => {
  await open('', reviewUrl);
  await page.evaluate(() => localStorage.clear());
  await open('', reviewUrl);
  const command = () => page.$eval('#approve-command', (e) => e.textContent);
  assert.equal(await page.isHidden('#approve'), true);
  // Only changed, new and deleted paths have a box.
  assert.deepEqual(await page.$$eval('#list .item', (s) => s.map((e) => [e.dataset.status, !!e.querySelector('input.mark')])),
    [['changed', true], ['changed', true], ['changed', true], ['new', true], ['deleted', true], ['error', false], ['passed', false]]);
  await page.keyboard.press('a');  // big.bmp, current since loading
  await page.check('#item-2 input.mark');  // the quoted name
  await page.keyboard.press('j');  // keys still work with the box focused
  await page.keyboard.press('j');
  await page.keyboard.press('a');  // odd-\xff.bmp
  for (let i = 0; i < 3; i++) await page.keyboard.press('j');
  await page.keyboard.press('a');  // bad.bmp, an error: not marked
  const q = (s) => `'${s.replace(/'/g, "'\\''")}'`;
  const run = reviewRun();
  const want = `ranvique approve --run ${run} ${q(reviewDir)} -- 'big.bmp' 'it'\\''s a name.bmp' 'odd-'"$(printf '\\377')"'.bmp'`;
  assert.equal(await command(), want);
  assert.equal(await page.$eval('#mark-count', (e) => e.textContent), '3 paths marked:');
  // The shell reads it back as exactly these arguments (the odd name as its bytes).
  const args = execFileSync('/bin/sh', ['-c', 'eval "set -- $1"; for a; do printf "%s\\0" "$a"; done', 'sh', want]);
  assert.deepEqual(args.toString('latin1').split('\0').slice(0, -1),
    ['ranvique', 'approve', '--run', run, reviewDir, '--', 'big.bmp', QUOTED, ODD.toString('latin1')]);
  // In the detail view: the box and the key; the list's box follows.
  await open('#item=big.bmp', reviewUrl);
  assert.equal(await page.isChecked('#d-mark'), true);  // kept from before the reload
  await page.uncheck('#d-mark');
  await page.keyboard.press('j');
  await page.keyboard.press('j');
  await page.keyboard.press('j');  // new.bmp
  await page.keyboard.press('a');
  await page.keyboard.press('Escape');
  assert.equal(await page.isChecked('#item-1 input.mark'), false);
  assert.equal(await page.isChecked('#item-3 input.mark'), true);
  assert.equal(await command(), `ranvique approve --run ${run} ${q(reviewDir)} -- 'it'\\''s a name.bmp' 'new.bmp' 'odd-'"$(printf '\\377')"'.bmp'`);
  // Marks survive a new filter and page; Clear drops them all.
  await page.fill('#filter', 'new');
  await page.fill('#filter', '');
  assert.equal(await page.isChecked('#item-3 input.mark'), true);
  await page.click('#clear-marks');
  assert.equal(await page.isHidden('#approve'), true);
  await open('', reviewUrl);
  assert.equal(await page.isHidden('#approve'), true);
});

test('the copy button puts the command on the clipboard', async () => {
  const context = await browser.newContext();
  await context.grantPermissions(['clipboard-read', 'clipboard-write']);
  const p = await context.newPage();
  await p.goto(reviewUrl + '#item=new.bmp');
  await p.waitForSelector('html[data-ready="1"]');
  await p.keyboard.press('a');
  await p.keyboard.press('Escape');
  await p.click('#copy-command');
  await p.waitForFunction(() => document.getElementById('approve-note').textContent !== '');
  assert.equal(await p.$eval('#approve-note', (e) => e.textContent), 'Copied.');
  assert.equal(await p.evaluate(() => navigator.clipboard.readText()), await p.$eval('#approve-command', (e) => e.textContent));
  await context.close();
});

test('10,000 items: one page of rows, pictures only for the rows on screen; an item opens large', async () => {
  await open('', manyUrl);
  assert.equal(await page.$eval('#count-total', (e) => e.textContent), '10000 paths');
  assert.match(await pager(), /Page 1 of 200 \(items 1–50 of 10000\)/);
  const built = () => page.$$eval('#list .item', (s) => [s.length, s.filter((e) => !e.classList.contains('pending')).length]);
  const [rows, pictured] = await built();
  assert.equal(rows, 50);
  assert.ok(pictured >= 1 && pictured < 20, `pictures built for ${pictured} rows`);
  await page.evaluate(() => window.scrollTo(0, document.body.scrollHeight));
  await page.waitForFunction(() => !document.querySelector('#list .item:last-child').classList.contains('pending'));
  assert.equal(await page.$$eval('#list img', (i) => i.length) <= 150, true);
  await page.keyboard.press('j');  // from the first item, current since loading
  await page.keyboard.press('Enter');
  assert.equal(await detailPath(), 'x00001.bmp');
  await open('#item=x09999.bmp&view=diff&zoom=1', manyUrl);
  assert.equal(await detailPath(), 'x09999.bmp');
  assert.match(await pager(), /Page 200 of 200/);
  assert.equal(await page.getAttribute('html', 'data-errors'), null);
});

test('the command names the folder the page was opened from, whatever its name', async () => {
  const folder = join(dir, "r\u00e9p ort's #1%");  // non-ASCII, a space, a quote, # and %
  mkdirSync(folder);
  writeFileSync(join(folder, 'index.html'), readFileSync(join(reviewDir, 'index.html')));
  await open('#item=old.bmp', pathToFileURL(join(folder, 'index.html')).href);
  await page.evaluate(() => localStorage.clear());
  await page.keyboard.press('a');
  assert.equal(await page.$eval('#approve-command', (e) => e.textContent),
    `ranvique approve --run ${reviewRun()} '${folder.replace(/'/g, "'\\''")}' -- 'old.bmp'`);
  await page.evaluate(() => localStorage.clear());
});

test('served other than from a file, the command names the report folder as . and says where to run it', async () => {
  const context = await browser.newContext();
  const p = await context.newPage();
  await p.route('http://report.test/**', (route) => {
    const name = decodeURIComponent(new URL(route.request().url()).pathname).slice(1);
    route.fulfill({ path: join(reviewDir, name) });
  });
  await p.goto('http://report.test/index.html#item=old.bmp');
  await p.waitForSelector('html[data-ready="1"]');
  await p.keyboard.press('a');
  assert.equal(await p.$eval('#approve-command', (e) => e.textContent), `ranvique approve --run ${reviewRun()} '.' -- 'old.bmp'`);
  assert.equal(await p.$eval('#approve-note', (e) => e.textContent),
    'Run it in the report\u2019s folder: this page was not opened from a file, so it cannot name the folder.');
  await context.close();
});

// Every file under a folder: relative path -> bytes (hex), for checks byte for byte.
function tree(top) {
  const out = {};
  const walk = (rel) => {
    for (const e of readdirSync(join(top, rel), { withFileTypes: true })) {
      const r = rel ? rel + '/' + e.name : e.name;
      if (e.isDirectory()) walk(r);
      else out[r] = readFileSync(join(top, r)).toString('hex');
    }
  };
  walk('');
  return out;
}

test('a mark belongs to its run: after a new run into the same report folder it is gone, and its command is refused', async () => {
  const top = join(dir, 'runs'), base = join(top, 'base'), act = join(top, 'act'), out = join(top, 'report');
  mkdirSync(base, { recursive: true });
  mkdirSync(act, { recursive: true });
  writeFileSync(join(base, 'zlib.bmp'), RED);
  writeFileSync(join(act, 'zlib.bmp'), BLUE);
  const compare = () => {
    try { execFileSync(CLI, ['dirs', base, act, '--report', out], { stdio: 'pipe' }); } catch (e) { assert.equal(e.status, 1, String(e.stderr)); }
    return JSON.parse(readFileSync(join(out, 'report.json'), 'utf8')).run;
  };
  const first = compare();
  assert.match(first, /^[0-9a-f]{32}$/);
  const at = pathToFileURL(join(out, 'index.html')).href;
  await fresh('', at);
  await page.keyboard.press('a');  // zlib.bmp, current since loading
  const q = (s) => `'${s.replace(/'/g, "'\\''")}'`;
  const old = await page.$eval('#approve-command', (e) => e.textContent);
  assert.equal(old, `ranvique approve --run ${first} ${q(out)} -- 'zlib.bmp'`);
  // A new render, compared into the same report folder: a new run.
  const GREEN = bmp([0, 255, 0]);
  writeFileSync(join(act, 'zlib.bmp'), GREEN);
  const second = compare();
  assert.notEqual(second, first);
  await fresh('', at);
  assert.equal(await page.getAttribute('html', 'data-marks'), '0');
  assert.equal(await page.isHidden('#approve'), true);
  assert.equal(await page.isChecked('#item-0 input.mark'), false);
  // The command copied before the new run is refused, and writes nothing.
  const bin = join(top, 'bin');
  mkdirSync(bin);
  symlinkSync(CLI, join(bin, 'ranvique'));
  const shell = (command) => spawnSync('/bin/sh', ['-c', command], { cwd: tmpdir(), env: { ...process.env, PATH: bin + ':' + process.env.PATH } });
  const before = [tree(base), tree(act)];
  const refused = shell(old);
  assert.equal(refused.status, 2);
  assert.equal(refused.stdout.toString(), '');
  assert.equal(refused.stderr.toString(), `ranvique: nothing approved: the command was made for run ${first}, but the report in '${out}' ` +
    `is of run ${second}: the comparison ran again since; review its new report and approve from there\n`);
  assert.deepEqual([tree(base), tree(act)], before);
  // The new page's command approves the new render.
  await page.keyboard.press('a');
  const now = await page.$eval('#approve-command', (e) => e.textContent);
  assert.equal(now, `ranvique approve --run ${second} ${q(out)} -- 'zlib.bmp'`);
  const done = shell(now);
  assert.equal(done.status, 0, done.stderr.toString());
  assert.equal(done.stdout.toString(), 'approved changed: zlib.bmp\n');
  assert.deepEqual(tree(base), { 'zlib.bmp': GREEN.toString('hex') });
  await page.evaluate(() => localStorage.clear());
});

test('sizes that differ (1280x800 against 1280x720): both panes show the canvas, boxes on the same pixels, the list outlines 5', async () => {
  const top = join(dir, 'sizes'), base = join(top, 'base'), act = join(top, 'act'), out = join(top, 'report');
  mkdirSync(base, { recursive: true });
  mkdirSync(act, { recursive: true });
  // Eight dark squares in a row on the actual, which the comparison resamples onto the baseline's canvas.
  const dark = (x, y) => y >= 360 && y < 378 && x >= 100 && (x - 100) % 140 < 20 && x < 100 + 8 * 140;
  writeFileSync(join(base, 'wide.bmp'), picture(1280, 800, () => [255, 255, 255]));
  writeFileSync(join(act, 'wide.bmp'), picture(1280, 720, (x, y) => dark(x, y) ? [0, 0, 0] : [255, 255, 255]));
  try { execFileSync(CLI, ['dirs', base, act, '--report', out, '--regions'], { stdio: 'pipe' }); } catch (e) { assert.equal(e.status, 1, String(e.stderr)); }
  const item = JSON.parse(readFileSync(join(out, 'report.json'), 'utf8')).items[0];
  assert.equal(item.region_count, 8);
  const regions = item.regions;
  const at = pathToFileURL(join(out, 'index.html')).href;
  for (const zoom of [1, 2]) {
    await fresh(`#item=wide.bmp&view=side&zoom=${zoom}`, at);
    await stageLoaded();
    await page.waitForFunction(() => [...document.querySelectorAll('#stage .frame')].every((f) => f.querySelectorAll('.box').length === 8));
    const fs = await frames();
    assert.deepEqual(fs.map((f) => [f.alt, f.natural]), [['baseline', [1280, 800]], ['actual', [1280, 720]]]);
    for (const f of fs) {
      near(f.width, 1280 * zoom, `${f.alt} ${zoom}x width`);
      near(f.height, 800 * zoom, `${f.alt} ${zoom}x height`);
      f.boxes.forEach((b, k) => {
        near(b.left, regions[k].x * zoom, `${f.alt} ${zoom}x region ${k} left`);
        near(b.top, regions[k].y * zoom, `${f.alt} ${zoom}x region ${k} top`);
        near(b.height, regions[k].height * zoom, `${f.alt} ${zoom}x region ${k} height`);
      });
    }
    // The panes line up: scrolled together, the same canvas point sits at the same place in both.
    await page.$eval('#stage .pane', (p) => { p.scrollTop = 60; p.scrollLeft = 100; });
    await page.waitForFunction(() => document.querySelectorAll('#stage .pane')[1].scrollTop === 60);
    const tops = await page.$$eval('#stage .frame img', (is) => is.map((i) => [i.getBoundingClientRect().top, i.getBoundingClientRect().left - i.closest('.pane').getBoundingClientRect().left]));
    near(tops[0][0], tops[1][0], 'the two pictures\' tops');
    near(tops[0][1], tops[1][1], 'the two pictures\' lefts in their panes');
  }
  // Fitted to the panes' width, both pictures have the canvas's shape.
  await fresh('#item=wide.bmp&view=side&zoom=fit', at);
  await stageLoaded();
  await page.waitForFunction(() => document.querySelector('#stage .frame.canvas'));
  for (const f of await frames()) near(f.width / f.height * 800, 1280, `${f.alt} fitted: the canvas's shape`);
  // The list: every thumbnail the canvas's shape, at most 5 outlines each, the outline colour in the legend.
  await fresh('', at);
  await page.waitForFunction(() => document.querySelectorAll('#item-0 .frame .box').length === 15);
  const thumbs = await page.$$eval('#item-0 .frame', (fs) => fs.map((f) => {
    const r = f.querySelector('img').getBoundingClientRect();
    const b = f.querySelector('.box').getBoundingClientRect();
    return { alt: f.querySelector('img').alt, ratio: r.width / r.height, boxes: f.querySelectorAll('.box').length,
             box: [(b.left - r.left) / r.width, (b.top - r.top) / r.height] };
  }));
  assert.deepEqual(thumbs.map((t) => [t.alt, t.boxes]), [['baseline', 5], ['actual', 5], ['difference', 5]]);
  for (const t of thumbs) {
    assert.ok(Math.abs(t.ratio - 1.6) < 0.01, `${t.alt}: ratio ${t.ratio}`);
    assert.ok(Math.abs(t.box[0] - regions[0].x / 1280) < 0.005 && Math.abs(t.box[1] - regions[0].y / 800) < 0.005, `${t.alt}: first box at ${t.box}`);
  }
  assert.deepEqual(await page.$$eval('#legend .key', (ks) => ks.map((k) => k.dataset.key)), ['differing', 'ignored', 'region']);
  assert.equal(await page.getAttribute('html', 'data-errors'), null);
});
