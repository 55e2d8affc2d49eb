"""The capture preset (ranvique.CHROMIUM_CAPTURE_ARGS) in Debian's headless
Chromium, with the rendering-noise fixtures' font configurations
(bench/noise/make_pages.py): under a subpixel configuration, text has colour
fringes without the preset and none with it; with it, the remaining
difference between the two configurations passes the README's recommended
rule, which the subpixel text without it does not."""

import os
import shutil
import sys

import pytest

import ranvique

NOISE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "bench", "noise")
sys.path.insert(0, NOISE)
import make_pages  # noqa: E402
import pngpixels  # noqa: E402

CHROMIUM = shutil.which("chromium") or "/usr/bin/chromium"
pytestmark = pytest.mark.skipif(not os.access(CHROMIUM, os.X_OK), reason="no chromium (scripts/deps.sh installs it)")

# The README's rule for the drift that remains (hinting, rasterisers).
RULE = dict(threshold=0.1, antialiasing=True, shift=1, max_region_pixels=25)

PAGE = """<!doctype html><meta charset="utf-8"><style>
body { margin: 8px; background: #fff; color: #111; font: 15px/1.4 "DejaVu Sans", sans-serif; }
</style><p>Screenshots of one page differ between machines where subpixel text or hinting move the
smoothed edges of glyphs; the preset renders text in grey so that only hinting is left.</p>"""


def test_the_preset_is_the_declared_list():
    assert ranvique.CHROMIUM_CAPTURE_ARGS == ("--disable-lcd-text", "--force-color-profile=srgb")


def test_the_preset_renders_text_in_grey_and_the_rule_passes_what_is_left(tmp_path, monkeypatch):
    page = tmp_path / "page.html"
    page.write_text(PAGE)
    confs = {}
    for key in ("a", "b"):  # A: greyscale, slight hinting; B: subpixel RGB, no hinting
        confs[key] = str(tmp_path / ("fonts-%s.conf" % key))
        with open(confs[key], "w") as f:
            f.write(make_pages.fonts_conf(make_pages.CONFIGS[key]))
    monkeypatch.setattr(make_pages, "WIDTH", 480)
    flags = [f for f in make_pages.CHROMIUM_FLAGS if not f.startswith("--window-size=")] + ["--window-size=480,80"]

    def shot(key, preset):
        monkeypatch.setattr(make_pages, "CHROMIUM_FLAGS", flags + (list(ranvique.CHROMIUM_CAPTURE_ARGS) if preset else []))
        out = str(tmp_path / ("%s-%s.png" % (key, "preset" if preset else "plain")))
        make_pages.screenshot(CHROMIUM, confs[key], str(page), out, str(tmp_path / "profile"))
        return out

    a_plain, b_plain, a_preset, b_preset = shot("a", False), shot("b", False), shot("a", True), shot("b", True)
    coloured = {p: pngpixels.compare(a_plain, p)["coloured_b"] for p in (a_plain, b_plain, a_preset, b_preset)}
    # Subpixel text has colour fringes; the preset turns them into grey.
    assert coloured[b_plain] > 100, coloured
    assert coloured[a_plain] == coloured[a_preset] == coloured[b_preset] == 0, coloured
    # What is left between the two configurations is hinting, which the rule forgives;
    # without the preset the fringes make regions that it does not.
    with_preset = ranvique.compare(a_preset, b_preset, **RULE)
    assert with_preset.different_pixels < ranvique.compare(a_preset, b_preset).different_pixels
    assert with_preset.passed, with_preset.reasons
    without = ranvique.compare(a_plain, b_plain, **RULE)
    assert not without.passed
    assert without.reasons[0].startswith("a changed region of ")
