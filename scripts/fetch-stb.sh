#!/usr/bin/env bash
# Brings the stb headers (stb_image, stb_image_resize2, stb_image_write) into
# third_party/stb/include without installing anything system-wide, and applies
# the project's patches (scripts/stb-patches/*.patch) to them.
#
# Debian 12's libstb-dev has no stb_image_resize2.h, so the package is taken
# from Debian 13 (trixie) through a private apt configuration: its own source
# list on the mirror the machine already uses, signed by the archive keyring
# that is already installed, and its own state and cache folders. The .deb is
# unpacked with dpkg -x; nothing is registered with the system's dpkg.
#
# Where the system already ships stb_image_resize2.h (a newer distribution),
# nothing is fetched: the system's three headers are copied instead, so that
# the patches apply to them too (the build looks in third_party/stb first).
#
# third_party/stb/VERSION names the source and PATCHES lists the patches
# applied (name and checksum). When the headers, VERSION or PATCHES do not
# match what this script would make (an older unpatched fetch, a changed
# patch), everything is made again. The new files are made in a folder beside
# the old ones and renamed over them one by one, so the headers are there
# throughout for builds running at the same time. A patch that no longer
# applies stops the script with an error and leaves the old headers in place.
#
# usage: fetch-stb.sh [--force]   (--force: make them again in any case)
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
dest="$root/third_party/stb"
patch_dir="$root/scripts/stb-patches"
want_version="0.0~git20241109.5c20573+ds-1"
headers=(stb_image.h stb_image_resize2.h stb_image_write.h)

command -v patch >/dev/null || { echo "fetch-stb: 'patch' is missing (apt-get install patch)" >&2; exit 1; }

# The PATCHES line of every patch: its name and the checksum of its text.
patches=$(cd "$patch_dir" && for p in *.patch; do
  if [ -f "$p" ]; then printf '%s %s\n' "$p" "$(sha256sum <"$p" | cut -d' ' -f1)"; fi
done)

system_dir=""
for d in /usr/include/stb /usr/include; do
  if [ -f "$d/stb_image_resize2.h" ]; then system_dir=$d; break; fi
done
if [ -n "$system_dir" ]; then
  version_line="system libstb-dev $(dpkg-query -W -f='${Version}' libstb-dev 2>/dev/null || echo unknown) ($system_dir)"
fi

up_to_date() {
  local h
  for h in "${headers[@]}"; do [ -f "$dest/include/$h" ] || return 1; done
  [ -f "$dest/VERSION" ] && [ -f "$dest/PATCHES" ] || return 1
  [ "$(cat "$dest/PATCHES")" = "$patches" ] || return 1
  if [ -n "$system_dir" ]; then
    [ "$(cat "$dest/VERSION")" = "$version_line" ]
  else
    case "$(cat "$dest/VERSION")" in system*) return 1 ;; esac
  fi
}

if [ "${1:-}" != "--force" ] && up_to_date; then
  echo "fetch-stb: headers already present in $dest ($(cat "$dest/VERSION"), patched)"
  exit 0
fi

mkdir -p "$root/third_party"
stage=$(mktemp -d "$root/third_party/.stb-stage.XXXXXX")
tmp=$(mktemp -d)
trap 'rm -rf "$tmp" "$stage"' EXIT
mkdir -p "$stage/include"

if [ -n "$system_dir" ]; then
  echo "fetch-stb: copying the system's stb headers from $system_dir"
  for h in "${headers[@]}"; do cp "$system_dir/$h" "$stage/include/$h"; done
  printf '%s\n' "$version_line" >"$stage/VERSION"
else
  # The mirror the machine's own sources use (deb822 or one-line format).
  mirror=$(grep -hE '^URIs:' /etc/apt/sources.list.d/*.sources 2>/dev/null | awk '{print $2}' | grep -v security | head -n1 || true)
  if [ -z "$mirror" ]; then
    mirror=$(grep -hE '^deb ' /etc/apt/sources.list 2>/dev/null | awk '{print $2}' | grep -v security | head -n1 || true)
  fi
  mirror=${mirror:-http://deb.debian.org/debian}
  keyring=/usr/share/keyrings/debian-archive-keyring.gpg
  [ -f "$keyring" ] || { echo "fetch-stb: $keyring is missing (apt-get install debian-archive-keyring)" >&2; exit 1; }

  mkdir -p "$tmp/etc/sources.list.d" "$tmp/etc/preferences.d" "$tmp/state/lists/partial" \
           "$tmp/cache/archives/partial" "$tmp/dl"
  echo "deb [signed-by=$keyring] $mirror trixie main" > "$tmp/etc/sources.list"
  touch "$tmp/state/status"
  cat > "$tmp/apt.conf" <<CONF
Dir::Etc::SourceList "$tmp/etc/sources.list";
Dir::Etc::SourceParts "$tmp/etc/sources.list.d";
Dir::Etc::Preferences "$tmp/etc/preferences";
Dir::Etc::PreferencesParts "$tmp/etc/preferences.d";
Dir::State "$tmp/state";
Dir::State::status "$tmp/state/status";
Dir::Cache "$tmp/cache";
APT::Architecture "$(dpkg --print-architecture)";
CONF

  export APT_CONFIG="$tmp/apt.conf"
  echo "fetch-stb: reading the trixie package list from $mirror"
  apt-get -q -o Debug::NoLocking=1 update >/dev/null
  (cd "$tmp/dl" && apt-get -q -o Debug::NoLocking=1 download "libstb-dev=$want_version" >/dev/null 2>&1 \
     || apt-get -q -o Debug::NoLocking=1 download libstb-dev >/dev/null)
  unset APT_CONFIG
  deb=$(ls "$tmp"/dl/libstb-dev_*.deb)
  dpkg -x "$deb" "$tmp/x"
  for h in "${headers[@]}"; do cp "$tmp/x/usr/include/stb/$h" "$stage/include/$h"; done
  dpkg-deb -f "$deb" Version > "$stage/VERSION"
fi

# Each patch must apply exactly (no fuzz); one that does not stops here.
for p in "$patch_dir"/*.patch; do
  [ -f "$p" ] || continue
  if ! patch -d "$stage/include" -p1 --forward --fuzz=0 --batch --no-backup-if-mismatch -r - <"$p" >"$tmp/patch.log" 2>&1; then
    cat "$tmp/patch.log" >&2
    echo "fetch-stb: $(basename "$p") does not apply to stb $(cat "$stage/VERSION"); the headers in $dest are left as they were" >&2
    exit 1
  fi
done
printf '%s\n' "$patches" >"$stage/PATCHES"

# Into place: PATCHES goes first and comes back last, so a run cut short
# in between is made again next time.
mkdir -p "$dest/include"
rm -f "$dest/PATCHES"
for h in "${headers[@]}"; do mv -f "$stage/include/$h" "$dest/include/$h"; done
mv -f "$stage/VERSION" "$dest/VERSION"
mv -f "$stage/PATCHES" "$dest/PATCHES"
echo "fetch-stb: stb $(cat "$dest/VERSION") headers in $dest/include, patched: $(cd "$patch_dir" && ls *.patch | tr '\n' ' ')"
