// ranvique._core: the comparison core as a Python extension module.
//
// Thin on purpose: arguments arrive already checked and converted by the
// package (paths as bytes, options as plain ints), the interpreter's lock is
// released while the core decodes and compares, and every failure becomes a
// ranvique.RanviqueError carrying the core's message for that one call. The
// core keeps no state, so there is no lock of our own and any number of
// threads may call at once.
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <tuple>
#include <vector>

#include "ranvique.h"
#include "ranvique_core.h"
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

py::object hash_or_none(int32_t present, uint64_t value)
{
    if (!present) return py::none();
    return py::int_(value);
}

py::object text_or_none(int32_t present, const char *text)
{
    if (!present) return py::none();
    return py::reinterpret_steal<py::object>(PyUnicode_DecodeFSDefault(text));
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

uint64_t phash(const std::string &path, uint64_t max_pixels)
{
    uint64_t hash = 0;
    message_text message;
    int ok;
    {
        py::gil_scoped_release unlocked;
        ok = ranvique::hash_image(path.c_str(), max_pixels, &hash, message.text);
    }
    if (!ok) raise_error("phash", message.text);
    return hash;
}

int hash_distance(uint64_t a, uint64_t b) { return ranvique::hash_distance(a, b); }

// One comparison with every option, from one decode of each file; the
// difference image, when asked for, is drawn from the kept canvases.
// Returns a dict of the result's fields (the package makes the record).
py::dict compare(const std::string &primary, const std::string &secondary, const py::object &diff_path,
                 int tolerance, const std::vector<std::tuple<int64_t, int64_t, int64_t, int64_t>> &ignore,
                 const py::object &mask_path, int size_policy, int diff_style,
                 const std::tuple<int, int, int> &diff_colour, uint64_t max_pixels, bool with_perceptual)
{
    std::vector<ranvique::ignore_rect> rects;
    rects.reserve(ignore.size());
    for (const auto &r : ignore) rects.push_back({std::get<0>(r), std::get<1>(r), std::get<2>(r), std::get<3>(r)});
    const bool want_diff = !diff_path.is_none();
    const std::string diff_file = want_diff ? std::string(diff_path.cast<py::bytes>()) : std::string();
    const bool have_mask = !mask_path.is_none();
    const std::string mask_file = have_mask ? std::string(mask_path.cast<py::bytes>()) : std::string();
    if (want_diff && diff_file.empty()) raise_error("compare", "Null or empty output image path");

    ranvique::compare_options options;
    options.tolerance = tolerance;
    options.ignore = rects.empty() ? nullptr : rects.data();
    options.ignore_count = rects.size();
    options.mask_path = have_mask ? mask_file.c_str() : nullptr;
    options.sizes = size_policy ? ranvique::SIZE_FAIL : ranvique::SIZE_RESAMPLE;
    options.style = diff_style ? ranvique::DIFF_STYLE_MASK : ranvique::DIFF_STYLE_FADED;
    options.diff_colour[0] = static_cast<unsigned char>(std::get<0>(diff_colour));
    options.diff_colour[1] = static_cast<unsigned char>(std::get<1>(diff_colour));
    options.diff_colour[2] = static_cast<unsigned char>(std::get<2>(diff_colour));
    options.max_pixels = max_pixels;
    options.perceptual = with_perceptual;

    ranvique::compare_result result;
    message_text message;
    int ok;
    bool written = false;
    {
        py::gil_scoped_release unlocked;
        ranvique::pair_canvas canvas;
        ok = ranvique::compare_images(primary.c_str(), secondary.c_str(), options, &result,
                                      want_diff ? &canvas : nullptr, message.text);
        if (ok && want_diff && !result.size_mismatch) {
            ok = ranvique::write_difference(&canvas, options, diff_file.c_str(), message.text);
            written = ok != 0;
        }
        ranvique::release_canvas(&canvas);
    }
    if (!ok) raise_error("compare", message.text);

    py::dict d;
    d["identical"] = py::bool_(result.identical != 0);
    d["similarity"] = static_cast<double>(result.similarity);
    d["different_pixels"] = result.different_pixels;
    d["total_pixels"] = result.total_pixels;
    d["ignored_pixels"] = result.ignored_pixels;
    d["perceptual"] = result.has_perceptual ? py::object(py::float_(static_cast<double>(result.perceptual)))
                                            : py::object(py::none());
    d["primary_hash"] = hash_or_none(result.has_perceptual, result.primary_hash);
    d["secondary_hash"] = hash_or_none(result.has_perceptual, result.secondary_hash);
    d["perceptual_message"] = text_or_none(with_perceptual && !result.has_perceptual, result.perceptual_message);
    d["primary_size"] = py::make_tuple(result.primary_width, result.primary_height);
    d["secondary_size"] = py::make_tuple(result.secondary_width, result.secondary_height);
    d["resampled"] = py::bool_(result.resampled != 0);
    d["size_mismatch"] = text_or_none(result.size_mismatch, result.size_message);
    d["diff_written"] = py::bool_(written);
    return d;
}


#if defined(RANVIQUE_WITH_DIRS)
py::object fs_text(const std::string &s)
{
    py::object text = py::reinterpret_steal<py::object>(PyUnicode_DecodeFSDefaultAndSize(s.data(), static_cast<Py_ssize_t>(s.size())));
    if (!text) throw py::error_already_set();
    return text;
}

py::object fs_text_or_none(const std::string &s) { return s.empty() ? py::object(py::none()) : fs_text(s); }

// Folder comparison: the options arrive as plain values, the run happens
// without the interpreter's lock on the component's own thread pool, and the
// items come back as dicts in path order (the package makes the records).
py::dict compare_dirs(const std::string &baseline, const std::string &actual, const std::string &report,
                      unsigned jobs, const std::vector<std::string> &include, const std::vector<std::string> &exclude,
                      const std::string &mask_dir, int tolerance,
                      const std::vector<std::tuple<int64_t, int64_t, int64_t, int64_t>> &ignore,
                      const py::object &mask_path, int size_policy, int diff_style,
                      const std::tuple<int, int, int> &diff_colour, uint64_t max_pixels,
                      const py::object &min_similarity, const py::object &max_different_pixels,
                      const py::object &min_perceptual, bool allow_new, bool allow_deleted, bool report_all,
                      bool update, bool prune, unsigned shard_index, unsigned shard_count)
{
    std::vector<ranvique::ignore_rect> rects;
    for (const auto &r : ignore) rects.push_back({std::get<0>(r), std::get<1>(r), std::get<2>(r), std::get<3>(r)});
    const bool have_mask = !mask_path.is_none();
    const std::string mask_file = have_mask ? std::string(mask_path.cast<py::bytes>()) : std::string();

    ranvique::dirs::options o;
    o.include = include;
    o.exclude = exclude;
    o.mask_dir = mask_dir;
    o.compare.tolerance = tolerance;
    o.compare.ignore = rects.empty() ? nullptr : rects.data();
    o.compare.ignore_count = rects.size();
    o.compare.mask_path = have_mask ? mask_file.c_str() : nullptr;
    o.compare.sizes = size_policy ? ranvique::SIZE_FAIL : ranvique::SIZE_RESAMPLE;
    o.compare.style = diff_style ? ranvique::DIFF_STYLE_MASK : ranvique::DIFF_STYLE_FADED;
    o.compare.diff_colour[0] = static_cast<unsigned char>(std::get<0>(diff_colour));
    o.compare.diff_colour[1] = static_cast<unsigned char>(std::get<1>(diff_colour));
    o.compare.diff_colour[2] = static_cast<unsigned char>(std::get<2>(diff_colour));
    o.compare.max_pixels = max_pixels;
    o.compare.perceptual = false;
    if (!min_similarity.is_none()) o.min_similarity = min_similarity.cast<float>();
    if (!max_different_pixels.is_none()) o.max_different_pixels = max_different_pixels.cast<uint64_t>();
    if (!min_perceptual.is_none()) o.min_perceptual = min_perceptual.cast<float>();
    o.jobs = static_cast<int>(jobs);
    o.allow_new = allow_new;
    o.allow_deleted = allow_deleted;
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
        d["path"] = fs_text(it.path);
        d["status"] = py::str(ranvique::dirs::status_name(it.state));
        d["allowed"] = py::bool_(it.allowed);
        d["baseline"] = fs_text(it.baseline);
        d["actual"] = fs_text(it.actual);
        d["compared"] = py::bool_(it.compared);
        d["identical"] = py::bool_(it.identical);
        d["similarity"] = it.compared ? py::object(py::float_(static_cast<double>(it.similarity))) : py::object(py::none());
        d["different_pixels"] = it.different_pixels;
        d["total_pixels"] = it.total_pixels;
        d["ignored_pixels"] = it.ignored_pixels;
        d["perceptual"] = it.has_perceptual ? py::object(py::float_(static_cast<double>(it.perceptual))) : py::object(py::none());
        d["size_mismatch"] = fs_text_or_none(it.size_mismatch);
        d["reason"] = fs_text_or_none(it.reason);
        d["error"] = fs_text_or_none(it.error);
        d["diff"] = fs_text_or_none(it.diff);
        d["baseline_image"] = fs_text_or_none(it.baseline_image);
        d["actual_image"] = fs_text_or_none(it.actual_image);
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
    return out;
}
#endif

}  // namespace

