#!/usr/bin/env python3
"""Embeds the report page in C++: writes a header that holds index.html, with
the files it names inlined, as string constants cut at its slots.

    embed.py [--keep-unchanged] OUTPUT [PAGE_FOLDER]

PAGE_FOLDER (this script's folder by default) holds index.html, a template
with three kinds of marker:

    {{slot NAME}}    a place the program fills at run time; the page is cut
                     there, and the text before it becomes the constant
                     before_NAME (the text after the last slot is `end`)
    {{file NAME}}    alone on its line: the line is replaced by the bytes of
                     the file NAME beside index.html (a line end is added
                     when the file does not end with one)
    {{! text}}       alone on its line: a note for whoever edits the page;
                     the line is dropped

Markers are looked for in index.html only, never in the files it inlines, so
those may hold any bytes. The quote, backslash, question mark and line feed
are written as their escapes and every byte outside printable ASCII as a
three-digit octal escape, so no content can end a constant early or change
its meaning; a NUL byte stays one (a constant's length is its sizeof less one).

The CMake build, the Python package's setup.py and the Node addon's
binding.gyp all run this script; it needs nothing beyond Python 3's own
library.
"""

import os
import re
import sys

MARKER = re.compile(rb"\{\{(.*?)\}\}", re.S)
NAME = re.compile(rb"[A-Za-z_][A-Za-z0-9_]*\Z")
FILE_NAME = re.compile(rb"[A-Za-z0-9_][A-Za-z0-9_.-]*\Z")


class PageError(Exception):
    pass


def _whole_line(template, start, end):
    """(start, end) of the marker's line with its line end, or None when the
    marker shares its line with other text."""
    if start > 0 and template[start - 1:start] != b"\n":
        return None
    for line_end in (b"\r\n", b"\n", b""):
        if template[end:end + len(line_end)] == line_end and (line_end or end == len(template)):
            return start, end + len(line_end)
    return None


def page_parts(folder):
    """[(name, bytes)]: the page cut at its slots, each piece named by the slot after it."""
    path = os.path.join(folder, "index.html")
    try:
        with open(path, "rb") as f:
            template = f.read()
    except OSError as e:
        raise PageError("cannot read %s: %s" % (path, e.strerror))
    parts, current, names = [], bytearray(), set()
    pos = 0
    for m in MARKER.finditer(template):
        literal = template[pos:m.start()]
        if b"{{" in literal:
            raise PageError("%s: '{{' without its closing '}}'" % path)
        current += literal
        pos = m.end()
        body = m.group(1).strip()
        what = template[m.start():m.end()].decode("utf-8", "replace")
        if body.startswith(b"slot "):
            name = body[5:].strip()
            if not NAME.match(name) or name == b"end":
                raise PageError("%s: %s: a slot needs a C++ name (not 'end')" % (path, what))
            if name in names:
                raise PageError("%s: %s appears twice" % (path, what))
            names.add(name)
            parts.append((name.decode("ascii"), bytes(current)))
            current = bytearray()
            continue
        line = _whole_line(template, m.start(), m.end())
        if body.startswith(b"!"):
            if line is None:
                raise PageError("%s: %s must stand alone on its line" % (path, what))
            pos = line[1]
            continue
        if body.startswith(b"file "):
            name = body[5:].strip()
            if line is None:
                raise PageError("%s: %s must stand alone on its line" % (path, what))
            if not FILE_NAME.match(name):
                raise PageError("%s: %s: not a file name beside index.html" % (path, what))
            inlined = os.path.join(folder, name.decode("ascii"))
            try:
                with open(inlined, "rb") as f:
                    content = f.read()
            except OSError as e:
                raise PageError("%s: %s: cannot read %s: %s" % (path, what, inlined, e.strerror))
            current += content
            if content and not content.endswith(b"\n"):
                current += b"\n"
            pos = line[1]
            continue
        raise PageError("%s: unknown marker %s (slot NAME, file NAME or ! note)" % (path, what))
    rest = template[pos:]
    if b"{{" in rest:
        raise PageError("%s: '{{' without its closing '}}'" % path)
    current += rest
    parts.append(("end", bytes(current)))
    return parts


ESCAPES = {ord("\n"): "\\n", ord('"'): '\\"', ord("\\"): "\\\\", ord("?"): "\\?"}


def c_literal(data):
    """data as C++ string literal pieces, one a line of the page. Printable
    ASCII stands as itself; the quote, backslash, question mark (no trigraph)
    and line feed get their fixed escapes; every other byte a three-digit
    octal escape, which never takes in a digit after it."""
    if not data:
        return '""'
    pieces = []
    for line in data.split(b"\n"):
        pieces.append(line + b"\n")
    if data.endswith(b"\n"):
        pieces.pop()
    else:
        pieces[-1] = pieces[-1][:-1]
    out = []
    for piece in pieces:
        text = "".join(ESCAPES.get(b) or (chr(b) if 0x20 <= b < 0x7F else "\\%03o" % b) for b in piece)
        out.append('"' + text + '"')
    return "\n    ".join(out)


def header(parts):
    out = ["// Generated by dirs/page/embed.py from dirs/page/index.html and the files it",
           "// names; edit those, not this. Each constant is the page up to a slot.",
           "#ifndef RANVIQUE_REPORT_PAGE_H",
           "#define RANVIQUE_REPORT_PAGE_H",
           "",
           "namespace ranvique {",
           "namespace dirs {",
           "namespace page_text {",
           ""]
    for name, data in parts:
        out.append("const char %s[] =\n    %s;" % ("end" if name == "end" else "before_" + name, c_literal(data)))
        out.append("")
    out += ["}  // namespace page_text", "}  // namespace dirs", "}  // namespace ranvique", "",
            "#endif", ""]
    return "\n".join(out).encode("ascii")


def write(path, data, keep_unchanged):
    """Writes data to path through a temporary file beside it. keep_unchanged:
    a file that already holds data is left as it is, mtime and all (for
    builds that compare times with no rule of their own, like setup.py's);
    otherwise it is written anew, so that make sees it newer than its inputs."""
    if keep_unchanged:
        try:
            with open(path, "rb") as f:
                if f.read() == data:
                    return
        except OSError:
            pass
    folder = os.path.dirname(os.path.abspath(path))
    os.makedirs(folder, exist_ok=True)
    tmp = "%s.%d.tmp" % (path, os.getpid())
    try:
        with open(tmp, "wb") as f:
            f.write(data)
        os.replace(tmp, path)
    finally:
        if os.path.exists(tmp):
            os.remove(tmp)


def main(argv):
    args = argv[1:]
    keep_unchanged = "--keep-unchanged" in args
    args = [a for a in args if a != "--keep-unchanged"]
    if len(args) not in (1, 2) or args[0].startswith("-"):
        sys.stderr.write("usage: embed.py [--keep-unchanged] OUTPUT [PAGE_FOLDER]\n")
        return 2
    folder = args[1] if len(args) == 2 else os.path.dirname(os.path.abspath(__file__))
    try:
        write(args[0], header(page_parts(folder)), keep_unchanged)
    except PageError as e:
        sys.stderr.write("embed.py: %s\n" % e)
        return 1
    except OSError as e:
        sys.stderr.write("embed.py: cannot write %s: %s\n" % (args[0], e.strerror or e))
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
