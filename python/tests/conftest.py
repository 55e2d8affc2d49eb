"""Shared fixtures: small images written by the tests, and the exported
library (RANVIQUE_LIBRARY) loaded with ctypes as the reference for results."""

import ctypes
import json
import os

import pytest

import imagefiles


class Reference:
    """The seven exports through ctypes, one call at a time."""

    def __init__(self, path):
        lib = ctypes.CDLL(path)
        p = ctypes.c_char_p
        for name, args, result in [("similarity", [p, p], ctypes.c_float), ("stats", [p, p], p),
                                   ("diff", [p, p, p], ctypes.c_int), ("perceptual", [p, p], ctypes.c_float),
                                   ("last_error", [], p)]:
            f = getattr(lib, "ranvique_" + name)
            f.argtypes, f.restype = args, result
        self.lib = lib

    def error(self):
        return os.fsdecode(self.lib.ranvique_last_error())

    def similarity(self, a, b):
        v = self.lib.ranvique_similarity(os.fsencode(a), os.fsencode(b))
        return ("error", self.error()) if v < 0 else v

    def stats(self, a, b):
        text = self.lib.ranvique_stats(os.fsencode(a), os.fsencode(b))
        return ("error", self.error()) if text is None else json.loads(text)

    def perceptual(self, a, b):
        v = self.lib.ranvique_perceptual(os.fsencode(a), os.fsencode(b))
        return ("error", self.error()) if v < 0 else v

    def diff(self, a, b, out):
        return 1 if self.lib.ranvique_diff(os.fsencode(a), os.fsencode(b), os.fsencode(out)) else ("error", self.error())


@pytest.fixture(scope="session")
def reference():
    path = os.environ.get("RANVIQUE_LIBRARY")
    if not path or not os.path.exists(path):
        pytest.skip("RANVIQUE_LIBRARY must name the built library (the reference)")
    return Reference(path)


@pytest.fixture(scope="session")
def images(tmp_path_factory):
    """The usual PPM fixtures, plus PNGs with alpha, a mask and damaged files."""
    folder = str(tmp_path_factory.mktemp("images"))
    p = imagefiles.write_set(folder)
    w, h = 16, 8
    base = imagefiles.pattern(w, h)
    rgba = [(r, g, b, 255) for r, g, b in base]
    p["png"] = imagefiles.write_png(os.path.join(folder, "base.png"), w, h, rgba)
    p["png_alpha"] = imagefiles.write_png(os.path.join(folder, "alpha.png"), w, h,
                                          [(r, g, b, (i * 5) % 256) for i, (r, g, b) in enumerate(base)])
    p["png_dim"] = imagefiles.write_png(os.path.join(folder, "dim.png"), w, h,
                                        [(max(0, r - 3), g, b, 255) for r, g, b in base])
    p["tall"] = imagefiles.write_ppm(os.path.join(folder, "tall.ppm"), 8, 16, imagefiles.pattern(8, 16))
    # The mask ignores the left half, where all five red spots of "spots" lie.
    p["mask"] = imagefiles.write_png(os.path.join(folder, "mask.png"), w, h,
                                     [((255, 255, 255, 255) if i % w < 8 else (0, 0, 0, 0)) for i in range(w * h)])
    empty = os.path.join(folder, "empty.png")
    open(empty, "wb").close()
    p["empty"] = empty
    return p
