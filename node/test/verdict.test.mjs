// The verdict case table (verdict/tests/cases.json, shared with the command
// line and the Python package) through compare: every case gives the same
// pass or fail and the same reasons, in the same order.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { compare } from 'quillmar-ranvique';

const tables = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..', '..', 'verdict', 'tests');
const { cases } = JSON.parse(fs.readFileSync(path.join(tables, 'cases.json'), 'utf8'));
const OPTIONS = { min_similarity: 'minSimilarity', max_different_pixels: 'maxDifferentPixels',
                  max_region_pixels: 'maxRegionPixels', min_perceptual: 'minPerceptual', size_policy: 'sizePolicy',
                  threshold: 'threshold', antialiasing: 'antialiasing', shift: 'shift' };

test('the verdict table: pass and reasons as every host gives them', async () => {
  assert.ok(cases.length >= 10, 'the table is read');
  for (const c of cases) {
    const options = {};
    for (const [key, value] of Object.entries(Object.assign({}, c.gates, c.options))) {
      assert.ok(OPTIONS[key], c.name + ': unknown gate or option ' + key);
      options[OPTIONS[key]] = value;
    }
    const r = await compare(path.join(tables, 'images', c.baseline), path.join(tables, 'images', c.actual), options);
    assert.deepEqual({ pass: r.pass, reasons: r.reasons }, { pass: c.pass, reasons: c.reasons }, c.name);
  }
});
