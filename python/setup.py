"""Builds the ranvique package: pure-Python modules and the compiled module
ranvique._core, which compiles the comparison core (the sources that
src/sources.txt lists) and the folder comparison (dirs/) into itself.

From a clone the C++ sources are read from the repository beside this folder
and the stb headers are found the way the library's CMake build finds them.
An sdist carries all of them in csrc/, so installing it needs only a C++
compiler and Debian's python3-dev, python3-setuptools and python3-pybind11.
"""

import glob
import os
import re
import shutil
import subprocess
import sys
from multiprocessing.pool import ThreadPool

from setuptools import Extension, setup
from setuptools.command.build_ext import build_ext
from setuptools.command.sdist import sdist

HERE = os.path.dirname(os.path.abspath(__file__))
REPO = os.path.dirname(HERE)
BUNDLE = os.path.join(HERE, "csrc")
STB_HEADERS = ("stb_image.h", "stb_image_resize2.h", "stb_image_write.h")


def source_root():
    """Folder holding src/ (and dirs/): the sdist's bundle, else the repository."""
    if os.path.isfile(os.path.join(BUNDLE, "src", "ranvique.h")):
        return BUNDLE
    if os.path.isfile(os.path.join(REPO, "src", "ranvique.h")):
        return REPO
    sys.exit("ranvique: the C++ sources are missing: neither %s nor %s holds src/ranvique.h"
             % (BUNDLE, REPO))


def has_stb(folder):
    return all(os.path.isfile(os.path.join(folder, h)) for h in STB_HEADERS)


def fetch_stb():
    """Runs the repository's scripts/fetch-stb.sh, which brings the stb headers
    into third_party/stb/include; False when there is no such script (the
    sources are an sdist's, or a copy without scripts/)."""
    script = os.path.join(REPO, "scripts", "fetch-stb.sh")
    if ROOT != REPO or not os.path.isfile(script):
        return False
    print("ranvique: stb headers missing from %s: running scripts/fetch-stb.sh"
          % os.path.join(REPO, "third_party", "stb", "include"), flush=True)
    # Its report goes to stderr with everything else the build says.
    if subprocess.call(["bash", script], stdout=2) != 0:
        sys.exit("ranvique: scripts/fetch-stb.sh failed (see above); "
                 "or set RANVIQUE_STB_INCLUDE_DIR=/path/to/stb")
    return True


def stb_folder(root):
    """The folder holding the three stb headers, in the library build's order.
    In a clone that has not fetched them yet, scripts/fetch-stb.sh is run
    first, as a clone's CMake build asks for."""
    explicit = os.environ.get("RANVIQUE_STB_INCLUDE_DIR")
    if explicit:
        if not has_stb(explicit):
            sys.exit("ranvique: RANVIQUE_STB_INCLUDE_DIR=%s does not hold %s" % (explicit, ", ".join(STB_HEADERS)))
        return explicit
    own = [os.path.join(root, "stb"),  # the sdist's copy
           os.path.join(root, "third_party", "stb", "include")]
    for folder in own:
        if has_stb(folder):
            return folder
    if fetch_stb() and has_stb(own[1]):
        return own[1]
    for folder in ["/usr/include/stb", "/usr/include", "/usr/local/include/stb", "/usr/local/include"]:
        if has_stb(folder):
            return folder
    sys.exit("ranvique: stb headers not found (%s).\n"
             "From a clone run:  bash scripts/fetch-stb.sh\n"
             "or set RANVIQUE_STB_INCLUDE_DIR=/path/to/stb" % ", ".join(STB_HEADERS))


def library_version(root):
    """The library's one version, from the RANVIQUE_VERSION_* macros of its header."""
    with open(os.path.join(root, "src", "ranvique.h"), encoding="ascii") as f:
        parts = dict(re.findall(r"^#define RANVIQUE_VERSION_(MAJOR|MINOR|PATCH) (\d+)$", f.read(), re.M))
    if sorted(parts) != ["MAJOR", "MINOR", "PATCH"]:
        sys.exit("ranvique: the RANVIQUE_VERSION_* macros are missing from src/ranvique.h")
    return "%s.%s.%s" % (parts["MAJOR"], parts["MINOR"], parts["PATCH"])


