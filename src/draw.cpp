// quillmar-ranvique: drawing the difference image of a kept pair, in the
// faded or the mask style, and handing it to the writer (codec.cpp).

#include "core_internal.h"
#include "pixel_pass.h"

#include <cstdint>
#include <cstdlib>

using namespace ranvique::internal;
using ranvique::detail::render_difference;
using ranvique::detail::write_canvas;

// Faded grey of a matching pixel: double-precision luma
// (R * 0.299 + G * 0.587) + B * 0.114, truncated, then mapped by L * 0.4 + 130
// and truncated again. It comes from tables made at compile time by the same
// operations: the three products of each channel value with its weight (each
// the double that the multiplication gives) and the grey of each truncated
// luma. Only the two additions, in the same order, and the truncation are
// left for the pixel.
struct grey_tables {
    double red[256], green[256], blue[256];
    unsigned char grey[256];
};

static constexpr grey_tables make_grey_tables()
{
    grey_tables t{};
    for (int v = 0; v < 256; ++v) {
        t.red[v] = v * 0.299;
        t.green[v] = v * 0.587;
        t.blue[v] = v * 0.114;
        t.grey[v] = static_cast<unsigned char>(static_cast<int>(v * 0.4 + 130.0));
    }
    return t;
}

static constexpr grey_tables k_grey = make_grey_tables();

static inline uint32_t grey_pixel(const unsigned char *px)
{
    const double luma = (k_grey.red[px[0]] + k_grey.green[px[1]]) + k_grey.blue[px[2]];
    const uint32_t g = k_grey.grey[static_cast<int>(luma)];
    return g | g << 8 | g << 16 | 0xFF000000u;
}

static inline void store_pixel(unsigned char *o, uint32_t rgba)
{
    o[0] = static_cast<unsigned char>(rgba);
    o[1] = static_cast<unsigned char>(rgba >> 8);
    o[2] = static_cast<unsigned char>(rgba >> 16);
    o[3] = static_cast<unsigned char>(rgba >> 24);
}

static inline uint32_t opaque_pixel(const unsigned char rgb[3])
{
    return rgb[0] | static_cast<uint32_t>(rgb[1]) << 8 | static_cast<uint32_t>(rgb[2]) << 16 | 0xFF000000u;
}

// What a pixel that matches becomes: its faded grey level, opaque, or (the
// mask style) fully transparent.
template <bool Faded>
static inline uint32_t matching_pixel(const unsigned char *px)
{
    return Faded ? grey_pixel(px) : 0u;
}

#if RANVIQUE_SSE2
// How far ahead of the drawing the two images are fetched into the cache:
// a faded block does enough work that the loads of the next ones stall when
// left to the hardware (the drawing took twice as long on a 12-megapixel
// pair, bench/results/png-decoding.md).
constexpr uint64_t k_fetch_ahead = 2048 / 4;  // pixels
#endif

// Renders the difference image over the primary's pixels, in place: each
// output pixel depends only on the two input pixels at its own position,
// which are read before it is written. Pixels whose largest channel
// difference exceeds the tolerance take the diff colour (opaque); the others
// become matching_pixel.
template <bool Faded>
static void render_pixels(unsigned char *primary, const unsigned char *secondary, uint64_t n, int tolerance,
                          uint32_t colour)
{
    uint64_t i = 0;
#if RANVIQUE_SSE2
    for (; i + PIXEL_BLOCK <= n; i += PIXEL_BLOCK) {
        unsigned char *a = primary + i * 4;
        if (i + k_fetch_ahead < n) {
            _mm_prefetch(reinterpret_cast<const char *>(a + 4 * k_fetch_ahead), _MM_HINT_T0);
            _mm_prefetch(reinterpret_cast<const char *>(secondary + 4 * (i + k_fetch_ahead)), _MM_HINT_T0);
        }
        uint32_t sums[PIXEL_BLOCK];
        unsigned nonzero, differs = 0;
        block_differences(a, secondary + i * 4, tolerance, sums, &nonzero, &differs);
        for (int k = 0; k < PIXEL_BLOCK; ++k) {
            unsigned char *o = a + 4 * k;
            store_pixel(o, (differs >> k) & 1u ? colour : matching_pixel<Faded>(o));
        }
    }
#endif
    for (; i < n; ++i) {
        unsigned char *a = primary + i * 4;
        int s;
        store_pixel(a, pixel_difference(a, secondary + i * 4, &s) <= tolerance ? matching_pixel<Faded>(a) : colour);
    }
}

