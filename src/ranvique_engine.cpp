// The engine's C API (ranvique_engine.h): options set by name from the one
// option table, a pair compared and judged by the verdict module as every
// host compares one, and the result's numbers, regions, reasons and
// difference image handed out from an opaque record. No exception leaves a
// function here; every object belongs to its caller.
#define RANVIQUE_ENGINE_BUILDING
#include "ranvique_engine.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "option_table.h"
#include "png/ranvique_png.h"
#include "ranvique_core.h"
#include "ranvique_verdict.h"

using ranvique::option_decl;

// Each static_assert compares only the first and last value of the two enums. Casts such as the
// one that copies `d.kind` into the C record, and the one from the table's groups, depend on the
// values in between keeping the same order.
static_assert(int(ranvique::OPTION_BOOL) == int(RANVIQUE_KIND_BOOL) &&
                  int(ranvique::OPTION_RECTANGLES) == int(RANVIQUE_KIND_RECTANGLES),
              "the C kinds are the table's");
static_assert(ranvique::COMMAND_SIMILARITY == RANVIQUE_COMMAND_SIMILARITY && ranvique::COMMAND_DIRS == RANVIQUE_COMMAND_DIRS,
              "the C command bits are the table's");
static_assert(int(ranvique::GROUP_OUTPUT) == RANVIQUE_GROUP_OUTPUT, "the C groups are the table's");
// The table's pixel budget and the hosts' default must match. `ranvique_options` starts from
// `k_default_max_pixels`, and `ranvique_hash` falls back to it when no options are given.
static_assert(ranvique::k_table_max_pixels == ranvique::k_default_max_pixels,
              "the table's pixel budget is the hosts' default");
// `fill_reasons` turns a `gate_id` into the C gate number with a plain `static_cast<int>`, so the
// two enumerations must line up.
static_assert(static_cast<int>(ranvique::gate_id::min_perceptual) == RANVIQUE_GATE_MIN_PERCEPTUAL &&
                  static_cast<int>(ranvique::gate_id::sizes) == RANVIQUE_GATE_SIZES,
              "the C gates are the verdict's");

// ---- the option table as C records ----

namespace {

// Copies one declaration into the C record handed to hosts. The strings are pointers into the
// table and are not copied, so they live as long as the table does.
ranvique_option_info info_of(const option_decl &d)
{
    ranvique_option_info i;
    // Zeroing first gives padding and any field not assigned below a known value. `size` then lets
    // a host tell which layout of the record it received.
    std::memset(&i, 0, sizeof i);
    i.size = sizeof i;
    i.name = d.name;
    i.kind = d.kind;
    i.group = d.group;
    i.value_name = d.value_name;
    i.accepts = d.accepts;
    i.int_min = d.int_min;
    i.int_max = d.int_max;
    i.real_min = d.real_min;
    i.real_max = d.real_max;
    i.choices = d.choices;
    // An empty default text means the option has no default. For example, a declaration whose
    // `default_text` starts with '\0' gets `has_default` = 0, while its typed default fields are
    // still copied.
    i.has_default = d.default_text[0] != '\0';
    i.default_text = d.default_text;
    i.default_bool = d.default_bool;
    i.default_int = d.default_int;
    i.default_real = d.default_real;
    i.help = d.help;
    i.commands = d.commands;
    i.excludes = d.excludes;
    // The rectangles kind is the only kind marked repeatable. In `apply`, each value of
    // `OPT_IGNORE` is appended rather than replacing the previous one.
    i.repeatable = d.kind == ranvique::OPTION_RECTANGLES;
    return i;
}

// The C records of the table, built from it once (constant after that).
struct info_table {
    // The records are built in table order, but `ranvique_option_find` indexes them by `d->id`.
    // The k-th table entry must therefore carry id k.
    ranvique_option_info items[ranvique::OPTION_COUNT];
    info_table()
    {
        for (int k = 0; k < ranvique::OPTION_COUNT; ++k) items[k] = info_of(ranvique::k_option_table[k]);
    }
};

const info_table &infos()
{
    // A function-local static is built once, on the first call, and C++ makes that first
    // construction thread-safe. Pointers that `ranvique_option_at` returns stay valid until the
    // program ends.
    static const info_table table;
    return table;
}

// Maps a core failure kind to its C status. A value that no case names falls through to
// `RANVIQUE_BAD_ARGUMENT`.
int status_of(ranvique::failure_kind kind)
{
    switch (kind) {
    case ranvique::FAILURE_NONE: return RANVIQUE_OK;
    case ranvique::FAILURE_ARGUMENT: return RANVIQUE_BAD_ARGUMENT;
    case ranvique::FAILURE_OPEN: return RANVIQUE_CANNOT_OPEN;
    case ranvique::FAILURE_DECODE: return RANVIQUE_CANNOT_DECODE;
    case ranvique::FAILURE_TOO_LARGE: return RANVIQUE_TOO_LARGE;
    case ranvique::FAILURE_MASK_SIZE: return RANVIQUE_MASK_SIZE;
    case ranvique::FAILURE_WRITE: return RANVIQUE_CANNOT_WRITE;
    case ranvique::FAILURE_MEMORY: return RANVIQUE_OUT_OF_MEMORY;
    }
    return RANVIQUE_BAD_ARGUMENT;
}

// Writes only when the caller gave a buffer of nonzero size. `snprintf` truncates to `size` and
// always terminates, so a 1-byte buffer receives just '\0'.
void put_message(char *message, size_t size, const char *text)
{
    if (message && size) std::snprintf(message, size, "%s", text);
}

}  // namespace

