// quillmar-ranvique: the pair comparison. The options, the ignored areas,
// the padded canvas, decoding a pair (on two threads when asked), the pixel
// pass and its score, and the core's comparison functions built on them.

#include "core_internal.h"
#include "pixel_pass.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>

#if defined(_WIN32)
#include <windows.h>
#else
#include <pthread.h>
#endif

using namespace ranvique::internal;
using ranvique::RANVIQUE_MESSAGE_SIZE;
using ranvique::detail::compare_pixels;
using ranvique::failure_kind;
using ranvique::FAILURE_ARGUMENT;
using ranvique::FAILURE_MASK_SIZE;
using ranvique::FAILURE_MEMORY;
using ranvique::FAILURE_NONE;
using ranvique::FAILURE_TOO_LARGE;

// ---- pixel comparison ----

struct image_metrics {
    int32_t identical;
    float similarity;
    uint64_t different_pixels;
    uint64_t total_pixels;
};

void ranvique::detail::compare_pixels(const unsigned char *p, const unsigned char *q, uint64_t n, int tolerance,
                                      uint64_t *different, double *sum)
{
    no_visit none;
    pixel_pass(p, q, n, tolerance, different, sum, none);
}

// The score of one pixel pass that found `different` differing pixels and
// the sum of terms `sum`, over a canvas of n pixels of which `counted` are
// not ignored (ignored pixels are equal on both canvases by then, so they
// add nothing to the sum or the count). `reshaped`: the images were
// resampled or padded onto the canvas, so they are never identical.
static void finish_metrics(uint64_t different, double sum, uint64_t n, uint64_t counted, int reshaped,
                           image_metrics *metrics)
{
    metrics->total_pixels = n;
    // Every term is at least 0 and the first nonzero one is at least 1/1020,
    // so the sum stays exactly 0.0 only when every byte pair is equal: the
    // byte-identity test without a second pass over the buffers.
    if (!reshaped && sum == 0.0) {
        metrics->identical = 1;
        metrics->similarity = 100.0f;
        metrics->different_pixels = 0;
        return;
    }
    metrics->identical = 0;
    metrics->different_pixels = different;
    if (counted == 0) {
        // A resampled canvas that is ignored everywhere: nothing differs.
        metrics->similarity = 100.0f;
        return;
    }
    double mean = sum / static_cast<double>(counted);
    double s = (1.0 - mean) * 100.0;
    float f = static_cast<float>(s);
    if (f < 0.0f) f = 0.0f;
    else if (f > 100.0f) f = 100.0f;
    metrics->similarity = f;
}

static void compute_metrics(const unsigned char *primary, const unsigned char *secondary, uint64_t n,
                            uint64_t counted, int resampled, int tolerance, image_metrics *metrics)
{
    uint64_t different = 0;
    double sum = 0.0;
    compare_pixels(primary, secondary, n, tolerance, &different, &sum);
    finish_metrics(different, sum, n, counted, resampled, metrics);
}

// ---- ignored areas ----

// Marks the pixels of the rectangles, each clipped to the w x h canvas.
static void mark_rectangles(unsigned char *map, int w, int h, const ranvique::ignore_rect *rects, size_t count)
{
    for (size_t k = 0; k < count; ++k) {
        const ranvique::ignore_rect &r = rects[k];
        if (r.width <= 0 || r.height <= 0) continue;
        // Clip in 64 bits; a rectangle reaching past INT64_MAX is clipped too.
        const int64_t x0 = r.x < 0 ? 0 : r.x, y0 = r.y < 0 ? 0 : r.y;
        const int64_t x1 = r.x > INT64_MAX - r.width ? INT64_MAX : r.x + r.width;
        const int64_t y1 = r.y > INT64_MAX - r.height ? INT64_MAX : r.y + r.height;
        const int64_t xe = x1 < w ? x1 : w, ye = y1 < h ? y1 : h;
        if (x0 >= xe || y0 >= ye) continue;
        for (int64_t y = y0; y < ye; ++y)
            memset(map + static_cast<size_t>(y) * static_cast<size_t>(w) + static_cast<size_t>(x0), 1,
                   static_cast<size_t>(xe - x0));
    }
}

