"""The documented bounds and defaults of the comparison options agree with
the core's option table, read through the compiled module: the README's
tables of gates and comparison options, compare()'s docstring and the Node
package's type declarations (node/lib/index.d.ts), and the defaults of
compare()'s signature. A bound or default changed in the table and not in
its documentation (or the other way round) fails here.

The same for what is declared once beside them: the fields of compare's and
compare_dirs' records (the verdict's and the folder component's tables, read
through _core.pair_fields() and _core.item_fields()) against the records, the
stub's TypedDicts and the command line's stats; the colours of the
difference image (the core's, _core.DRAWN_COLOURS) against every text that
names one; and the engine's statuses against the README."""
import ast
import dataclasses
import inspect
import json
import os
import re
import shutil
import subprocess

import pytest

import ranvique
from ranvique import _core

ROOT = os.path.normpath(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))
OPTIONS = {e["name"]: e for e in _core.option_table()}


def number(value, grouped=False):
    """A bound or default as the documentation writes it: 100, not 100.0;
    100,000,000 where the text groups digits."""
    if isinstance(value, float) and value.is_integer():
        value = int(value)
    return "{:,}".format(value) if grouped else str(value)


def fill(template, name, boolean=str):
    """The template with the option's values: {min}, {max}, {default},
    {default_grouped}, {when_on}, {rgb} (the default colour as (r, g, b))."""
    e = OPTIONS[name]
    values = {k: "" if e[k] is None else number(e[k]) for k in ("min", "max", "when_on")}
    default = e["default"]
    values["default"] = boolean(default) if isinstance(default, bool) else "" if default is None else number(default)
    if isinstance(default, int) and not isinstance(default, bool):
        values["default_grouped"] = number(default, grouped=True)
    if e["kind"] == "colour":
        values["rgb"] = str(tuple(int(default[i:i + 2], 16) for i in (0, 2, 4)))
    return template.format(**values)


def flat(text):
    return " ".join(text.split())


def section(text, title):
    """The lines of a README section: from its heading to the next heading."""
    start = text.index("\n" + title + "\n")
    end = text.find("\n#", start + len(title) + 2)
    return text[start:end if end >= 0 else len(text)]


def rows(text):
    """The option rows of a markdown table: {name: effect} for `--name ...`."""
    found = {}
    for line in text.splitlines():
        m = re.match(r"^\| `--([a-z-]+)[^`]*` \| (.*) \|$", line)
        if m:
            found[m.group(1)] = m.group(2).replace("\\|", "|")
    return found


with open(os.path.join(ROOT, "README.md"), encoding="utf-8") as f:
    README = f.read()


@pytest.mark.parametrize("title, group", [("### Gates", "gates"), ("### Comparison options", "comparison")])
def test_the_readme_tables_are_the_tables_help(title, group):
    documented = rows(section(README, title))
    declared = {name for name, e in OPTIONS.items() if e["group"] == group}
    assert declared <= set(documented), "not in the README's %r: %s" % (title, sorted(declared - set(documented)))
    for name in sorted(declared):
        assert documented[name] == OPTIONS[name]["help"], name


DOCSTRING = flat(ranvique.compare.__doc__)


@pytest.mark.parametrize("name, phrase", [
    ("min-similarity", "min_similarity P: fail unless the pixel similarity is at least P ({min} to {max})."),
    ("min-perceptual", "min_perceptual P: fail unless the perceptual score is at least P ({min} to {max});"),
    ("tolerance", "tolerance: largest channel difference ({min} to {max}) that still counts as matching "
                  "(None: {default});"),
    ("size-policy", 'size_policy: "{default}" (default),'),
    ("max-pixels", "None gives DEFAULT_MAX_PIXELS ({default_grouped}), 0 no limit."),
    ("threshold", "threshold T: count a pixel as differing when its perceptual colour distance exceeds T "
                  "({min} to {max}; True: {when_on})"),
    ("shift", "shift N ({min} to {max}):"),
    ("max-regions", "at most max_regions ({min} to {max}, default {default})"),
    ("diff-style", 'diff_style: "{default}" (default:'),
    ("diff-color", '(default {rgb}, "{default}")'),
])
def test_the_docstring_states_the_tables_values(name, phrase):
    assert fill(phrase, name) in DOCSTRING


