// ranvique._core: the comparison core as a Python extension module.
//
// Thin on purpose: arguments arrive already checked and converted by the
// package (paths as bytes, images in memory as buffers, options as plain
// ints), the interpreter's lock is released while the core decodes and
// compares, and every failure becomes a ranvique.RanviqueError carrying the
// core's message for that one call. The
// core keeps no state, so there is no lock of our own and any number of
// threads may call at once.
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "png/ranvique_png.h"
#include "pool/ordered_pool.h"
#include "ranvique.h"
#include "ranvique_core.h"
#include "option_table.h"
#include "ranvique_verdict.h"
#if defined(RANVIQUE_WITH_DIRS)
#include "ranvique_dirs.h"
#endif

namespace py = pybind11;

namespace {

// The message text of one call, owned by that call.
struct message_text {
    char text[ranvique::RANVIQUE_MESSAGE_SIZE] = {0};
};

// Raises ranvique.RanviqueError(function, message). The message is decoded as
// a file name is (undecodable bytes of a path become surrogate escapes), so
// that os.fsencode gives back the bytes the core wrote.
[[noreturn]] void raise_error(const char *function, const char *message)
{
    py::object error_class = py::module_::import("ranvique._errors").attr("RanviqueError");
    py::object text = py::reinterpret_steal<py::object>(PyUnicode_DecodeFSDefault(message));
    if (!text) throw py::error_already_set();
    PyErr_SetObject(error_class.ptr(), py::make_tuple(function, text).ptr());
    throw py::error_already_set();
}

// One image argument. bytes: a file's path (checked and encoded by the
// package). Any other object is an image in memory, read through the buffer
// protocol without a copy: one dimension, the bytes of an encoded image file
// (named "<memory>" in messages); two or three, (height, width[, channels])
// of uint8, pixels (named "<array>"): 4 channels RGBA, 3 RGB, two
// dimensions (or 1 channel) grey. Pixels whose layout the core cannot step through (a
// pixel or channel step other than packed, rows going backwards) are packed
// once into a copy. The buffer stays exported as long as the argument lives,
// so that nothing can resize or free it while the interpreter's lock is
// released; made and destroyed with the lock held.
class image_arg {
public:
    image_arg(const py::handle &object, const char *what)
    {
        if (PyBytes_Check(object.ptr())) {
            path_ = std::string(py::reinterpret_borrow<py::bytes>(object));
            return;
        }
        if (PyObject_GetBuffer(object.ptr(), &held_.view, PyBUF_RECORDS_RO) != 0) throw py::error_already_set();
        held_.held = true;
        memory_ = true;
        if (view_.ndim <= 1) {
            read_encoded();
        } else {
            read_pixels(what);
        }
    }
    image_arg(const image_arg &) = delete;
    image_arg &operator=(const image_arg &) = delete;

    bool in_memory() const { return memory_; }
    const std::string &path() const { return path_; }
    const ranvique::image_source &source() const { return source_; }
    // The name that messages give: the path, or the memory's name.
    std::string name() const { return memory_ ? std::string(source_.name) : path_; }

private:
    void read_encoded()
    {
        if (!PyBuffer_IsContiguous(&view_, 'C'))
            throw py::value_error("a buffer of image file bytes must be contiguous");
        source_ = ranvique::image_source{"<memory>", static_cast<const unsigned char *>(view_.buf),
                                         static_cast<size_t>(view_.len)};
    }

    void read_pixels(const char *what)
    {
        const bool bytes = view_.itemsize == 1 && view_.format &&
                           (std::string(view_.format) == "B" || std::string(view_.format) == "=B" ||
                            std::string(view_.format) == "<B" || std::string(view_.format) == ">B" ||
                            std::string(view_.format) == "|B");
        if (!bytes)
            throw py::type_error(std::string(what) + ": an array of pixels must hold uint8 values, not items of format '" +
                                 (view_.format ? view_.format : "B") + "'");
        const Py_ssize_t h = view_.shape[0], w = view_.shape[1], c = view_.ndim == 3 ? view_.shape[2] : 1;
        if (view_.ndim > 3 || (c != 1 && c != 3 && c != 4))
            throw py::value_error(std::string(what) +
                                  ": an array of pixels must have the shape (height, width, 4), (height, width, 3) "
                                  "or (height, width)");
        if (h > INT32_MAX || w > INT32_MAX)
            throw py::value_error(std::string(what) + ": an array of pixels may have at most 2147483647 rows and columns");
        const Py_ssize_t row_step = view_.strides[0], pixel_step = view_.strides[1],
                         channel_step = view_.ndim == 3 ? view_.strides[2] : 1;
        const unsigned char *base = static_cast<const unsigned char *>(view_.buf);
        source_ = ranvique::image_source{"<array>", base, 0};
        source_.width = static_cast<int>(w);
        source_.height = static_cast<int>(h);
        source_.channels = static_cast<int>(c);
        if (h == 0 || w == 0) return;  // the core says what is wrong with it
        const bool packed_rows = (c == 1 || channel_step == 1) && pixel_step == c && row_step >= w * c;
        if (packed_rows) {
            source_.stride = static_cast<size_t>(row_step);
            source_.size = static_cast<size_t>(row_step) * static_cast<size_t>(h - 1) + static_cast<size_t>(w * c);
            return;
        }
        // Another layout (a transposed or reversed view, say): packed once.
        copy_.resize(static_cast<size_t>(h) * static_cast<size_t>(w) * static_cast<size_t>(c));
        unsigned char *out = copy_.data();
        for (Py_ssize_t y = 0; y < h; ++y)
            for (Py_ssize_t x = 0; x < w; ++x)
                for (Py_ssize_t k = 0; k < c; ++k) *out++ = base[y * row_step + x * pixel_step + k * channel_step];
        source_.data = copy_.data();
        source_.size = copy_.size();
        source_.stride = 0;
    }