def dirs_sources(root):
    """The folder comparison's library sources (not a program's main, not its tests)."""
    folder = os.path.join(root, "dirs")
    if not os.path.isfile(os.path.join(folder, "ranvique_dirs.h")):
        return []
    return sorted(p for p in glob.glob(os.path.join(folder, "*.cpp"))
                  if not re.match(r"(main|test_.*|.*_test)\.cpp$", os.path.basename(p)))


def page_files(root):
    """The report page's files (dirs/page: index.html, what it inlines, embed.py)."""
    folder = os.path.join(root, "dirs", "page")
    return sorted(p for p in glob.glob(os.path.join(folder, "*")) if os.path.isfile(p))


def page_header(root, build_temp):
    """Builds dirs/page into report_page.h under build_temp with dirs/page/embed.py,
    as the CMake build does; its folder is returned. The header is rewritten
    only when the page changes, so that the module is rebuilt only then."""
    folder = os.path.join(build_temp, "ranvique-page")
    page = os.path.join(root, "dirs", "page")
    if subprocess.call([sys.executable, os.path.join(page, "embed.py"), "--keep-unchanged",
                        os.path.join(folder, "report_page.h"), page]) != 0:
        sys.exit("ranvique: dirs/page/embed.py could not build the report page (see above)")
    return folder


def pybind11_include():
    try:
        import pybind11
    except ImportError:
        sys.exit("ranvique: pybind11 is needed to build the compiled module (Debian: python3-pybind11)")
    return pybind11.get_include()


def core_sources(root):
    """The comparison core's sources: the one list of them, src/sources.txt
    (one file name a line; blank lines and lines starting with # are left out)."""
    with open(os.path.join(root, "src", "sources.txt"), encoding="utf-8") as f:
        names = [line.strip() for line in f]
    return [os.path.join(root, "src", n) for n in names if n and not n.startswith("#")]


ROOT = source_root()
DIRS = dirs_sources(ROOT)
CORE = core_sources(ROOT)
# The verdict of a pair, shared by every host, and its PNG writer of difference images.
VERDICT = [os.path.join(ROOT, "verdict", "verdict.cpp")]
PNG = [os.path.join(ROOT, "png", "ranvique_png.cpp")]
VERSION = library_version(ROOT)


def build_jobs():
    """How many sources are compiled at once: RANVIQUE_JOBS, else one per processor."""
    try:
        return max(1, int(os.environ.get("RANVIQUE_JOBS", "")))
    except ValueError:
        return os.cpu_count() or 1


def compile_in_parallel(compiler, jobs):
    """Makes compiler.compile run the compiler on `jobs` sources at once (each
    in a process of its own; the threads only wait on them). The objects and
    their flags are those the compiler's own compile would give."""
    def compile(sources, output_dir=None, macros=None, include_dirs=None, debug=0, extra_preargs=None,
                extra_postargs=None, depends=None):
        macros, objects, extra_postargs, pp_opts, build = compiler._setup_compile(
            output_dir, macros, include_dirs, sources, depends, extra_postargs)
        cc_args = compiler._get_cc_args(pp_opts, debug, extra_preargs)

        def one(obj):
            if obj in build:
                src, ext = build[obj]
                compiler._compile(obj, src, ext, cc_args, extra_postargs, pp_opts)

        with ThreadPool(jobs) as pool:
            pool.map(one, objects)
        return objects
    compiler.compile = compile


class BuildExt(build_ext):
    """Finds stb and pybind11 when the module is built, not when the sdist is
    made, and compiles the module's sources on several processors."""

    def build_extensions(self):
        jobs = build_jobs()
        if jobs > 1 and all(hasattr(self.compiler, f) for f in ("_setup_compile", "_get_cc_args", "_compile")):
            compile_in_parallel(self.compiler, jobs)
        for ext in self.extensions:
            # Their own warnings are not ours to fix: system headers for the compiler.
            ext.extra_compile_args += ["-isystem", pybind11_include(), "-isystem", stb_folder(ROOT)]
            if DIRS:
                page = page_header(ROOT, self.build_temp)
                ext.include_dirs.append(page)
                ext.depends.append(os.path.join(page, "report_page.h"))
        super().build_extensions()