@pytest.mark.parametrize("keyword, name", [
    ("tolerance", None), ("size_policy", "size-policy"), ("diff_style", "diff-style"), ("diff_color", "diff-color"),
    ("antialiasing", "antialiasing"), ("shift", "shift"), ("regions", "regions"), ("max_regions", None),
    ("max_pixels", None), ("threshold", None),
])
def test_the_signatures_defaults_are_the_tables(keyword, name):
    """A keyword whose default the table gives shows it; the others default to
    None, which the package replaces with the table's value (or leaves off)."""
    default = inspect.signature(ranvique.compare).parameters[keyword].default
    if name is None:
        assert default is None
    elif OPTIONS[name]["kind"] == "colour":
        assert "%02X%02X%02X" % tuple(default) == OPTIONS[name]["default"]
    else:
        assert default == OPTIONS[name]["default"]


def declarations():
    """The documentation of each member of node/lib/index.d.ts's interfaces."""
    with open(os.path.join(ROOT, "node", "lib", "index.d.ts"), encoding="utf-8") as f:
        text = f.read()
    docs = {}
    for m in re.finditer(r"/\*\*((?:(?!\*/).)*)\*/\s*(\w+)\?:", text, re.S):
        docs.setdefault(m.group(2), flat(re.sub(r"\n\s*\*", "\n", m.group(1))))
    return docs


DECLARED = declarations()


@pytest.mark.parametrize("member, name, phrase", [
    ("minSimilarity", "min-similarity", "Similarity at least this ({min} to {max})."),
    ("minPerceptual", "min-perceptual", "Perceptual score at least this ({min} to {max})."),
    ("tolerance", "tolerance", "({min} to {max}) that still counts as matching. Default {default}."),
    ("sizePolicy", "size-policy", "('{default}', the default;"),
    ("diffStyle", "diff-style", "'{default}' (default):"),
    ("diffColor", "diff-color", "Default red ({default})."),
    ("maxPixels", "max-pixels", "default DEFAULT_MAX_PIXELS ({default_grouped}), 0 means no limit."),
    ("threshold", "threshold", "exceeds this ({min} to {max}; true: {when_on})"),
    ("antialiasing", "antialiasing", "Default {default}."),
    ("shift", "shift", "within this many pixels ({min} to {max}) in the other image"),
    ("shift", "shift", "Default {default}."),
    ("regions", "regions", "Default {default}."),
    ("maxRegions", "max-regions", "({min} to {max}, default {default})"),
])
def test_the_type_declarations_state_the_tables_values(member, name, phrase):
    assert fill(phrase, name, boolean=lambda b: "true" if b else "false") in DECLARED[member]


@pytest.mark.parametrize("name, expected", [
    ("tolerance", {"kind": "int", "group": "comparison", "min": 0, "max": 255, "default": 2, "default_text": "2",
                   "when_on": None, "choices": ()}),
    ("threshold", {"kind": "double", "group": "comparison", "min": 0.0, "max": 1.0, "default": None,
                   "default_text": "", "when_on": 0.1, "choices": ()}),
    ("max-pixels", {"kind": "int", "group": "comparison", "min": 0, "max": 2 ** 64 - 1, "default": 100000000,
                    "default_text": "100000000", "when_on": None, "choices": ()}),
    ("diff-style", {"kind": "choice", "group": "comparison", "min": None, "max": None, "default": "faded",
                    "default_text": "faded", "when_on": None, "choices": ("faded", "mask")}),
    ("antialiasing", {"kind": "bool", "group": "comparison", "min": None, "max": None, "default": False,
                      "default_text": "false", "when_on": None, "choices": ()}),
    ("min-perceptual", {"kind": "double", "group": "gates", "min": 0.0, "max": 100.0, "default": None,
                        "default_text": "", "when_on": None, "choices": ()}),
])
def test_the_modules_table_entries(name, expected):
    entry = dict(OPTIONS[name])
    assert isinstance(entry.pop("help"), str)
    assert entry == dict(expected, name=name)
    assert type(entry["default"]) is type(expected["default"])