    // The exported buffer, released when the argument goes (also when its
    // constructor throws after taking it).
    struct held_buffer {
        Py_buffer view{};
        bool held = false;
        held_buffer() = default;
        held_buffer(const held_buffer &) = delete;
        held_buffer &operator=(const held_buffer &) = delete;
        ~held_buffer()
        {
            if (held) PyBuffer_Release(&view);
        }
    };

    held_buffer held_;
    Py_buffer &view_ = held_.view;
    std::string path_;
    bool memory_ = false;
    std::vector<unsigned char> copy_;
    ranvique::image_source source_{"", nullptr, 0};
};

// The perceptual hash of one image argument: a file as hash_image reads it,
// an image in memory as hash_source does. Runs without the lock.
int hash_arg(const image_arg &arg, uint64_t max_pixels, uint64_t *hash, char *message)
{
    return arg.in_memory() ? ranvique::hash_source(arg.source(), max_pixels, hash, message)
                           : ranvique::hash_image(arg.path().c_str(), max_pixels, hash, message);
}

// Default options without the perceptual pass: the pixel answers of the
// exports, which never look at the hashes.
ranvique::compare_options pixel_options()
{
    ranvique::compare_options options;
    options.perceptual = false;
    return options;
}

ranvique::compare_result pixel_compare(const char *function, const std::string &primary,
                                       const std::string &secondary)
{
    ranvique::compare_result result;
    message_text message;
    const ranvique::compare_options options = pixel_options();
    int ok;
    {
        py::gil_scoped_release unlocked;
        ok = ranvique::compare_images(primary.c_str(), secondary.c_str(), options, &result, nullptr, message.text);
    }
    if (!ok) raise_error(function, message.text);
    return result;
}

double similarity(const std::string &primary, const std::string &secondary)
{
    return static_cast<double>(pixel_compare("similarity", primary, secondary).similarity);
}

// The exports' statistics record. The similarity is the float printed with
// "%.2f" and read back, exactly the number the library's text shows.
std::tuple<bool, double, uint64_t, uint64_t> stats(const std::string &primary, const std::string &secondary)
{
    const ranvique::compare_result r = pixel_compare("stats", primary, secondary);
    char text[64];
    std::snprintf(text, sizeof text, "%.2f", static_cast<double>(r.similarity));
    return {r.identical != 0, std::strtod(text, nullptr), r.different_pixels, r.total_pixels};
}

void diff(const std::string &primary, const std::string &secondary, const std::string &output)
{
    // The export tests the output path before anything else.
    if (output.empty()) raise_error("diff", "Null or empty output image path");
    ranvique::compare_result result;
    message_text message;
    const ranvique::compare_options options = pixel_options();
    int ok;
    {
        py::gil_scoped_release unlocked;
        ok = ranvique::compare_and_write(primary.c_str(), secondary.c_str(), options, output.c_str(), &result,
                                         message.text);
    }
    if (!ok) raise_error("diff", message.text);
}

// Both hashes, the second file opened only once the first was hashed.
double perceptual(const std::string &first, const std::string &second)
{
    uint64_t a = 0, b = 0;
    message_text message;
    int ok;
    float score = 0.0f;
    {
        py::gil_scoped_release unlocked;
        ok = ranvique::hash_image(first.c_str(), 0, &a, message.text) &&
             ranvique::hash_image(second.c_str(), 0, &b, message.text);
        if (ok) score = ranvique::perceptual_score(a, b);
    }
    if (!ok) raise_error("perceptual", message.text);
    return static_cast<double>(score);
}

uint64_t phash(const py::object &image, uint64_t max_pixels)
{
    const image_arg arg(image, "path");
    uint64_t hash = 0;
    message_text message;
    int ok;
    {
        py::gil_scoped_release unlocked;
        ok = hash_arg(arg, max_pixels, &hash, message.text);
    }
    if (!ok) raise_error("phash", message.text);
    return hash;
}

// Writes an image in memory as a PNG file with the hosts' PNG writer: the
// pixels that the comparison reads from it, so that a PNG written from an
// array compares identical to the array.
void write_png(const std::string &output, const py::object &image, uint64_t max_pixels)
{
    const image_arg arg(image, "image");
    if (!arg.in_memory()) throw py::type_error("write_png writes an image in memory, not a file");
    message_text message;
    int ok;
    {
        py::gil_scoped_release unlocked;
        unsigned char *pixels = nullptr;
        int w = 0, h = 0;
        ok = ranvique::decode_source(arg.source(), max_pixels, &pixels, &w, &h, message.text) &&
             ranvique::png::write_png(output.c_str(), pixels, w, h, message.text);
        ranvique::release_pixels(pixels);
    }
    if (!ok) raise_error("write_png", message.text);
}

int hash_distance(uint64_t a, uint64_t b) { return ranvique::hash_distance(a, b); }

// A score as every host writes it: the shortest decimal that reads back as
// the same float (the digits of the verdict's reasons).
std::string format_score(float value) { return ranvique::format_score(value); }

// The extension of the image format the first bytes of `head` show, as the
// core tells it ("" for none).
std::string format_extension(const py::bytes &head)
{
    char *data = nullptr;
    Py_ssize_t size = 0;
    if (PyBytes_AsStringAndSize(head.ptr(), &data, &size) != 0) throw py::error_already_set();
    return ranvique::format_extension(reinterpret_cast<const unsigned char *>(data), static_cast<size_t>(size));
}

// Every extension format_extension may answer, each once, in the core's order.
std::vector<std::string> format_extensions()
{
    std::vector<std::string> all;
    for (size_t i = 0; const char *e = ranvique::signature_extension(i); ++i)
        if (std::find(all.begin(), all.end(), e) == all.end()) all.push_back(e);
    return all;
}

// A text from the core (a path, a message): decoded as a file name is, so
// that os.fsencode gives back the bytes.
py::object fs_text(const std::string &s)
{
    py::object text = py::reinterpret_steal<py::object>(
        PyUnicode_DecodeFSDefaultAndSize(s.data(), static_cast<Py_ssize_t>(s.size())));
    if (!text) throw py::error_already_set();
    return text;
}

py::object fs_text_or_none(const std::string &s) { return s.empty() ? py::object(py::none()) : fs_text(s); }

using rect_list = std::vector<std::tuple<int64_t, int64_t, int64_t, int64_t>>;

// The core's options from the package's plain values (size_policy and
// diff_style as 0/1, as the package's tables give them). `rects` and
// `mask_file` must outlive the options.
ranvique::compare_options core_options(int tolerance, const rect_list &ignore, std::vector<ranvique::ignore_rect> &rects,
                                       bool have_mask, const std::string &mask_file, int size_policy, int diff_style,
                                       const std::tuple<int, int, int> &diff_colour, uint64_t max_pixels)
{
    rects.clear();
    rects.reserve(ignore.size());
    for (const auto &r : ignore) rects.push_back({std::get<0>(r), std::get<1>(r), std::get<2>(r), std::get<3>(r)});
    ranvique::compare_options options;
    options.tolerance = tolerance;
    options.ignore = rects.empty() ? nullptr : rects.data();
    options.ignore_count = rects.size();
    options.mask_path = have_mask ? mask_file.c_str() : nullptr;
    options.sizes = size_policy == 2 ? ranvique::SIZE_PAD : size_policy ? ranvique::SIZE_FAIL : ranvique::SIZE_RESAMPLE;
    options.style = diff_style ? ranvique::DIFF_STYLE_MASK : ranvique::DIFF_STYLE_FADED;
    options.diff_colour[0] = static_cast<unsigned char>(std::get<0>(diff_colour));
    options.diff_colour[1] = static_cast<unsigned char>(std::get<1>(diff_colour));
    options.diff_colour[2] = static_cast<unsigned char>(std::get<2>(diff_colour));
    options.max_pixels = max_pixels;
    return options;
}

ranvique::gates core_gates(std::optional<float> min_similarity, std::optional<uint64_t> max_different_pixels,
                           std::optional<float> min_perceptual)
{
    ranvique::gates g;
    g.min_similarity = min_similarity;
    g.max_different_pixels = max_different_pixels;
    g.min_perceptual = min_perceptual;
    return g;
}

// The rendering-noise options, checked by the package: threshold below 0
// is off, shift 0 to k_max_shift.
void noise_options(ranvique::compare_options &options, double threshold, bool antialiasing, int shift)
{
    options.threshold = threshold;
    options.antialiasing = antialiasing;
    options.shift = shift;
}

// Changed regions as (x, y, width, height, pixels) tuples, largest first.
py::list region_tuples(const std::vector<ranvique::change_region> &regions)
{
    py::list out;
    for (const auto &r : regions) out.append(py::make_tuple(r.x, r.y, r.width, r.height, r.pixels));
    return out;
}

// A declared field's value as Python holds it (see ranvique::field_kind).
py::object field_object(ranvique::field_kind kind, const ranvique::field_value &v)
{
    if (!v.present) return py::none();
    switch (kind) {
    case ranvique::field_kind::flag: return py::bool_(v.flag);
    case ranvique::field_kind::count:
    case ranvique::field_kind::hash: return py::int_(v.number);
    case ranvique::field_kind::score: return py::float_(static_cast<double>(v.score));
    case ranvique::field_kind::text: return fs_text(v.text);
    case ranvique::field_kind::size: return py::make_tuple(v.width, v.height);
    case ranvique::field_kind::texts: {
        py::list texts;
        for (const std::string &t : *v.texts) texts.append(fs_text(t));
        return py::tuple(texts);
    }
    case ranvique::field_kind::regions: return region_tuples(*v.regions);
    }
    return py::none();
}

// One pair through the shared verdict: one decode of each file (two files
// with the same bytes answered from the header unless decode_identical), the
// gates applied, the difference image drawn when diff_when (0 always, 1 changed,
// 2 failed) says so. A difference image that would overwrite an input, or
// whose extension is not an image format, is refused before anything is
// read. Returns a dict of the result's fields (the package makes the record).
py::dict compare(const py::object &primary_object, const py::object &secondary_object, const py::object &diff_path,
                 int tolerance, const rect_list &ignore, const py::object &mask_path, int size_policy, int diff_style,
                 const std::tuple<int, int, int> &diff_colour, uint64_t max_pixels, bool with_perceptual,
                 std::optional<float> min_similarity, std::optional<uint64_t> max_different_pixels,
                 std::optional<float> min_perceptual, int diff_when, bool decode_identical, double threshold,
                 bool antialiasing, int shift, bool regions, size_t max_regions,
                 std::optional<uint64_t> max_region_pixels)
{
    const bool want_diff = !diff_path.is_none();
    const std::string diff_file = want_diff ? std::string(diff_path.cast<py::bytes>()) : std::string();
    const bool have_mask = !mask_path.is_none();
    const std::string mask_file = have_mask ? std::string(mask_path.cast<py::bytes>()) : std::string();
    // The exports' first test, kept: an empty name is not "no image".
    if (want_diff && diff_file.empty()) raise_error("compare", "Null or empty output image path");

    const image_arg primary(primary_object, "primary"), secondary(secondary_object, "secondary");
    std::vector<ranvique::ignore_rect> rects;
    ranvique::pair_job job;
    job.primary = primary.name();
    job.secondary = secondary.name();
    job.primary_source = primary.in_memory() ? &primary.source() : nullptr;
    job.secondary_source = secondary.in_memory() ? &secondary.source() : nullptr;
    job.options = core_options(tolerance, ignore, rects, have_mask, mask_file, size_policy, diff_style, diff_colour,
                               max_pixels);
    job.options.perceptual = with_perceptual;
    job.gate = core_gates(min_similarity, max_different_pixels, min_perceptual);
    noise_options(job.options, threshold, antialiasing, shift);
    job.gate.max_region_pixels = max_region_pixels;
    job.regions = regions;
    job.max_regions = max_regions;
    job.diff = diff_file;
    job.decode_identical = decode_identical;
    job.draw = diff_when == 2   ? ranvique::draw_when::failed
               : diff_when == 1 ? ranvique::draw_when::changed
                                : ranvique::draw_when::always;

    ranvique::pair_outcome o;
    {
        py::gil_scoped_release unlocked;
        o = ranvique::compare_pair(job);
    }
    if (!o.compared) raise_error("compare", o.error.c_str());

    py::dict d;
    for (const ranvique::pair_field &f : ranvique::pair_fields())
        if (f.hosts & ranvique::host_python) d[f.name] = field_object(f.kind, f.get(job, o));
    return d;
}


// Look-alike search. Paths are hashed as `ranvique hash` hashes them, `jobs`
// files at once on the pool's threads (0: one per processor), without the
// lock; each comes back in order as (hash, None) or (None, the core's message).
py::list hash_files(const std::vector<std::string> &paths, uint64_t max_pixels, unsigned jobs)
{
    struct hashed {
        bool ok = false;
        uint64_t hash = 0;
        std::string error;
    };
    std::vector<hashed> results(paths.size());
    {
        py::gil_scoped_release unlocked;
        pool::run_ordered<hashed>(
            paths.size(), jobs ? jobs : ranvique::default_jobs(),
            [&](size_t i) {
                hashed h;
                h.ok = ranvique::hash_file(paths[i], max_pixels, &h.hash, &h.error) != 0;
                return h;
            },
            [&](size_t i, hashed h) { results[i] = std::move(h); });
    }
    py::list out;
    for (const hashed &h : results)
        out.append(h.ok ? py::make_tuple(py::int_(h.hash), py::none()) : py::make_tuple(py::none(), fs_text(h.error)));
    return out;
}

// The core's message for a radius it refuses, else None.
py::object check_similar_distance(int max_distance)
{
    ranvique::similar_result r{nullptr, 0, 0};
    message_text message;
    if (ranvique::find_similar(nullptr, 0, max_distance, &r, message.text, 1) != 0) return py::str(message.text);
    ranvique::free_similar(&r);
    return py::none();
}

// Every pair (i, j, distance), i < j, of a buffer of 64-bit hashes (an
// array('Q')) within max_distance, sorted; searched without the lock on
// `threads` threads (0: one per processor). A refused radius raises
// ValueError with the core's message, another failure RanviqueError.
py::list find_similar(const py::buffer &hashes, int max_distance, int threads)
{
    const py::buffer_info info = hashes.request();
    if (info.ndim != 1 || info.itemsize != 8 || info.strides[0] != 8 ||
        (info.format != "Q" && info.format != "L" && info.format != "=Q" && info.format != "<Q"))
        throw py::type_error("find_similar takes a contiguous buffer of unsigned 64-bit integers");
    ranvique::similar_result r{nullptr, 0, 0};
    message_text message;
    int status;
    {
        py::gil_scoped_release unlocked;
        status = ranvique::find_similar(static_cast<const uint64_t *>(info.ptr), static_cast<size_t>(info.size),
                                        max_distance, &r, message.text, threads);
    }
    if (status != 0) {
        if (max_distance < 0 || max_distance > ranvique::k_max_similar_distance) throw py::value_error(message.text);
        raise_error("similar", message.text);
    }
    py::list out;
    try {
        for (size_t k = 0; k < r.count; ++k)
            out.append(py::make_tuple(r.pairs[k].a, r.pairs[k].b, r.pairs[k].distance));
    } catch (...) {
        ranvique::free_similar(&r);
        throw;
    }
    ranvique::free_similar(&r);
    return out;
}

// The search's bands for a radius, as (lowest bit, width) from bit 0 up.
py::list similar_bands(int max_distance)
{
    py::list out;
    int offset = 0, width = 0;
    for (int k = 0; ranvique::similar_band(max_distance, k, &offset, &width); ++k)
        out.append(py::make_tuple(offset, width));
    return out;
}

#if defined(RANVIQUE_WITH_DIRS)
// Folder comparison: the options arrive as plain values, the run happens
// without the interpreter's lock on the component's own thread pool, and the
// items come back as dicts in path order (the package makes the records).
py::dict compare_dirs(const std::string &baseline, const std::string &actual, const std::string &report,
                      unsigned jobs, const std::vector<std::string> &include, const std::vector<std::string> &exclude,
                      const std::string &mask_dir, int tolerance, const rect_list &ignore, const py::object &mask_path,
                      int size_policy, int diff_style, const std::tuple<int, int, int> &diff_colour,
                      uint64_t max_pixels, std::optional<float> min_similarity,
                      std::optional<uint64_t> max_different_pixels, std::optional<float> min_perceptual,
                      bool allow_new, bool allow_deleted, bool allow_empty, bool report_all, bool update, bool prune,
                      unsigned shard_index, unsigned shard_count, bool decode_identical, double threshold,
                      bool antialiasing, int shift, bool regions, size_t max_regions,
                      std::optional<uint64_t> max_region_pixels)
{
    const bool have_mask = !mask_path.is_none();
    const std::string mask_file = have_mask ? std::string(mask_path.cast<py::bytes>()) : std::string();

    std::vector<ranvique::ignore_rect> rects;
    ranvique::dirs::options o;
    o.include = include;
    o.exclude = exclude;
    o.mask_dir = mask_dir;
    // Every item gets its perceptual score, as the command line's do.
    o.compare = core_options(tolerance, ignore, rects, have_mask, mask_file, size_policy, diff_style, diff_colour,
                             max_pixels);
    o.gate = core_gates(min_similarity, max_different_pixels, min_perceptual);
    noise_options(o.compare, threshold, antialiasing, shift);
    o.gate.max_region_pixels = max_region_pixels;
    o.regions = regions;
    o.max_regions = max_regions;
    o.decode_identical = decode_identical;
    o.jobs = static_cast<int>(jobs);
    o.allow_new = allow_new;
    o.allow_deleted = allow_deleted;
    o.allow_empty = allow_empty;
    o.report = report;
    o.report_all = report_all;
    o.update = update;
    o.prune = prune;
    o.shard_index = shard_index;
    o.shard_count = shard_count;

    ranvique::dirs::result r;
    {
        py::gil_scoped_release unlocked;
        r = ranvique::dirs::run(baseline, actual, o);
    }

    py::list items;
    for (const auto &it : r.items) {
        py::dict d;
        for (const ranvique::dirs::item_field &f : ranvique::dirs::item_fields())
            d[f.name] = field_object(f.kind, ranvique::dirs::item_field_value(f, it, ranvique::host_python));
        items.append(d);
    }
    py::list notes;
    for (const auto &n : r.notes) notes.append(fs_text(n));
    py::dict out;
    out["outcome"] = py::int_(static_cast<int>(r.code));
    out["message"] = fs_text_or_none(r.message);
    out["items"] = items;
    out["summary"] = py::make_tuple(r.counts.passed, r.counts.changed, r.counts.added, r.counts.deleted, r.counts.errors);
    out["notes"] = notes;
    out["run"] = r.run.empty() ? py::object(py::none()) : py::object(py::str(r.run));
    return out;
}

// Approving from a report: the folder component decides and writes; the
// actions come back as (path, status, text) and a refusal as its message.
py::dict approve(const std::string &report_dir, const std::vector<std::string> &paths, bool all_changed,
                 const std::string &run)
{
    ranvique::dirs::approve_result r;
    {
        py::gil_scoped_release unlocked;
        r = ranvique::dirs::approve(report_dir, paths, all_changed, run);
    }
    py::list actions;
    for (const auto &a : r.actions)
        actions.append(py::make_tuple(fs_text(a.path), py::str(ranvique::dirs::status_name(a.state)), fs_text(a.text),
                                      py::bool_(a.already)));
    py::dict out;
    out["message"] = r.ok ? py::object(py::none()) : fs_text(r.message);
    out["actions"] = actions;
    return out;
}

// Where a baseline file is written (the folder component's one rule for
// links): the real target, or None and the refusal.
py::tuple baseline_target(const std::string &folder, const std::string &file)
{
    std::string target, message;
    const bool ok = ranvique::dirs::write_baseline_target(folder, file, &target, &message);
    return py::make_tuple(ok ? py::object(py::bytes(target)) : py::object(py::none()),
                          ok ? py::object(py::none()) : fs_text(message));
}
#endif

}  // namespace