// The difference image drawn from a class map: counted pixels in the diff
// colour; ignored, anti-aliased and shifted pixels in their own colours in the
// faded style and transparent in the mask style; matching pixels as always.
template <bool Faded>
static void render_classes(unsigned char *primary, const unsigned char *classes, uint64_t n, uint32_t colour)
{
    const uint32_t own[5] = {0u, Faded ? opaque_pixel(ranvique::k_ignored_colour) : 0u, colour,
                             Faded ? opaque_pixel(ranvique::k_antialiased_colour) : 0u,
                             Faded ? opaque_pixel(ranvique::k_shifted_colour) : 0u};
    for (uint64_t i = 0; i < n; ++i) {
        unsigned char *o = primary + 4 * i;
        const unsigned c = classes[i];
        store_pixel(o, c == ranvique::PIXEL_MATCHING || c > ranvique::PIXEL_SHIFTED ? matching_pixel<Faded>(o) : own[c]);
    }
}

// The difference image of a canvas in the options' style. In the faded style
// ignored pixels are drawn in their own colour; in the mask style they stay
// transparent like every matching pixel. With `classified`, `ignored` is the
// comparison's class map and decides every pixel.
void ranvique::detail::render_difference(unsigned char *primary, const unsigned char *secondary,
                                         const unsigned char *ignored, uint64_t n,
                                         const ranvique::compare_options &options, bool classified)
{
    const uint32_t colour = opaque_pixel(options.diff_colour);
    if (classified && ignored) {
        if (options.style == ranvique::DIFF_STYLE_MASK) render_classes<false>(primary, ignored, n, colour);
        else render_classes<true>(primary, ignored, n, colour);
        return;
    }
    if (options.style == ranvique::DIFF_STYLE_MASK) {
        render_pixels<false>(primary, secondary, n, options.tolerance, colour);
        return;
    }
    render_pixels<true>(primary, secondary, n, options.tolerance, colour);
    if (!ignored) return;
    const uint32_t ignored_colour = opaque_pixel(ranvique::k_ignored_colour);
    for (uint64_t i = 0; i < n; ++i)
        if (ignored[i]) store_pixel(primary + 4 * i, ignored_colour);
}

namespace ranvique {

int write_difference(pair_canvas *canvas, const compare_options &options, const char *output_path, char *message)
{
    if (!output_path || !output_path[0]) {
        release_canvas(canvas);
        set_error(message, "Null or empty output image path");
        return 0;
    }
    if (!canvas || !check_options(options, message)) {
        if (!canvas) set_error(message, "Null canvas");
        release_canvas(canvas);
        return 0;
    }
    const uint64_t n = static_cast<uint64_t>(static_cast<int64_t>(canvas->width) * canvas->height);
    // A canvas the writer cannot encode is refused before it is drawn.
    if (!diff_canvas_fits(choose_format(output_path), canvas->width, canvas->height) ||
        (n && (!canvas->primary || !canvas->secondary))) {
        release_canvas(canvas);
        set_error_fmt(message, "Failed to write diff output file '%s'", output_path);
        return 0;
    }
    // Checked above, so drawing cannot fail; it keeps only the drawn canvas.
    if (!draw_difference(canvas, options, message)) return 0;
    const int written = write_canvas(output_path, canvas->primary, canvas->width, canvas->height, message);
    release_canvas(canvas);
    return written;
}

int draw_difference(pair_canvas *canvas, const compare_options &options, char *message)
{
    if (!canvas || !check_options(options, message)) {
        if (!canvas) set_error(message, "Null canvas");
        release_canvas(canvas);
        return 0;
    }
    const uint64_t n = static_cast<uint64_t>(static_cast<int64_t>(canvas->width) * canvas->height);
    if (n && (!canvas->primary || !canvas->secondary)) {
        release_canvas(canvas);
        set_error(message, "Null canvas");
        return 0;
    }
    if (n) render_difference(canvas->primary, canvas->secondary, canvas->ignored, n, options, canvas->classified);
    free(canvas->secondary);
    canvas->secondary = nullptr;
    free(canvas->ignored);
    canvas->ignored = nullptr;
    return 1;
}

}  // namespace ranvique