class SDist(sdist):
    """Puts the C++ sources (src/, dirs/ with its page, verdict/, png/, pool/) and the stb headers into csrc/ of the sdist."""

    def make_release_tree(self, base_dir, files):
        super().make_release_tree(base_dir, files)
        if ROOT == BUNDLE:
            return  # already in the tree, listed by MANIFEST.in
        out = os.path.join(base_dir, "csrc")
        for sub, names in (("src", glob.glob(os.path.join(ROOT, "src", "*.h")) + CORE + [os.path.join(ROOT, "src", "sources.txt")]),
                           ("dirs", DIRS + glob.glob(os.path.join(ROOT, "dirs", "*.h"))),
                           ("verdict", VERDICT + glob.glob(os.path.join(ROOT, "verdict", "*.h"))),
                           ("png", PNG + glob.glob(os.path.join(ROOT, "png", "*.h"))),
                           ("pool", glob.glob(os.path.join(ROOT, "pool", "*.h")))):
            if names:
                os.makedirs(os.path.join(out, sub), exist_ok=True)
            for name in names:
                shutil.copy2(name, os.path.join(out, sub, os.path.basename(name)))
        # The report page, built into the module when it is compiled.
        if DIRS:
            os.makedirs(os.path.join(out, "dirs", "page"), exist_ok=True)
            for name in page_files(ROOT):
                shutil.copy2(name, os.path.join(out, "dirs", "page", os.path.basename(name)))
        stb = stb_folder(ROOT)
        os.makedirs(os.path.join(out, "stb"), exist_ok=True)
        for h in STB_HEADERS:
            shutil.copy2(os.path.join(stb, h), os.path.join(out, "stb", h))


core = Extension(
    "ranvique._core",
    sources=[os.path.join(HERE, "ext", "core_module.cpp")] + CORE + VERDICT + PNG + DIRS,
    # The root too: shared headers are included by their folder ("pool/ordered_pool.h").
    include_dirs=[os.path.join(ROOT, "src"), os.path.join(ROOT, "verdict"), ROOT] + ([os.path.join(ROOT, "dirs")] if DIRS else []),
    # libdeflate (Debian: libdeflate-dev), as in the library's native build:
    # the difference images' PNG writer and stb_image_write's zlib slot.
    define_macros=[("RANVIQUE_PNG_LIBDEFLATE", "1")] + ([("RANVIQUE_WITH_DIRS", "1")] if DIRS else []),
    # Floating point is part of the results: no contraction into fused multiply-add.
    # -fwrapv: the stb code relies on signed arithmetic and shifts wrapping (as in CMakeLists.txt).
    # -g0: no debugging information (the interpreter's own flags ask for it),
    # which makes the build faster and the module smaller.
    extra_compile_args=["-std=c++17", "-O2", "-g0", "-ffp-contract=off", "-fwrapv", "-ftrivial-auto-var-init=zero", "-fvisibility=hidden",
                        "-Wall", "-Wextra", "-Wpedantic"],
    libraries=["deflate"],
    extra_link_args=["-pthread"],
    language="c++",
)

setup(
    name="ranvique",
    version=VERSION,
    description="Compare image files: pixel similarity, statistics, difference image, perceptual hash",
    long_description=open(os.path.join(HERE, "README.md"), encoding="utf-8").read(),
    long_description_content_type="text/markdown",
    packages=["ranvique"],
    package_data={"ranvique": ["py.typed", "*.pyi"]},
    ext_modules=[core],
    cmdclass={"build_ext": BuildExt, "sdist": SDist},
    python_requires=">=3.9",
    zip_safe=False,
    entry_points={"pytest11": ["ranvique = ranvique.pytest_plugin"]},
)