def test_the_package_takes_its_defaults_from_the_table():
    assert ranvique.DEFAULT_MAX_PIXELS == OPTIONS["max-pixels"]["default"]
    with pytest.raises(ValueError) as e:
        ranvique.compare(b"a.png", b"b.png", max_regions=OPTIONS["max-regions"]["max"] + 1)
    assert str(e.value) == "max_regions must be 1 to 10000, not 10001"


# ---- the records' fields, declared once in the verdict ----

PAIR_FIELDS = _core.pair_fields()
ITEM_FIELDS = _core.item_fields() if _core.has_dirs else ()

# The Python type of each kind of field, as the stub writes it.
KIND_TYPES = {"flag": "bool", "count": "int", "score": "float", "text": "str", "size": "Tuple[int, int]",
              "hash": "int", "texts": "Tuple[str, ...]", "regions": "List[Tuple[int, int, int, int, int]]"}
KIND_VALUES = {"flag": bool, "count": int, "score": float, "text": str, "size": tuple, "hash": int, "texts": tuple,
               "regions": list}


def stub_record(name):
    """[(member, annotation)] of a TypedDict of ranvique/_core.pyi, in order."""
    with open(os.path.join(os.path.dirname(_core.__file__), "_core.pyi"), encoding="utf-8") as f:
        tree = ast.parse(f.read())
    for node in tree.body:
        if isinstance(node, ast.ClassDef) and node.name == name:
            return [(m.target.id, ast.unparse(m.annotation)) for m in node.body if isinstance(m, ast.AnnAssign)]
    raise AssertionError("no class %s in the stub" % name)


@pytest.mark.parametrize("record, fields, never", [("PairFields", PAIR_FIELDS, ""),
                                                   pytest.param("ItemFields", ITEM_FIELDS, "never", marks=pytest.mark.skipif(
                                                       not _core.has_dirs, reason="built without the folder comparison"))])
def test_the_stubs_records_are_the_declared_fields(record, fields, never):
    declared = [(f["name"], KIND_TYPES[f["kind"]] if f["null_when"] == never
                 else "Optional[%s]" % KIND_TYPES[f["kind"]]) for f in fields]
    assert stub_record(record) == declared


def test_every_declared_field_has_its_help():
    for f in PAIR_FIELDS + ITEM_FIELDS:
        assert f["kind"] in KIND_TYPES and f["help"], f["name"]


def check_record(record, fields, never):
    """The record has the declared fields in their order, each of its kind or None where that may be."""
    assert list(record) == [f["name"] for f in fields]
    for f in fields:
        value = record[f["name"]]
        if value is None:
            assert f["null_when"] != never, f["name"]
        else:
            assert type(value) is KIND_VALUES[f["kind"]], f["name"]


@pytest.fixture
def captured(monkeypatch):
    """The records the compiled module hands the package, by function."""
    seen = {"compare": [], "compare_dirs": []}
    for name in seen:
        def spy(*args, __f=getattr(_core, name), __seen=seen[name], **kwargs):
            r = __f(*args, **kwargs)
            __seen.append(r)
            return r
        monkeypatch.setattr(_core, name, spy)
    return seen


