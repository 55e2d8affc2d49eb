#!/usr/bin/env bash
# The bindings install straight after `git clone`, with the README's commands
# and nothing before them: a clone of the repository's committed HEAD (no
# third_party/, no build products) for each, where the README's blocks
# install-python (a venv, pip install ./python), install-node-pack (npm pack
# in the clone) and install-node-project (npm install of the tarball in a
# project beside the clone) run as they are written, read from the clone's
# README (readme-lines.sh); the builds fetch the stb headers themselves
# (scripts/fetch-stb.sh, from the Debian mirror). The installed Python package
# and the packed tarball, installed into a project of its own, then compare a
# pair and two folders: the same exact values, and the same report page, that
# of the clone's dirs/page with its slots filled.
# usage: fresh-clone.sh REPO PYTHON [NPM NODE]
#   RANVIQUE_FRESH_CLONE_OFFLINE=1: the builds take REPO's stb headers
#   (third_party/stb/include) instead of fetching their own.
set -euo pipefail
repo=$1 python=$2 npm=${3:-} node=${4:-}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
step() { echo "== $*"; }

if ! git -C "$repo" rev-parse --verify -q HEAD >/dev/null; then
  echo "$repo is not a git checkout with a commit: nothing to clone (skipped)"
  exit 77
fi
# Nothing of this environment's stb choice reaches the builds, unless asked for.
unset RANVIQUE_STB_INCLUDE_DIR PYTHONPATH
if [ "${RANVIQUE_FRESH_CLONE_OFFLINE:-}" = 1 ]; then
  export RANVIQUE_STB_INCLUDE_DIR=$repo/third_party/stb/include
  [ -f "$RANVIQUE_STB_INCLUDE_DIR/stb_image.h" ] || { echo "offline, but $RANVIQUE_STB_INCLUDE_DIR has no stb headers"; exit 1; }
  echo "offline: the builds take the stb headers of $RANVIQUE_STB_INCLUDE_DIR"
fi

# readme_block CLONE NAME: runs the README's block NAME (of that clone) in the current folder, as a user
# types it; npm and python3 are the ones this test was given.
readme_block() {
  local lines
  lines=$(bash "$1/tests/install/readme-lines.sh" "$1/README.md" "$2")
  sed 's/^/$ /' <<<"$lines"
  PATH="$work/bin:$PATH" npm_config_prefer_offline=true bash -euo pipefail -c "$lines"
}
mkdir -p "$work/bin"
ln -s "$python" "$work/bin/python3"
if [ -n "$npm" ]; then ln -s "$npm" "$work/bin/npm"; fi

fresh_clone() {  # fresh_clone FOLDER: the committed HEAD, nothing else
  git clone -q "$repo" "$1"
  [ ! -e "$1/third_party" ] || { echo "the clone has third_party/: not a fresh clone"; exit 1; }
  echo "clone of $(git -C "$1" log -1 --format='%h %s')"
}

fetched() {  # fetched CLONE: the build brought the stb headers into the clone (or was told not to)
  [ "${RANVIQUE_FRESH_CLONE_OFFLINE:-}" = 1 ] && return 0
  for h in stb_image.h stb_image_resize2.h stb_image_write.h; do
    [ -f "$1/third_party/stb/include/$h" ] || { echo "the build did not fetch $h into $1/third_party/stb/include"; exit 1; }
  done
  echo "stb headers fetched by the build: $(cat "$1/third_party/stb/VERSION")"
}

step "fixture folders and the page the reports must hold"
mkdir -p "$work/fixture"
(cd "$repo/dirs/tests" && PYTHONDONTWRITEBYTECODE=1 "$python" -c \
  'import sys, suite; suite.make_suite(sys.argv[1])' "$work/fixture")
base=$work/fixture/baseline act=$work/fixture/actual
pair_a=$base/sub/deeper/changed.png pair_b=$act/sub/deeper/changed.png

# check_page REPORT CLONE: index.html is the clone's dirs/page with the title and the data filled in.
check_page() {
  PYTHONDONTWRITEBYTECODE=1 "$python" - "$1/index.html" "$2/dirs/page" <<'PY'
import json, sys
sys.dont_write_bytecode = True
sys.path.insert(0, sys.argv[2])
import embed
before_title, before_data, end = (p for _, p in embed.page_parts(sys.argv[2]))
page = open(sys.argv[1], "rb").read()
assert page.startswith(before_title) and page.endswith(end), "not the page of dirs/page"
title, data = page[len(before_title):len(page) - len(end)].split(before_data)
assert title.startswith(b"Folder comparison: "), title
assert len(json.loads(data)["items"]) == 9, data[:200]
print("report page:", len(page), "bytes, the page of dirs/page")
PY
}

