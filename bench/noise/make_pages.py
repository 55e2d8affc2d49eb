#!/usr/bin/env python3
"""Renders text-heavy pages of our own with headless Chromium under two font configurations,
and again with real edits, for measuring how the comparison tells rendering noise from change:

    python3 bench/noise/make_pages.py [OUT] [--chromium PATH] [--no-check] [--preset]

OUT (default build/noise) receives, for every page NAME:

  html/baseline/NAME.html, html/changed/NAME.html   the pages (written here; no external resources)
  fonts-a.conf, fonts-b.conf                         the two private fontconfig files
  baseline/NAME.png   the page under configuration A: grayscale anti-aliasing, slight hinting
  noise/NAME.png      the same page under configuration B: subpixel (RGB) text, no hinting
  changed/NAME.png    the edited page under configuration A
  noise-rgb/NAME.png, noise-unhinted/NAME.png        B's two halves alone: subpixel text with A's
                      slight hinting; grayscale text without hinting
  FOLDER.tsv          a batch list of baseline/ against FOLDER/ for each of the four, and
  pairs.tsv           all of them in one list (absolute paths)

so that `ranvique dirs OUT/baseline OUT/noise` (or `OUT/changed`) and `ranvique batch OUT/pairs.tsv`
run over them. With --preset every folder is rendered a second time with the capture preset's
Chromium flags added (ranvique.CHROMIUM_CAPTURE_ARGS, read from the package of the build tree
build/release/python or an installed one) into preset-FOLDER/, with preset-FOLDER.tsv against
preset-baseline/ and preset-pairs.tsv holding them all. Every screenshot is 1280 x 800 (the viewport). Configuration B differs only in how
glyphs are rasterised: the layout is the same, so every pixel that differs between baseline/ and
noise/ is noise. The check at the end (left out with --no-check) renders one page twice to show
that a configuration is reproducible, and confirms for every page that B's pixels differ from A's
and that B's text has colour fringes (subpixel rendering really took effect).

Only the standard library and Debian's chromium; the fonts are fonts-dejavu-core and
fonts-liberation2 (scripts/deps.sh installs both).
"""
import argparse
import html
import os
import shutil
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import pngpixels  # noqa: E402

WIDTH, HEIGHT = 1280, 800

# fontconfig edits of the two configurations. Chromium on Linux takes antialias, hinting,
# hintstyle, rgba and lcdfilter from fontconfig's answer for each font, headless too.
CONFIGS = {
    "a": [("antialias", "bool", "true"), ("hinting", "bool", "true"), ("hintstyle", "const", "hintslight"),
          ("rgba", "const", "none"), ("lcdfilter", "const", "lcddefault")],
    "b": [("antialias", "bool", "true"), ("hinting", "bool", "false"), ("hintstyle", "const", "hintnone"),
          ("rgba", "const", "rgb"), ("lcdfilter", "const", "lcddefault")],
    # The two halves of B alone, to tell which one a count comes from.
    "rgb": [("antialias", "bool", "true"), ("hinting", "bool", "true"), ("hintstyle", "const", "hintslight"),
            ("rgba", "const", "rgb"), ("lcdfilter", "const", "lcddefault")],
    "unhinted": [("antialias", "bool", "true"), ("hinting", "bool", "false"), ("hintstyle", "const", "hintnone"),
                 ("rgba", "const", "none"), ("lcdfilter", "const", "lcddefault")],
}
# Screenshot folders: folder -> (configuration, edited page or not).
FOLDERS = {"baseline": ("a", False), "noise": ("b", False), "changed": ("a", True),
           "noise-rgb": ("rgb", False), "noise-unhinted": ("unhinted", False)}

# Chromium's command line for every screenshot (the page's file:// URL follows). --no-sandbox is
# added when running as root, where Chromium refuses to start without it.
CHROMIUM_FLAGS = ["--headless", "--disable-gpu", "--hide-scrollbars", "--force-device-scale-factor=1",
                  "--window-size=%d,%d" % (WIDTH, HEIGHT), "--no-first-run", "--no-default-browser-check",
                  "--disable-extensions", "--disable-background-networking", "--disable-sync",
                  "--mute-audio"]


def fonts_conf(edits):
    lines = ['<?xml version="1.0"?>', '<!DOCTYPE fontconfig SYSTEM "fonts.dtd">', "<fontconfig>",
             '  <include ignore_missing="yes">/etc/fonts/fonts.conf</include>', '  <match target="font">']
    for name, kind, value in edits:
        lines.append('    <edit name="%s" mode="assign"><%s>%s</%s></edit>' % (name, kind, value, kind))
    lines += ["  </match>", "</fontconfig>", ""]
    return "\n".join(lines)


