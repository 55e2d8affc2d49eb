#!/usr/bin/env bash
# The README's C example of the engine, compiled as written against the
# library and run on the pictures of examples/engine_memory.c.
# usage: readme_example.sh SOURCE_DIR C_COMPILER LIBRARY [C_FLAGS]
set -euo pipefail
source=$1 cc=$2 lib=$3
read -r -a flags <<<"${4:-}"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# The fenced block after the marker.
awk '/<!-- engine-example -->/ {found=1; next} found && /^```c$/ {inside=1; next} inside && /^```$/ {exit} inside {print}' \
  "$source/README.md" >"$work/example.c"
[ -s "$work/example.c" ] || { echo "no example after <!-- engine-example --> in README.md"; exit 1; }
cat >>"$work/example.c" <<'MAIN'

#include <string.h>
int main(void)
{
    static unsigned char reference[64 * 48 * 4], frame[64 * 48 * 4];
    int x, y;
    for (y = 0; y < 48; ++y)
        for (x = 0; x < 64; ++x) {
            unsigned char *p = reference + 4 * (y * 64 + x);
            p[0] = p[1] = p[2] = (unsigned char)(x * 3 + y);
            p[3] = 255;
        }
    memcpy(frame, reference, sizeof frame);
    for (y = 20; y < 25; ++y)
        for (x = 30; x < 40; ++x) {
            unsigned char *p = frame + 4 * (y * 64 + x);
            p[0] = 255;
            p[1] = p[2] = 0;
        }
    frame[4 * (5 * 64 + 5)] += 4;
    return compare_frames(reference, frame) == 0 ? 0 : 1;
}
MAIN
"$cc" "${flags[@]}" -std=c99 -Wall -Wextra -Wpedantic -Werror -I"$source/src" -o "$work/example" "$work/example.c" \
  -L"$(dirname "$lib")" -lranvique-engine
out=$(LD_LIBRARY_PATH=$(dirname "$lib") "$work/example")
want="50 pixels differ, a changed region of 50 pixels at 30,20 (10x5), more than the maximum 25"
[ "$out" = "$want" ] || { echo "got:  $out"; echo "want: $want"; exit 1; }
echo "$out"
