// Parsing the command line into one record of every option.
#include "options.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>


namespace cli {

const char kUsage[] =
    "usage: ranvique similarity|stats|perceptual A B [OPTIONS]\n"
    "       ranvique diff A B OUT [OPTIONS]\n"
    "       ranvique batch [--jobs N] [OPTIONS] [LIST]\n"
    "       ranvique hash [--jobs N] FILE...\n"
    "       ranvique dirs BASELINE ACTUAL [OPTIONS]\n"
    "       ranvique merge-reports OUT REPORT...\n"
    "       ranvique --help | --version\n";

const char kHelp[] =
    "Compares image files (JPEG, PNG, BMP, PSD, TGA, GIF, HDR, PIC, PGM/PPM). Each\n"
    "file is decoded once per comparison; every answer of a pair comes from that.\n"
    "\n"
    "commands:\n"
    "  similarity A B     print the pixel similarity of B to A, 0 to 100\n"
    "  stats A B          print the comparison as one line of JSON\n"
    "  diff A B OUT       write the difference image to OUT (PNG, or BMP/JPEG by\n"
    "                     extension) and print OUT\n"
    "  perceptual A B     print the perceptual score, 0 to 100\n"
    "  batch [LIST]       compare the pairs listed in LIST (standard input when\n"
    "                     absent or '-'): one pair a line, tab-separated PRIMARY,\n"
    "                     SECONDARY, an optional diff OUT (may be empty) and an\n"
    "                     optional MASK; one JSON object a line on standard\n"
    "                     output, in input order\n"
    "  hash FILE...       print each file's 64-bit perceptual hash as 16 hex\n"
    "                     digits (bit k worth 2^k), a tab and the path\n"
    "  dirs BASELINE ACTUAL\n"
    "                     compare two folders of images path by path (see the\n"
    "                     folder options below)\n"
    "  merge-reports OUT REPORT...\n"
    "                     merge the report folders of several shards into OUT\n"
    "\n"
    "gates (each is computed when the command does not print it):\n"
    "  --min-similarity P         fail unless the similarity is at least P\n"
    "  --max-different-pixels N   fail unless at most N pixels differ\n"
    "  --min-perceptual P         fail unless the perceptual score is at least P\n"
    "\n"
    "comparison options (defaults give the library's own answers):\n"
    "  --tolerance N        largest channel difference (0 to 255) that still\n"
    "                       matches (default 2); moves the count of differing\n"
    "                       pixels and the difference image, not the similarity\n"
    "  --ignore X,Y,W,H     ignore a rectangle of the primary's canvas (repeatable;\n"
    "                       parts outside the canvas are clipped)\n"
    "  --mask FILE          ignore where FILE (an image of the primary's size) has\n"
    "                       a pixel whose red, green or blue is not 0\n"
    "                       Ignored pixels count in neither the differing pixels\n"
    "                       nor the similarity; they are counted as ignored_pixels\n"
    "                       and drawn blue (0,0,255) in the faded difference image.\n"
    "                       A canvas ignored everywhere scores 100.\n"
    "  --size-policy resample|fail\n"
    "                       another size is resampled onto the primary's canvas\n"
    "                       (default), or is a failed comparison (exit status 1)\n"
    "  --diff-style faded|mask\n"
    "                       faded grey copy of the primary with differing pixels\n"
    "                       in colour (default), or only the differing pixels on\n"
    "                       a transparent canvas\n"
    "  --diff-color RRGGBB  colour of differing pixels (default FF0000)\n"
    "  --max-pixels N       refuse an image whose header claims more than N pixels,\n"
    "                       before decoding it (default 100000000; 0: no limit)\n"
    "\n"
    "batch options:\n"
    "  --diff-only-changed  write a pair's difference image only when some pixel\n"
    "                       differs beyond the tolerance or a gate fails\n"
    "  --hashes             add both perceptual hashes to each JSON line\n"
    "  -j, --jobs N         pairs (or files) compared at once, 1 to 256 (default:\n"
    "                       the number of processors)\n"
    "\n"
    "folder options (dirs):\n"
    "  --include GLOB, --exclude GLOB   narrow the paths compared (repeatable)\n"
    "  --mask-dir DIR       a mask at the same relative path applies to that pair\n"
    "  --report OUT         write a report folder: report.json, junit.xml,\n"
    "                       index.html and the images it shows\n"
    "  --report-all         put passed paths' images in the report too\n"
    "  --allow-new, --allow-deleted    new or deleted paths do not fail the run\n"
    "  --allow-empty        comparing no path at all is not an error\n"
    "  --update             copy the actual file over the baseline for changed and\n"
    "                       new paths; with --prune also remove deleted ones\n"
    "  --shard K/N          compare only the K-th of N balanced parts of the paths\n"
    "\n"
    "other options:\n"
    "  -h, --help           show this help\n"
    "  -V, --version        show the version\n"
    "  --                   what follows are paths, even when they start with '-'\n"
    "\n"
    "exit status: 0 pass, 1 a gate failed, 2 error\n";

namespace {

float parse_percent(const std::string &option, const std::string &text)
{
    char *end = nullptr;
    errno = 0;
    float v = std::strtof(text.c_str(), &end);
    if (text.empty() || *end != '\0' || errno != 0 || !std::isfinite(v) || v < 0.0f || v > 100.0f)
        throw usage_error{option + " needs a number from 0 to 100, not '" + text + "'"};
    return v;
}

// A whole number from min to max; the message names the range as "from MIN"
// or "from MIN to MAX".
unsigned long long parse_count(const std::string &option, const std::string &text, unsigned long long min,
                               unsigned long long max)
{
    char *end = nullptr;
    errno = 0;
    unsigned long long v = std::strtoull(text.c_str(), &end, 10);
    if (text.empty() || text[0] < '0' || text[0] > '9' || *end != '\0' || errno != 0 || v < min || v > max) {
        std::string range = "from " + std::to_string(min);
        if (max != ~0ULL) range += " to " + std::to_string(max);
        throw usage_error{option + " needs a whole number " + range + ", not '" + text + "'"};
    }
    return v;
}

// X,Y,W,H: whole numbers, X and Y may be negative, W and H not.
ranvique::ignore_rect parse_rect(const std::string &option, const std::string &text)
{
    long long v[4];
    const char *p = text.c_str();
    for (int k = 0; k < 4; ++k) {
        char *end = nullptr;
        errno = 0;
        const bool digit = (*p >= '0' && *p <= '9') || (*p == '-' && k < 2 && p[1] >= '0' && p[1] <= '9');
        v[k] = digit ? std::strtoll(p, &end, 10) : 0;
        const char want = k < 3 ? ',' : '\0';
        if (!digit || errno != 0 || *end != want || v[k] < -2147483647LL - 1 || v[k] > 2147483647LL)
            throw usage_error{option + " needs X,Y,W,H (whole numbers; W and H not negative), not '" + text + "'"};
        p = end + 1;
    }
    if (v[2] < 0 || v[3] < 0)
        throw usage_error{option + " needs X,Y,W,H (whole numbers; W and H not negative), not '" + text + "'"};
    return ranvique::ignore_rect{v[0], v[1], v[2], v[3]};
}

void parse_colour(const std::string &option, const std::string &text, unsigned char rgb[3])
{
    std::string hex = !text.empty() && text[0] == '#' ? text.substr(1) : text;
    bool ok = hex.size() == 6;
    for (char c : hex) ok = ok && std::strchr("0123456789abcdefABCDEF", c) != nullptr && c != '\0';
    if (!ok) throw usage_error{option + " needs six hexadecimal digits RRGGBB, not '" + text + "'"};
    for (int k = 0; k < 3; ++k) rgb[k] = static_cast<unsigned char>(std::strtoul(hex.substr(2 * k, 2).c_str(), nullptr, 16));
}

void parse_shard(const std::string &option, const std::string &text, arguments &a)
{
    size_t slash = text.find('/');
    unsigned long long k = 0, n = 0;
    try {
        if (slash == std::string::npos) throw usage_error{};
        k = parse_count(option, text.substr(0, slash), 1, 1000000);
        n = parse_count(option, text.substr(slash + 1), 1, 1000000);
    } catch (const usage_error &) {
        throw usage_error{option + " needs K/N with 1 <= K <= N, not '" + text + "'"};
    }
    if (k > n) throw usage_error{option + " needs K/N with 1 <= K <= N, not '" + text + "'"};
    a.shard_index = static_cast<unsigned>(k);
    a.shard_count = static_cast<unsigned>(n);
}

const char *const kFlags[] = {"--diff-only-changed", "--hashes", "--report-all", "--allow-new",
                              "--allow-deleted",     "--allow-empty", "--update", "--prune"};
const char *const kValued[] = {"--min-similarity", "--max-different-pixels", "--min-perceptual", "--jobs", "-j",
                               "--tolerance", "--ignore", "--mask", "--size-policy", "--diff-style", "--diff-color",
                               "--max-pixels", "--include", "--exclude", "--mask-dir", "--report", "--shard"};

bool one_of(const std::string &name, const char *const *list, size_t count)
{
    for (size_t i = 0; i < count; ++i)
        if (name == list[i]) return true;
    return false;
}

void set_flag(const std::string &name, arguments &a)
{
    if (name == "--diff-only-changed") a.diff_only_changed = true;
    else if (name == "--hashes") a.hashes = true;
    else if (name == "--report-all") a.report_all = true;
    else if (name == "--allow-new") a.allow_new = true;
    else if (name == "--allow-deleted") a.allow_deleted = true;
    else if (name == "--allow-empty") a.allow_empty = true;
    else if (name == "--update") a.update = true;
    else a.prune = true;
}

void set_value(const std::string &name, const std::string &value, arguments &a)
{
    if (name == "--min-similarity") {
        a.gate.min_similarity = parse_percent(name, value);
    } else if (name == "--min-perceptual") {
        a.gate.min_perceptual = parse_percent(name, value);
    } else if (name == "--max-different-pixels") {
        a.gate.max_different_pixels = parse_count(name, value, 0, ~0ULL);
    } else if (name == "--jobs" || name == "-j") {
        a.jobs = static_cast<unsigned>(parse_count(name, value, 1, ranvique::k_max_jobs));
    } else if (name == "--tolerance") {
        a.tolerance = static_cast<int>(parse_count(name, value, 0, 255));
    } else if (name == "--ignore") {
        a.ignore.push_back(parse_rect(name, value));
    } else if (name == "--mask") {
        a.mask = value;
        a.mask_set = true;
    } else if (name == "--size-policy") {
        if (value != "resample" && value != "fail")
            throw usage_error{name + " needs resample or fail, not '" + value + "'"};
        a.sizes = value == "fail" ? ranvique::SIZE_FAIL : ranvique::SIZE_RESAMPLE;
    } else if (name == "--diff-style") {
        if (value != "faded" && value != "mask") throw usage_error{name + " needs faded or mask, not '" + value + "'"};
        a.style = value == "mask" ? ranvique::DIFF_STYLE_MASK : ranvique::DIFF_STYLE_FADED;
    } else if (name == "--diff-color") {
        parse_colour(name, value, a.diff_colour);
    } else if (name == "--max-pixels") {
        a.max_pixels = parse_count(name, value, 0, ~0ULL);
    } else if (name == "--include") {
        a.include.push_back(value);
    } else if (name == "--exclude") {
        a.exclude.push_back(value);
    } else if (name == "--mask-dir") {
        a.mask_dir = value;
    } else if (name == "--report") {
        a.report = value;
    } else {
        parse_shard(name, value, a);
    }
}

}  // namespace

arguments parse_arguments(int argc, char **argv)
{
    arguments a;
    bool only_paths = false;
    std::vector<std::string> positional;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        if (only_paths || arg == "-" || arg.size() < 2 || arg[0] != '-') {
            positional.push_back(arg);
            continue;
        }
        if (arg == "--") {
            only_paths = true;
            continue;
        }
        if (arg == "-h" || arg == "--help") {
            a.command = "--help";
            return a;
        }
        if (arg == "-V" || arg == "--version") {
            a.command = "--version";
            return a;
        }
        std::string name = arg, value;
        bool inline_value = false;
        size_t eq = arg.find('=');
        if (arg.compare(0, 2, "--") == 0 && eq != std::string::npos) {
            name = arg.substr(0, eq);
            value = arg.substr(eq + 1);
            inline_value = true;
        }
        if (one_of(name, kFlags, sizeof kFlags / sizeof kFlags[0])) {
            if (inline_value) throw usage_error{name + " takes no value"};
            set_flag(name, a);
        } else if (one_of(name, kValued, sizeof kValued / sizeof kValued[0])) {
            if (!inline_value) {
                if (i + 1 >= argc) throw usage_error{name + " needs a value"};
                value = argv[++i];
            }
            set_value(name, value, a);
        } else {
            throw usage_error{"unknown option '" + arg + "'"};
        }
        a.given.push_back(name == "-j" ? "--jobs" : name);
    }
    if (positional.empty()) throw usage_error{"no command given"};
    a.command = positional[0];
    a.positional.assign(positional.begin() + 1, positional.end());
    return a;
}

void check_only(const arguments &a, const std::vector<std::string> &allowed)
{
    for (const std::string &name : a.given) {
        bool ok = false;
        for (const std::string &k : allowed) ok = ok || k == name;
        if (!ok) throw usage_error{name + " is not an option of " + a.command};
    }
}

ranvique::compare_options core_options(const arguments &a)
{
    ranvique::compare_options o;
    o.tolerance = a.tolerance;
    o.ignore = a.ignore.empty() ? nullptr : a.ignore.data();
    o.ignore_count = a.ignore.size();
    o.mask_path = a.mask_set ? a.mask.c_str() : nullptr;
    o.sizes = a.sizes;
    o.style = a.style;
    for (int k = 0; k < 3; ++k) o.diff_colour[k] = a.diff_colour[k];
    o.max_pixels = a.max_pixels;
    return o;
}

bool ignores_areas(const arguments &a) { return !a.ignore.empty() || a.mask_set; }

unsigned jobs_of(const arguments &a) { return a.jobs > 0 ? a.jobs : ranvique::default_jobs(); }

}  // namespace cli
