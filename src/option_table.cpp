// The options of one comparison, each declared once (see option_table.h).
// Names, help texts, bounds and defaults are the command line's own.
#include "option_table.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace ranvique {

namespace {

// Each option's `commands` field is a mask of COMMAND_ bits; these three masks are the common
// ones: the pair commands, then the gate options adding COMMAND_PERCEPTUAL, then max-pixels adding
// COMMAND_HASH as well.
constexpr unsigned k_pair_commands = COMMAND_SIMILARITY | COMMAND_STATS | COMMAND_DIFF | COMMAND_BATCH | COMMAND_DIRS;
constexpr unsigned k_gate_commands = k_pair_commands | COMMAND_PERCEPTUAL;
constexpr unsigned k_budget_commands = k_pair_commands | COMMAND_PERCEPTUAL | COMMAND_HASH;
// All 64 bits set, the largest uint64_t, used as an int_max that leaves a whole number without an
// upper bound.
constexpr uint64_t k_any = ~0ULL;

// Fills every field with zero or the empty string: bounds 0, double precision, no default text,
// nothing excluded. The helpers below start from this and overwrite only the fields their kind
// needs.
constexpr option_decl base(option_id id, const char *name, option_kind kind, option_group group,
                           const char *value_name, const char *accepts, const char *help, unsigned commands)
{
    return option_decl{id,    name, kind, group, value_name, accepts, 0,  0,  0.0, 0.0, PRECISION_DOUBLE, "", "",
                       false, 0,    0.0,  0,     help,       commands, "", ""};
}

// The bounds are inclusive and are checked by both read_whole and check_whole_value; default_text
// is the text shown for the default, and default_int is the value itself.
constexpr option_decl whole(option_id id, const char *name, option_group group, const char *accepts, uint64_t min,
                            uint64_t max, const char *default_text, uint64_t default_int, const char *help,
                            unsigned commands)
{
    option_decl d = base(id, name, OPTION_INT, group, "N", accepts, help, commands);
    d.int_min = min;
    d.int_max = max;
    d.default_text = default_text;
    d.default_int = default_int;
    return d;
}

// The range is 0 to 100, because real_min stays 0 from base. The value is read as a float, so it
// is stored as the float's value widened to double.
constexpr option_decl score(option_id id, const char *name, const char *help)
{
    option_decl d = base(id, name, OPTION_DOUBLE, GROUP_GATES, "P", "a number from 0 to 100", help, k_gate_commands);
    d.real_max = 100.0;
    d.precision = PRECISION_FLOAT;
    return d;
}

// A bool that defaults to "false"; read_option_value accepts only the exact words "true" and
// "false".
constexpr option_decl flag(option_id id, const char *name, option_group group, const char *help, unsigned commands)
{
    option_decl d = base(id, name, OPTION_BOOL, group, "", "true or false", help, commands);
    d.default_text = "false";
    return d;
}

// The "a|b|c" list serves as both the value name and the choices; a value is stored as the word's
// position, so the order of the words fixes the index ("pad" in "resample|fail|pad" is 2).
constexpr option_decl choice(option_id id, const char *name, const char *choices, const char *accepts,
                             const char *default_text, const char *help)
{
    option_decl d = base(id, name, OPTION_CHOICE, GROUP_COMPARISON, choices, accepts, help, k_pair_commands);
    d.choices = choices;
    d.default_text = default_text;
    return d;
}

// names is a space-separated list that excludes() checks in both directions; why may be empty, as
// it is on tolerance.
constexpr option_decl with_excludes(option_decl d, const char *names, const char *why)
{
    d.excludes = names;
    d.excludes_why = why;
    return d;
}

constexpr option_decl threshold()
{
    // Double precision with the range 0 to 1.
    option_decl d = base(
        OPT_THRESHOLD, "threshold", OPTION_DOUBLE, GROUP_COMPARISON, "T", "a number from 0 to 1",
        "count a pixel as differing when its perceptual colour distance exceeds T (0 to 1, 0.1 a common choice) "
        "instead of by --tolerance: colours blended over white, d = 0.5053 dY^2 + 0.299 dI^2 + 0.1957 dQ^2 in "
        "YIQ, differing when d > 35215 * T^2; the similarity is unchanged",
        k_pair_commands);
    d.real_max = 1.0;
    // Off until set (no default_text); default_real is the value a host's
    // on-switch without a number stands for (threshold=True, threshold: true).
    d.default_real = 0.1;
    // Naming tolerance here and threshold on tolerance is redundant: either entry alone makes the
    // pair exclude each other.
    return with_excludes(d, "tolerance", "the threshold replaces the tolerance");
}

constexpr option_decl diff_color()
{
    option_decl d = base(OPT_DIFF_COLOR, "diff-color", OPTION_COLOUR, GROUP_COMPARISON, "RRGGBB",
                         "six hexadecimal digits RRGGBB",
                         "colour of the differing pixels (default " RANVIQUE_DIFF_COLOUR_HEX ")",
                         k_pair_commands);
    d.default_text = RANVIQUE_DIFF_COLOUR_HEX;
    return d;
}

}  // namespace