# ---------------------------------------------------------------------------------------------
# The pages. Text is our own; each sentence list is cycled so that the pages fill the viewport.

SENTENCES = [
    "The morning ferry leaves the harbour at seven and reaches the island before the markets open.",
    "Every parcel is weighed twice, once at the counter and once again at the sorting table.",
    "A careful reader will notice that the second chapter repeats an argument from the first.",
    "Our team measured the river level each week and wrote the figures into a shared notebook.",
    "When the lamps were replaced, the reading room became bright enough to work in the evening.",
    "The committee will receive the proposals by Friday and answer each of them in writing.",
    "Small changes in the recipe, such as less salt or a warmer oven, make a noticeable difference.",
    "The old bridge was closed for repairs, so the buses took the longer road through the valley.",
    "Volunteers planted four hundred trees along the northern edge of the park last spring.",
    "Each exercise ends with a short summary of the steps and a list of common mistakes.",
    "The station clock runs a minute fast, which the regular passengers have long since learnt.",
    "Letters that arrive without a stamp are returned to the sender with a printed note.",
]


def sentences(start, count):
    return " ".join(SENTENCES[(start + i) % len(SENTENCES)] for i in range(count))


def words(index, count):
    """The first words of a sentence, for headings and table cells."""
    return " ".join(SENTENCES[index % len(SENTENCES)].split()[:count]).rstrip(",.")


STYLE = """
body { margin: 0; background: #ffffff; color: #1d1f23; }
a { color: #0645ad; }
.wrap { padding: 18px 32px; }
"""


def page(title, style, body):
    return ("<!doctype html>\n<html lang=\"en\"><head><meta charset=\"utf-8\"><title>%s</title>\n"
            "<style>%s%s</style></head>\n<body>\n%s\n</body></html>\n" % (html.escape(title), STYLE, style, body))


def article():
    style = """
body { font-family: "Liberation Serif", serif; font-size: 17px; line-height: 1.45; }
h1 { font-family: "DejaVu Sans", sans-serif; font-size: 30px; margin: 6px 0 10px; }
h2 { font-family: "DejaVu Sans", sans-serif; font-size: 20px; margin: 16px 0 6px; }
p { margin: 0 0 10px; max-width: 1150px; }
blockquote { margin: 8px 40px; font-style: italic; color: #444; }
"""
    body = ['<div class="wrap">', "<h1>Notes from the harbour town</h1>",
            '<p><em>Published on a quiet Tuesday</em> by the <a href="#">town newsletter</a>.</p>']
    for k in range(4):
        body.append("<h2>%s</h2>" % ["Getting there", "Where to stay", "What to eat", "Leaving again"][k])
        body.append("<p>%s <a href=\"#\">Read the timetable</a>. %s</p>" % (sentences(3 * k, 3),
                                                                           sentences(3 * k + 5, 2)))
        if k == 1:
            body.append("<blockquote>%s</blockquote>" % sentences(9, 2))
        if k == 2:
            body.append("<p>The lighthouse keeper keeps a separate log of passing ships and of the weather "
                        "at noon.</p>")
    body.append("</div>")
    return page("Article", style, "\n".join(body))


def docs():
    style = """
body { font-family: "DejaVu Sans", sans-serif; font-size: 14px; line-height: 1.5; }
nav { background: #f1f3f6; border-bottom: 1px solid #d0d4da; padding: 10px 32px; }
nav a { margin-right: 22px; text-decoration: none; font-weight: bold; }
h1 { font-size: 24px; margin: 8px 0; }
ul, ol { margin: 4px 0 10px; }
li { margin: 2px 0; }
p { margin: 6px 0; }
"""
    links = " ".join('<a href="#">%s</a>' % t for t in
                     ["Overview", "Installation", "Configuration", "Reference", "Examples", "Changes", "Support"])
    items = "\n".join("<li>%s <a href=\"#\">more</a></li>" % SENTENCES[i] for i in range(6))
    steps = "\n".join("<li>%s<ul><li>%s</li><li>%s</li></ul></li>" % (
        SENTENCES[i + 6], words((i + 2) % 12, 9) + ".", words((i + 4) % 12, 7) + ".")
        for i in range(4))
    body = ("<nav>%s</nav>\n<div class=\"wrap\"><h1>Configuration guide</h1>\n<p>%s See "
            "<a href=\"#\">the reference</a> and <a href=\"#\">the examples</a>.</p>\n<ul>%s</ul>\n"
            "<p>%s</p>\n<ol>%s</ol></div>" % (links, sentences(0, 2), items, sentences(4, 2), steps))
    return page("Guide", style, body)