// Marks the pixels where the mask image has any of red, green or blue not 0.
// The mask must have the canvas's size.
static int mark_mask(unsigned char *map, int w, int h, const char *mask_path, uint64_t max_pixels, bool padded,
                     char *message, failure_kind *kind)
{
    int mw, mh;
    const pixel_buffer mask(load_rgba(mask_path, max_pixels, &mw, &mh, message, kind));
    if (!mask) return 0;
    if (mw != w || mh != h) {
        set_kind(kind, FAILURE_MASK_SIZE);
        set_error_fmt(message, padded ? "Mask '%s' is %dx%d, the padded canvas is %dx%d"
                                       : "Mask '%s' is %dx%d, the primary image is %dx%d",
                      mask_path, mw, mh, w, h);
        return 0;
    }
    const size_t n = static_cast<size_t>(w) * static_cast<size_t>(h);
    const unsigned char *m = mask.get();
    for (size_t i = 0; i < n; ++i)
        if (m[4 * i] | m[4 * i + 1] | m[4 * i + 2]) map[i] = 1;
    return 1;
}

// Makes every ignored pixel of the secondary canvas equal to the primary's,
// so that the pixel pass finds nothing there; returns how many are ignored.
static uint64_t neutralise_ignored(const unsigned char *map, const unsigned char *primary, unsigned char *secondary,
                                   uint64_t n)
{
    uint64_t count = 0;
    for (uint64_t i = 0; i < n; ++i) {
        if (!map[i]) continue;
        memcpy(secondary + 4 * i, primary + 4 * i, 4);
        ++count;
    }
    return count;
}

// ---- padding ----

// An image of w x h placed at the top-left corner of a cw x ch canvas of
// transparent black. Null when out of memory.
static unsigned char *pad_image(const unsigned char *pixels, int w, int h, int cw, int ch)
{
    const size_t canvas = static_cast<size_t>(cw) * static_cast<size_t>(ch);
    unsigned char *out = static_cast<unsigned char *>(calloc(canvas ? canvas : 1, 4));
    if (!out) return nullptr;
    for (int y = 0; y < h; ++y)
        memcpy(out + static_cast<size_t>(y) * static_cast<size_t>(cw) * 4,
               pixels + static_cast<size_t>(y) * static_cast<size_t>(w) * 4, static_cast<size_t>(w) * 4);
    return out;
}

// A padded position that lies in one image only differs, whatever the rule:
// the padding's transparent black can read as the other image's colour (over
// white, or a transparent page), and anti-aliasing or a shift must not
// forgive a part of the page that is missing. Positions in neither image are
// padding on both sides and stay as they are; ignored ones stay ignored.
// Returns how many such positions were not already counted.
static uint64_t mark_lone_positions(unsigned char *classes, int w, int h, int aw, int ah, int bw, int bh,
                                    uint64_t *antialiased, uint64_t *shifted)
{
    uint64_t added = 0;
    for (int y = 0; y < h; ++y) {
        // Within a row the positions of both images come first.
        const int both = y < ah && y < bh ? (aw < bw ? aw : bw) : 0;
        for (int x = both; x < w; ++x) {
            if ((x < aw && y < ah) == (x < bw && y < bh)) continue;
            unsigned char &c = classes[static_cast<size_t>(y) * static_cast<size_t>(w) + static_cast<size_t>(x)];
            if (c == ranvique::PIXEL_IGNORED || c == ranvique::PIXEL_DIFFERENT) continue;
            if (c == ranvique::PIXEL_ANTIALIASED) --*antialiased;
            if (c == ranvique::PIXEL_SHIFTED) --*shifted;
            c = ranvique::PIXEL_DIFFERENT;
            ++added;
        }
    }
    return added;
}

// ---- decoding a pair ----

// One image to decode: a file by its path, or bytes in memory.
struct image_input {
    const char *path;                       // a file, when source is null
    const ranvique::image_source *source;   // bytes in memory
    const char *name() const { return source ? (source->name ? source->name : "(null)") : path; }
};

// A decoded image owns its pixels: they are freed with it unless handed on.
struct decoded_image {
    pixel_buffer pixels;
    int width = 0, height = 0;
    char message[RANVIQUE_MESSAGE_SIZE];
    failure_kind kind = FAILURE_NONE;
};

static void decode_image(const image_input &in, uint64_t max_pixels, bool fast_png, decoded_image *d)
{
    d->width = d->height = 0;
    d->message[0] = '\0';
    d->kind = FAILURE_NONE;
    d->pixels.reset(in.source ? load_source(*in.source, max_pixels, &d->width, &d->height, d->message, &d->kind,
                                            fast_png)
                              : load_rgba(in.path, max_pixels, &d->width, &d->height, d->message, &d->kind, fast_png));
}

