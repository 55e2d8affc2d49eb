#!/usr/bin/env bash
# Installs what the build and the tests need (Debian packages), then the stb
# headers. Safe to run again: installed packages are not fetched twice.
# usage: deps.sh [--core]
#   --core: only what the library, the ranvique program and the sample maker
#           need to build (the quick start); without it, also everything the
#           tests, the bindings and the benchmarks need (the test command).
set -euo pipefail
core_only=false
case "${1:-}" in
  --core) core_only=true ;;
  "") ;;
  *) echo "usage: deps.sh [--core]" >&2; exit 2 ;;
esac
# The core: compiler and build tools; python3 builds the report page into the
# program (dirs/page/embed.py); the keyring and certificates let fetch-stb.sh
# reach the Debian mirror; patch applies the stb patches.
packages=(g++ cmake make binutils patch python3 debian-archive-keyring ca-certificates libdeflate-dev
          libcli11-dev nlohmann-json3-dev  # the command line's parser; reading report.json back
          libxxhash-dev  # the content hash of the compared files (header only, also for the Windows build)
          ${RANVIQUE_EXTRA_PACKAGES:-})
if ! $core_only; then
  # The tests: GoogleTest, pkg-config for the install test, Valgrind for memcheck.
  packages+=(googletest libgtest-dev pkgconf valgrind)
  # Headless browser of the folder-comparison report's page test (dirs/tests/test_page.py), and the
  # fonts the rendering-noise pages name (bench/noise/make_pages.py).
  packages+=(chromium fonts-dejavu-core fonts-liberation2)
  # The Python extension and its tests, with Debian's own Python tooling (no package index).
  packages+=(python3-dev python3-setuptools python3-wheel python3-pip python3-venv python3-pybind11 pybind11-dev
             python3-pytest python3-build python3-dask python3-mypy
             python3-distributed)  # ranvique.dask on a cluster: dask-scheduler, dask-worker and its tests
  # NumPy: optional for the package; its tests of images held in arrays skip without it.
  packages+=(python3-numpy)
  # A second PNG decoder, independent of the library's, for the difference-image tests (png/tests).
  packages+=(python3-pil)
  # strace: the batch test that counts how often each input is opened.
  packages+=(strace)
  # The Node.js package: Node, npm and Node's headers (for node-gyp), unless a Node.js with
  # its headers is there already.
  if ! command -v npm >/dev/null 2>&1 || [ ! -f /usr/include/node/node_api.h ]; then
    packages+=(nodejs npm libnode-dev)
  fi
fi
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  if [ "$(id -u)" -ne 0 ]; then
    echo "deps: missing packages: ${missing[*]} (run as root, or install them)" >&2
    exit 1
  fi
  echo "deps: installing ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -q >/dev/null
  apt-get install -y -q --no-install-recommends "${missing[@]}" >/dev/null
fi
bash "$(dirname "$0")/fetch-stb.sh"