// Looked up by name through find_option, which returns the first entry whose name matches.
const option_decl k_option_table[OPTION_COUNT] = {
    score(OPT_MIN_SIMILARITY, "min-similarity", "fail unless the pixel similarity is at least P (0 to 100)"),
    whole(OPT_MAX_DIFFERENT_PIXELS, "max-different-pixels", GROUP_GATES, "a whole number from 0", 0, k_any, "", 0,
          "fail unless at most N pixels differ", k_gate_commands),
    score(OPT_MIN_PERCEPTUAL, "min-perceptual", "fail unless the perceptual score is at least P (0 to 100)"),
    whole(OPT_MAX_REGION_PIXELS, "max-region-pixels", GROUP_GATES, "a whole number from 0", 0, k_any, "", 0,
          "fail when a changed region (8-connected differing pixels) has more than N pixels; lists the regions",
          k_gate_commands),
    with_excludes(whole(OPT_TOLERANCE, "tolerance", GROUP_COMPARISON, "a whole number from 0 to 255", 0, 255, "2", 2,
                        "largest channel difference (0 to 255) that still counts as matching (default 2); moves the "
                        "count of differing pixels and the difference image, not the similarity",
                        k_pair_commands),
                  "threshold", ""),
    threshold(),
    flag(OPT_ANTIALIASING, "antialiasing", GROUP_COMPARISON,
         "do not count a differing pixel that is anti-aliased in either image (an edge's smoothing between a "
         "darker and a brighter neighbour, one of them on a flat area in both images); counted as "
         "antialiased_pixels, drawn yellow (" RANVIQUE_ANTIALIASED_COLOUR_HEX ")",
         k_pair_commands),
    whole(OPT_SHIFT, "shift", GROUP_COMPARISON, "a whole number from 0 to 3", 0, k_max_shift, "0", 0,
          "do not count a differing pixel whose colour is found within N pixels (0 to 3) in the other image, both "
          "ways; counted as shifted_pixels, drawn cyan (" RANVIQUE_SHIFTED_COLOUR_HEX ")",
          k_pair_commands),
    flag(OPT_REGIONS, "regions", GROUP_COMPARISON,
         "list the changed regions (8-connected differing pixels): region_count, and regions largest first with "
         "x, y, width, height and pixels",
         k_pair_commands),
    whole(OPT_MAX_REGIONS, "max-regions", GROUP_COMPARISON, "a whole number from 1 to 10000", 1, 10000, "100",
          k_default_max_regions, "list at most N regions (1 to 10000, default 100); implies --regions", k_pair_commands),
    base(OPT_IGNORE, "ignore", OPTION_RECTANGLES, GROUP_COMPARISON, "X,Y,W,H",
         "X,Y,W,H (whole numbers; W and H not negative)",
         "ignore a rectangle of the primary's canvas (repeatable; parts outside the canvas are clipped)",
         k_pair_commands),
    base(OPT_MASK, "mask", OPTION_TEXT, GROUP_COMPARISON, "FILE", "a path",
         "ignore where FILE, an image of the primary's size, has a pixel whose red, green or blue is not 0 (alpha "
         "is not looked at)",
         k_pair_commands),
    choice(OPT_SIZE_POLICY, "size-policy", "resample|fail|pad", "resample, fail or pad", "resample",
           "another size is resampled onto the primary's canvas (default), is a failed comparison (exit status 1 "
           "and \"Sizes differ: 1280x800 against 1280x720\"), or is padded: both on a canvas of the larger width "
           "and height at its top-left corner, outside an image transparent black; a position in one image only "
           "always differs, whatever the rule (threshold, anti-aliasing and shifts do not forgive it)"),
    choice(OPT_DIFF_STYLE, "diff-style", "faded|mask", "faded or mask", "faded",
           "the difference image as a faded grey copy of the primary with the differing pixels in colour (default), "
           "or only the differing pixels on a fully transparent canvas, for overlaying"),
    diff_color(),
    whole(OPT_MAX_PIXELS, "max-pixels", GROUP_COMPARISON, "a whole number from 0", 0, k_any, "100000000", k_table_max_pixels,
          "refuse an image whose header claims more than N pixels, before decoding it (default 100000000; 0: no "
          "limit)",
          k_budget_commands),
    flag(OPT_HASHES, "hashes", GROUP_OUTPUT,
         "add both perceptual hashes (16 hexadecimal digits each) to the JSON as primary_hash and secondary_hash",
         COMMAND_STATS | COMMAND_BATCH),
};