// ---- the options object ----

struct ranvique_options {
    // Each gate threshold is optional: `apply` resets it first and assigns it only when a value is
    // given, so resetting leaves the gate unset.
    ranvique::gates gate;
    int tolerance = 2;
    double threshold = -1.0;
    bool antialiasing = false;
    int shift = 0;
    bool regions = false;
    size_t max_regions = ranvique::k_default_max_regions;
    std::vector<ranvique::ignore_rect> ignore;
    std::string mask;
    ranvique::size_policy sizes = ranvique::SIZE_RESAMPLE;
    ranvique::diff_style style = ranvique::DIFF_STYLE_FADED;
    unsigned char colour[3] = {ranvique::k_default_diff_colour[0], ranvique::k_default_diff_colour[1],
                               ranvique::k_default_diff_colour[2]};
    uint64_t max_pixels = ranvique::k_default_max_pixels;
    bool hashes = false;
    unsigned keep = RANVIQUE_DIFFERENCE_NONE;
    // Records, per option id, whether the host gave a value. `check_exclusions` reads these flags,
    // and `job_of` uses them for the mask and the region list length, so a default value never
    // counts as set.
    bool set[ranvique::OPTION_COUNT] = {};
    // Holds the message of the last setter call. `begin_set` empties it at the start of every
    // call, so after a successful call it reads "".
    char message[ranvique::RANVIQUE_MESSAGE_SIZE] = "";
};