// The second decode of a pair on a thread of its own.
struct decode_job {
    const image_input *input;
    uint64_t max_pixels;
    bool fast_png;
    decoded_image *image;
};

#if defined(_WIN32)
static DWORD WINAPI run_decode_job(LPVOID arg)
{
    decode_job *job = static_cast<decode_job *>(arg);
    decode_image(*job->input, job->max_pixels, job->fast_png, job->image);
    return 0;
}
#else
static void *run_decode_job(void *arg)
{
    decode_job *job = static_cast<decode_job *>(arg);
    decode_image(*job->input, job->max_pixels, job->fast_png, job->image);
    return nullptr;
}
#endif

// Decodes the primary on this thread and the secondary on another at the same
// time. Returns 0, having decoded nothing, when no thread can be started.
static int decode_both_at_once(const image_input &primary, const image_input &secondary, uint64_t max_pixels,
                               bool fast_png, decoded_image *a, decoded_image *b)
{
    decode_job job = {&secondary, max_pixels, fast_png, b};
#if defined(_WIN32)
    HANDLE thread = CreateThread(nullptr, 0, run_decode_job, &job, 0, nullptr);
    if (!thread) return 0;
    decode_image(primary, max_pixels, fast_png, a);
    WaitForSingleObject(thread, INFINITE);
    CloseHandle(thread);
#else
    pthread_t thread;
    if (pthread_create(&thread, nullptr, run_decode_job, &job) != 0) return 0;
    decode_image(primary, max_pixels, fast_png, a);
    pthread_join(thread, nullptr);
#endif
    return 1;
}

// Decodes both images, on two threads when asked. A failure names the primary
// when both fail, as decoding one after the other would; what was decoded is
// freed with the images.
static int decode_pair(const image_input &primary, const image_input &secondary, uint64_t max_pixels, bool parallel,
                       bool fast_png, decoded_image *a, decoded_image *b, char *message, failure_kind *kind)
{
    if (!parallel || !decode_both_at_once(primary, secondary, max_pixels, fast_png, a, b)) {
        decode_image(primary, max_pixels, fast_png, a);
        if (!a->pixels) {
            copy_message(message, a->message);
            set_kind(kind, a->kind);
            return 0;
        }
        decode_image(secondary, max_pixels, fast_png, b);
    }
    if (!a->pixels || !b->pixels) {
        copy_message(message, a->pixels ? b->message : a->message);
        set_kind(kind, a->pixels ? b->kind : a->kind);
        return 0;
    }
    return 1;
}

// ---- the comparison ----