@pytest.mark.parametrize("secondary, options, nulls", [
    ("spots", {}, {"perceptual_message", "size_mismatch", "region_count"}),
    ("spots", {"regions": True, "diff": True, "perceptual": False},
     {"perceptual", "primary_hash", "secondary_hash", "perceptual_message", "size_mismatch"}),
    ("big", {"size_policy": "fail"}, {"similarity", "perceptual_message", "region_count"}),
    ("copy", {"decode_identical": True}, {"perceptual_message", "size_mismatch", "region_count"}),
])
def test_compares_record_is_the_declared_fields(images, tmp_path, captured, secondary, options, nulls):
    if options.get("diff"):
        options = dict(options, diff=tmp_path / "d.png")
    ranvique.compare(images["base"], images[secondary], **options)
    (record,) = captured["compare"]
    check_record(record, PAIR_FIELDS, "")
    assert {k for k, v in record.items() if v is None} == nulls


@pytest.mark.skipif(not _core.has_dirs, reason="built without the folder comparison")
def test_the_folder_items_are_the_declared_fields(images, tmp_path, captured):
    baseline, actual = tmp_path / "baseline", tmp_path / "actual"
    baseline.mkdir()
    actual.mkdir()
    for name, b, a in [("same.ppm", "base", "copy"), ("changed.ppm", "base", "spots"), ("sizes.ppm", "base", "big"),
                       ("gone.ppm", "base", None), ("new.ppm", None, "base")]:
        if b:
            shutil.copy(images[b], baseline / name)
        if a:
            shutil.copy(images[a], actual / name)
    result = ranvique.compare_dirs(baseline, actual, size_policy="fail", regions=True)
    (raw,) = captured["compare_dirs"]
    for item in raw["items"]:
        check_record(item, ITEM_FIELDS, "never")
    assert [f.name for f in dataclasses.fields(ranvique.DirItem)] == [f["name"] for f in ITEM_FIELDS]
    by_path = {i.path: i for i in result.items}
    assert (by_path["sizes.ppm"].similarity, by_path["gone.ppm"].different_pixels) == (None, 0)


def test_the_comparison_record_holds_the_declared_fields():
    """Comparison keeps each declared field but two: diff (the caller's path,
    from diff_written) and perceptual_message, which the package leaves out."""
    names = [f["name"] for f in PAIR_FIELDS if f["name"] not in ("diff_written", "perceptual_message")]
    assert sorted(f.name for f in dataclasses.fields(ranvique.Comparison)) == sorted(names + ["diff"])


# ---- the difference image's colours, declared once in the core ----

def colour_text(name, form):
    """A colour of the core as a text names it: hex FFFF00, tuple (255, 255, 0), tight (255,255,0), js [255, 255, 0]."""
    hex_text = _core.DRAWN_COLOURS[name]
    rgb = tuple(int(hex_text[i:i + 2], 16) for i in (0, 2, 4))
    return {"hex": hex_text, "tuple": str(rgb), "tight": "(%d,%d,%d)" % rgb, "js": str(list(rgb))}[form]


