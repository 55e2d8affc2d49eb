"""The report page's embedding: dirs/page/embed.py turns a page folder into a
C++ header, and the program writes exactly the page of dirs/page.

RANVIQUE_CLI names the program; RANVIQUE_CXX a C++ compiler (the build's),
with which the generated headers are compiled and their bytes read back."""

import json
import os
import subprocess
import sys
import tempfile
import time
import unittest

import suite
from test_dirs import run

sys.dont_write_bytecode = True
PAGE = os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "page")
EMBED = os.path.join(PAGE, "embed.py")
sys.path.insert(0, PAGE)
import embed  # noqa: E402  (dirs/page/embed.py)

CXX = os.environ.get("RANVIQUE_CXX", "c++")

# Prints every constant of report_page.h as its length and bytes, so that the
# test sees what the compiler made of the escapes.
DUMP = r"""
#include <cstdio>
#include "report_page.h"
template <std::size_t N> void dump(const char *name, const char (&s)[N])
{
    std::printf("%s %zu\n", name, N - 1);
    std::fwrite(s, 1, N - 1, stdout);
}
int main()
{
@DUMPS@
    return 0;
}
"""

# Every byte value, and the sequences that end or bend a C++ literal.
NASTY = (bytes(range(256)) + b'\n)"\n)HTML"\n" \\ \\\n\\"??=??/??\'???-\n*/ /* // \x00\x00\n\xe2\x80\x931234\n'
         b"\r\n\rtab\there\x7f\x80\xff\n)\"END\n}}{{slot x}}{{")


def generate(folder, out, *flags):
    return subprocess.run([sys.executable, EMBED, *flags, out, folder], capture_output=True, text=True)


def write(path, data):
    with open(path, "wb") as f:
        f.write(data)