def table():
    style = """
body { font-family: "Liberation Sans", sans-serif; font-size: 14px; }
h2 { font-size: 22px; margin: 6px 0 8px; }
table { border-collapse: collapse; width: 100%; }
th, td { border: 1px solid #c8ccd2; padding: 4px 8px; text-align: left; }
th { background: #e8ecf2; }
td.n { text-align: right; font-variant-numeric: tabular-nums; }
tr:nth-child(even) td { background: #f8f9fb; }
p { margin: 8px 0; }
"""
    places = ["Ashford", "Brampton", "Carlow", "Dunmore", "Eastleigh", "Fairhaven", "Glenrock", "Hollins",
              "Inverlee", "Juniper Bay", "Kestrel", "Longmead", "Marlow", "Northgate", "Oakridge", "Penhallow",
              "Queensfield", "Rosemoor", "Stanway", "Thornbury"]
    rows = []
    for i, name in enumerate(places):
        a, b = 1000 + (i * 7919) % 9000, 100 + (i * 104729) % 900
        rows.append('<tr><td>%s</td><td class="n">%d</td><td class="n">%d</td><td class="n">%.1f%%</td>'
                    "<td>%s</td></tr>" % (name, a, b, 100.0 * b / a, words(i % 12, 7) + "."))
    body = ('<div class="wrap"><h2 id="title">Deliveries by town, second quarter</h2>\n<p>%s</p>\n'
            "<table><tr><th>Town</th><th>Parcels</th><th>Returned</th><th>Rate</th><th>Remark</th></tr>\n"
            "%s</table>\n<p>%s <a href=\"#\">Download the figures</a>.</p></div>" %
            (sentences(1, 2), "\n".join(rows), sentences(7, 1)))
    return page("Table", style, body)


def code():
    style = """
body { font-family: "Liberation Sans", sans-serif; font-size: 15px; line-height: 1.45; }
h1 { font-size: 26px; margin: 6px 0 8px; }
pre { font-family: "DejaVu Sans Mono", monospace; font-size: 13px; background: #f5f6f8;
      border: 1px solid #dde0e4; padding: 8px 12px; margin: 8px 0; line-height: 1.4; }
code { font-family: "Liberation Mono", monospace; font-size: 14px; background: #eef0f3; padding: 0 3px; }
p { margin: 6px 0; }
"""
    prog = """def weigh(parcels, scale):
    \"\"\"Weighs every parcel twice and keeps the larger reading.\"\"\"
    readings = {}
    for parcel in parcels:
        first = scale.read(parcel)
        second = scale.read(parcel)
        readings[parcel.id] = max(first, second)
    return readings


if __name__ == "__main__":
    print(weigh(load("today.csv"), Scale(port="/dev/ttyUSB0")))"""
    shell = """$ sort -t, -k3 -n deliveries.csv | head -n 5
Ashford,1000,100
Brampton,8919,833
Carlow,7838,566"""
    body = ('<div class="wrap"><h1>Weighing parcels</h1>\n<p id="intro">%s Call <code>weigh(parcels, '
            'scale)</code> with the day\'s list.</p>\n<pre>%s</pre>\n<p>%s The <code>--port</code> option '
            'names the scale.</p>\n<pre>%s</pre>\n<p>%s</p></div>' %
            (sentences(1, 2), html.escape(prog), sentences(3, 2), html.escape(shell), sentences(6, 3)))
    return page("Code", style, body)


def news():
    style = """
body { font-family: "Liberation Sans", sans-serif; font-size: 13px; line-height: 1.4; }
header { background: #23395b; color: #ffffff; padding: 12px 32px; font-family: "DejaVu Sans", sans-serif; }
header b { font-size: 20px; margin-right: 24px; }
header a { color: #cfe0ff; margin-right: 16px; }
.cols { display: flex; gap: 28px; padding: 14px 32px; }
.cols > div { flex: 1; }
h3 { font-family: "DejaVu Serif", serif; font-size: 17px; margin: 4px 0 6px; }
p { margin: 0 0 8px; }
.box { background: #fff6d8; border-left: 4px solid #e0b000; padding: 6px 10px; margin-bottom: 10px; }
button { font: inherit; padding: 4px 12px; }
"""
    cols = []
    for c in range(3):
        parts = []
        for k in range(3):
            parts.append("<h3>%s</h3><p>%s <a href=\"#\">Continue</a></p>" % (
                words(4 * c + k, 5), sentences(4 * c + k, 3)))
        if c == 1:
            parts.insert(1, '<div class="box">Release 4.2.1 of the timetable is out. <button>Get it</button></div>')
        cols.append("<div>%s</div>" % "".join(parts))
    body = ('<header><b>Valley Weekly</b><a href="#">Home</a><a href="#">Transport</a><a href="#">Weather</a>'
            '<a href="#">Letters</a></header>\n<div class="cols">%s</div>' % "\n".join(cols))
    return page("News", style, body)