namespace {

// Puts a read value into its field (or, for a null value, the default).
void apply(ranvique_options *o, const option_decl &d, const ranvique::option_value *v)
{
    // A freshly built object supplies the member-initialiser defaults. The defaults are therefore
    // written only once, in the struct itself.
    const ranvique_options defaults;
    switch (d.id) {
    case ranvique::OPT_MIN_SIMILARITY:
        // Reset first, so that a null value (a reset) leaves the gate off rather than keeping its
        // previous threshold.
        o->gate.min_similarity.reset();
        if (v) o->gate.min_similarity = static_cast<float>(v->real);
        break;
    case ranvique::OPT_MAX_DIFFERENT_PIXELS:
        o->gate.max_different_pixels.reset();
        if (v) o->gate.max_different_pixels = v->whole;
        break;
    case ranvique::OPT_MIN_PERCEPTUAL:
        o->gate.min_perceptual.reset();
        if (v) o->gate.min_perceptual = static_cast<float>(v->real);
        break;
    case ranvique::OPT_MAX_REGION_PIXELS:
        o->gate.max_region_pixels.reset();
        if (v) o->gate.max_region_pixels = v->whole;
        break;
    case ranvique::OPT_TOLERANCE: o->tolerance = v ? static_cast<int>(v->whole) : defaults.tolerance; break;
    case ranvique::OPT_THRESHOLD: o->threshold = v ? v->real : defaults.threshold; break;
    case ranvique::OPT_ANTIALIASING: o->antialiasing = v ? v->flag : false; break;
    case ranvique::OPT_SHIFT: o->shift = v ? static_cast<int>(v->whole) : 0; break;
    case ranvique::OPT_REGIONS: o->regions = v ? v->flag : false; break;
    case ranvique::OPT_MAX_REGIONS: o->max_regions = v ? static_cast<size_t>(v->whole) : defaults.max_regions; break;
    // Each value adds one rectangle, and a null value drops them all. Setting two rectangles in
    // turn leaves two entries, and one reset leaves none.
    case ranvique::OPT_IGNORE:
        if (v) o->ignore.push_back(v->rect);
        else o->ignore.clear();
        break;
    case ranvique::OPT_MASK:
        if (v) o->mask = v->text;
        else o->mask.clear();
        break;
    case ranvique::OPT_SIZE_POLICY:
        // A null value takes choice 0 of the enumeration.
        o->sizes = static_cast<ranvique::size_policy>(v ? v->choice : 0);
        break;
    case ranvique::OPT_DIFF_STYLE: o->style = static_cast<ranvique::diff_style>(v ? v->choice : 0); break;
    case ranvique::OPT_DIFF_COLOR:
        for (int k = 0; k < 3; ++k) o->colour[k] = v ? v->rgb[k] : defaults.colour[k];
        break;
    case ranvique::OPT_MAX_PIXELS: o->max_pixels = v ? v->whole : defaults.max_pixels; break;
    case ranvique::OPT_HASHES: o->hashes = v ? v->flag : false; break;
    // This case only keeps the switch complete over the enumeration; it changes no field.
    case ranvique::OPTION_COUNT: break;
    }
    // The flag follows the value, so a reset also lifts any exclusion this option placed on
    // others.
    o->set[d.id] = v != nullptr;
}

// The option of a name, or null with the object's message set.
const option_decl *lookup(ranvique_options *o, const char *name, int *status)
{
    // `find_option` returns null for an unknown name. The status is written only in that case;
    // otherwise it keeps what `begin_set` gave it.
    const option_decl *d = ranvique::find_option(name);
    if (!d) {
        std::snprintf(o->message, sizeof o->message, "unknown option '%s'", name);
        *status = RANVIQUE_UNKNOWN_OPTION;
    }
    return d;
}

// Refuses an option that excludes one already set.
int check_exclusions(ranvique_options *o, const option_decl &d)
{
    // Scans the whole table and stops at the first option that is already set and is excluded by
    // `d`. For example, with A set, setting B that excludes A returns `RANVIQUE_EXCLUDED` with the
    // message filled in, and leaves B unchanged.
    for (const option_decl &other : ranvique::k_option_table) {
        if (&other == &d || !o->set[other.id] || !ranvique::excludes(d, other)) continue;
        ranvique::exclusion_message(d, other, o->message, sizeof o->message);
        return RANVIQUE_EXCLUDED;
    }
    return RANVIQUE_OK;
}

// Sets a value that was read (null: the default), after the exclusions.
int set_value(ranvique_options *o, const option_decl &d, const ranvique::option_value *v)
{
    // Only an actual value is checked, so resetting an option to its default is never refused by
    // an exclusion.
    if (v) {
        const int excluded = check_exclusions(o, d);
        if (excluded != RANVIQUE_OK) return excluded;
    }
    // Appending a rectangle or assigning the mask text can throw `bad_alloc`, which is caught here
    // so it never crosses the C boundary. When that happens, `set` is not updated.
    try {
        apply(o, d, v);
    } catch (...) {
        std::snprintf(o->message, sizeof o->message, "%s: out of memory", d.name);
        return RANVIQUE_OUT_OF_MEMORY;
    }
    return RANVIQUE_OK;
}

// The start of every setter: the object and the name checked, the message emptied.
const option_decl *begin_set(ranvique_options *o, const char *name, int *status)
{
    *status = RANVIQUE_BAD_ARGUMENT;
    // Without an object there is nowhere to write a message, so the caller gets only
    // `RANVIQUE_BAD_ARGUMENT`.
    if (!o) return nullptr;
    o->message[0] = '\0';
    if (!name) {
        std::snprintf(o->message, sizeof o->message, "Null option name");
        return nullptr;
    }
    return lookup(o, name, status);
}

// Refuses a typed setter whose type does not match the option's kind. The message names what the
// option accepts and what was given instead.
int refuse_kind(ranvique_options *o, const option_decl &d, const char *given)
{
    std::snprintf(o->message, sizeof o->message, "%s needs %s, not %s", d.name, d.accepts, given);
    return RANVIQUE_BAD_VALUE;
}

// The text of every status, in the enum's order (one place: ranvique_status_text
// reads it by number).
struct status_entry {
    ranvique_status status;
    const char *text;
};

// `ranvique_status_text` indexes this array by the status number, so entry k must describe status
// k. The static_assert below checks this at compile time.
constexpr status_entry k_statuses[] = {
    {RANVIQUE_OK, "ok"},
    {RANVIQUE_BAD_ARGUMENT, "bad argument"},
    {RANVIQUE_UNKNOWN_OPTION, "unknown option"},
    {RANVIQUE_BAD_VALUE, "bad value"},
    {RANVIQUE_EXCLUDED, "options exclude each other"},
    {RANVIQUE_CANNOT_OPEN, "cannot open"},
    {RANVIQUE_CANNOT_DECODE, "cannot decode"},
    {RANVIQUE_TOO_LARGE, "too large"},
    {RANVIQUE_SIZES_DIFFER, "sizes differ"},
    {RANVIQUE_MASK_SIZE, "mask size"},
    {RANVIQUE_CANNOT_WRITE, "cannot write"},
    {RANVIQUE_OUT_OF_MEMORY, "out of memory"},
    {RANVIQUE_NO_DIFFERENCE, "no difference image"},
};

// Fails if any entry sits out of place, or if the count does not end exactly at
// `RANVIQUE_NO_DIFFERENCE`. A status added to the enum without a text is therefore a compile
// error.
constexpr bool statuses_in_order()
{
    int n = 0;
    for (const status_entry &e : k_statuses)
        if (e.status != n++) return false;
    return n == RANVIQUE_NO_DIFFERENCE + 1;
}
static_assert(statuses_in_order(), "a text for every status, in the enum's order");

}  // namespace