const option_decl *find_option(const char *name)
{
    // A null name finds nothing; otherwise the names are compared exactly and case-sensitively,
    // one entry after another.
    if (!name) return nullptr;
    for (const option_decl &d : k_option_table)
        if (std::strcmp(d.name, name) == 0) return &d;
    return nullptr;
}

namespace {

void refuse(const option_decl &o, const char *text, char *message, size_t size)
{
    // Writes, for example, "tolerance needs a whole number from 0 to 255, not '300'", truncated to
    // size; a null or zero-size buffer gets nothing.
    if (message && size) std::snprintf(message, size, "%s needs %s, not '%s'", o.name, o.accepts, text);
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Decimal digits only, then the bounds.
bool read_whole(const char *text, uint64_t min, uint64_t max, uint64_t *v)
{
    // Requiring a leading digit refuses what strtoull would otherwise accept: leading spaces, "+",
    // and "-1", which strtoull would wrap to 2^64-1. errno catches values beyond 64 bits, and *end
    // catches trailing text.
    if (!is_digit(text[0])) return false;
    char *end = nullptr;
    errno = 0;
    const unsigned long long r = std::strtoull(text, &end, 10);
    if (*end != '\0' || errno != 0 || r < min || r > max) return false;
    *v = r;
    return true;
}

// A decimal number: digits with at most one point (a digit on one side of it
// at least) and an exponent of decimal digits. No sign, hexadecimal, inf or
// nan, no spaces.
bool decimal_text(const char *t)
{
    size_t i = 0, digits = 0;
    while (is_digit(t[i])) ++i, ++digits;
    if (t[i] == '.') {
        ++i;
        while (is_digit(t[i])) ++i, ++digits;
    }
    // At least one digit on either side of the point is required: "5.", ".5" and "1e-3" pass,
    // while "." and "1e" do not.
    if (digits == 0) return false;
    if (t[i] == 'e' || t[i] == 'E') {
        ++i;
        if (t[i] == '+' || t[i] == '-') ++i;
        if (!is_digit(t[i])) return false;
        while (is_digit(t[i])) ++i;
    }
    return t[i] == '\0';
}

bool in_bounds(const option_decl &o, double v) { return std::isfinite(v) && v >= o.real_min && v <= o.real_max; }

bool read_real(const option_decl &o, const char *text, double *v)
{
    if (!decimal_text(text)) return false;
    char *end = nullptr;
    errno = 0;
    double r;
    // strtof rounds to float precision; a value that overflows its type sets ERANGE and is
    // refused, and in_bounds also rejects any infinity.
    if (o.precision == PRECISION_FLOAT) r = static_cast<double>(std::strtof(text, &end));
    else r = std::strtod(text, &end);
    if (*end != '\0' || errno != 0 || !in_bounds(o, r)) return false;
    *v = r;
    return true;
}

// X,Y,W,H: whole numbers, X and Y may be negative, W and H not.
bool read_rectangle(const char *text, ignore_rect *rect)
{
    // The four fields must fit in int32. A minus sign is accepted only on X and Y, a plus sign
    // never; commas must follow the first three fields, and the text must end after the fourth.
    // "-5,10,20,30" is read as {-5,10,20,30}, while "1,2,-3,4" is refused.
    long long v[4];
    const char *p = text;
    for (int k = 0; k < 4; ++k) {
        char *end = nullptr;
        errno = 0;
        const bool digit = is_digit(*p) || (*p == '-' && k < 2 && is_digit(p[1]));
        v[k] = digit ? std::strtoll(p, &end, 10) : 0;
        const char want = k < 3 ? ',' : '\0';
        if (!digit || errno != 0 || *end != want || v[k] < -2147483647LL - 1 || v[k] > 2147483647LL) return false;
        p = end + 1;
    }
    if (v[2] < 0 || v[3] < 0) return false;
    *rect = ignore_rect{v[0], v[1], v[2], v[3]};
    return true;
}

int hex_digit(char c)
{
    // Returns -1 for any character that is not a hexadecimal digit, and read_colour refuses the
    // colour on that -1.
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

bool read_colour(const char *text, unsigned char rgb[3])
{
    // An optional leading '#', then exactly six hexadecimal digits in either case: "#FF8800" gives
    // {255, 136, 0}.
    const char *hex = text[0] == '#' ? text + 1 : text;
    if (std::strlen(hex) != 6) return false;
    for (int k = 0; k < 3; ++k) {
        const int hi = hex_digit(hex[2 * k]), lo = hex_digit(hex[2 * k + 1]);
        if (hi < 0 || lo < 0) return false;
        rgb[k] = static_cast<unsigned char>(hi * 16 + lo);
    }
    return true;
}

// The index of a word among "a|b|c", or -1.
int choice_index(const char *choices, const char *text)
{
    // Only whole words match, because the lengths are compared before the bytes: "fa" does not
    // match "faded", and "mask" in "faded|mask" gives 1.
    const size_t len = std::strlen(text);
    int index = 0;
    for (const char *p = choices;; ++index) {
        const char *bar = std::strchr(p, '|');
        const size_t n = bar ? static_cast<size_t>(bar - p) : std::strlen(p);
        if (n == len && std::strncmp(p, text, n) == 0) return index;
        if (!bar) return -1;
        p = bar + 1;
    }
}

}  // namespace

int read_option_value(const option_decl &o, const char *text, option_value *value, char *message, size_t size)
{
    // A missing value has its own message; any other failure goes through refuse. *value is
    // written only on success.
    if (!text) {
        if (message && size) std::snprintf(message, size, "%s needs a value", o.name);
        return 0;
    }
    option_value v;
    bool ok = false;
    switch (o.kind) {
    case OPTION_BOOL:
        ok = std::strcmp(text, "true") == 0 || std::strcmp(text, "false") == 0;
        v.flag = text[0] == 't';
        break;
    case OPTION_INT: ok = read_whole(text, o.int_min, o.int_max, &v.whole); break;
    case OPTION_DOUBLE: ok = read_real(o, text, &v.real); break;
    case OPTION_TEXT:
        ok = text[0] != '\0';
        // Only the pointer is kept, so the caller's string must stay valid as long as the value is
        // used.
        v.text = text;
        break;
    case OPTION_CHOICE:
        v.choice = choice_index(o.choices, text);
        ok = v.choice >= 0;
        break;
    case OPTION_COLOUR: ok = read_colour(text, v.rgb); break;
    case OPTION_RECTANGLES: ok = read_rectangle(text, &v.rect); break;
    }
    if (!ok) {
        refuse(o, text, message, size);
        return 0;
    }
    *value = v;
    return 1;
}

int check_whole_value(const option_decl &o, int64_t v, char *message, size_t size)
{
    // A negative value is refused before the unsigned cast, so -1 cannot become 2^64-1 and slip
    // past an unbounded int_max.
    if (v >= 0 && static_cast<uint64_t>(v) >= o.int_min && static_cast<uint64_t>(v) <= o.int_max) return 1;
    char text[32];
    std::snprintf(text, sizeof text, "%lld", static_cast<long long>(v));
    refuse(o, text, message, size);
    return 0;
}

int check_real_value(const option_decl &o, double v, option_value *value, char *message, size_t size)
{
    // Both the given double and its float-rounded form must be in range. With a bound of 100,
    // 100.0000000001 rounds to the float 100.0 but is refused because the double itself exceeds
    // 100. On success the rounded form is stored.
    const double stored = o.precision == PRECISION_FLOAT ? static_cast<double>(static_cast<float>(v)) : v;
    if (in_bounds(o, v) && in_bounds(o, stored)) {
        value->real = stored;
        return 1;
    }
    char text[40];
    // %.17g prints enough digits to show the exact double that was refused.
    std::snprintf(text, sizeof text, "%.17g", v);
    refuse(o, text, message, size);
    return 0;
}

bool excludes(const option_decl &a, const option_decl &b)
{
    // Matches whole names within a space-separated list; an empty list matches nothing.
    auto names = [](const char *list, const char *name) {
        const size_t n = std::strlen(name);
        for (const char *p = list; *p;) {
            const char *space = std::strchr(p, ' ');
            const size_t len = space ? static_cast<size_t>(space - p) : std::strlen(p);
            if (len == n && std::strncmp(p, name, n) == 0) return true;
            if (!space) break;
            p = space + 1;
        }
        return false;
    };
    // The check runs both ways, so a pair is excluded when either declaration names the other.
    return names(a.excludes, b.name) || names(b.excludes, a.name);
}

void exclusion_message(const option_decl &a, const option_decl &b, char *message, size_t size)
{
    if (!message || !size) return;
    // The side that carries a reason comes first, so tolerance against threshold reads "threshold
    // and tolerance exclude each other: the threshold replaces the tolerance". If neither side or
    // both sides carry a reason, a comes first.
    const option_decl &first = b.excludes_why[0] && !a.excludes_why[0] ? b : a;
    const option_decl &second = &first == &a ? b : a;
    if (first.excludes_why[0])
        std::snprintf(message, size, "%s and %s exclude each other: %s", first.name, second.name, first.excludes_why);
    else
        std::snprintf(message, size, "%s and %s exclude each other", first.name, second.name);
}

}  // namespace ranvique