def dark():
    style = """
body { font-family: "DejaVu Sans", sans-serif; font-size: 14px; line-height: 1.55; background: #16181d;
       color: #d6d9de; }
a { color: #7fb4ff; }
h1 { font-size: 24px; color: #ffffff; margin: 6px 0 10px; }
dt { font-weight: bold; color: #f0c674; margin-top: 8px; }
dd { margin: 2px 0 6px 28px; }
p { margin: 6px 0; }
"""
    terms = "\n".join("<dt>%s</dt><dd>%s</dd>" % (t, sentences(i, 2)) for i, t in enumerate(
        ["Ferry", "Parcel", "Reading room", "River level", "Timetable", "Bridge", "Volunteer"]))
    body = ('<div class="wrap"><h1>Glossary, dark theme</h1>\n<p id="lead">%s <a href="#">Suggest a term</a>.</p>\n'
            "<dl>%s</dl></div>" % (sentences(8, 2), terms))
    return page("Glossary", style, body)


# Each page with one real edit: (page function, text replaced, replacement, what it is). The text
# must occur exactly once in the page.
PAGES = {
    "article": (article, "keeps a separate log", "keeps a seperate log", "one word misspelt"),
    "docs": (docs, "a { color: #0645ad; }", "a { color: #0b7a3e; }", "links in another colour"),
    "table": (table, '<h2 id="title">', '<h2 id="title" style="visibility:hidden">', "the heading hidden"),
    "code": (code, '<p id="intro">',
             "<p>%s</p>\n<p id=\"intro\">" % SENTENCES[10], "a paragraph added near the top (the rest moves down)"),
    "news": (news, "Release 4.2.1", "Release 4.2.7", "one digit changed"),
    "dark": (dark, "<dt>Timetable</dt>", "<dt><i>Timetable</i></dt>", "one term set in italics"),
}


def write_pages(out):
    made = {}
    for name, (fn, old, new, _) in PAGES.items():
        text = fn()
        if text.count(old) != 1:
            sys.exit("make_pages: the edit of %s must match exactly once, matched %d times" % (name, text.count(old)))
        for kind, content in (("baseline", text), ("changed", text.replace(old, new))):
            d = os.path.join(out, "html", kind)
            os.makedirs(d, exist_ok=True)
            path = os.path.join(d, name + ".html")
            with open(path, "w", encoding="utf-8") as f:
                f.write(content)
            made[(kind, name)] = path
    return made


def screenshot(chromium, conf, html_path, png_path, profile, extra=()):
    env = dict(os.environ, FONTCONFIG_FILE=conf)
    cmd = [chromium] + CHROMIUM_FLAGS + list(extra) + ["--user-data-dir=" + profile, "--screenshot=" + png_path]
    if os.geteuid() == 0:
        cmd.append("--no-sandbox")
    cmd.append("file://" + os.path.abspath(html_path))
    if os.path.exists(png_path):
        os.remove(png_path)
    proc = subprocess.run(cmd, env=env, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=120)
    if proc.returncode != 0 or not os.path.exists(png_path):
        sys.exit("make_pages: chromium failed for %s (status %d):\n%s" %
                 (html_path, proc.returncode, proc.stdout.decode(errors="replace")[-2000:]))