// The pytest helper's message, from the template every test helper uses (the
// verdict's helper_message). Names and paths arrive as bytes (os.fsencode),
// and the text goes back decoded as a file name is.
py::object helper_message(const std::string &received, const std::string &baseline, bool matched,
                          const std::vector<std::string> &reasons, bool size_mismatch,
                          std::pair<int, int> primary_size, std::pair<int, int> secondary_size,
                          std::optional<double> similarity, uint64_t different_pixels, uint64_t total_pixels,
                          uint64_t ignored_pixels, double threshold, int tolerance, bool antialiasing,
                          uint64_t antialiased_pixels, int shift, uint64_t shifted_pixels, bool padded,
                          std::optional<double> perceptual, const std::string &received_file,
                          const std::string &diff_file)
{
    ranvique::helper_facts f;
    f.received = received;
    f.baseline = baseline;
    f.matched = matched;
    f.reasons = reasons;
    f.size_mismatch = size_mismatch;
    f.primary_width = primary_size.first;
    f.primary_height = primary_size.second;
    f.secondary_width = secondary_size.first;
    f.secondary_height = secondary_size.second;
    f.similarity = similarity.value_or(0.0);
    f.different_pixels = different_pixels;
    f.total_pixels = total_pixels;
    f.ignored_pixels = ignored_pixels;
    f.threshold = threshold;
    f.tolerance = tolerance;
    f.antialiasing = antialiasing;
    f.antialiased_pixels = antialiased_pixels;
    f.shift = shift > 0;
    f.shifted_pixels = shifted_pixels;
    f.padded = padded;
    f.has_perceptual = perceptual.has_value();
    f.perceptual = perceptual.value_or(0.0);
    f.received_file = received_file;
    f.diff_file = diff_file;
    return fs_text(ranvique::helper_message(f));
}