PYBIND11_MODULE(_core, m)
{
    m.doc() = "The quillmar-ranvique comparison core (use the ranvique package, not this module)";
    m.attr("version") = py::str(std::to_string(RANVIQUE_VERSION_MAJOR) + "." + std::to_string(RANVIQUE_VERSION_MINOR) +
                                "." + std::to_string(RANVIQUE_VERSION_PATCH));
    m.def("similarity", &similarity, py::arg("primary"), py::arg("secondary"));
    m.def("stats", &stats, py::arg("primary"), py::arg("secondary"));
    m.def("diff", &diff, py::arg("primary"), py::arg("secondary"), py::arg("output"));
    m.def("perceptual", &perceptual, py::arg("first"), py::arg("second"));
    m.def("phash", &phash, py::arg("path"), py::arg("max_pixels"));
    m.def("hash_distance", &hash_distance, py::arg("a"), py::arg("b"));
    m.def("compare", &compare, py::arg("primary"), py::arg("secondary"), py::arg("diff"), py::arg("tolerance"),
          py::arg("ignore"), py::arg("mask"), py::arg("size_policy"), py::arg("diff_style"), py::arg("diff_colour"),
          py::arg("max_pixels"), py::arg("perceptual"));
#if defined(RANVIQUE_WITH_DIRS)
    m.attr("has_dirs") = true;
    m.def("compare_dirs", &compare_dirs);
#else
    m.attr("has_dirs") = false;
#endif
}
