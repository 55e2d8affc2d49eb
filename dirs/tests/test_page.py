"""The report page in a real browser: headless Chromium opens index.html from the file system
(RANVIQUE_CLI names the program, RANVIQUE_CHROMIUM the browser, default /usr/bin/chromium)."""

import html.parser
import os
import shutil
import struct
import subprocess
import tempfile
import unittest
import zlib

import suite
from test_dirs import raw, run

CHROMIUM = os.environ.get("RANVIQUE_CHROMIUM", "/usr/bin/chromium")


def browser(profile, *args):
    cmd = [CHROMIUM, "--headless", "--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run",
           "--disable-background-networking", "--disable-component-update", "--disable-sync",
           "--user-data-dir=" + profile, *args]
    return subprocess.run(cmd, stdin=subprocess.DEVNULL, capture_output=True, timeout=120)


class Dom(html.parser.HTMLParser):
    """Elements of the dumped DOM: attributes of <html>, the item sections with their texts, every img src."""

    def __init__(self):
        super().__init__(convert_charrefs=True)
        self.root = {}
        self.items = []  # dicts: id, status, path, badge
        self.counts = {}
        self.images = []
        self.stack = []
        self.current = []
        self.detail = None  # attributes of the detail view
        self.detail_path = ""

    def handle_starttag(self, tag, attrs):
        a = dict(attrs)
        if tag == "html":
            self.root = a
        if tag == "img":
            self.images.append(a.get("src"))
        if tag == "section" and "item" in a.get("class", "").split():
            self.items.append({"id": a.get("id"), "status": a.get("data-status"), "path": "", "classes": a["class"]})
        cls = a.get("class", "")
        if a.get("id") == "detail":
            self.detail = a
        if a.get("id") == "d-path":
            self.stack.append("d-path")
        elif tag == "span" and cls == "path":
            self.stack.append("path")
        elif a.get("id", "").startswith("count-"):
            self.stack.append(a["id"])
        elif tag not in ("img", "input", "br", "meta", "link"):
            self.stack.append(None)

    def handle_endtag(self, tag):
        if tag not in ("img", "input", "br", "meta", "link") and self.stack:
            self.stack.pop()

    def handle_data(self, data):
        if not self.stack:
            return
        top = self.stack[-1]
        if top == "path" and self.items:
            self.items[-1]["path"] += data
        elif top == "d-path":
            self.detail_path += data
        elif top and top.startswith("count-"):
            self.counts[top[6:]] = self.counts.get(top[6:], "") + data