def capture_preset():
    """The capture preset's Chromium flags, as the ranvique package declares them (the build
    tree's package first, then an installed one)."""
    root = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..")
    sys.path.insert(0, os.path.join(root, "build", "release", "python"))
    try:
        import ranvique
    except ImportError as e:
        sys.exit("make_pages: --preset needs the ranvique package (build it, or install it): %s" % e)
    return tuple(ranvique.CHROMIUM_CAPTURE_ARGS)


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("out", nargs="?", default=os.path.join("build", "noise"))
    ap.add_argument("--chromium", default=shutil.which("chromium") or "/usr/bin/chromium")
    ap.add_argument("--no-check", action="store_true", help="skip the reproducibility and difference check")
    ap.add_argument("--preset", action="store_true",
                    help="also render every folder with the capture preset's flags, into preset-FOLDER/")
    a = ap.parse_args()
    preset = capture_preset() if a.preset else None
    out = os.path.abspath(a.out)
    if not os.access(a.chromium, os.X_OK):
        sys.exit("make_pages: no chromium at %s (scripts/deps.sh installs it)" % a.chromium)
    t0 = time.perf_counter()
    os.makedirs(out, exist_ok=True)
    confs = {}
    for key, edits in CONFIGS.items():
        confs[key] = os.path.join(out, "fonts-%s.conf" % key)
        with open(confs[key], "w") as f:
            f.write(fonts_conf(edits))
    made = write_pages(out)
    jobs = []  # (folder, config, html, extra flags)
    for name in PAGES:
        for folder, (key, edited) in FOLDERS.items():
            jobs.append((folder, key, made[("changed" if edited else "baseline", name)], ()))
            if preset is not None:
                jobs.append(("preset-" + folder, key, made[("changed" if edited else "baseline", name)], preset))
    with tempfile.TemporaryDirectory(prefix="ranvique-noise-") as tmp:
        for folder, key, page_path, extra in jobs:
            os.makedirs(os.path.join(out, folder), exist_ok=True)
            name = os.path.splitext(os.path.basename(page_path))[0]
            screenshot(a.chromium, confs[key], page_path, os.path.join(out, folder, name + ".png"),
                       os.path.join(tmp, "profile"), extra)
        rendered = time.perf_counter() - t0
        print("make_pages: %d screenshots in %s (%.1f s)" % (len(jobs), out, rendered))

        for prefix in [""] + (["preset-"] if preset is not None else []):
            lists = {prefix + folder: [] for folder in FOLDERS if folder != "baseline"}
            for name in PAGES:
                for folder in lists:
                    lists[folder].append("%s\t%s\n" % (os.path.join(out, prefix + "baseline", name + ".png"),
                                                       os.path.join(out, folder, name + ".png")))
            for folder, lines in lists.items():  # noise.tsv, changed.tsv, ..., preset-noise.tsv, ...
                with open(os.path.join(out, folder + ".tsv"), "w") as f:
                    f.writelines(lines)
            with open(os.path.join(out, prefix + "pairs.tsv"), "w") as f:
                f.writelines(line for folder in lists for line in lists[folder])

        if a.no_check:
            return
        first = next(iter(PAGES))
        again = os.path.join(tmp, "again.png")
        screenshot(a.chromium, confs["a"], made[("baseline", first)], again, os.path.join(tmp, "profile2"))
        same = pngpixels.compare(os.path.join(out, "baseline", first + ".png"), again)
        if same.get("differing") != 0:
            sys.exit("make_pages: configuration A is not reproducible: %s rendered twice differs: %s" % (first, same))
        print("check: %s rendered again under A is pixel-identical" % first)
        noise = [f for f in FOLDERS if f.startswith("noise")]
        print("\nPixels differing from baseline/ at all (with some channel difference > 2 in brackets); "
              "pixels of channel spread > %d (colour) in each image:\n" % pngpixels.FRINGE)
        print("| page | edit in changed/ | changed/ | " + " | ".join("%s/" % f for f in noise) +
              " | colour: baseline / " + " / ".join(noise) + " |")
        print("|---|---|" + "---:|" * (len(noise) + 2))
        bad = []
        for name, (_, _, _, what) in PAGES.items():
            base = os.path.join(out, "baseline", name + ".png")
            r = {f: pngpixels.compare(base, os.path.join(out, f, name + ".png")) for f in noise + ["changed"]}
            cell = lambda x: "%d (%d)" % (x["differing"], x["over_2"])
            print("| %s | %s | %s | %s | %d / %s |" % (
                name, what, cell(r["changed"]), " | ".join(cell(r[f]) for f in noise), r["noise"]["coloured_a"],
                " / ".join(str(r[f]["coloured_b"]) for f in noise)))
            if any(r[f]["differing"] == 0 for f in r) or r["noise"]["coloured_b"] <= r["noise"]["coloured_a"]:
                bad.append(name)
        if bad:
            sys.exit("make_pages: configuration B did not change the rendering (or an edit showed no change) "
                     "for: %s" % ", ".join(bad))
        print("\nmake_pages: done in %.1f s" % (time.perf_counter() - t0))


if __name__ == "__main__":
    main()
