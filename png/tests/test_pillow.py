"""Difference images of the hosts' PNG writer, read by Pillow (a decoder
independent of the library's) and by the library itself: through the command
line (diff, batch, dirs --report) they hold exactly the pixels that the core's
own writers give for the same pair and options — the exports' ranvique_diff
where the options are the exports' defaults, and the host's BMP output (the
core's stb_image_write, uncompressed) for every case. BMP and JPEG outputs
are still the exports' bytes.

RANVIQUE_CLI names the program, RANVIQUE_LIBRARY the shared library;
RANVIQUE_PNG_COMPRESSOR is the build's (with stb the hosts write PNG with
stb_image_write, in RGBA)."""

import ctypes
import glob
import os
import random
import shutil
import subprocess
import tempfile
import unittest

from PIL import Image

CLI = os.environ["RANVIQUE_CLI"]
LIB = ctypes.CDLL(os.environ["RANVIQUE_LIBRARY"])
OWN_ENCODER = os.environ.get("RANVIQUE_PNG_COMPRESSOR", "libdeflate") == "libdeflate"
LIB.ranvique_diff.argtypes = [ctypes.c_char_p] * 3
LIB.ranvique_diff.restype = ctypes.c_int
LIB.ranvique_stats.argtypes = [ctypes.c_char_p] * 2
LIB.ranvique_stats.restype = ctypes.c_char_p