if "$python" -c 'import pybind11' 2>/dev/null; then
  step "Python: fresh clone, the README's install-python block"
  fresh_clone "$work/py"
  (cd "$work/py" && readme_block "$work/py" install-python) >"$work/pip.log" 2>&1 \
    || { tail -n 80 "$work/pip.log"; exit 1; }
  head -n 2 "$work/pip.log"
  fetched "$work/py"
  step "Python: the installed package compares"
  (cd "$work" && PYTHONDONTWRITEBYTECODE=1 "$work/py/venv/bin/python" - "$work/py/venv" "$pair_a" "$pair_b" "$base" "$act" \
     "$work/report-py" <<'PY'
import os, sys
import ranvique
venv, a, b, base, act, out = sys.argv[1:]
assert os.path.realpath(ranvique.__file__).startswith(os.path.realpath(venv)), ranvique.__file__
s = ranvique.stats(a, b)
assert (s.identical, s.similarity, s.different_pixels, s.total_pixels) == (False, 98.72, 5, 128), s
assert ranvique.similarity(a, b) == 98.72319030761719, ranvique.similarity(a, b)
ranvique.compare_dirs(base, act, report=out)
print("python:", ranvique.__version__, s)
PY
  )
  check_page "$work/report-py" "$work/py"
else
  echo "pybind11 is not installed (Debian: python3-pybind11): the Python install is left out"
fi

if [ -n "$npm" ] && [ -n "$node" ]; then
  step "Node: fresh clone, the README's install-node-pack block"
  clone=$work/js/quillmar-ranvique
  mkdir -p "$work/js"
  fresh_clone "$clone"
  (cd "$clone" && readme_block "$clone" install-node-pack) >"$work/pack.log" 2>&1 || { tail -n 80 "$work/pack.log"; exit 1; }
  head -n 1 "$work/pack.log"
  fetched "$clone"
  tarball=$(ls "$clone"/node/quillmar-ranvique-*.tgz)
  tar -tzf "$tarball" >"$work/tarball.txt"
  for f in stb/stb_image.h stb/stb_image_resize2.h stb/stb_image_write.h dirs/page/index.html dirs/page/embed.py; do
    grep -qx "package/vendor-src/$f" "$work/tarball.txt" || { echo "the tarball lacks vendor-src/$f"; exit 1; }
  done
  step "Node: the README's install-node-project block, in a project beside the clone"
  project=$work/js/project
  mkdir -p "$project"
  printf '{ "name": "fresh-clone-user", "version": "1.0.0", "private": true }\n' >"$project/package.json"
  (cd "$project" && readme_block "$clone" install-node-project) \
    >"$work/install.log" 2>&1 || { tail -n 80 "$work/install.log"; exit 1; }
  head -n 1 "$work/install.log"
  [ -f "$project/node_modules/quillmar-ranvique/build/Release/ranvique.node" ] \
    || { echo "npm install did not build the addon in the project"; exit 1; }
  # From CommonJS: a pair, the matchers' entry point and a folder comparison with a report.
  (cd "$project" && "$node" - "$pair_a" "$pair_b" "$base" "$act" "$work/report-js" <<'JS'
const assert = require('assert');
const path = require('path');
const ranvique = require('quillmar-ranvique');
const { setupMatchers } = require('quillmar-ranvique/matchers');
const [a, b, base, act, out] = process.argv.slice(2);
assert.ok(require.resolve('quillmar-ranvique').startsWith(path.join(process.cwd(), 'node_modules')));
assert.strictEqual(typeof setupMatchers, 'function');
(async () => {
  const c = await ranvique.compare(a, b);
  assert.deepStrictEqual([c.identical, c.similarity, c.differentPixels, c.totalPixels], [false, 98.72319030761719, 5, 128]);
  assert.strictEqual(typeof c.primaryHash, 'bigint');
  await ranvique.compareDirs(base, act, { report: out });
  console.log('node: similarity', c.similarity);
})().catch((e) => { console.error(e); process.exit(1); });
JS
  )
  # From ESM: the same pair without tolerance, and the hashes' distance.
  printf '%s\n' "import { compare, hashDistance } from 'quillmar-ranvique';" \
    "const c = await compare(process.argv[2], process.argv[3], { tolerance: 0 });" \
    "console.log(JSON.stringify([c.differentPixels, hashDistance(c.primaryHash, c.secondaryHash)]));" >"$project/use.mjs"
  esm=$(cd "$project" && "$node" use.mjs "$pair_a" "$pair_b")
  [ "$esm" = "[5,1]" ] || { echo "node (ESM): $esm, not [5,1]"; exit 1; }
  echo "node (ESM): $esm"
  check_page "$work/report-js" "$clone"
else
  echo "node or npm not found: the Node install is left out"
fi
echo "fresh clone installs: ok"
