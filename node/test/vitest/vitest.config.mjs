// The matcher as a Vitest user sets it up; run by ../matcher.test.mjs with
// the images' folder in RANVIQUE_MATCH_DIR.
import { defineConfig } from 'vitest/config';
import { fileURLToPath } from 'node:url';

export default defineConfig({
  test: {
    root: fileURLToPath(new URL('.', import.meta.url)),
    include: ['*.vitest.mjs'],
    setupFiles: ['./setup.mjs'],
    pool: 'forks',
  },
});