def png_pixels(path):
    """(width, height, rows of bytes) of an 8-bit RGB or RGBA, non-interlaced PNG (Chromium's screenshots)."""
    with open(path, "rb") as f:
        data = f.read()
    pos, idat, width = 8, b"", 0
    while pos < len(data):
        n, kind = struct.unpack(">I4s", data[pos:pos + 8])
        body = data[pos + 8:pos + 8 + n]
        if kind == b"IHDR":
            width, height, depth, colour, _, _, interlace = struct.unpack(">IIBBBBB", body)
            assert depth == 8 and colour in (2, 6) and interlace == 0, (depth, colour, interlace)
            bpp = 3 if colour == 2 else 4
        elif kind == b"IDAT":
            idat += body
        pos += 12 + n
    raw_rows = zlib.decompress(idat)
    stride = width * bpp
    rows, prev = [], bytearray(stride)
    for y in range(height):
        ftype = raw_rows[y * (stride + 1)]
        line = bytearray(raw_rows[y * (stride + 1) + 1:(y + 1) * (stride + 1)])
        for i in range(stride):
            a = line[i - bpp] if i >= bpp else 0
            b = prev[i]
            c = prev[i - bpp] if i >= bpp else 0
            if ftype == 1:
                line[i] = (line[i] + a) & 255
            elif ftype == 2:
                line[i] = (line[i] + b) & 255
            elif ftype == 3:
                line[i] = (line[i] + (a + b) // 2) & 255
            elif ftype == 4:
                p = a + b - c
                pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
                line[i] = (line[i] + (a if pa <= pb and pa <= pc else b if pb <= pc else c)) & 255
        rows.append(bytes(line))
        prev = line
    return width, height, bpp, rows


class Page(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        if not os.path.exists(CHROMIUM):
            raise unittest.SkipTest("no Chromium at %s (scripts/deps.sh installs it)" % CHROMIUM)
        cls.dir = tempfile.mkdtemp(prefix="ranvique-page-")
        base, act, cls.expected = suite.make_suite(cls.dir)
        cls.report = os.path.join(cls.dir, "report")
        r = run("dirs", os.fsdecode(base), os.fsdecode(act), "--report", cls.report)
        assert r.returncode == 2, r.stderr
        cls.url = "file://" + os.path.join(cls.report, "index.html")

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.dir, ignore_errors=True)

    def dom(self, url):
        profile = tempfile.mkdtemp(dir=self.dir)
        r = browser(profile, "--virtual-time-budget=3000", "--dump-dom", url)
        self.assertEqual(r.returncode, 0, r.stderr[-2000:])
        d = Dom()
        d.feed(r.stdout.decode("utf-8"))
        return d

    def test_the_page_lists_every_path_as_text_and_runs_without_errors(self):
        d = self.dom(self.url)
        self.assertEqual(d.root.get("data-ready"), "1")
        self.assertNotIn("data-errors", d.root, d.root.get("data-error-text"))
        self.assertEqual(d.counts, {"total": "9 paths", "changed": "2", "new": "1", "deleted": "1", "error": "1",
                                    "passed": "4"})
        # One entry per path; changed, new, deleted and errors first, then passed, each group by path.
        rank = {"changed": 0, "new": 1, "deleted": 2, "error": 3, "passed": 4}
        want = sorted(self.expected.items(), key=lambda kv: (rank[kv[1]], kv[0]))
        self.assertEqual([(it["path"], it["status"]) for it in d.items],
                         [(p.decode("utf-8", "replace"), s) for p, s in want])
        # The markup in a name stayed text: no image but the report's own.
        self.assertIn(suite.XSS, [it["path"] for it in d.items])
        self.assertTrue(d.images)
        for src in d.images:
            self.assertRegex(src, r"^images/[A-Za-z0-9_.-]+$")

    def test_an_anchor_opens_its_item(self):
        index = sorted(self.expected).index(b"gone.png")
        d = self.dom(self.url + "#item-%d" % index)
        current = [it for it in d.items if "current" in it["classes"].split()]
        self.assertEqual([(it["id"], it["path"]) for it in current], [("item-%d" % index, "gone.png")])

    def test_a_link_with_item_and_view_opens_the_item_large(self):
        # The path percent-encoded as its UTF-8 bytes; the list stays behind the detail view.
        d = self.dom(self.url + "#item=gone.png&view=diff&zoom=1")
        self.assertNotIn("data-errors", d.root, d.root.get("data-error-text"))
        self.assertIsNotNone(d.detail)
        self.assertNotIn("hidden", d.detail)
        self.assertEqual(d.detail_path, "gone.png")
        self.assertEqual(len(d.items), 9)
        d = self.dom(self.url + "#item=no-such.png&view=diff")
        self.assertIn("hidden", d.detail)

    def test_a_screenshot_is_not_blank(self):
        profile = tempfile.mkdtemp(dir=self.dir)
        shot = os.path.join(self.dir, "shot.png")
        r = browser(profile, "--window-size=800,600", "--screenshot=" + shot, self.url)
        self.assertEqual(r.returncode, 0, r.stderr[-2000:])
        width, height, bpp, rows = png_pixels(shot)
        self.assertEqual((width, height), (800, 600))
        colours = set()
        for row in rows[::7]:
            for x in range(0, width * bpp, bpp * 5):
                colours.add(row[x:x + 3])
        # Text, badges, borders and the images: far more than a blank or single-colour page.
        self.assertGreater(len(colours), 20)
        # The report's red (changed) shows somewhere.
        self.assertTrue(any(c[0] > 150 and c[1] < 80 and c[2] < 80 for c in colours))


if __name__ == "__main__":
    unittest.main()
