// Times the report page in headless Chromium with a large report: opening it
// to its first screen, and opening an item in the detail view (by Enter from
// the list, and by loading a link to it). Median of RUNS loads each.
//
//   node dirs/bench/page_bench.mjs [RANVIQUE] [SUITE] [PAIRS]
//
// Defaults: build/release/cli/ranvique, /tmp/ranvique-page-suite, 10000
// pairs. The suite (dirs/bench/make_suite.py, 640 x 400 screenshots, a
// quarter of them edited) and its report are made when missing. Needs
// playwright-core from dirs/tests/browser (npm ci there) and Chromium
// (RANVIQUE_CHROMIUM, default /usr/bin/chromium). Prints figures; asserts none.
import { execFileSync } from 'node:child_process';
import { existsSync, readFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';

const repo = resolve(dirname(fileURLToPath(import.meta.url)), '..', '..');
const require = createRequire(join(repo, 'dirs', 'tests', 'browser', 'package.json'));
const { chromium } = require('playwright-core');

const cli = resolve(process.argv[2] || join(repo, 'build', 'release', 'cli', 'ranvique'));
const suite = resolve(process.argv[3] || '/tmp/ranvique-page-suite');
const pairs = process.argv[4] || '10000';
const RUNS = 5;

if (!existsSync(join(suite, 'baseline'))) {
  execFileSync('python3', [join(repo, 'dirs', 'bench', 'make_suite.py'), suite, '--pairs', pairs, '--width', '640',
    '--height', '400'], { stdio: 'inherit' });
}
const report = join(suite, 'report');
if (!existsSync(join(report, 'index.html'))) {
  try {
    execFileSync(cli, ['dirs', join(suite, 'baseline'), join(suite, 'actual'), '--report', report], { stdio: 'pipe' });
  } catch (e) {
    if (e.status !== 1) throw e;  // 1: some paths changed, as they should
  }
}
const url = pathToFileURL(join(report, 'index.html')).href;
const listed = JSON.parse(readFileSync(join(report, 'report.json'), 'utf8')).items;
const last = listed[listed.length - 1].path;

const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
const ms = (x) => `${x.toFixed(0)} ms`;

const browser = await chromium.launch({ executablePath: process.env.RANVIQUE_CHROMIUM || '/usr/bin/chromium',
  args: ['--no-sandbox', '--disable-gpu'] });
const page = await browser.newPage({ viewport: { width: 1280, height: 800 } });
// Pictures on screen decoded: the stage's in the detail view, else the list's built rows'.
const picturesShown = (sel) => page.waitForFunction((s) => {
  const imgs = [...document.querySelectorAll(s)].filter((i) => {
    const r = i.getBoundingClientRect();
    return r.bottom > 0 && r.top < innerHeight;
  });
  return imgs.length > 0 && imgs.every((i) => i.complete && i.naturalWidth > 0);
}, sel, { polling: 'raf' });

await page.goto(url);  // warm the disk cache
await page.waitForSelector('html[data-ready="1"]');
const items = await page.$eval('#count-total', (e) => e.textContent);

const first = [], firstPictures = [], enter = [], link = [], rows = [];
for (let i = 0; i < RUNS; i++) {
  await page.goto('about:blank');
  const t0 = Date.now();
  await page.goto(url);
  await page.waitForSelector('html[data-ready="1"]');
  first.push(+(await page.getAttribute('html', 'data-render-ms')));  // script done, first screen built
  await picturesShown('#list img');
  firstPictures.push(Date.now() - t0);
  rows.push(await page.$$eval('#list .item', (s) => `${s.length} rows, ${s.filter((e) => !e.classList.contains('pending')).length} with pictures`));
  // Enter on the first item: from the key to the detail view's pictures decoded.
  await page.keyboard.press('j');
  const t1 = Date.now();
  await page.keyboard.press('Enter');
  await picturesShown('#stage img');
  enter.push(Date.now() - t1);
  // A link to the last path (on a later page), loaded anew.
  await page.goto('about:blank');
  const t2 = Date.now();
  await page.goto(url + '#item=' + encodeURI(last) + '&view=side&zoom=1');
  await page.waitForSelector('html[data-ready="1"]');
  await picturesShown('#stage img');
  link.push(Date.now() - t2);
}
await browser.close();

console.log(`report: ${report} (${items})`);
console.log(`first screen built (performance.now at the end of the page's script): median ${ms(median(first))} [${first.join(', ')}]`);
console.log(`first screen with its pictures decoded (wall, from navigation): median ${ms(median(firstPictures))} [${firstPictures.join(', ')}]`);
console.log(`list: ${rows[0]}`);
console.log(`detail view by Enter, to its pictures decoded: median ${ms(median(enter))} [${enter.join(', ')}]`);
console.log(`detail view by loading a link to ${last} (1:1), to its pictures decoded: median ${ms(median(link))} [${link.join(', ')}]`);