class Embedding(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.dir = self.tmp.name
        self.page = os.path.join(self.dir, "page")
        os.mkdir(self.page)
        self.header = os.path.join(self.dir, "gen", "report_page.h")

    def tearDown(self):
        self.tmp.cleanup()

    def compiled(self, names):
        """{name: bytes} of the generated header's constants, through the compiler."""
        src = os.path.join(self.dir, "dump.cpp")
        exe = os.path.join(self.dir, "dump")
        body = "\n".join('    dump("%s", ranvique::dirs::page_text::%s);' % (n, n) for n in names)
        with open(src, "w") as f:
            f.write(DUMP.replace("@DUMPS@", body))
        build = subprocess.run([CXX, "-std=c++17", "-Wall", "-Wextra", "-Wpedantic", "-Werror", "-Wtrigraphs",
                                "-I", os.path.dirname(self.header), src, "-o", exe], capture_output=True, text=True)
        self.assertEqual(build.returncode, 0, build.stderr)
        out = subprocess.run([exe], capture_output=True, check=True).stdout
        parts = {}
        while out:
            line, out = out.split(b"\n", 1)
            name, size = line.decode().split()
            parts[name], out = out[:int(size)], out[int(size):]
        self.assertEqual(sorted(parts), sorted(names))
        return parts

    def test_any_bytes_come_through(self):
        write(os.path.join(self.page, "index.html"),
              b"{{! a note for the editor, left out}}\n<head>{{slot title}}</head>\n<style>\n{{file a.css}}\n"
              b"</style>{{slot data}}<script>\n{{file b.js}}\n</script>\n{{file tail.txt}}\n")
        write(os.path.join(self.page, "a.css"), NASTY)
        write(os.path.join(self.page, "b.js"), NASTY + b"\n")
        write(os.path.join(self.page, "tail.txt"), b"")
        r = generate(self.page, self.header)
        self.assertEqual(r.returncode, 0, r.stderr)
        parts = self.compiled(["before_title", "before_data", "end"])
        self.assertEqual(parts["before_title"], b"<head>")
        # A file without a final line end gets one; markers inside inlined files stay text.
        self.assertEqual(parts["before_data"], b"</head>\n<style>\n" + NASTY + b"\n</style>")
        self.assertEqual(parts["end"], b"<script>\n" + NASTY + b"\n</script>\n")

    def test_layouts(self):
        cases = [
            # (index.html, {file: bytes}, {constant: bytes})
            (b"{{slot a}}{{slot b}}", {}, {"before_a": b"", "before_b": b"", "end": b""}),
            (b"x{{ slot  a }}y", {}, {"before_a": b"x", "end": b"y"}),
            (b"no slots at all\n", {}, {"end": b"no slots at all\n"}),
            (b"<p>\r\n{{file f}}\r\n</p>", {"f": b"one\r\n"}, {"end": b"<p>\r\none\r\n</p>"}),
            (b"{{file f}}", {"f": b"last"}, {"end": b"last\n"}),
            (b"{{!note}}\r\n{{! another }}\nkept", {}, {"end": b"kept"}),
            (b"a\n{{file f.1-x_y}}\nb", {"f.1-x_y": b"\x00\n"}, {"end": b"a\n\x00\nb"}),
        ]
        for template, files, expected in cases:
            with self.subTest(template=template):
                write(os.path.join(self.page, "index.html"), template)
                for name, data in files.items():
                    write(os.path.join(self.page, name), data)
                r = generate(self.page, self.header)
                self.assertEqual(r.returncode, 0, r.stderr)
                self.assertEqual(self.compiled(list(expected)), expected)

    def test_faults_are_named(self):
        write(os.path.join(self.page, "x.css"), b"x")
        cases = [
            (b"a {{slot}} b", "index.html: unknown marker {{slot}} (slot NAME, file NAME or ! note)"),
            (b"{{slot end}}", "{{slot end}}: a slot needs a C++ name (not 'end')"),
            (b"{{slot 1a}}", "{{slot 1a}}: a slot needs a C++ name (not 'end')"),
            (b"{{slot t}}{{slot t}}", "{{slot t}} appears twice"),
            (b"{{nonsense}}", "unknown marker {{nonsense}} (slot NAME, file NAME or ! note)"),
            (b"{{file missing.css}}\n", "{{file missing.css}}: cannot read "),
            (b"<style>{{file x.css}}</style>", "{{file x.css}} must stand alone on its line"),
            (b"a {{! note}}\n", "{{! note}} must stand alone on its line"),
            (b"{{file ../x.css}}\n", "{{file ../x.css}}: not a file name beside index.html"),
            (b"{{file sub/x.css}}\n", "{{file sub/x.css}}: not a file name beside index.html"),
            (b"{{slot a}} {{ never closed", "'{{' without its closing '}}'"),
        ]
        for template, message in cases:
            with self.subTest(template=template):
                write(os.path.join(self.page, "index.html"), template)
                r = generate(self.page, self.header)
                self.assertEqual(r.returncode, 1)
                self.assertIn(message, r.stderr)
                self.assertFalse(os.path.exists(self.header), "a failed run leaves no header")
        r = generate(os.path.join(self.dir, "nowhere"), self.header)
        self.assertEqual(r.returncode, 1)
        self.assertIn("cannot read " + os.path.join(self.dir, "nowhere", "index.html"), r.stderr)
        r = subprocess.run([sys.executable, EMBED], capture_output=True, text=True)
        self.assertEqual((r.returncode, r.stderr), (2, "usage: embed.py [--keep-unchanged] OUTPUT [PAGE_FOLDER]\n"))

    def test_keep_unchanged_leaves_the_file_alone(self):
        write(os.path.join(self.page, "index.html"), b"a{{slot t}}b")
        self.assertEqual(generate(self.page, self.header).returncode, 0)
        old = time.time() - 1000
        os.utime(self.header, (old, old))
        self.assertEqual(generate(self.page, self.header, "--keep-unchanged").returncode, 0)
        self.assertEqual(os.path.getmtime(self.header), old)
        # Without the flag the header is written anew (make then sees it newer than its inputs).
        self.assertEqual(generate(self.page, self.header).returncode, 0)
        self.assertGreater(os.path.getmtime(self.header), old)
        # A change is written either way.
        write(os.path.join(self.page, "index.html"), b"a{{slot t}}c")
        os.utime(self.header, (old, old))
        self.assertEqual(generate(self.page, self.header, "--keep-unchanged").returncode, 0)
        self.assertEqual(self.compiled(["before_t", "end"]), {"before_t": b"a", "end": b"c"})


class ProgramPage(unittest.TestCase):
    """index.html of a report is dirs/page with its slots filled: nothing more, nothing less."""

    def test_report_page_is_the_page_folder(self):
        parts = embed.page_parts(PAGE)
        self.assertEqual([name for name, _ in parts], ["title", "data", "end"])
        with open(os.path.join(PAGE, "page.css"), "rb") as f:
            css = f.read()
        with open(os.path.join(PAGE, "page.js"), "rb") as f:
            js = f.read()
        self.assertIn(css, parts[1][1])
        self.assertIn(js, parts[2][1])
        with tempfile.TemporaryDirectory() as tmp:
            suite.make_suite(tmp)
            out = os.path.join(tmp, "report")
            r = run("dirs", os.path.join(tmp, "baseline"), os.path.join(tmp, "actual"), "--report", out)
            self.assertEqual(r.returncode, 2, r.stderr)  # changes found, the report written
            with open(os.path.join(out, "index.html"), "rb") as f:
                page = f.read()
        before_title, before_data, end = (p for _, p in parts)
        self.assertTrue(page.startswith(before_title))
        self.assertTrue(page.endswith(end))
        middle = page[len(before_title):len(page) - len(end)]
        self.assertEqual(middle.count(before_data), 1)
        title, data = middle.split(before_data)
        self.assertTrue(title.startswith(b"Folder comparison: "), title)
        self.assertEqual(len(json.loads(data)["items"]), 9)


if __name__ == "__main__":
    unittest.main()
