#!/usr/bin/env bash
# Builds the package as a user does, offline with Debian's Python tooling,
# from a copy of the clone: the sdist and the wheel made from it
# (python3 -m build --no-isolation), the wheel installed into a fresh virtual
# environment and the test suites run against that installation. The
# README's install-python block (a venv, pip install ./python) is run as it is
# written by the fresh clone's install test (tests/install/fresh-clone.sh).
# usage: install.sh PYTHON   (RANVIQUE_LIBRARY: the exported library, the tests' reference)
set -euo pipefail
python=$1
repo=$(cd "$(dirname "$0")/../.." && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
step() { echo "== $*"; }

step "a clean copy of the sources in $work/clone"
mkdir -p "$work/clone"
for d in src verdict png dirs pool python; do
  [ -d "$repo/$d" ] && cp -r "$repo/$d" "$work/clone/$d"
done
if [ -d "$repo/third_party/stb/include" ]; then
  mkdir -p "$work/clone/third_party/stb" && cp -r "$repo/third_party/stb/include" "$work/clone/third_party/stb/"
fi
(cd "$work/clone/python" && rm -rf build dist ./*.egg-info ranvique/_core*.so && find . -name __pycache__ -prune -exec rm -rf {} +)

step "sdist and wheel: python3 -m build --no-isolation"
"$python" -m build --no-isolation --outdir "$work/dist" "$work/clone/python" >"$work/build.log" 2>&1 \
  || { tail -n 60 "$work/build.log"; exit 1; }
sdist=$(ls "$work"/dist/ranvique-*.tar.gz)
wheel=$(ls "$work"/dist/ranvique-*.whl)
echo "built $(basename "$sdist") $(basename "$wheel")"
tar -tzf "$sdist" > "$work/sdist.txt"
# The core's sources: those that src/sources.txt lists, and the list itself.
core=$(sed -e 's/#.*//' -e 's/[[:space:]]*$//' -e '/^$/d' -e 's|^|csrc/src/|' "$repo/src/sources.txt")
for f in $core csrc/src/sources.txt csrc/src/core_internal.h csrc/src/pixel_pass.h csrc/src/ranvique.h \
         csrc/src/ranvique_core.h csrc/verdict/verdict.cpp \
         csrc/verdict/ranvique_verdict.h csrc/png/ranvique_png.cpp csrc/png/ranvique_png.h csrc/stb/stb_image.h \
         csrc/stb/stb_image_resize2.h csrc/stb/stb_image_write.h ext/core_module.cpp ranvique/py.typed \
         ranvique/_core.pyi setup.py pyproject.toml; do
  grep -q "^ranvique-[^/]*/$f\$" "$work/sdist.txt" || { echo "the sdist lacks $f"; cat "$work/sdist.txt"; exit 1; }
done
with_dirs=False
if [ -f "$repo/dirs/ranvique_dirs.h" ]; then
  with_dirs=True
  for f in "$repo"/dirs/*.cpp "$repo"/dirs/*.h "$repo"/pool/*.h; do
    [ -e "$f" ] || continue
    rel=$(basename "$(dirname "$f")")/$(basename "$f")
    grep -q "^ranvique-[^/]*/csrc/$rel\$" "$work/sdist.txt" || { echo "the sdist lacks csrc/$rel"; exit 1; }
  done
fi
"$python" -c 'import sys, zipfile; print("\n".join(zipfile.ZipFile(sys.argv[1]).namelist()))' "$wheel" >"$work/wheel.txt"
grep -q '^ranvique/_core\..*\.so$' "$work/wheel.txt" || { echo "the wheel lacks the compiled module"; exit 1; }
grep -q '^ranvique/py.typed$' "$work/wheel.txt" || { echo "the wheel lacks py.typed"; exit 1; }

check_venv() {  # venv: the package comes from there, its version is the library's, the plugin is registered
  (cd "$work" && env -u PYTHONPATH "$1/bin/python" - "$1" "$repo/src/ranvique.h" "$with_dirs" <<'PY'
import importlib.metadata as md, os, re, sys
import ranvique
venv, header = sys.argv[1], sys.argv[2]
assert str(ranvique._core.has_dirs) == sys.argv[3], "folder comparison built in: %s" % ranvique._core.has_dirs
assert os.path.realpath(ranvique.__file__).startswith(os.path.realpath(venv)), ranvique.__file__
v = dict(re.findall(r"#define RANVIQUE_VERSION_(MAJOR|MINOR|PATCH) (\d+)", open(header).read()))
assert ranvique.__version__ == md.version("ranvique") == "%s.%s.%s" % (v["MAJOR"], v["MINOR"], v["PATCH"])
eps = [e for e in md.entry_points(group="pytest11") if e.name == "ranvique"]
assert [e.value for e in eps] == ["ranvique.pytest_plugin"], eps
# The look-alike search's source is built into the module too.
assert ranvique.similar([("a", 1), ("b", 3), ("c", 2 ** 63)], 1) == [("a", "b", 1)]
print("venv package", ranvique.__file__, ranvique.__version__)
PY
  )
}

step "wheel into a fresh virtual environment"
"$python" -m venv --system-site-packages "$work/venv-wheel"
"$work/venv-wheel/bin/pip" install -q --no-index --no-build-isolation "$wheel"
check_venv "$work/venv-wheel"

step "the test suites against the installed package (the plugin through its entry point; the types under mypy)"
(cd "$repo/python/tests" && env -u PYTHONPATH PYTHONDONTWRITEBYTECODE=1 \
  "$work/venv-wheel/bin/python" -m pytest -q -p no:cacheprovider \
  test_ranvique.py test_core.py test_verdict.py test_threads.py test_plugin.py test_scaling.py test_dirs.py test_memory.py \
  test_typing.py test_noise.py)

echo "python install: ok"