extern "C" {

RANVIQUE_ENGINE_API unsigned ranvique_engine_version(void) { return RANVIQUE_ENGINE_VERSION; }

RANVIQUE_ENGINE_API const char *ranvique_status_text(int status)
{
    constexpr int count = sizeof k_statuses / sizeof k_statuses[0];
    // Any number outside the array, such as -1 or a future status, gets "unknown status" instead
    // of reading past either end.
    return status >= 0 && status < count ? k_statuses[status].text : "unknown status";
}

RANVIQUE_ENGINE_API int ranvique_option_count(void) { return ranvique::OPTION_COUNT; }

RANVIQUE_ENGINE_API const ranvique_option_info *ranvique_option_at(int index)
{
    // An index outside 0 to `OPTION_COUNT`-1 returns null.
    if (index < 0 || index >= ranvique::OPTION_COUNT) return nullptr;
    return &infos().items[index];
}

RANVIQUE_ENGINE_API const ranvique_option_info *ranvique_option_find(const char *name)
{
    const option_decl *d = ranvique::find_option(name);
    // A null or unknown name gives null.
    return d ? &infos().items[d->id] : nullptr;
}

// `nothrow` lets an allocation failure come back as null rather than as an exception.
RANVIQUE_ENGINE_API ranvique_options *ranvique_options_new(void) { return new (std::nothrow) ranvique_options(); }

RANVIQUE_ENGINE_API void ranvique_options_free(ranvique_options *options) { delete options; }

// Reads a text value with the same parser for every kind. A null value resets the option to its
// default and skips the exclusion check.
RANVIQUE_ENGINE_API int ranvique_options_set(ranvique_options *o, const char *name, const char *value)
{
    int status;
    const option_decl *d = begin_set(o, name, &status);
    if (!d) return status;
    if (!value) return set_value(o, *d, nullptr);
    ranvique::option_value v;
    // `read_option_value` writes its own message into the object when the text does not parse or
    // is out of range.
    if (!ranvique::read_option_value(*d, value, &v, o->message, sizeof o->message)) return RANVIQUE_BAD_VALUE;
    return set_value(o, *d, &v);
}

RANVIQUE_ENGINE_API int ranvique_options_set_bool(ranvique_options *o, const char *name, int value)
{
    int status;
    const option_decl *d = begin_set(o, name, &status);
    if (!d) return status;
    // The kind is checked before the value, so calling `set_bool` on a number option gets
    // `RANVIQUE_BAD_VALUE` with a kind message, whatever the value was.
    if (d->kind != ranvique::OPTION_BOOL) return refuse_kind(o, *d, "an on/off value");
    // Only 0 and 1 are taken. For example, 2 is refused and not treated as true.
    if (value != 0 && value != 1) {
        std::snprintf(o->message, sizeof o->message, "%s needs true or false, not '%d'", d->name, value);
        return RANVIQUE_BAD_VALUE;
    }
    ranvique::option_value v;
    v.flag = value != 0;
    return set_value(o, *d, &v);
}

RANVIQUE_ENGINE_API int ranvique_options_set_int(ranvique_options *o, const char *name, int64_t value)
{
    int status;
    const option_decl *d = begin_set(o, name, &status);
    if (!d) return status;
    if (d->kind != ranvique::OPTION_INT) return refuse_kind(o, *d, "a whole number");
    // The range check runs on the signed value, and only after it passes is the value stored in
    // the unsigned `whole` field.
    if (!ranvique::check_whole_value(*d, value, o->message, sizeof o->message)) return RANVIQUE_BAD_VALUE;
    ranvique::option_value v;
    v.whole = static_cast<uint64_t>(value);
    return set_value(o, *d, &v);
}

RANVIQUE_ENGINE_API int ranvique_options_set_double(ranvique_options *o, const char *name, double value)
{
    int status;
    const option_decl *d = begin_set(o, name, &status);
    if (!d) return status;
    if (d->kind != ranvique::OPTION_DOUBLE) return refuse_kind(o, *d, "a number");
    ranvique::option_value v;
    // `check_real_value` both checks the range and fills `v`.
    if (!ranvique::check_real_value(*d, value, &v, o->message, sizeof o->message)) return RANVIQUE_BAD_VALUE;
    return set_value(o, *d, &v);
}

// A null object gives "" rather than null, so a host can print the result directly.
RANVIQUE_ENGINE_API const char *ranvique_options_message(const ranvique_options *o) { return o ? o->message : ""; }

RANVIQUE_ENGINE_API int ranvique_options_keep_difference(ranvique_options *o, unsigned what)
{
    // Accepts only combinations of the two difference bits: 0 keeps nothing, and RGBA|PNG keeps
    // both. Any other bit is refused and `keep` stays as it was. This bypasses the option table,
    // so it sets no flag and takes part in no exclusion.
    if (!o || (what & ~(RANVIQUE_DIFFERENCE_RGBA | RANVIQUE_DIFFERENCE_PNG)) != 0) return RANVIQUE_BAD_ARGUMENT;
    o->keep = what;
    return RANVIQUE_OK;
}

}  // extern "C"

// ---- the result ----

struct ranvique_result {
    int status = RANVIQUE_OK;
    std::string message;
    // Value-initialised, so every numeric getter reads zero when the comparison failed before `r`
    // was filled.
    ranvique::compare_result r{};
    bool has_regions = false;
    std::vector<ranvique_region> regions;
    // The core's region count is stored apart from the listed entries.
    // `ranvique_result_region_count` and `ranvique_result_regions_listed` report the two
    // separately.
    uint64_t region_count = 0;
    bool passed = false;
    std::vector<ranvique_reason> reasons;
    // Owns the strings that each `reasons[k].text` points into, so it must outlive those pointers
    // and must not be changed after `fill_reasons`.
    std::vector<std::string> reason_texts;
    std::string reason_text;
    // The drawn difference image (its primary buffer), and its PNG bytes.
    ranvique::pair_canvas drawn;
    // Set only when the host asked for RGBA. The difference getters check this flag as well as
    // `drawn.primary`.
    bool keep_rgba = false;
    std::vector<unsigned char> png;
    bool has_png = false;
    // The files the comparison read, which the difference image may not overwrite.
    std::vector<std::string> inputs;

    // The canvas is released whether or not it was kept. `compare` may already have released it,
    // when the host asked for PNG only.
    ~ranvique_result() { ranvique::release_canvas(&drawn); }
};