// The comparison's options as the core's table declares them, one dict each:
// name (as on the command line), kind, group (where the command line's help
// shows it: gates, comparison or output), min and max (whole numbers or
// decimals; None for other kinds), default (typed; None when the option is
// off until set), default_text, choices, when_on (the value an option that is
// off until set takes when switched on without one, else None) and help.
py::tuple option_table()
{
    static const char *const kinds[] = {"bool", "int", "double", "text", "choice", "colour", "rectangles"};
    static const char *const groups[] = {"gates", "comparison", "output"};
    py::list entries;
    for (const ranvique::option_decl &d : ranvique::k_option_table) {
        py::dict e;
        const bool has_default = d.default_text[0] != '\0';
        e["name"] = d.name;
        e["kind"] = kinds[d.kind];
        e["group"] = groups[d.group];
        e["min"] = py::none();
        e["max"] = py::none();
        e["default"] = py::none();
        e["when_on"] = py::none();
        if (d.kind == ranvique::OPTION_INT) {
            e["min"] = py::int_(d.int_min);
            e["max"] = py::int_(d.int_max);
            if (has_default) e["default"] = py::int_(d.default_int);
        } else if (d.kind == ranvique::OPTION_DOUBLE) {
            e["min"] = py::float_(d.real_min);
            e["max"] = py::float_(d.real_max);
            if (has_default) e["default"] = py::float_(d.default_real);
            else if (d.default_real != 0.0) e["when_on"] = py::float_(d.default_real);
        } else if (d.kind == ranvique::OPTION_BOOL) {
            if (has_default) e["default"] = py::bool_(d.default_bool);
        } else if (has_default) {
            e["default"] = py::str(d.default_text);
        }
        e["default_text"] = d.default_text;
        py::list choices;
        if (d.choices[0] != '\0') {
            std::string all(d.choices);
            size_t from = 0;
            for (size_t bar; (bar = all.find('|', from)) != std::string::npos; from = bar + 1)
                choices.append(py::str(all.substr(from, bar - from)));
            choices.append(py::str(all.substr(from)));
        }
        e["choices"] = py::tuple(choices);
        e["help"] = d.help;
        entries.append(e);
    }
    return py::tuple(entries);
}

