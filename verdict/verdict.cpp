/*
 * Judges one compared pair of images against optional gates and runs the whole comparison of a
 * pair, from reading its files to writing or keeping its difference image. compare_pair checks the
 * difference path, then compare_files reads both sides once. Pairs with equal bytes are answered
 * by compare_identical; other pairs are decoded and compared by compare_sources, optionally
 * listing changed regions. judge then turns the compare_result into a verdict, with one
 * gate_reason and one rendered text per failed gate, and the drawing policy decides whether the
 * canvas is drawn, handed to the caller or written. Alongside sit the table of per-pair result
 * fields the hosts read, a JSON fragment of the noise numbers and the test helpers' failure
 * message.
 */
#include "ranvique_verdict.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>

#include <sys/stat.h>

// xxHash (Debian: libxxhash-dev), inlined so that no library is linked.
#define XXH_INLINE_ALL
#include <xxhash.h>

#include "png/ranvique_png.h"
#include "pool/ordered_pool.h"

namespace ranvique {

unsigned default_jobs()
{
    // The processor count, capped at k_max_jobs.
    const unsigned n = pool::processors();
    return n > k_max_jobs ? k_max_jobs : n;
}

// known marks the digest as filled; size and the XXH3 64-bit hash are taken over exactly the bytes
// given, and zero bytes are a valid input.
file_digest digest_bytes(const void *data, size_t size)
{
    file_digest d;
    d.known = true;
    d.size = size;
    d.hash = XXH3_64bits(data, size);
    return d;
}

std::string format_score(float v)
{
    char buf[64];
    // Tries 0 to 12 decimals and keeps the first fixed-point text that reads back as the same
    // float. For 99.625f, "100", "99.6" and "99.62" read back as other floats, so "99.625" is
    // returned.
    for (int decimals = 0; decimals <= 12; ++decimals) {
        std::snprintf(buf, sizeof buf, "%.*f", decimals, static_cast<double>(v));
        if (std::strtof(buf, nullptr) == v) return buf;
    }
    // Reached when 12 decimals are not enough, as for very small values, or for NaN, which never
    // compares equal to itself.
    std::snprintf(buf, sizeof buf, "%.9g", static_cast<double>(v));
    return buf;
}

std::string render_reason(const gate_reason &r)
{
    // One English sentence per gate; the fields read depend on which gate failed.
    switch (r.gate) {
    case gate_id::sizes: {
        char text[RANVIQUE_MESSAGE_SIZE];
        std::snprintf(text, sizeof text, "Sizes differ: %dx%d against %dx%d", static_cast<int>(r.primary_width),
                      static_cast<int>(r.primary_height), static_cast<int>(r.secondary_width),
                      static_cast<int>(r.secondary_height));
        return text;
    }
    case gate_id::min_similarity:
        return "similarity " + format_score(r.score) + " is below the minimum " + format_score(r.score_limit);
    case gate_id::max_different_pixels: {
        std::string text = std::to_string(r.count) + " of " + std::to_string(r.total) + " pixels differ";
        // A limit of 0 leaves the "more than the maximum" clause off, so the text is only the
        // count.
        if (r.count_limit > 0) text += ", more than the maximum " + std::to_string(r.count_limit);
        return text;
    }
    case gate_id::max_region_pixels:
        return "a changed region of " + std::to_string(r.region.pixels) + " pixels at " + std::to_string(r.region.x) +
               "," + std::to_string(r.region.y) + " (" + std::to_string(r.region.width) + "x" +
               std::to_string(r.region.height) + "), more than the maximum " + std::to_string(r.count_limit);
    case gate_id::min_perceptual:
        // A missing score with an empty message is reported as "not computed".
        if (!r.has_score) return "no perceptual score: " + (r.missing.empty() ? std::string("not computed") : r.missing);
        return "perceptual score " + format_score(r.score) + " is below the minimum " + format_score(r.score_limit);
    }
    // Only reached for a gate value outside the enum.
    return "";
}

verdict judge(const compare_result &r, const gates &g, const std::vector<change_region> &regions)
{
    verdict v;
    // A size mismatch yields the sizes reason alone. Every other gate is skipped because the pixel
    // numbers describe no comparison.
    if (r.size_mismatch) {
        // No pixel was compared: the other gates have nothing to look at.
        gate_reason why;
        why.gate = gate_id::sizes;
        why.primary_width = r.primary_width;
        why.primary_height = r.primary_height;
        why.secondary_width = r.secondary_width;
        why.secondary_height = r.secondary_height;
        v.why.push_back(why);
    } else {
        // Each gate is an optional: an unset gate is never checked. Set gates are checked
        // independently, so one pair can collect several reasons, always in this order.
        if (g.min_similarity && r.similarity < *g.min_similarity) {
            gate_reason why;
            why.gate = gate_id::min_similarity;
            why.score = r.similarity;
            why.score_limit = *g.min_similarity;
            v.why.push_back(why);
        }
        if (g.max_different_pixels && r.different_pixels > *g.max_different_pixels) {
            gate_reason why;
            why.gate = gate_id::max_different_pixels;
            why.count = r.different_pixels;
            why.count_limit = *g.max_different_pixels;
            why.total = r.total_pixels;
            v.why.push_back(why);
        }
        // Only the first region is looked at, which compare_files fills with the largest; an empty
        // list never fails this gate.
        if (g.max_region_pixels && !regions.empty() && regions.front().pixels > *g.max_region_pixels) {
            gate_reason why;
            why.gate = gate_id::max_region_pixels;
            why.region = regions.front();
            why.count = regions.front().pixels;
            why.count_limit = *g.max_region_pixels;
            v.why.push_back(why);
        }
        // A perceptual gate also fails when there is no score at all. The message saying why is
        // kept only in that case.
        if (g.min_perceptual && (!r.has_perceptual || r.perceptual < *g.min_perceptual)) {
            gate_reason why;
            why.gate = gate_id::min_perceptual;
            why.has_score = r.has_perceptual != 0;
            if (!why.has_score) why.missing = r.perceptual_message;
            why.score = r.perceptual;
            why.score_limit = *g.min_perceptual;
            v.why.push_back(why);
        }
    }
    // Texts are rendered in the same order as why, so reasons[k] describes why[k].
    for (const gate_reason &why : v.why) v.reasons.push_back(render_reason(why));
    // With no gate set and equal sizes the pair always passes.
    v.pass = v.why.empty();
    return v;
}

std::string reason_text(const verdict &v)
{
    std::string out;
    // Joins the reason texts with "; ", with no separator before the first; empty for a passing
    // verdict.
    for (const std::string &r : v.reasons) out += (out.empty() ? "" : "; ") + r;
    return out;
}

namespace {

bool is_folder(const std::string &path)
{
    struct stat st;
    // An empty path is never a folder; a path that stat cannot reach counts as no folder.
    return !path.empty() && stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// A file the core cannot open is named as such; a folder given in place of
// an image is worth naming. `opened` is the input whose opening failed.
void explain_folder(std::string &message, failure_kind kind, const std::string &opened)
{
    // Only an open failure is rewritten, and only when the path really is a folder; other messages
    // stay as the core wrote them.
    if (kind == FAILURE_OPEN && is_folder(opened))
        message = "Failed to load '" + opened + "': It is a folder, not an image file";
}

bool same_file(const std::string &a, const std::string &b)
{
    // Equal strings count as one file without touching the disk. Otherwise both paths must resolve
    // to the same device and inode, so on Windows only equal strings match.
    if (a == b) return true;
    file_id ia, ib;
    return identify_file(a, &ia) && identify_file(b, &ib) && ia == ib;
}

}  // namespace

bool identify_file(const std::string &path, file_id *id)
{
#if defined(_WIN32)
    (void)path;
    (void)id;
    return false;
#else
    struct stat st;
    // A path that cannot be stat'ed gives false, and *id is left untouched.
    if (stat(path.c_str(), &st) != 0) return false;
    *id = {static_cast<unsigned long long>(st.st_dev), static_cast<unsigned long long>(st.st_ino)};
    return true;
#endif
}

// ---- the fields of a pair's result ----

const char *field_kind_name(field_kind k)
{
    // The kind's name as a lowercase word.
    switch (k) {
    case field_kind::flag: return "flag";
    case field_kind::count: return "count";
    case field_kind::score: return "score";
    case field_kind::text: return "text";
    case field_kind::size: return "size";
    case field_kind::hash: return "hash";
    case field_kind::texts: return "texts";
    case field_kind::regions: return "regions";
    }
    // A value outside the enum falls back to "flag".
    return "flag";
}

std::string node_field_name(const char *name)
{
    std::string out;
    // Turns snake_case into camelCase, for example "different_pixels" becomes "differentPixels".
    // An underscore at the end is kept, because c[1] is then the terminating NUL.
    for (const char *c = name; *c; ++c) {
        if (*c == '_' && c[1]) {
            ++c;
            out += static_cast<char>(*c >= 'a' && *c <= 'z' ? *c - 'a' + 'A' : *c);
        } else {
            out += *c;
        }
    }
    return out;
}

namespace {

using J = const pair_job &;
using O = const pair_outcome &;

// In the order of every host's record (Node's key order; the Python package
// builds its record by name).
const pair_field k_pair_fields[] = {
    {"passed", "pass", host_both, field_kind::flag, "",
     "whether the pair passes the gates; with no gate true, unless sizes differ under the size policy fail",
     [](J, O o) { return flag_value(o.decision.pass); }},
    {"reasons", nullptr, host_both, field_kind::texts, "",
     "why it does not pass, one text per failed gate (\"7 of 200 pixels differ\"); empty when it passes",
     [](J, O o) {
         // The field points at the outcome's own reason list instead of copying it, so it stays
         // valid only as long as that pair_outcome.
         field_value f;
         f.texts = &o.decision.reasons;
         return f;
     }},
    {"identical", nullptr, host_both, field_kind::flag, "",
     "same size, not resampled, every pixel that is not ignored equal byte for byte",
     [](J, O o) { return flag_value(o.result.identical != 0); }},
    {"similarity", nullptr, host_both, field_kind::score, "sizes differ under the size policy fail (no pixel was compared)",
     "0 to 100, exactly the core's 32-bit float",
     [](J, O o) { return score_value(o.result.similarity, !o.result.size_mismatch); }},
    {"different_pixels", nullptr, host_both, field_kind::count, "",
     "pixels that differ beyond the tolerance (or the threshold), not ignored and not excused as noise",
     [](J, O o) { return count_value(o.result.different_pixels); }},
    {"total_pixels", nullptr, host_both, field_kind::count, "", "pixels of the compared canvas",
     [](J, O o) { return count_value(o.result.total_pixels); }},
    {"ignored_pixels", nullptr, host_both, field_kind::count, "", "pixels left out by ignored areas or the mask",
     [](J, O o) { return count_value(o.result.ignored_pixels); }},
    {"perceptual", nullptr, host_both, field_kind::score, "not asked for, or an image has no pixels to sample",
     "perceptual score, 0 to 100",
     [](J, O o) { return score_value(o.result.perceptual, o.result.has_perceptual != 0); }},
    {"primary_hash", nullptr, host_both, field_kind::hash, "no perceptual score",
     "the primary image's 64-bit perceptual hash",
     [](J, O o) { return hash_value(o.result.primary_hash, o.result.has_perceptual != 0); }},
    {"secondary_hash", nullptr, host_both, field_kind::hash, "no perceptual score",
     "the secondary image's 64-bit perceptual hash",
     [](J, O o) { return hash_value(o.result.secondary_hash, o.result.has_perceptual != 0); }},
    {"perceptual_message", nullptr, host_both, field_kind::text, "a perceptual score, or none was asked for",
     "why there is no perceptual score, when there is none although one was asked for",
     [](J, O o) {
         // A message is present only when there is no score and the core left a non-empty text.
         return text_value(o.result.perceptual_message, !o.result.has_perceptual && o.result.perceptual_message[0]);
     }},
    // Python's package keeps the path as the caller gave it, and reads diff_written.
    {"diff", nullptr, host_node, field_kind::text, "no difference image was written",
     "path of the difference image written",
     [](J j, O o) { return text_value(j.diff, o.diff_written); }},
    {"diff_written", nullptr, host_python, field_kind::flag, "", "the difference image was written",
     [](J, O o) { return flag_value(o.diff_written); }},
    {"size_mismatch", nullptr, host_both, field_kind::text, "no size mismatch",
     "with the size policy fail and two sizes: \"Sizes differ: 1280x800 against 1280x720\"",
     [](J, O o) { return text_value(o.result.size_message, o.result.size_mismatch != 0); }},
    {"resampled", nullptr, host_both, field_kind::flag, "", "the secondary image was resampled to the primary's size",
     [](J, O o) { return flag_value(o.result.resampled != 0); }},
    {"primary_size", nullptr, host_both, field_kind::size, "", "the primary image's width and height",
     [](J, O o) { return size_value(o.result.primary_width, o.result.primary_height); }},
    {"secondary_size", nullptr, host_both, field_kind::size, "", "the secondary image's width and height",
     [](J, O o) { return size_value(o.result.secondary_width, o.result.secondary_height); }},
    {"decoded", nullptr, host_both, field_kind::flag, "",
     "false when the two images had the same bytes and the pair was answered from the header",
     [](J, O o) { return flag_value(o.decoded); }},
    {"antialiased_pixels", nullptr, host_both, field_kind::count, "",
     "differing pixels not counted as anti-aliased (option antialiasing); 0 when the option is off",
     [](J, O o) { return count_value(o.result.antialiased_pixels); }},
    {"shifted_pixels", nullptr, host_both, field_kind::count, "",
     "differing pixels not counted as shifted (option shift); 0 when the option is off",
     [](J, O o) { return count_value(o.result.shifted_pixels); }},
    {"padded", nullptr, host_both, field_kind::flag, "", "two sizes were padded onto one canvas (size policy pad)",
     [](J, O o) { return flag_value(o.result.padded != 0); }},
    {"region_count", nullptr, host_both, field_kind::count,
     "the regions were not looked for (regions, or the gate max_region_pixels) on a common canvas",
     "how many changed regions there are",
     [](J j, O o) { return count_value(o.region_count, j.lists_regions() && !o.result.size_mismatch); }},
    {"regions", nullptr, host_both, field_kind::regions, "",
     "the largest changed regions, largest first (at most max_regions); empty when not looked for",
     [](J, O o) {
         // Points at the outcome's region list, which compare_pair has already trimmed to
         // max_regions.
         field_value f;
         f.regions = &o.regions;
         return f;
     }},
};

}  // namespace

// The element count is derived from the array, so adding a row needs no other change.
field_table<pair_field> pair_fields() { return {k_pair_fields, sizeof k_pair_fields / sizeof k_pair_fields[0]}; }

// A linear search comparing name against each row's name member; nullptr when no row matches.
const pair_field *find_pair_field(const std::string &name)
{
    for (const pair_field &f : pair_fields())
        if (name == f.name) return &f;
    return nullptr;
}

// Collects the option flags from the job and the counts from the result. Shift counts as on only
// when positive, and regions is on whenever the job lists regions.
noise_numbers noise_of(const pair_job &job, const pair_outcome &out)
{
    noise_numbers n;
    n.antialiasing = job.options.antialiasing;
    n.shift = job.options.shift > 0;
    n.regions = job.lists_regions();
    const compare_result &r = out.result;
    n.antialiased_pixels = r.antialiased_pixels;
    n.shifted_pixels = r.shifted_pixels;
    n.padded = r.padded != 0;
    n.primary_width = r.primary_width;
    n.primary_height = r.primary_height;
    n.secondary_width = r.secondary_width;
    n.secondary_height = r.secondary_height;
    n.region_count = out.region_count;
    n.list = out.regions;
    return n;
}

// Every fragment starts with a comma so that it can be appended after existing JSON members; with
// nothing switched on the result is empty.
std::string noise_json(const noise_numbers &n)
{
    std::string s;
    // For example, antialiasing on with 3 such pixels gives ",\"antialiased_pixels\":3".
    if (n.antialiasing) s += ",\"antialiased_pixels\":" + std::to_string(n.antialiased_pixels);
    if (n.shift) s += ",\"shifted_pixels\":" + std::to_string(n.shifted_pixels);
    if (n.padded)
        s += ",\"padded\":true,\"primary_width\":" + std::to_string(n.primary_width) +
             ",\"primary_height\":" + std::to_string(n.primary_height) +
             ",\"secondary_width\":" + std::to_string(n.secondary_width) +
             ",\"secondary_height\":" + std::to_string(n.secondary_height);
    if (n.regions) {
        s += ",\"region_count\":" + std::to_string(n.region_count) + ",\"regions\":[";
        // Only the first object of the array is written without a leading comma.
        for (size_t k = 0; k < n.list.size(); ++k) {
            const change_region &c = n.list[k];
            s += (k ? ",{\"x\":" : "{\"x\":") + std::to_string(c.x) + ",\"y\":" + std::to_string(c.y) +
                 ",\"width\":" + std::to_string(c.width) + ",\"height\":" + std::to_string(c.height) +
                 ",\"pixels\":" + std::to_string(c.pixels) + "}";
        }
        s += "]";
    }
    return s;
}

std::string lower_extension(const std::string &path)
{
    size_t at = extension_offset(path.data(), path.size());
    // at equal to the length means extension_offset found no extension in the name.
    if (at == path.size()) {
        // A file name that is only an extension (".png") is read as that
        // extension: such a file in a compared folder is still an image, and
        // a difference image named ".tga" is still refused, as they always were.
        size_t name = path.size();
        while (name > 0 && !is_path_separator(path[name - 1])) --name;
        // The name starts just after the last path separator, so "shots/.PNG" gives at pointing to
        // ".PNG".
        if (name < path.size() && path[name] == '.') at = name;
    }
    std::string ext = path.substr(at);
    // Only ASCII letters are lowered: ".PNG" and ".Jpeg" become ".png" and ".jpeg".
    for (char &c : ext)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return ext;
}

std::string refuse_diff_path(const std::string &diff, const std::vector<std::string> &inputs)
{
    const std::string ext = lower_extension(diff);
    // A path without an extension is accepted; any other extension outside these four is refused.
    if (!ext.empty() && ext != ".png" && ext != ".bmp" && ext != ".jpg" && ext != ".jpeg")
        return "diff output '" + diff + "' ends in '" + ext +
               "': a difference image is written as PNG, BMP or JPEG (.png, .bmp, .jpg, .jpeg; no extension: PNG)";
    // Empty inputs, which stand for sides held in memory, are skipped; same_file also catches a
    // diff path spelled differently from an input.
    for (const std::string &in : inputs)
        if (!in.empty() && same_file(diff, in))
            return "diff output '" + diff + "' is also an input of this comparison; not written";
    // An empty text means the path may be written.
    return "";
}

int hash_file(const std::string &path, uint64_t max_pixels, uint64_t *hash, std::string *error, failure_kind *kind)
{
    char message[RANVIQUE_MESSAGE_SIZE] = "";
    failure_kind failed = FAILURE_NONE;
    // Returns 1 on success with *hash set; on failure returns 0 and fills *error. *kind is filled
    // only when the caller passed a pointer.
    if (hash_image(path.c_str(), max_pixels, hash, message, &failed)) return 1;
    if (kind) *kind = failed;
    *error = message;
    explain_folder(*error, failed, path);
    return 0;
}

int hash_source(const image_source &source, uint64_t max_pixels, uint64_t *hash, std::string *error,
                failure_kind *kind)
{
    char message[RANVIQUE_MESSAGE_SIZE] = "";
    // The qualified call reaches the core overload that writes into a character buffer. Unlike
    // hash_file, the message gets no folder explanation.
    if (ranvique::hash_source(source, max_pixels, hash, message, kind)) return 1;
    *error = message;
    return 0;
}

// The difference image of a compared pair: PNG by the hosts' own encoder,
// BMP and JPEG by the core's writers. The canvas is released either way.
static int write_pair_difference(pair_canvas *canvas, const compare_options &options, const char *path,
                                 char *message)
{
    // Paths that do not end in PNG go to the core's BMP or JPEG writer.
    if (!writes_png(path)) return write_difference(canvas, options, path, message);
    if (!draw_difference(canvas, options, message)) return 0;
    // PNG is encoded from the drawn primary buffer at the canvas's size.
    const int written = png::write_png(path, canvas->primary, canvas->width, canvas->height, message);
    release_canvas(canvas);
    return written;
}

namespace {

// Both files of a pair read whole, each once (a side given in memory is
// not read): compared byte for byte, and decoded from these same bytes when
// they differ.
struct pair_bytes {
    // Sides given in memory leave their file_bytes unfilled.
    file_bytes primary, secondary;
    ~pair_bytes()
    {
        // The destructor frees both buffers, so every return path of compare_files releases them.
        release_file_bytes(&primary);
        release_file_bytes(&secondary);
    }
};

// The source of one side: the job's image in memory, or the file's bytes.
image_source side(const std::string &path, const image_source *memory, const file_bytes &bytes)
{
    // The file source borrows path's characters, so path must outlive the returned source.
    return memory ? *memory : image_source{path.c_str(), bytes.data, bytes.size};
}

// The input of a pair that could not be read as a file.
enum class unread_side { none, primary, secondary };

// Reads both files (a side in memory is not read). A secondary that cannot
// be read does not hide a primary that cannot be decoded: the comparison
// names the primary's failure first.
bool read_pair(const pair_job &job, const compare_options &options, pair_bytes *bytes, char *message,
               failure_kind *kind, unread_side *unread)
{
    // The primary is read first, so when both files are unreadable the primary's failure is the
    // one reported.
    if (!job.primary_source && !read_image_file(job.primary.c_str(), &bytes->primary, message, kind)) {
        *unread = unread_side::primary;
        return false;
    }
    // A secondary held in memory counts as read.
    if (job.secondary_source || read_image_file(job.secondary.c_str(), &bytes->secondary, message, kind)) return true;
    *unread = unread_side::secondary;
    // The primary is compared with itself, at the job's pixel limit and without perceptual work,
    // only to learn whether it decodes.
    char first[RANVIQUE_MESSAGE_SIZE] = "";
    compare_options alone;
    alone.max_pixels = options.max_pixels;
    alone.perceptual = false;
    compare_result ignored;
    const image_source p = side(job.primary, job.primary_source, bytes->primary);
    if (!compare_sources(p, p, alone, &ignored, nullptr, first, nullptr, kind))
        std::memcpy(message, first, sizeof first);
    return false;
}

// The comparison of a pair: from the header alone when both files hold the
// same bytes (unless the job asks to decode them, or draws every pair),
// else from one decode of each file's bytes. The canvas is kept for drawing.
bool compare_files(const pair_job &job, const compare_options &options, bool drawing, pair_outcome *o,
                   pair_canvas *canvas, char *message, failure_kind *kind, unread_side *unread)
{
    // Leaving early frees whatever bytes were already read.
    pair_bytes bytes;
    if (!read_pair(job, options, &bytes, message, kind, unread)) return false;
    const image_source p = side(job.primary, job.primary_source, bytes.primary);
    const image_source s = side(job.secondary, job.secondary_source, bytes.secondary);
    // Encoded images with the same bytes (pixels in memory are always decoded).
    const bool same = !p.channels && !s.channels && p.size == s.size &&
                      (p.size == 0 || std::memcmp(p.data, s.data, p.size) == 0);
    // Digests are taken over the encoded bytes; for equal bytes the primary's digest is reused
    // instead of hashing twice.
    if (job.digests) {
        o->primary_digest = digest_bytes(p.data, p.size);
        o->secondary_digest = same ? o->primary_digest : digest_bytes(s.data, s.size);
    }
    // The header-only path is skipped when the job asks for decoding or when every pair is drawn.
    if (same && !job.decode_identical && !(drawing && job.draw == draw_when::always)) {
        // Starts at 1; compare_identical lowers it when it answered from the header without
        // decoding.
        int decoded = 1;
        if (!compare_identical(p, options, job.hashes, &o->result, &decoded, message, kind)) return false;
        o->decoded = decoded != 0;
        // An identical pair passes every gate and is never drawn unless it
        // fails; should one fail, it is compared in full for its drawing.
        if (o->decoded || !drawing || judge(o->result, job.gate).pass) return true;
    }
    o->decoded = true;
    // Without regions no list is passed, and the canvas is filled only when drawing.
    if (!job.lists_regions())
        return compare_sources(p, s, options, &o->result, drawing ? canvas : nullptr, message, nullptr, kind) != 0;
    // The gate looks at the first (largest) region: the list has room for it.
    o->regions.resize(job.max_regions > 0 ? job.max_regions : 1);
    region_list list;
    list.items = o->regions.data();
    list.capacity = o->regions.size();
    const int ok = compare_sources(p, s, options, &o->result, drawing ? canvas : nullptr, message, &list, kind);
    // list.size is how many entries were filled, while list.total counts every region found, which
    // can be more than the capacity.
    o->regions.resize(list.size);
    o->region_count = list.total;
    return ok != 0;
}

// Whether a failed comparison failed on its mask: a mask of another size, a
// mask file that cannot be opened once both images were read, or one that
// cannot be decoded (or is too large) while the images compare without it.
bool mask_failure(const pair_job &job, const compare_options &options, failure_kind kind, unread_side unread)
{
    // Without a mask, or when an image file was unreadable, the failure cannot be the mask's.
    if (!options.mask_path || unread != unread_side::none) return false;
    // Both images were read, so an open failure here belongs to the mask file.
    if (kind == FAILURE_MASK_SIZE || kind == FAILURE_OPEN) return true;
    if (kind != FAILURE_DECODE && kind != FAILURE_TOO_LARGE) return false;
    // A decode or size failure is the mask's only if the same pair compares without the mask. This
    // means the files are read and compared a second time.
    compare_options without = options;
    without.mask_path = nullptr;
    pair_outcome probe;
    pair_canvas none;
    char message[RANVIQUE_MESSAGE_SIZE] = "";
    failure_kind ignored = FAILURE_NONE;
    return compare_files(job, without, false, &probe, &none, message, &ignored, &unread);
}

}  // namespace

pair_outcome compare_pair(const pair_job &job)
{
    pair_outcome o;
    compare_options options = job.options;
    // A perceptual gate needs a score, so the perceptual measure is turned on whatever the options
    // say.
    if (job.gate.min_perceptual) options.perceptual = true;
    o.ignores = options.ignore_count > 0 || options.mask_path != nullptr;
    // The mask path is copied so that it can be checked against the diff path and named in
    // messages.
    const std::string mask = options.mask_path ? options.mask_path : "";
    // A drawing is wanted for a diff path or for a caller that keeps the drawn canvas.
    const bool drawing = !job.diff.empty() || job.keep_drawn != nullptr;
    // An image in memory has a name, not a file: no path to check or explain.
    const std::string primary_file = job.primary_source ? std::string() : job.primary;
    const std::string secondary_file = job.secondary_source ? std::string() : job.secondary;
    if (!job.diff.empty()) {
        o.error = refuse_diff_path(job.diff, {primary_file, secondary_file, mask});
        // The failure stays FAILURE_ARGUMENT only when the path is refused; otherwise it is reset.
        o.failure = FAILURE_ARGUMENT;
        if (!o.error.empty()) return o;
        o.failure = FAILURE_NONE;
    }

    char message[RANVIQUE_MESSAGE_SIZE] = "";
    pair_canvas canvas;
    unread_side unread = unread_side::none;
    if (!compare_files(job, options, drawing, &o, &canvas, message, &o.failure, &unread)) {
        o.error = message;
        // Both files were read when the one left to open is the mask.
        o.mask_failed = mask_failure(job, options, o.failure, unread);
        // An unread image names its own file; when both were read, the failing input is the mask.
        explain_folder(o.error, o.failure,
                       unread == unread_side::primary     ? primary_file
                       : unread == unread_side::secondary ? secondary_file
                                                          : mask);
        return o;
    }
    o.have_result = true;
    // The result exists, but compared stays false, so the pair gets no verdict.
    if (job.gate.min_perceptual && !o.result.has_perceptual) {
        // An image without pixels has no perceptual hash to gate on.
        release_canvas(&canvas);
        o.error = o.result.perceptual_message;
        o.failure = FAILURE_DECODE;
        return o;
    }
    o.compared = true;
    o.decision = judge(o.result, job.gate, o.regions);
    // Regions are trimmed only after judging, so the region gate saw the largest one even when
    // max_regions is 0.
    if (o.regions.size() > job.max_regions) o.regions.resize(job.max_regions);
    bool draw = drawing && canvas.primary != nullptr;
    // Under draw_when::changed a pair is drawn when pixels differ or it fails a gate; under
    // failed, only when it fails.
    if (draw && job.draw == draw_when::changed) draw = o.result.different_pixels > 0 || !o.decision.pass;
    if (draw && job.draw == draw_when::failed) draw = !o.decision.pass;
    // The drawn canvas is handed to the caller, and canvas is reset so that the final
    // release_canvas does not free it.
    if (draw && job.keep_drawn) {
        if (!draw_difference(&canvas, options, message)) {
            o.compared = false;
            o.error = message;
            o.failure = FAILURE_ARGUMENT;
            return o;
        }
        *job.keep_drawn = canvas;
        canvas = pair_canvas{};
    } else if (draw) {
        // errno is cleared first, so any nonzero value after a failure comes from the write.
        errno = 0;
        if (!write_pair_difference(&canvas, options, job.diff.c_str(), message)) {
            const int reason = errno;
            o.compared = false;
            o.error = message;
            o.failure = FAILURE_WRITE;
            // The system's text for errno is appended to the writer's message, for example a
            // missing folder.
            if (reason != 0) o.error += std::string(": ") + std::strerror(reason);
            return o;
        }
        o.diff_written = true;
    }
    // Releases the canvas when it was not drawn or was written; a canvas handed over is already
    // empty.
    release_canvas(&canvas);
    return o;
}

// ---- the test helpers' message ----

// The shortest decimal text that reads back as the same double (0.1, 0.05).
static std::string format_double(double v)
{
    char buf[64];
    // The loop stops at the first digit count that reads back exactly, with 17 as the last try;
    // 0.05 needs 1 digit.
    for (int digits = 1; digits <= 17; ++digits) {
        std::snprintf(buf, sizeof buf, "%.*g", digits, v);
        if (std::strtod(buf, nullptr) == v) break;
    }
    return buf;
}

// For example "1280x800".
static std::string size_text(int w, int h) { return std::to_string(w) + "x" + std::to_string(h); }

std::string helper_message(const helper_facts &f)
{
    std::string s;
    if (f.matched) {
        // matched means the helper expected a mismatch but the images match, so the text states
        // the negated expectation.
        s = "expected " + f.received + " not to match baseline " + f.baseline + ", but it does";
    } else {
        s = f.received + " does not match baseline " + f.baseline + ":";
        // Reasons follow the colon, separated by "; ".
        for (size_t k = 0; k < f.reasons.size(); ++k) s += (k ? "; " : " ") + f.reasons[k];
    }
    // Sizes that differ leave no pixel numbers, so only the two sizes are shown.
    if (f.size_mismatch) {
        s += "\n  baseline " + size_text(f.primary_width, f.primary_height) + ", received " +
             size_text(f.secondary_width, f.secondary_height);
    } else {
        // A non-negative threshold is reported; a negative one means the tolerance rule was in
        // force.
        const std::string rule =
            f.threshold >= 0.0 ? "threshold " + format_double(f.threshold) : "tolerance " + std::to_string(f.tolerance);
        s += "\n  similarity " + format_score(static_cast<float>(f.similarity)) + ", " +
             std::to_string(f.different_pixels) + " of " + std::to_string(f.total_pixels) + " pixels differ (" + rule +
             "), " + std::to_string(f.ignored_pixels) + " ignored";
        if (f.antialiasing) s += ", " + std::to_string(f.antialiased_pixels) + " anti-aliased";
        if (f.shift) s += ", " + std::to_string(f.shifted_pixels) + " shifted";
        if (f.padded) s += ", padded";
    }
    // The perceptual score is added in either branch, after the size or pixel line.
    if (f.has_perceptual) s += ", perceptual " + format_score(static_cast<float>(f.perceptual));
    // A matched pair gets no file lines.
    if (f.matched) return s;
    if (!f.received_file.empty()) s += "\n  received image: " + f.received_file;
    if (!f.diff_file.empty()) s += "\n  difference image: " + f.diff_file;
    else if (f.size_mismatch) s += "\n  no difference image: the sizes differ";
    return s;
}

}  // namespace ranvique