namespace {

// The name a side in memory is given in messages.
const char *name_of(const ranvique_input &in) { return in.path ? in.path : ranvique::k_memory_name; }

// Checks an input record and makes its source (for a side in memory).
bool source_of(const ranvique_input *in, ranvique::image_source *source, std::string *error)
{
    // A record smaller than this library's layout is refused before any field past `size` is read.
    // For example, a size of 0 yields "Input record of 0 bytes, fewer than the … of this
    // library's".
    if (!in || in->size < sizeof(ranvique_input)) {
        *error = in ? "Input record of " + std::to_string(in->size) + " bytes, fewer than the " +
                          std::to_string(sizeof(ranvique_input)) + " of this library's"
                    : "Null input";
        return false;
    }
    switch (in->kind) {
    // A file side needs only its path. `source` is left untouched, because `compare` passes the
    // path and no source for files.
    case RANVIQUE_INPUT_FILE:
        if (!in->path) *error = "Null image path";
        return in->path != nullptr;
    case RANVIQUE_INPUT_ENCODED:
        // Null data is refused only when a size is claimed. Null with size 0 passes through to the
        // core.
        if (!in->data && in->data_size) {
            *error = "Null image data of " + std::to_string(in->data_size) + " bytes";
            return false;
        }
        *source = ranvique::image_source{name_of(*in), static_cast<const unsigned char *>(in->data), in->data_size};
        return true;
    case RANVIQUE_INPUT_PIXELS:
        // 0 channels would have the core read the bytes as an encoded file.
        if (in->channels == 0) {
            *error = std::string("Failed to load '") + name_of(*in) +
                     "': Pixels in memory have 0 channels (1, 3 or 4 are read)";
            return false;
        }
        *source = ranvique::image_source{name_of(*in), static_cast<const unsigned char *>(in->data), in->data_size};
        // The raw pixel layout is copied as given. Only 0 channels is refused here; any other
        // check on it is left to the core.
        source->width = in->width;
        source->height = in->height;
        source->channels = in->channels;
        source->stride = in->stride;
        return true;
    default: *error = "Unknown input kind " + std::to_string(in->kind); return false;
    }
}

// Copies each listed region into a C record that carries its own size.
void fill_regions(ranvique_result *res, const ranvique::pair_outcome &o)
{
    res->region_count = o.region_count;
    res->regions.reserve(o.regions.size());
    for (const ranvique::change_region &c : o.regions)
        res->regions.push_back(ranvique_region{sizeof(ranvique_region), c.x, c.y, c.width, c.height, c.pixels});
}

void fill_reasons(ranvique_result *res, const ranvique::verdict &v)
{
    res->passed = v.pass;
    res->reason_texts = v.reasons;
    res->reason_text = ranvique::reason_text(v);
    // Each gate reason becomes one zeroed, sized C record. The raw count fields are copied as
    // well, whichever pair became `value` and `limit`.
    for (size_t k = 0; k < v.why.size(); ++k) {
        const ranvique::gate_reason &g = v.why[k];
        ranvique_reason r;
        std::memset(&r, 0, sizeof r);
        r.size = sizeof r;
        r.gate = static_cast<int>(g.gate);
        // Count gates report pixel counts, and the others report scores, both as doubles. A
        // `max_different_pixels` reason with count 120 and limit 100 becomes value 120.0 and limit
        // 100.0.
        const bool counts = g.gate == ranvique::gate_id::max_different_pixels ||
                            g.gate == ranvique::gate_id::max_region_pixels;
        r.value = counts ? static_cast<double>(g.count) : static_cast<double>(g.score);
        r.limit = counts ? static_cast<double>(g.count_limit) : static_cast<double>(g.score_limit);
        r.count = g.count;
        r.count_limit = g.count_limit;
        r.total_pixels = g.total;
        r.region = ranvique_region{sizeof(ranvique_region), g.region.x, g.region.y, g.region.width, g.region.height,
                                   g.region.pixels};
        r.primary_width = g.primary_width;
        r.primary_height = g.primary_height;
        r.secondary_width = g.secondary_width;
        r.secondary_height = g.secondary_height;
        res->reasons.push_back(r);
    }
    // The texts last: the vector holding them no longer moves.
    for (size_t k = 0; k < res->reasons.size(); ++k) res->reasons[k].text = res->reason_texts[k].c_str();
}

// The pair job of one comparison, as the command line's single commands make it.
ranvique::pair_job job_of(const ranvique_options &o)
{
    // Builds the job field by field from the options. No pointer into the options is stored except
    // `ignore` and `mask_path`, so the options must outlive the job.
    ranvique::pair_job job;
    job.options.tolerance = o.tolerance;
    job.options.threshold = o.threshold;
    job.options.antialiasing = o.antialiasing;
    job.options.shift = o.shift;
    // Null when the list is empty. Otherwise the job points into the options' vector, which
    // `compare` keeps alive until `compare_pair` returns.
    job.options.ignore = o.ignore.empty() ? nullptr : o.ignore.data();
    job.options.ignore_count = o.ignore.size();
    // Only a mask set through an option is passed on. A reset mask clears both the flag and the
    // text.
    job.options.mask_path = o.set[ranvique::OPT_MASK] ? o.mask.c_str() : nullptr;
    job.options.sizes = o.sizes;
    job.options.style = o.style;
    for (int k = 0; k < 3; ++k) job.options.diff_colour[k] = o.colour[k];
    job.options.max_pixels = o.max_pixels;
    job.options.perceptual = o.hashes;
    job.options.parallel_decode = true;
    job.gate = o.gate;
    // One pair answers as the library does: the same bytes on both sides are decoded too.
    job.decode_identical = true;
    job.hashes = o.hashes;
    // A list length asked for lists the regions.
    job.regions = o.regions || o.set[ranvique::OPT_MAX_REGIONS];
    job.max_regions = o.max_regions;
    return job;
}

int fail(ranvique_result *res, int status, const std::string &message)
{
    res->status = status;
    res->message = message;
    return status;
}

// Runs one comparison and fills `res`. Every early return goes through `fail`, so `status` and
// `message` always describe the first problem found.
int compare(const ranvique_options *given, const ranvique_input *primary, const ranvique_input *secondary,
            ranvique_result *res)
{
    // Null options compare with the defaults of a fresh object.
    const ranvique_options defaults;
    const ranvique_options &o = given ? *given : defaults;
    ranvique::image_source sources[2];
    std::string error;
    // Both sides are checked before any decoding. The message is that of the first side that
    // fails.
    if (!source_of(primary, &sources[0], &error) || !source_of(secondary, &sources[1], &error))
        return fail(res, RANVIQUE_BAD_ARGUMENT, error);
    ranvique::pair_job job = job_of(o);
    // A file side passes its path with no source. A side in memory passes its name for messages
    // and a pointer into `sources`, which stays alive until `compare_pair` returns.
    const bool files[2] = {primary->kind == RANVIQUE_INPUT_FILE, secondary->kind == RANVIQUE_INPUT_FILE};
    job.primary = files[0] ? primary->path : sources[0].name;
    job.secondary = files[1] ? secondary->path : sources[1].name;
    job.primary_source = files[0] ? nullptr : &sources[0];
    job.secondary_source = files[1] ? nullptr : &sources[1];
    // The drawn image is requested only when some form of it is to be kept.
    if (o.keep) job.keep_drawn = &res->drawn;
    // These are the paths that `ranvique_result_write_difference` later refuses to overwrite: each
    // file side and the mask.
    for (int k = 0; k < 2; ++k)
        if (files[k]) res->inputs.push_back(k == 0 ? job.primary : job.secondary);
    if (job.options.mask_path) res->inputs.push_back(job.options.mask_path);

    const ranvique::pair_outcome out = ranvique::compare_pair(job);
    if (!out.compared) return fail(res, status_of(out.failure), out.error);
    // When hashes were asked for but the core produced no perceptual score, the result fails as a
    // decode failure, with the core's own text.
    if (o.hashes && !out.result.has_perceptual)
        return fail(res, RANVIQUE_CANNOT_DECODE, out.result.perceptual_message);
    res->r = out.result;
    res->has_regions = job.lists_regions();
    fill_regions(res, out);
    fill_reasons(res, out.decision);
    // The PNG is encoded before the RGBA buffer may be released below. Reversing the two steps
    // would leave nothing to encode.
    if (res->drawn.primary && (o.keep & RANVIQUE_DIFFERENCE_PNG)) {
        res->has_png = ranvique::png::encode_png(res->drawn.primary, res->drawn.width, res->drawn.height,
                                                 ranvique::png::png_settings(), &res->png) != 0;
        // The numbers, regions and reasons are already filled, but the status now reads out of
        // memory. As a result, `ranvique_result_passed` reads 0 here.
        if (!res->has_png) return fail(res, RANVIQUE_OUT_OF_MEMORY, "Failed to encode the difference image as PNG");
    }
    res->keep_rgba = (o.keep & RANVIQUE_DIFFERENCE_RGBA) != 0;
    // When only PNG was asked for, the pixels are freed as soon as the bytes exist.
    if (!res->keep_rgba) ranvique::release_canvas(&res->drawn);
    // Different sizes are reported last, after every number and reason has been filled.
    // `ranvique_result_passed` still answers for this status.
    if (out.result.size_mismatch) return fail(res, RANVIQUE_SIZES_DIFFER, out.result.size_message);
    return RANVIQUE_OK;
}

}  // namespace