namespace ranvique {

int format_stats(const compare_result &result, char *text, size_t size)
{
    return snprintf(text, size, "{\"identical\":%s,\"similarity\":%.2f,\"different_pixels\":%llu,\"total_pixels\":%llu}",
                    result.identical ? "true" : "false", static_cast<double>(result.similarity),
                    static_cast<unsigned long long>(result.different_pixels),
                    static_cast<unsigned long long>(result.total_pixels));
}

void release_canvas(pair_canvas *canvas)
{
    if (!canvas) return;
    free(canvas->primary);
    free(canvas->secondary);
    free(canvas->ignored);
    *canvas = pair_canvas{};
}

// Both hashes from the decoded images, before anything draws over them.
static void hash_pair(const decoded_image &a, const decoded_image &b, const char *primary_path,
                      const char *secondary_path, compare_result *r)
{
    uint64_t ha, hb;
    if (!hash_pixels(a.pixels.get(), a.width, a.height, primary_path, &ha, r->perceptual_message)) return;
    if (!hash_pixels(b.pixels.get(), b.width, b.height, secondary_path, &hb, r->perceptual_message)) return;
    r->has_perceptual = 1;
    r->primary_hash = ha;
    r->secondary_hash = hb;
    r->perceptual = perceptual_score(ha, hb);
}

// Options a caller can get wrong (see core_internal.h).
int internal::check_options(const compare_options &o, char *message)
{
    if (o.tolerance < 0 || o.tolerance > 255) {
        set_error_fmt(message, "Tolerance %d is outside 0 to 255", o.tolerance);
        return 0;
    }
    if (o.ignore_count && !o.ignore) {
        set_error(message, "Null ignore rectangles");
        return 0;
    }
    if (std::isnan(o.threshold) || o.threshold > 1.0) {
        set_error_fmt(message, "Threshold %g is outside 0 to 1", o.threshold);
        return 0;
    }
    if (o.shift < 0 || o.shift > k_max_shift) {
        set_error_fmt(message, "Shift %d is outside 0 to %d", o.shift, k_max_shift);
        return 0;
    }
    if (o.sizes != SIZE_RESAMPLE && o.sizes != SIZE_FAIL && o.sizes != SIZE_PAD) {
        set_error(message, "Unknown size policy");
        return 0;
    }
    if (o.style != DIFF_STYLE_FADED && o.style != DIFF_STYLE_MASK) {
        set_error(message, "Unknown difference style");
        return 0;
    }
    return 1;
}

// Whether the options ask for a classified comparison: a class map of the
// canvas, one byte a pixel, that the pixel pass fills and the difference
// image is drawn from.
static bool classifies(const compare_options &o, const region_list *regions)
{
    return o.threshold >= 0.0 || o.antialiasing || o.shift > 0 || regions != nullptr;
}

// Puts both images on a canvas of the larger width and the larger height.
static int pad_pair(decoded_image *a, decoded_image *b, const compare_options &options, char *message,
                    failure_kind *kind)
{
    const int cw = a->width > b->width ? a->width : b->width;
    const int ch = a->height > b->height ? a->height : b->height;
    const uint64_t canvas = static_cast<uint64_t>(cw) * static_cast<uint64_t>(ch);
    if ((options.max_pixels && canvas > options.max_pixels) || canvas > SIZE_MAX / 4) {
        set_kind(kind, FAILURE_TOO_LARGE);
        set_error_fmt(message, "Padded canvas too large: %d x %d exceeds the limit of %llu pixels", cw, ch,
                      static_cast<unsigned long long>(options.max_pixels ? options.max_pixels : SIZE_MAX / 4));
        return 0;
    }
    decoded_image *both[2] = {a, b};
    for (decoded_image *d : both) {
        if (d->width == cw && d->height == ch) continue;
        unsigned char *padded = pad_image(d->pixels.get(), d->width, d->height, cw, ch);
        if (!padded) {
            set_kind(kind, FAILURE_MEMORY);
            set_error(message, "Memory allocation failed for the padded canvas");
            return 0;
        }
        d->pixels.reset(padded);
    }
    return 1;
}

// The comparison of two decoded inputs, files or bytes in memory alike.
static int compare_inputs(const image_input &primary_in, const image_input &secondary_in,
                          const compare_options &options, compare_result *result, pair_canvas *keep, char *message,
                          region_list *regions, failure_kind *kind)
{
    if (!check_options(options, message)) {
        set_kind(kind, FAILURE_ARGUMENT);
        return 0;
    }
    decoded_image a, b;
    if (!decode_pair(primary_in, secondary_in, options.max_pixels, options.parallel_decode, options.fast_png, &a, &b,
                     message, kind))
        return 0;
    const char *primary_path = primary_in.name(), *secondary_path = secondary_in.name();

    compare_result r;
    memset(&r, 0, sizeof r);
    r.primary_width = a.width;
    r.primary_height = a.height;
    r.secondary_width = b.width;
    r.secondary_height = b.height;
    if (regions) {
        regions->size = 0;
        regions->total = 0;
    }
    if (options.perceptual) hash_pair(a, b, primary_path, secondary_path, &r);

    const int sizes_differ = (a.width != b.width || a.height != b.height);
    if (sizes_differ && options.sizes == SIZE_FAIL) {
        a.pixels.reset();
        b.pixels.reset();
        r.total_pixels = static_cast<uint64_t>(static_cast<int64_t>(a.width) * static_cast<int64_t>(a.height));
        r.size_mismatch = 1;
        set_error_fmt(r.size_message, "Sizes differ: %dx%d against %dx%d", a.width, a.height, b.width, b.height);
        if (keep) *keep = pair_canvas{};
        *result = r;
        return 1;
    }
    const int padded = sizes_differ && options.sizes == SIZE_PAD;
    const int resampled = sizes_differ && !padded;
    if (padded && !pad_pair(&a, &b, options, message, kind)) return 0;
    const int w = padded ? (a.width > b.width ? a.width : b.width) : a.width;
    const int h = padded ? (a.height > b.height ? a.height : b.height) : a.height;
    const uint64_t n = static_cast<uint64_t>(static_cast<int64_t>(w) * static_cast<int64_t>(h));
    r.total_pixels = n;

    // The canvases and the class map are owned here until they are handed to
    // `keep`; every early return frees what is held.
    pixel_buffer primary = std::move(a.pixels), q = std::move(b.pixels);
    if (resampled) {
        pixel_buffer resized(static_cast<unsigned char *>(malloc(n ? n * 4 : 1)));
        if (!resized) {
            set_kind(kind, FAILURE_MEMORY);
            set_error(message, "Memory allocation failed for resized comparison buffer");
            return 0;
        }
        if (!resample_rgba(q.get(), b.width, b.height, resized.get(), w, h)) {
            set_kind(kind, FAILURE_MEMORY);  // the resampler fails only for want of memory
            set_error(message, "Failed to resize secondary image to match primary canvas");
            return 0;
        }
        // The decoded secondary is not needed once it is on the canvas.
        q = std::move(resized);
    }

    // The ignored map doubles as the class map: ignored pixels are marked 1,
    // which is PIXEL_IGNORED.
    // A padded canvas is classified, so that positions in one image only are counted.
    const bool classified = classifies(options, regions) || padded;
    pixel_buffer ignored;
    uint64_t ignored_count = 0;
    if (options.ignore_count || options.mask_path || classified) {
        ignored.reset(static_cast<unsigned char *>(calloc(n ? n : 1, 1)));
        if (!ignored) {
            set_kind(kind, FAILURE_MEMORY);
            set_error(message, classified ? "Memory allocation failed for the pixel classes"
                                          : "Memory allocation failed for the ignored areas");
            return 0;
        }
        mark_rectangles(ignored.get(), w, h, options.ignore, options.ignore_count);
        if (options.mask_path &&
            !mark_mask(ignored.get(), w, h, options.mask_path, options.max_pixels, padded, message, kind))
            return 0;
        if (options.ignore_count || options.mask_path)
            ignored_count = neutralise_ignored(ignored.get(), primary.get(), q.get(), n);
    }

    image_metrics metrics;
    if (!classified) {
        compute_metrics(primary.get(), q.get(), n, n - ignored_count, resampled || padded, options.tolerance,
                        &metrics);
    } else {
        double sum = 0.0;
        uint64_t counted = classify_pixels(ignored.get(), primary.get(), q.get(), w, h, options, &sum,
                                           &r.antialiased_pixels, &r.shifted_pixels);
        if (padded)
            counted += mark_lone_positions(ignored.get(), w, h, a.width, a.height, b.width, b.height,
                                           &r.antialiased_pixels, &r.shifted_pixels);
        finish_metrics(counted, sum, n, n - ignored_count, resampled || padded, &metrics);
        if (regions && counted && !find_regions(ignored.get(), w, h, regions, message)) {
            set_kind(kind, FAILURE_MEMORY);
            return 0;
        }
    }
    r.identical = metrics.identical;
    r.similarity = metrics.similarity;
    r.different_pixels = metrics.different_pixels;
    r.ignored_pixels = ignored_count;
    r.resampled = resampled;
    r.padded = padded;

    if (keep) {
        keep->primary = primary.release();
        keep->secondary = q.release();
        keep->ignored = ignored.release();
        keep->width = w;
        keep->height = h;
        keep->classified = classified;
    }
    *result = r;
    return 1;
}

int compare_images(const char *primary_path, const char *secondary_path, const compare_options &options,
                   compare_result *result, pair_canvas *keep, char *message, region_list *regions,
                   failure_kind *kind)
{
    if (!primary_path || !secondary_path || !result) {
        set_kind(kind, FAILURE_ARGUMENT);
        set_error(message, "Null image path or metrics pointer");
        return 0;
    }
    return compare_inputs(image_input{primary_path, nullptr}, image_input{secondary_path, nullptr}, options, result,
                          keep, message, regions, kind);
}

int compare_sources(const image_source &primary, const image_source &secondary, const compare_options &options,
                    compare_result *result, pair_canvas *keep, char *message, region_list *regions,
                    failure_kind *kind)
{
    if (!valid_source(primary) || !valid_source(secondary) || !result) {
        set_kind(kind, FAILURE_ARGUMENT);
        set_error(message, "Null image source or metrics pointer");
        return 0;
    }
    return compare_inputs(image_input{nullptr, &primary}, image_input{nullptr, &secondary}, options, result, keep,
                          message, regions, kind);
}

// The ignored pixels of a w x h canvas, counted as the comparison counts
// them: rectangles clipped to the canvas and the mask, each pixel once.
static int count_ignored(int w, int h, const compare_options &options, uint64_t *count, char *message,
                         failure_kind *kind)
{
    *count = 0;
    if (!options.ignore_count && !options.mask_path) return 1;
    const uint64_t n = static_cast<uint64_t>(w) * static_cast<uint64_t>(h);
    const pixel_buffer map(n <= SIZE_MAX ? static_cast<unsigned char *>(calloc(static_cast<size_t>(n), 1)) : nullptr);
    if (!map) {
        set_kind(kind, FAILURE_MEMORY);
        set_error(message, "Memory allocation failed for the ignored areas");
        return 0;
    }
    unsigned char *ignored = map.get();
    mark_rectangles(ignored, w, h, options.ignore, options.ignore_count);
    if (options.mask_path && !mark_mask(ignored, w, h, options.mask_path, options.max_pixels, false, message, kind))
        return 0;
    uint64_t c = 0;
    for (uint64_t i = 0; i < n; ++i) c += ignored[i];
    *count = c;
    return 1;
}

int compare_identical(const image_source &source, const compare_options &options, bool hashes,
                      compare_result *result, int *decoded, char *message, failure_kind *kind)
{
    if (!valid_source(source) || !result || !decoded) {
        set_kind(kind, FAILURE_ARGUMENT);
        set_error(message, "Null image source or metrics pointer");
        return 0;
    }
    if (!check_options(options, message)) {
        set_kind(kind, FAILURE_ARGUMENT);
        return 0;
    }
    image_stream s = memory_stream(source.data, source.data ? source.size : 0);
    if (!source.channels && !check_header(&s, source.name, options.max_pixels, message, kind)) return 0;
    uint64_t w = 0, h = 0;
    if (source.channels || !read_header(&s, &w, &h) || w == 0 || h == 0 || w > INT32_MAX || h > INT32_MAX) {
        // A header the decoder cannot read: decoding says why, in its words.
        *decoded = 1;
        return compare_inputs(image_input{nullptr, &source}, image_input{nullptr, &source}, options, result, nullptr,
                              message, nullptr, kind);
    }
    compare_result r;
    memset(&r, 0, sizeof r);
    r.primary_width = r.secondary_width = static_cast<int32_t>(w);
    r.primary_height = r.secondary_height = static_cast<int32_t>(h);
    r.total_pixels = w * h;
    r.identical = 1;
    r.similarity = 100.0f;
    if (options.perceptual) {
        uint64_t hash = 0;
        if (hashes) {
            // The hash comes from pixels: one decode, as the comparison's own.
            int pw = 0, ph = 0;
            const pixel_buffer pixels(load_source(source, options.max_pixels, &pw, &ph, message, kind, options.fast_png));
            if (!pixels) return 0;
            const int hashed = hash_pixels(pixels.get(), pw, ph, source.name, &hash, r.perceptual_message);
            if (hashed) r.has_perceptual = 1;
        } else {
            // Equal bytes have equal hashes; the header says there are pixels to sample.
            r.has_perceptual = 1;
        }
        if (r.has_perceptual) {
            r.primary_hash = r.secondary_hash = hash;
            r.perceptual = perceptual_score(hash, hash);
        }
    }
    if (!count_ignored(r.primary_width, r.primary_height, options, &r.ignored_pixels, message, kind)) return 0;
    *decoded = 0;
    *result = r;
    return 1;
}

int compare_and_write(const char *primary_path, const char *secondary_path, const compare_options &options,
                      const char *diff_path, compare_result *result, char *message)
{
    if (!diff_path || !diff_path[0]) {
        set_error(message, "Null or empty output image path");
        return 0;
    }
    compare_result r;
    pair_canvas canvas;
    if (!compare_images(primary_path, secondary_path, options, &r, &canvas, message)) return 0;
    if (r.size_mismatch) {
        // No common canvas to draw on.
        set_error_fmt(message, "Failed to write diff output file '%s': %s", diff_path, r.size_message);
        return 0;
    }
    if (!write_difference(&canvas, options, diff_path, message)) return 0;
    *result = r;
    return 1;
}

}  // namespace ranvique