// The fields of compare's dict as the verdict declares them, in its order:
// one dict each with name, kind (ranvique::field_kind's name), null_when
// (when the value is None; "" never) and help.
py::tuple pair_fields()
{
    py::list entries;
    for (const ranvique::pair_field &f : ranvique::pair_fields()) {
        if (!(f.hosts & ranvique::host_python)) continue;
        py::dict e;
        e["name"] = f.name;
        e["kind"] = ranvique::field_kind_name(f.kind);
        e["null_when"] = f.null_when;
        e["help"] = f.help;
        entries.append(e);
    }
    return py::tuple(entries);
}

#if defined(RANVIQUE_WITH_DIRS)
// The fields of compare_dirs' items, the same way; null_when is the folder
// component's name of the rule (ranvique::dirs::item_absence).
py::tuple item_fields()
{
    py::list entries;
    for (const ranvique::dirs::item_field &f : ranvique::dirs::item_fields()) {
        py::dict e;
        e["name"] = f.name;
        e["kind"] = ranvique::field_kind_name(f.kind);
        e["null_when"] = ranvique::dirs::absence_name(f.python_null);
        e["help"] = ranvique::dirs::item_field_help(f);
        entries.append(e);
    }
    return py::tuple(entries);
}
#endif

// Every function takes its arguments by the names of ranvique/_core.pyi, so
// that a keyword call as the stub declares it works.
PYBIND11_MODULE(_core, m)
{
    m.doc() = "The quillmar-ranvique comparison core (use the ranvique package, not this module)";
    m.attr("version") = py::str(std::to_string(RANVIQUE_VERSION_MAJOR) + "." + std::to_string(RANVIQUE_VERSION_MINOR) +
                                "." + std::to_string(RANVIQUE_VERSION_PATCH));
    // The hosts' shared defaults, defined once in the verdict component.
    m.attr("DEFAULT_MAX_PIXELS") = py::int_(ranvique::k_default_max_pixels);
    m.attr("MAX_JOBS") = py::int_(ranvique::k_max_jobs);
    m.attr("MAX_SHIFT") = py::int_(ranvique::k_max_shift);
    m.def("option_table", &option_table);
    // The colours of the difference image, RRGGBB, as the core declares them.
    py::dict colours;
    colours["differing"] = RANVIQUE_DIFF_COLOUR_HEX;
    colours["ignored"] = RANVIQUE_IGNORED_COLOUR_HEX;
    colours["antialiased"] = RANVIQUE_ANTIALIASED_COLOUR_HEX;
    colours["shifted"] = RANVIQUE_SHIFTED_COLOUR_HEX;
    m.attr("DRAWN_COLOURS") = colours;
    m.def("pair_fields", &pair_fields);
    py::list capture;
    for (const char *arg : ranvique::k_chromium_capture_args) capture.append(py::str(arg));
    m.attr("CHROMIUM_CAPTURE_ARGS") = py::tuple(capture);
    m.def("similarity", &similarity, py::arg("primary"), py::arg("secondary"));
    m.def("stats", &stats, py::arg("primary"), py::arg("secondary"));
    m.def("diff", &diff, py::arg("primary"), py::arg("secondary"), py::arg("output"));
    m.def("perceptual", &perceptual, py::arg("first"), py::arg("second"));
    m.def("phash", &phash, py::arg("path"), py::arg("max_pixels"));
    m.def("write_png", &write_png, py::arg("output"), py::arg("image"), py::arg("max_pixels"));
    m.def("hash_distance", &hash_distance, py::arg("a"), py::arg("b"));
    m.def("format_score", &format_score, py::arg("value"));
    m.def("format_extension", &format_extension, py::arg("head"));
    m.def("format_extensions", &format_extensions);
    m.def("helper_message", &helper_message, py::arg("received"), py::arg("baseline"),
          py::arg("matched"), py::arg("reasons"), py::arg("size_mismatch"), py::arg("primary_size"),
          py::arg("secondary_size"), py::arg("similarity"), py::arg("different_pixels"), py::arg("total_pixels"),
          py::arg("ignored_pixels"), py::arg("threshold"), py::arg("tolerance"), py::arg("antialiasing"),
          py::arg("antialiased_pixels"), py::arg("shift"), py::arg("shifted_pixels"), py::arg("padded"),
          py::arg("perceptual"), py::arg("received_file"), py::arg("diff_file"));
    m.def("compare", &compare, py::arg("primary"), py::arg("secondary"), py::arg("diff"), py::arg("tolerance"),
          py::arg("ignore"), py::arg("mask"), py::arg("size_policy"), py::arg("diff_style"), py::arg("diff_colour"),
          py::arg("max_pixels"), py::arg("perceptual"), py::arg("min_similarity"), py::arg("max_different_pixels"),
          py::arg("min_perceptual"), py::arg("diff_when"), py::arg("decode_identical"), py::arg("threshold"),
          py::arg("antialiasing"), py::arg("shift"), py::arg("regions"), py::arg("max_regions"),
          py::arg("max_region_pixels"));
    m.attr("MAX_SIMILAR_DISTANCE") = py::int_(ranvique::k_max_similar_distance);
    m.attr("DEFAULT_SIMILAR_DISTANCE") = py::int_(ranvique::k_default_similar_distance);
    m.def("hash_files", &hash_files, py::arg("paths"), py::arg("max_pixels"), py::arg("jobs"));
    m.def("check_similar_distance", &check_similar_distance, py::arg("max_distance"));
    m.def("find_similar", &find_similar, py::arg("hashes"), py::arg("max_distance"), py::arg("threads"));
    m.def("similar_bands", &similar_bands, py::arg("max_distance"));
#if defined(RANVIQUE_WITH_DIRS)
    m.attr("has_dirs") = true;
    m.attr("MAX_SHARDS") = py::int_(ranvique::dirs::k_max_shards);
    m.def("item_fields", &item_fields);
    m.def("compare_dirs", &compare_dirs, py::arg("baseline"), py::arg("actual"), py::arg("report"), py::arg("jobs"),
          py::arg("include"), py::arg("exclude"), py::arg("mask_dir"), py::arg("tolerance"), py::arg("ignore"),
          py::arg("mask"), py::arg("size_policy"), py::arg("diff_style"), py::arg("diff_colour"),
          py::arg("max_pixels"), py::arg("min_similarity"), py::arg("max_different_pixels"),
          py::arg("min_perceptual"), py::arg("allow_new"), py::arg("allow_deleted"), py::arg("allow_empty"),
          py::arg("report_all"), py::arg("update"), py::arg("prune"), py::arg("shard_index"),
          py::arg("shard_count"), py::arg("decode_identical"), py::arg("threshold"), py::arg("antialiasing"),
          py::arg("shift"), py::arg("regions"), py::arg("max_regions"), py::arg("max_region_pixels"));
    m.def("approve", &approve, py::arg("report_dir"), py::arg("paths"), py::arg("all_changed"), py::arg("run"));
    m.def("baseline_target", &baseline_target, py::arg("folder"), py::arg("file"));
#else
    m.attr("has_dirs") = false;
#endif
}