extern "C" {

RANVIQUE_ENGINE_API int ranvique_compare(const ranvique_options *options, const ranvique_input *primary,
                                         const ranvique_input *secondary, ranvique_result **out)
{
    // With no place to return a result, nothing is allocated.
    if (!out) return RANVIQUE_BAD_ARGUMENT;
    *out = nullptr;
    // A result is allocated even for a comparison that fails, so the host can read its status and
    // message. The host frees it in every case.
    ranvique_result *res = new (std::nothrow) ranvique_result();
    if (!res) return RANVIQUE_OUT_OF_MEMORY;
    *out = res;
    try {
        return compare(options, primary, secondary, res);
    } catch (...) {
        // Only allocation throws here: drop what was kept, keep the result.
        ranvique::release_canvas(&res->drawn);
        res->png.clear();
        res->has_png = false;
        // `fail` assigns a string, which can throw again. The fallback only clears the message and
        // sets the status, neither of which allocates.
        try {
            return fail(res, RANVIQUE_OUT_OF_MEMORY, "Out of memory");
        } catch (...) {
            res->message.clear();
            res->status = RANVIQUE_OUT_OF_MEMORY;
            return RANVIQUE_OUT_OF_MEMORY;
        }
    }
}

// Wraps two paths in zeroed, sized file records and takes the same route as any other comparison.
RANVIQUE_ENGINE_API int ranvique_compare_files(const ranvique_options *options, const char *primary,
                                               const char *secondary, ranvique_result **out)
{
    ranvique_input in[2];
    std::memset(in, 0, sizeof in);
    in[0].size = in[1].size = sizeof(ranvique_input);
    in[0].kind = in[1].kind = RANVIQUE_INPUT_FILE;
    in[0].path = primary;
    in[1].path = secondary;
    return ranvique_compare(options, &in[0], &in[1], out);
}

RANVIQUE_ENGINE_API void ranvique_result_free(ranvique_result *result) { delete result; }

// Every getter accepts null: the status getter returns `RANVIQUE_BAD_ARGUMENT`, the message getter
// returns "", and the numbers return 0.
RANVIQUE_ENGINE_API int ranvique_result_status(const ranvique_result *r) { return r ? r->status : RANVIQUE_BAD_ARGUMENT; }
RANVIQUE_ENGINE_API const char *ranvique_result_message(const ranvique_result *r) { return r ? r->message.c_str() : ""; }
RANVIQUE_ENGINE_API int ranvique_result_identical(const ranvique_result *r) { return r ? r->r.identical : 0; }
RANVIQUE_ENGINE_API float ranvique_result_similarity(const ranvique_result *r) { return r ? r->r.similarity : 0.0f; }
RANVIQUE_ENGINE_API uint64_t ranvique_result_different_pixels(const ranvique_result *r) { return r ? r->r.different_pixels : 0; }
RANVIQUE_ENGINE_API uint64_t ranvique_result_total_pixels(const ranvique_result *r) { return r ? r->r.total_pixels : 0; }
RANVIQUE_ENGINE_API uint64_t ranvique_result_ignored_pixels(const ranvique_result *r) { return r ? r->r.ignored_pixels : 0; }
RANVIQUE_ENGINE_API uint64_t ranvique_result_antialiased_pixels(const ranvique_result *r) { return r ? r->r.antialiased_pixels : 0; }
RANVIQUE_ENGINE_API uint64_t ranvique_result_shifted_pixels(const ranvique_result *r) { return r ? r->r.shifted_pixels : 0; }
RANVIQUE_ENGINE_API int ranvique_result_padded(const ranvique_result *r) { return r ? r->r.padded : 0; }
RANVIQUE_ENGINE_API int ranvique_result_resampled(const ranvique_result *r) { return r ? r->r.resampled : 0; }
RANVIQUE_ENGINE_API int ranvique_result_primary_width(const ranvique_result *r) { return r ? r->r.primary_width : 0; }
RANVIQUE_ENGINE_API int ranvique_result_primary_height(const ranvique_result *r) { return r ? r->r.primary_height : 0; }
RANVIQUE_ENGINE_API int ranvique_result_secondary_width(const ranvique_result *r) { return r ? r->r.secondary_width : 0; }
RANVIQUE_ENGINE_API int ranvique_result_secondary_height(const ranvique_result *r) { return r ? r->r.secondary_height : 0; }
RANVIQUE_ENGINE_API int ranvique_result_has_perceptual(const ranvique_result *r) { return r ? r->r.has_perceptual : 0; }
RANVIQUE_ENGINE_API float ranvique_result_perceptual(const ranvique_result *r) { return r ? r->r.perceptual : 0.0f; }
RANVIQUE_ENGINE_API uint64_t ranvique_result_primary_hash(const ranvique_result *r) { return r ? r->r.primary_hash : 0; }
RANVIQUE_ENGINE_API uint64_t ranvique_result_secondary_hash(const ranvique_result *r) { return r ? r->r.secondary_hash : 0; }
RANVIQUE_ENGINE_API int ranvique_result_has_regions(const ranvique_result *r) { return r ? r->has_regions : 0; }
RANVIQUE_ENGINE_API uint64_t ranvique_result_region_count(const ranvique_result *r) { return r ? r->region_count : 0; }
// Gives the number of entries `ranvique_result_region` can return, which is read separately from
// `ranvique_result_region_count`.
RANVIQUE_ENGINE_API size_t ranvique_result_regions_listed(const ranvique_result *r) { return r ? r->regions.size() : 0; }

RANVIQUE_ENGINE_API const ranvique_region *ranvique_result_region(const ranvique_result *r, size_t index)
{
    // An index at or past the listed entries returns null.
    return r && index < r->regions.size() ? &r->regions[index] : nullptr;
}

RANVIQUE_ENGINE_API int ranvique_result_passed(const ranvique_result *r)
{
    // The verdict is reported only for a comparison that finished, either cleanly or with
    // different sizes. Any other status reads 0, even if `passed` had already been filled.
    return r && (r->status == RANVIQUE_OK || r->status == RANVIQUE_SIZES_DIFFER) ? r->passed : 0;
}

RANVIQUE_ENGINE_API size_t ranvique_result_reason_count(const ranvique_result *r) { return r ? r->reasons.size() : 0; }

RANVIQUE_ENGINE_API const ranvique_reason *ranvique_result_reason(const ranvique_result *r, size_t index)
{
    // The returned record, and its `text`, live as long as the result.
    return r && index < r->reasons.size() ? &r->reasons[index] : nullptr;
}

RANVIQUE_ENGINE_API const char *ranvique_result_reason_text(const ranvique_result *r)
{
    return r ? r->reason_text.c_str() : "";
}

RANVIQUE_ENGINE_API int ranvique_result_difference_rgba(const ranvique_result *r, const unsigned char **pixels,
                                                        int *width, int *height)
{
    if (!r || !pixels || !width || !height) return RANVIQUE_BAD_ARGUMENT;
    // Returns `RANVIQUE_NO_DIFFERENCE` when RGBA was not kept, or when the comparison drew no
    // image.
    if (!r->keep_rgba || !r->drawn.primary) return RANVIQUE_NO_DIFFERENCE;
    *pixels = r->drawn.primary;
    *width = r->drawn.width;
    *height = r->drawn.height;
    return RANVIQUE_OK;
}

RANVIQUE_ENGINE_API int ranvique_result_difference_png(const ranvique_result *r, const unsigned char **data,
                                                       size_t *size)
{
    if (!r || !data || !size) return RANVIQUE_BAD_ARGUMENT;
    // `has_png` is set only after a successful encode, and it is cleared again after an
    // out-of-memory failure.
    if (!r->has_png) return RANVIQUE_NO_DIFFERENCE;
    *data = r->png.data();
    *size = r->png.size();
    return RANVIQUE_OK;
}

RANVIQUE_ENGINE_API int ranvique_result_write_difference(const ranvique_result *r, const char *path, char *message,
                                                         size_t message_size)
{
    // Empties the caller's buffer first, so a success leaves "".
    put_message(message, message_size, "");
    if (!r || !path || !path[0]) {
        put_message(message, message_size, !r ? "Null result" : "Null or empty output image path");
        return RANVIQUE_BAD_ARGUMENT;
    }
    if (!r->keep_rgba || !r->drawn.primary) {
        put_message(message, message_size, "The result keeps no difference image");
        return RANVIQUE_NO_DIFFERENCE;
    }
    try {
        // The output path is checked against the inputs recorded by `compare`. Any non-empty text
        // means the write is refused, and that text becomes the message.
        const std::string refused = ranvique::refuse_diff_path(path, r->inputs);
        if (!refused.empty()) {
            put_message(message, message_size, refused.c_str());
            return RANVIQUE_BAD_ARGUMENT;
        }
        char text[ranvique::RANVIQUE_MESSAGE_SIZE] = "";
        // Cleared so that a stale `errno` from earlier work is not added to a failure the writer
        // reported without one.
        errno = 0;
        // `writes_png` decides the format from the path. Any other path goes to the canvas writer.
        const int written = ranvique::writes_png(path)
                                ? ranvique::png::write_png(path, r->drawn.primary, r->drawn.width, r->drawn.height, text)
                                : ranvique::detail::write_canvas(path, r->drawn.primary, r->drawn.width,
                                                                 r->drawn.height, text);
        if (written) return RANVIQUE_OK;
        // Read at once, before the string work below can change `errno`. For example, a refused
        // open that sets `errno` makes the message "<writer text>: " followed by `strerror`'s
        // text.
        const int reason = errno;
        std::string full = text;
        if (reason != 0) full += std::string(": ") + std::strerror(reason);
        put_message(message, message_size, full.c_str());
        return RANVIQUE_CANNOT_WRITE;
    } catch (...) {
        put_message(message, message_size, "Out of memory");
        return RANVIQUE_OUT_OF_MEMORY;
    }
}

RANVIQUE_ENGINE_API int ranvique_hash(const ranvique_options *options, const ranvique_input *input, uint64_t *hash,
                                      char *message, size_t message_size)
{
    put_message(message, message_size, "");
    // Without options, the hash uses the hosts' default pixel budget.
    const uint64_t max_pixels = options ? options->max_pixels : ranvique::k_default_max_pixels;
    try {
        ranvique::image_source source{nullptr, nullptr, 0};
        std::string error;
        // A null hash pointer is reported before the input record is looked at.
        if (!hash || !source_of(input, &source, &error)) {
            put_message(message, message_size, hash ? error.c_str() : "Null hash pointer");
            return RANVIQUE_BAD_ARGUMENT;
        }
        // As `ranvique hash` hashes a file (a folder named as such), or a source in memory.
        ranvique::failure_kind kind = ranvique::FAILURE_NONE;
        uint64_t value = 0;
        // A file goes through `hash_file`, and the other kinds through the source that `source_of`
        // built.
        const int ok = input->kind == RANVIQUE_INPUT_FILE
                           ? ranvique::hash_file(input->path, max_pixels, &value, &error, &kind)
                           : ranvique::hash_source(source, max_pixels, &value, &error, &kind);
        if (!ok) {
            put_message(message, message_size, error.c_str());
            // The core's failure kind becomes the status, and its text becomes the message.
            return status_of(kind);
        }
        *hash = value;
        return RANVIQUE_OK;
    } catch (...) {
        put_message(message, message_size, "Out of memory");
        return RANVIQUE_OUT_OF_MEMORY;
    }
}

}  // extern "C"
