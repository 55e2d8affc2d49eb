// The verdict of a pair: whether it passes and, when it does not, why.
//
// Every host (the command line's single commands, batch and dirs, the
// folder comparison, the Python module and its pytest plugin, the Node addon
// and its matchers) decides a pair here, so that a gate means the same and a
// reason reads the same wherever a user meets it. The host defaults that
// they all share live here too.
//
// Plain functions and records over the comparison core; nothing throws but
// std::bad_alloc, and nothing is kept between calls.
#ifndef RANVIQUE_VERDICT_H
#define RANVIQUE_VERDICT_H

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "ranvique_core.h"

namespace ranvique {

// ---- host defaults ----

// Pixel budget of every host: an image whose header claims more pixels is
// refused before it is decoded (0 given by the user removes the limit). The
// seven exports keep no limit.
constexpr uint64_t k_default_max_pixels = 100000000;

// Pairs (or files) compared at once: 1 to k_max_jobs; by default one per
// processor, at most k_max_jobs.
constexpr unsigned k_max_jobs = 256;
unsigned default_jobs();

// The capture preset of the browser integrations: Chromium flags that take
// rendering noise out of screenshots at the source. --disable-lcd-text draws
// text with greyscale anti-aliasing instead of subpixel colour fringes, which
// no comparison rule can tell from change; --force-color-profile=srgb renders
// colours in sRGB whatever the display's profile. (Hinting is fontconfig's
// choice in Chromium on Linux: --font-render-hinting changes no pixel there,
// so it is not part of the preset.)
constexpr const char *k_chromium_capture_args[] = {"--disable-lcd-text", "--force-color-profile=srgb"};

// ---- gates ----

// What a pair must reach to pass. A gate that is not set is not checked.
// Sizes that differ under SIZE_FAIL always fail.
struct gates {
    std::optional<float> min_similarity;            // similarity at least this (0 to 100)
    std::optional<uint64_t> max_different_pixels;   // at most this many differing pixels
    std::optional<float> min_perceptual;            // perceptual score at least this (0 to 100)
    // No changed region (8-connected counted differing pixels) larger than
    // this many pixels: scattered noise of a few pixels passes, a compact
    // change does not. Setting it makes the comparison find the regions.
    std::optional<uint64_t> max_region_pixels;