@pytest.mark.parametrize("path, phrase, name, form", [
    ("python/ranvique/__init__.py", "drawn blue {}", "ignored", "tuple"),
    ("python/ranvique/__init__.py", "drawn yellow {}", "antialiased", "tuple"),
    ("python/ranvique/__init__.py", "drawn cyan {}", "shifted", "tuple"),
    ("python/README.md", "drawn blue {}", "ignored", "tuple"),
    ("python/README.md", "drawn yellow {}", "antialiased", "tuple"),
    ("python/README.md", "drawn cyan {}", "shifted", "tuple"),
    ("node/lib/index.d.ts", "drawn yellow ({})", "antialiased", "hex"),
    ("node/lib/index.d.ts", "drawn cyan ({})", "shifted", "hex"),
    ("node/README.md", "drawn yellow ({})", "antialiased", "hex"),
    ("node/README.md", "drawn cyan ({})", "shifted", "hex"),
    ("node/README.md", "drawn blue {}", "ignored", "tight"),
    ("README.md", "drawn blue {}", "ignored", "tight"),
    ("README.md", "drawn yellow ({})", "antialiased", "hex"),
    ("README.md", "drawn cyan ({})", "shifted", "hex"),
    ("cli/help.cpp", "drawn blue {}", "ignored", "tight"),
    ("dirs/page/page.js", "colourOf(data.diff_colour) || {}", "differing", "js"),
    ("dirs/page/page.js", "['ignored', 'ignored', {}, null]", "ignored", "js"),
    ("dirs/page/page.js", "['antialiased', 'anti-aliased', {}, 'antialiased_pixels']", "antialiased", "js"),
    ("dirs/page/page.js", "['shifted', 'shifted', {}, 'shifted_pixels']", "shifted", "js"),
])
def test_texts_that_name_a_colour_name_the_cores(path, phrase, name, form):
    with open(os.path.join(ROOT, path), encoding="utf-8") as f:
        assert phrase.format(colour_text(name, form)) in flat(f.read())


def test_the_option_table_shows_the_cores_colours():
    assert OPTIONS["diff-color"]["default"] == _core.DRAWN_COLOURS["differing"]
    assert "drawn yellow (%s)" % _core.DRAWN_COLOURS["antialiased"] in OPTIONS["antialiasing"]["help"]
    assert "drawn cyan (%s)" % _core.DRAWN_COLOURS["shifted"] in OPTIONS["shift"]["help"]


@pytest.mark.parametrize("function", [ranvique.compare, ranvique.compare_dirs])
def test_the_signatures_colour_is_the_tables(function):
    default = inspect.signature(function).parameters["diff_color"].default
    assert "%02X%02X%02X" % tuple(default) == OPTIONS["diff-color"]["default"]


# ---- the command line's pair JSON and the engine's statuses ----

# The command line writes a size as two numbers, where the records have one field.
CLI_SIZE_KEYS = {"primary_width": "primary_size", "primary_height": "primary_size",
                 "secondary_width": "secondary_size", "secondary_height": "secondary_size"}


def cli():
    path = os.environ.get("RANVIQUE_CLI")
    if not path or not os.path.exists(path):
        pytest.skip("RANVIQUE_CLI must name the built command line")
    return path


def test_the_stats_help_names_declared_fields():
    text = subprocess.run([cli(), "stats", "--help"], capture_output=True, text=True, check=True).stdout
    intro = flat(text.split("\n\n")[1])
    named = re.findall(r"\b([a-z]+(?:_[a-z]+)+|identical|similarity|padded|regions)\b", intro)
    declared = {f["name"] for f in PAIR_FIELDS}
    assert named and {CLI_SIZE_KEYS.get(n, n) for n in named} <= declared, intro


def test_the_stats_json_keys_are_declared_fields(images):
    out = subprocess.run([cli(), "stats", images["base"], images["tall"], "--size-policy", "pad", "--antialiasing",
                          "--shift", "1", "--regions", "--ignore", "0,0,1,1"], capture_output=True, text=True).stdout
    keys = list(json.loads(out))
    assert "padded" in keys and "regions" in keys
    assert {CLI_SIZE_KEYS.get(k, k) for k in keys} <= {f["name"] for f in PAIR_FIELDS}, keys


def test_the_readme_lists_every_status_of_the_engine():
    with open(os.path.join(ROOT, "src", "ranvique_engine.h"), encoding="utf-8") as f:
        enum = re.search(r"typedef enum ranvique_status \{(.*?)\} ranvique_status;", f.read(), re.S).group(1)
    names = re.findall(r"\bRANVIQUE_(\w+) = \d+", enum)
    listed = re.search(r"- Statuses: (.*?), each with", flat(README)).group(1)
    assert [n.strip("` ") for n in listed.split(",")] == ["RANVIQUE_" + names[0]] + names[1:]
