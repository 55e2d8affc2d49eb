#!/usr/bin/env bash
# The build tree's package files used as they are, with nothing installed:
# the consumer built with find_package (CMAKE_PREFIX_PATH=BUILD) and with
# pkg-config (PKG_CONFIG_PATH=BUILD, which finds quillmar-ranvique-uninstalled.pc),
# linked against the library built there and run; every folder and file the
# package files name exists, and the install's forms (BUILD/for-install) are
# found by neither.
# usage: build-tree.sh BUILD_DIR SOURCE_DIR CMAKE C_COMPILER [PKG_CONFIG]
set -euo pipefail
build=$(cd "$1" && pwd) source=$(cd "$2" && pwd) cmake=$3 cc=$4 pkgconfig=${5:-}
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
step() { echo "== $*"; }
fail() { echo "$*"; exit 1; }

lib=$(find "$build" -maxdepth 1 -name 'libquillmar-ranvique.so.*.*.*' | head -n1)
[ -n "$lib" ] || fail "the library is not built in $build"
[ ! -e "$build/quillmar-ranvique.pc" ] || fail "$build/quillmar-ranvique.pc: the install's pkg-config file at the build tree's top"
for f in quillmar-ranvique-config.cmake quillmar-ranvique-config-version.cmake quillmar-ranvique-targets.cmake \
         quillmar-ranvique-uninstalled.pc for-install/quillmar-ranvique-config.cmake for-install/quillmar-ranvique.pc; do
  [ -f "$build/$f" ] || fail "missing $build/$f"
done

step "consumer with find_package, CMAKE_PREFIX_PATH=$build"
# An empty package registry and no system prefixes: the build tree or nothing.
"$cmake" -S "$here/consumer" -B "$work/fp" -DCMAKE_PREFIX_PATH="$build" -DCMAKE_C_COMPILER="$cc" \
  -DCMAKE_BUILD_TYPE=Release -DCMAKE_FIND_USE_PACKAGE_REGISTRY=OFF -DCMAKE_FIND_USE_CMAKE_SYSTEM_PATH=OFF \
  >"$work/fp.log" 2>&1 || { cat "$work/fp.log"; exit 1; }
found=$(sed -n 's/^quillmar-ranvique_DIR:PATH=//p' "$work/fp/CMakeCache.txt")
[ "$found" = "$build" ] || fail "find_package took the package in '$found', not the build tree's $build"
"$cmake" --build "$work/fp" >>"$work/fp.log" 2>&1 || { cat "$work/fp.log"; exit 1; }
mkdir -p "$work/run-fp"
"$work/fp/consumer" "$work/run-fp"
loaded=$(env -u LD_LIBRARY_PATH ldd "$work/fp/consumer" | awk '/libquillmar-ranvique/ {print $3}')
[ "$(realpath "$loaded")" = "$(realpath "$lib")" ] || fail "the consumer loads '$loaded', not the build tree's $lib"

step "engine consumer with find_package, CMAKE_PREFIX_PATH=$build"
"$cmake" -S "$here/engine-consumer" -B "$work/efp" -DCMAKE_PREFIX_PATH="$build" -DCMAKE_C_COMPILER="$cc" \
  -DCMAKE_BUILD_TYPE=Release -DCMAKE_FIND_USE_PACKAGE_REGISTRY=OFF -DCMAKE_FIND_USE_CMAKE_SYSTEM_PATH=OFF \
  >"$work/efp.log" 2>&1 || { cat "$work/efp.log"; exit 1; }
"$cmake" --build "$work/efp" >>"$work/efp.log" 2>&1 || { cat "$work/efp.log"; exit 1; }
diff <("$work/efp/engine-consumer" || true) "$source/examples/engine_memory.expected"

if [ -z "$pkgconfig" ]; then
  echo "pkg-config not found: its part is left out"
  echo "build tree packages: ok"
  exit 0
fi
step "consumer with pkg-config, PKG_CONFIG_PATH=$build"
export PKG_CONFIG_PATH=$build PKG_CONFIG_LIBDIR=/nonexistent
"$pkgconfig" --exists --print-errors 'quillmar-ranvique >= 0.1'
libdir=$("$pkgconfig" --variable=libdir quillmar-ranvique)
includedir=$("$pkgconfig" --variable=includedir quillmar-ranvique)
[ "$libdir" = "$(dirname "$lib")" ] || fail "pkg-config libdir '$libdir', not $(dirname "$lib")"
[ "$includedir" = "$source/src" ] || fail "pkg-config includedir '$includedir', not $source/src"
[ -f "$includedir/ranvique.h" ] && [ -e "$libdir/libquillmar-ranvique.so" ] || fail "pkg-config names files that are not there"
flags=$("$pkgconfig" --cflags --libs quillmar-ranvique)
echo "pkg-config: $flags"
"$cc" -std=c99 -Wall -Wextra -Werror -o "$work/pc-consumer" "$here/consumer/consumer.c" $flags
mkdir -p "$work/run-pc"
LD_LIBRARY_PATH=$libdir "$work/pc-consumer" "$work/run-pc"
step "engine consumer with pkg-config, PKG_CONFIG_PATH=$build"
"$pkgconfig" --exists --print-errors 'ranvique-engine >= 0.1'
"$cc" -std=c99 -Wall -Wextra -Werror -o "$work/engine-pc" "$source/examples/engine_memory.c" \
  $("$pkgconfig" --cflags --libs ranvique-engine)
diff <(LD_LIBRARY_PATH=$("$pkgconfig" --variable=libdir ranvique-engine) "$work/engine-pc" || true) \
  "$source/examples/engine_memory.expected"
echo "build tree packages: ok"