def page(w, h, seed, alpha=False):
    """A page-like picture: light background, strokes of ink, a coloured bar."""
    rnd = random.Random(seed)
    img = Image.new("RGBA", (w, h), (248, 248, 250, 255))
    px = img.load()
    for y in range(h):
        for x in range(w):
            if y < 8:
                px[x, y] = (40, 80, 160, 255)
            elif (x // 4 + y // 6) % 3 == 0 and rnd.random() < 0.4:
                v = rnd.randrange(256)
                px[x, y] = (v // 4, v // 3, v // 2, v if alpha else 255)
            elif alpha:
                px[x, y] = (248, 248, 250, 255 - y)
    return img


def changed(img):
    img = img.copy()
    px = img.load()
    for y in range(12, 30):
        for x in range(20, 60):
            px[x, y] = (x * 4 % 256, 30, y * 7 % 256, 255)
    px[0, 0] = (0, 0, 0, 0)
    return img


def rgba(path):
    with Image.open(path) as im:
        return im.convert("RGBA").tobytes(), im.size


# name: (command-line options, secondary of another size, pictures with alpha, a mask file)
CASES = {
    "faded": ([], False, False, False),
    "mask": (["--diff-style", "mask"], False, False, False),
    "faded_ignore": (["--ignore", "5,5,40,12", "--ignore", "60,40,500,500"], False, False, False),
    "mask_ignore": (["--diff-style", "mask", "--ignore", "5,5,40,12"], False, False, False),
    "faded_mask_file": ([], False, False, True),
    "mask_mask_file": (["--diff-style", "mask"], False, False, True),
    "other_colour": (["--diff-color", "0080FF"], False, False, False),
    "mask_other_colour_tolerance_0": (["--diff-style", "mask", "--diff-color", "010203", "--tolerance", "0"],
                                      False, False, False),
    "resampled": ([], True, False, False),
    "mask_resampled": (["--diff-style", "mask"], True, False, False),
    "alpha": ([], False, True, False),
    "mask_alpha": (["--diff-style", "mask"], False, True, False),
}


class DifferenceImages(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="ranvique-png-")
        self.addCleanup(shutil.rmtree, self.dir)

    def path(self, *names):
        return os.path.join(self.dir, *names)

    def run_cli(self, *args, stdin=None):
        r = subprocess.run([CLI, *args], input=stdin, capture_output=True, text=True)
        self.assertIn(r.returncode, (0, 1), r.stderr)
        return r

    def pair(self, name, resized, alpha, mask_file):
        os.makedirs(self.path("base"), exist_ok=True)
        os.makedirs(self.path("act"), exist_ok=True)
        a = page(67, 45, 3, alpha)
        b = changed(page(62, 40, 3, alpha) if resized else a)
        pa, pb = self.path("base", name + ".png"), self.path("act", name + ".png")
        a.save(pa)
        b.save(pb)
        extra = []
        if mask_file:
            m = Image.new("RGB", a.size, (0, 0, 0))
            m.paste((0, 9, 0), (0, 0, 25, a.size[1]))
            m.save(self.path("mask.png"))
            extra = ["--mask", self.path("mask.png")]
        return pa, pb, extra

    def assert_same_pixels(self, got, want, what):
        got_px, got_size = rgba(got)
        want_px, want_size = rgba(want)
        self.assertEqual(got_size, want_size, what)
        self.assertTrue(got_px == want_px, what + ": pixels differ from the core's writer (Pillow)")
        # The library's own decoder (the exports) reads them as identical too.
        stats = LIB.ranvique_stats(got.encode(), want.encode())
        self.assertIsNotNone(stats, what)
        self.assertIn(b'"identical":true', stats, what)

    def test_every_host_writes_the_core_pixels(self):
        for name, (options, resized, alpha, mask_file) in CASES.items():
            with self.subTest(name):
                pa, pb, extra = self.pair(name, resized, alpha, mask_file)
                opts = options + extra
                # Today's pixels: the core's BMP writer, uncompressed, for the same options.
                reference = self.path(name + "-core.bmp")
                self.run_cli("diff", pa, pb, reference, *opts)
                with Image.open(reference) as im:
                    self.assertEqual(im.mode, "RGBA")
                if not options and not extra:
                    exported = self.path(name + "-exports.png")
                    self.assertEqual(LIB.ranvique_diff(pa.encode(), pb.encode(), exported.encode()), 1)
                    self.assert_same_pixels(reference, exported, name + ": core BMP against the exports' PNG")

                out = self.path(name + "-diff.png")
                self.run_cli("diff", pa, pb, out, *opts)
                with Image.open(out) as im:
                    self.assertEqual(im.format, "PNG")
                    self.assertEqual(im.mode, "P" if OWN_ENCODER else "RGBA")
                self.assert_same_pixels(out, reference, name + ": diff")

                batch_out = self.path(name + "-batch.png")
                self.run_cli("batch", *opts, stdin="%s\t%s\t%s\n" % (pa, pb, batch_out))
                self.assert_same_pixels(batch_out, reference, name + ": batch")

                report = self.path(name + "-report")
                dirs_opts = [o for o in opts]
                self.run_cli("dirs", self.path("base"), self.path("act"), "--report", report, *dirs_opts)
                diffs = glob.glob(os.path.join(report, "images", name + ".png-*.diff.png"))
                self.assertEqual(len(diffs), 1, os.listdir(os.path.join(report, "images")))
                self.assert_same_pixels(diffs[0], reference, name + ": dirs --report")
                for f in (pa, pb):
                    os.remove(f)

    def test_bmp_and_jpeg_are_the_exports_bytes(self):
        pa, pb, _ = self.pair("p", False, False, False)
        for ext in ("bmp", "jpg", "jpeg", "JPG"):
            with self.subTest(ext):
                host, exported = self.path("host." + ext), self.path("exports." + ext)
                self.run_cli("diff", pa, pb, host)
                self.assertEqual(LIB.ranvique_diff(pa.encode(), pb.encode(), exported.encode()), 1)
                with open(host, "rb") as h, open(exported, "rb") as e:
                    self.assertTrue(h.read() == e.read(), ext + ": not the exports' bytes")

    def test_unwritable_path_is_reported(self):
        pa, pb, _ = self.pair("p", False, False, False)
        out = self.path("no-such-folder", "d.png")
        r = subprocess.run([CLI, "diff", pa, pb, out], capture_output=True, text=True)
        self.assertEqual(r.returncode, 2)
        self.assertIn("Failed to write diff output file '%s': No such file or directory" % out, r.stderr)


if __name__ == "__main__":
    unittest.main()