    bool any() const { return min_similarity || max_different_pixels || min_perceptual || max_region_pixels; }
};

// The gate a reason is about.
enum class gate_id { sizes, min_similarity, max_different_pixels, max_region_pixels, min_perceptual };

// One failed gate as a record: what was measured and the limit it passed.
struct gate_reason {
    gate_id gate = gate_id::sizes;
    float score = 0.0f, score_limit = 0.0f;              // min_similarity, min_perceptual
    uint64_t count = 0, count_limit = 0, total = 0;      // max_different_pixels (total: the canvas), max_region_pixels
    change_region region{0, 0, 0, 0, 0};                 // max_region_pixels: the largest region
    int32_t primary_width = 0, primary_height = 0, secondary_width = 0, secondary_height = 0;  // sizes
    // min_perceptual without a score: why there is none ("" when nothing says).
    bool has_score = true;
    std::string missing;
};

struct verdict {
    bool pass = true;
    // Why the pair failed, one record per failed gate, in a fixed order: the
    // sizes, the similarity, the differing pixels, the largest region, the
    // perceptual score; and each rendered (render_reason) in the same order.
    std::vector<gate_reason> why;
    std::vector<std::string> reasons;
};

// The words of one reason (see judge).
std::string render_reason(const gate_reason &r);

// The gates applied to a comparison's result. The reasons read:
//   "Sizes differ: 1280x800 against 1280x720"
//   "similarity 97.5 is below the minimum 99"
//   "7 of 200 pixels differ" (maximum 0), or
//   "7 of 200 pixels differ, more than the maximum 5"
//   "a changed region of 120 pixels at 10,20 (30x8), more than the maximum 100"
//   "perceptual score 90.625 is below the minimum 95"
//   "no perceptual score: <why>" (the gate is set but the result has none)
// Scores are written as format_score writes them. `regions` are the
// comparison's regions, largest first (only the first is looked at).
verdict judge(const compare_result &result, const gates &g, const std::vector<change_region> &regions = {});

// The reasons joined with "; ".
std::string reason_text(const verdict &v);

// Shortest decimal text that reads back as the same float: 97.5, 99.8125, 100.
std::string format_score(float v);

// ---- one pair, start to end ----

// When the difference image of a pair is drawn (a path being given):
enum class draw_when {
    always,   // whenever the pair has a canvas (not under a size mismatch)
    changed,  // when some pixel differs beyond the tolerance or the pair fails
    failed    // when the pair fails
};

// The name every host gives an image in memory, in place of a path, in its
// messages: "Failed to load '<memory>': ...".
constexpr const char *k_memory_name = "<memory>";

struct pair_job {
    // Paths of the two files; for an image given in memory, the name that
    // messages give it (the bindings say "<memory>").
    std::string primary, secondary;
    // An image in memory in place of a file (null: the file named above is
    // read). Its name, not primary/secondary, is what messages give; it is
    // not an input that the difference image's path is checked against.
    const image_source *primary_source = nullptr, *secondary_source = nullptr;
    // The core's options. The perceptual pass is added when a gate needs it.
    compare_options options;
    gates gate;
    std::string diff;  // where the difference image goes; empty: none
    draw_when draw = draw_when::always;
    // Two files with the same bytes are answered from the header alone
    // (compare_identical): a damaged image present on both sides then passes
    // as identical. true decodes and compares them as any other pair.
    bool decode_identical = false;
    // The perceptual hashes are used (printed or handed over): a pair of
    // equal bytes decodes one file to hash it. false: its perceptual score is
    // 100 without decoding, and both hashes read 0.
    bool hashes = true;
    // List the changed regions, at most max_regions of them (the gate
    // max_region_pixels lists them too).
    bool regions = false;
    size_t max_regions = k_default_max_regions;
    bool lists_regions() const { return regions || gate.max_region_pixels.has_value(); }
    // Record the size and hash of both images as read (see pair_outcome),
    // for a report that must later tell whether the files changed.
    bool digests = false;
    // Where the drawn difference image goes instead of a file: when set, a
    // pair with a canvas is drawn (draw_when decides as for a file) and the
    // drawn canvas handed over here (its primary: w x h RGBA; the caller
    // releases it), and `diff` is not written.
    pair_canvas *keep_drawn = nullptr;
};

// The size and a fast 64-bit hash (XXH3) of a file's bytes, so that a later
// reader can tell whether the file is still the one that was compared.
struct file_digest {
    bool known = false;  // false: not read (no such file, or not reached)
    uint64_t size = 0, hash = 0;
    bool operator==(const file_digest &o) const { return known == o.known && size == o.size && hash == o.hash; }
    bool operator!=(const file_digest &o) const { return !(*this == o); }
};

// The digest of bytes in memory.
file_digest digest_bytes(const void *data, size_t size);

struct pair_outcome {
    // The pair was compared and every asked step done. false: error says why.
    bool compared = false;
    std::string error;
    failure_kind failure = FAILURE_NONE;  // the kind of `error`
    // The failure is the mask's: it cannot be read, or is not of the
    // canvas's size (the images themselves were read and decoded).
    bool mask_failed = false;
    // The comparison ran and result is filled, even when a later step
    // failed (a gate needs a perceptual score the images have none of, or
    // the difference image could not be written).
    bool have_result = false;
    compare_result result{};
    verdict decision;
    bool diff_written = false;
    bool ignores = false;  // areas were ignored (rectangles or a mask)
    // The result comes from comparing decoded pixels; false: from two files
    // with the same bytes, answered from the header (see pair_job).
    bool decoded = true;
    // With pair_job::lists_regions(): the largest regions, largest first,
    // and how many there are in all.
    std::vector<change_region> regions;
    uint64_t region_count = 0;
    // With pair_job::digests: the two files as they were read for this
    // comparison (known once both were read, even when decoding them
    // failed); for two files with the same bytes the hash is computed once.
    file_digest primary_digest, secondary_digest;
};

// ---- the fields of a pair's result ----
//
// The record every binding hands back for one pair (Python's compare dict,
// Node's compare object) is declared here once: each field's name, kind, when
// it is null, help and getter. A binding walks the table and converts each
// value by its kind alone; the folder comparison's items are declared the
// same way beside them (ranvique_dirs.h).

// What a field holds, so that each host converts by kind alone.
enum class field_kind {
    flag,     // true or false
    count,    // a whole number (of pixels, of regions)
    score,    // a float from 0 to 100, handed over as a double (which holds it exactly)
    text,     // a message or a path (Python decodes it as a file name is)
    size,     // width and height: (w, h) in Python, {width, height} in Node
    hash,     // a 64-bit perceptual hash: int in Python, BigInt in Node
    texts,    // a list of texts: a tuple in Python, an array in Node
    regions   // changed regions, largest first: (x, y, width, height, pixels) in Python, objects in Node
};

// "flag", "count", "score", "text", "size", "hash", "texts", "regions".
const char *field_kind_name(field_kind k);

// One field's value as its getter reads it: the member of its kind is set.
struct field_value {
    bool present = true;  // false: None in Python, null in Node
    bool flag = false;
    uint64_t number = 0;  // count, hash
    float score = 0.0f;
    std::string text;
    int32_t width = 0, height = 0;
    const std::vector<std::string> *texts = nullptr;            // points into the record read
    const std::vector<change_region> *regions = nullptr;        // points into the record read
};

// A field's value of each kind, as the getters make them; `present` false
// makes it None in Python and null in Node (a text is kept only when present).
inline field_value flag_value(bool v)
{
    field_value f;
    f.flag = v;
    return f;
}
inline field_value count_value(uint64_t v, bool present = true)
{
    field_value f;
    f.present = present;
    f.number = v;
    return f;
}
inline field_value score_value(float v, bool present = true)
{
    field_value f;
    f.present = present;
    f.score = v;
    return f;
}
inline field_value hash_value(uint64_t v, bool present = true)
{
    field_value f;
    f.present = present;
    f.number = v;
    return f;
}
inline field_value text_value(std::string v, bool present = true)
{
    field_value f;
    f.present = present;
    if (present) f.text = std::move(v);
    return f;
}
inline field_value size_value(int32_t w, int32_t h)
{
    field_value f;
    f.width = w;
    f.height = h;
    return f;
}

// The hosts whose record has a field.
enum field_hosts : unsigned { host_python = 1u, host_node = 2u, host_both = 3u };

// The Node name of a field: snake_case to camelCase (different_pixels ->
// differentPixels).
std::string node_field_name(const char *name);

// A fixed table of declarations, walked with a range for.
template <class T> struct field_table {
    const T *first;
    size_t count;
    const T *begin() const { return first; }
    const T *end() const { return first + count; }
};

struct pair_field {
    const char *name;        // as Python and JSON spell it; Node's is node_field_name(name)
    const char *node_alias;  // a second Node name with the same value, kept for code written against it; or null
    unsigned hosts;          // field_hosts
    field_kind kind;
    const char *null_when;   // when the value is None/null ("" never)
    const char *help;
    field_value (*get)(const pair_job &job, const pair_outcome &out);
};

// The fields of a compared pair, in the order of every host's record.
field_table<pair_field> pair_fields();

// The declaration of the field so named, or null.
const pair_field *find_pair_field(const std::string &name);

// What a comparison found under the noise options, as every JSON output of
// a pair shows it (noise_json): the counts of the options that are on, the
// sizes when the canvas was padded, and the changed regions when listed.
struct noise_numbers {
    bool antialiasing = false, shift = false, regions = false;  // what was asked
    uint64_t antialiased_pixels = 0, shifted_pixels = 0;
    bool padded = false;
    int32_t primary_width = 0, primary_height = 0, secondary_width = 0, secondary_height = 0;
    uint64_t region_count = 0;
    std::vector<change_region> list;
};

// The noise numbers of a compared pair.
noise_numbers noise_of(const pair_job &job, const pair_outcome &out);

// The fields, each after a comma, for the end of a pair's JSON object:
//   ,"antialiased_pixels":N              with anti-aliasing
//   ,"shifted_pixels":N                  with a shift
//   ,"padded":true,"primary_width":3,"primary_height":2,"secondary_width":2,"secondary_height":3
//                                        when two sizes were padded
//   ,"region_count":N,"regions":[{"x":0,"y":0,"width":3,"height":3,"pixels":4}]
//                                        when regions are listed
// Nothing when no noise option is on: the output is what it always was.
std::string noise_json(const noise_numbers &n);

// Compares one pair, reading each file once (an image given in memory is
// read in place): from one decode of each, or from the header when both hold
// the same bytes (see decode_identical).
// Applies the gates, draws the difference image when asked, and releases the
// pair's memory. Before
// any decoding it refuses a difference image whose path is one of the pair's
// files (the same name or the same file) or whose extension is not one the
// image is written as (.png, .bmp, .jpg, .jpeg; no extension writes PNG).
// Messages are the core's, with two additions: a folder given as an image
// says so, and a failed write gives the system's reason.
pair_outcome compare_pair(const pair_job &job);

// The 64-bit perceptual hash of a file, with the host's wording of a folder.
// *kind (optional) says what kind of failure it was.
int hash_file(const std::string &path, uint64_t max_pixels, uint64_t *hash, std::string *error,
              failure_kind *kind = nullptr);

// The same hash of an image file's bytes in memory (one decode, by the
// comparison's decoder), with the same messages, source.name standing for
// the path.
int hash_source(const image_source &source, uint64_t max_pixels, uint64_t *hash, std::string *error,
                failure_kind *kind = nullptr);

// The identity of an existing file (device and inode), so that two names of
// one file (a link, another spelling of its path) are known as one. False when
// it cannot be told: no such file, or a system without inodes (Windows).
struct file_id {
    unsigned long long device = 0, inode = 0;
    bool operator<(const file_id &o) const { return device != o.device ? device < o.device : inode < o.inode; }
    bool operator==(const file_id &o) const { return device == o.device && inode == o.inode; }
};
bool identify_file(const std::string &path, file_id *id);

// The lower-case extension of the file name that ends `path`, with its dot
// (".png"; "." for "diff."; a name that is only an extension, "shots/.png",
// is that extension), or "" without one ('\\' separates folders only on
// Windows). The core's writers read "shots/.png" as a name without one.
std::string lower_extension(const std::string &path);

// Checks a difference image's path against the inputs that a comparison
// reads (paths that are empty are skipped). Returns an empty text, or why
// the path is refused.
std::string refuse_diff_path(const std::string &diff, const std::vector<std::string> &inputs);

// ---- the test helpers' message ----

// What the test helpers (the pytest helper; the Jest, Vitest and Playwright
// Test matchers) say of a pair: the facts of one comparison, which the
// bindings hand over from their results.
struct helper_facts {
    std::string received;  // the received image as named: its path, or "<memory>" / "<array>"
    std::string baseline;
    bool matched = false;  // the pair passed: the message of an assertion that it does not
    std::vector<std::string> reasons;
    // The numbers; under a size mismatch only the sizes and the perceptual score.
    bool size_mismatch = false;
    int primary_width = 0, primary_height = 0, secondary_width = 0, secondary_height = 0;
    double similarity = 0.0;
    uint64_t different_pixels = 0, total_pixels = 0, ignored_pixels = 0;
    double threshold = -1.0;  // the rule that counted: the threshold when not negative, else the tolerance
    int tolerance = 2;
    bool antialiasing = false, shift = false;  // those options were on: their counts are shown
    uint64_t antialiased_pixels = 0, shifted_pixels = 0;
    bool padded = false;
    bool has_perceptual = false;
    double perceptual = 0.0;
    // Where the images are: empty when not on disk.
    std::string received_file, diff_file;
};

// The message, from one template, in this order: what failed and why (the
// verdict's reasons joined with "; "), the numbers, then where the received
// image and the difference image are:
//   shot.png does not match baseline base.png: 5 of 128 pixels differ
//     similarity 98.72319, 5 of 128 pixels differ (tolerance 2), 0 ignored, perceptual 98.4375
//     received image: shot.png
//     difference image: shot.diff.png
// Optional numbers: "N anti-aliased", "N shifted" (when the option is on),
// "padded", and the perceptual score when there is one. Under a size
// mismatch the numbers are "baseline 16x16, received 8x8" and the last line
// "no difference image: the sizes differ". A matched pair reads "expected
// shot.png not to match baseline base.png, but it does" and its numbers.
std::string helper_message(const helper_facts &f);

}  // namespace ranvique

#endif  // RANVIQUE_VERDICT_H
