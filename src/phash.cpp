// quillmar-ranvique: the perceptual hash. A 32 x 32 luminance grid, its 64
// low-frequency DCT coefficients, and one bit for each coefficient above
// their mean; two hashes compare by their Hamming distance.

#include "core_internal.h"

#include <cmath>
#include <cstdint>
#include <cstdlib>

using namespace ranvique::internal;
using ranvique::detail::compute_coefficients;
using ranvique::detail::sample_luminance;

// Brightness sampled at the top-left corner of each cell of a 32 x 32 grid,
// all in single precision, then widened.
void ranvique::detail::sample_luminance(const unsigned char *pixels, int width, int height, double grid[32][32])
{
    for (int i = 0; i < 32; ++i) {
        float y = (static_cast<float>(i) * static_cast<float>(height)) * 0.03125f;
        int y0 = static_cast<int>(y);
        float fy = y - static_cast<float>(y0);
        int y1 = (y0 + 1 < height) ? y0 + 1 : y0;
        for (int j = 0; j < 32; ++j) {
            float x = (static_cast<float>(j) * static_cast<float>(width)) * 0.03125f;
            int x0 = static_cast<int>(x);
            float fx = x - static_cast<float>(x0);
            int x1 = (x0 + 1 < width) ? x0 + 1 : x0;
            auto lum = [&](int r, int c) {
                const unsigned char *p = pixels + (static_cast<size_t>(r) * static_cast<size_t>(width) + c) * 4;
                return (0.299f * static_cast<float>(p[0]) + 0.587f * static_cast<float>(p[1])) +
                       0.114f * static_cast<float>(p[2]);
            };
            float gx = 1.0f - fx;
            float gy = 1.0f - fy;
            float lower = lum(y1, x1) * fx + lum(y1, x0) * gx;
            float upper = lum(y0, x1) * fx + lum(y0, x0) * gx;
            float v = lower * fy + upper * gy;
            grid[i][j] = static_cast<double>(v);
        }
    }
}

// The 64 low-frequency DCT-II coefficients of the grid: entry 8a + b has
// horizontal frequency a and vertical frequency b, each one running double
// sum over the grid in row order.
void ranvique::detail::compute_coefficients(const double grid[32][32], double coeff[64])
{
    const double pi = 3.141592653589793;
    // cosines[n][f] = cos((2n + 1) * f * pi / 64), formed exactly as each term needs it.
    double cosines[32][8];
    for (int n = 0; n < 32; ++n)
        for (int f = 0; f < 8; ++f) cosines[n][f] = cos(static_cast<double>((2 * n + 1) * f) * pi * 0.015625);

    // The 64 sums, each over the grid in row order, advance together in one
    // pass over the grid: every sum still adds its own terms one by one in
    // the same order, and the products are formed as before.
    double sums[8][8] = {};
    for (int y = 0; y < 32; ++y) {
        for (int x = 0; x < 32; ++x) {
            const double g = grid[y][x];
            for (int a = 0; a < 8; ++a) {
                const double gx = g * cosines[x][a];
                for (int b = 0; b < 8; ++b) sums[a][b] += gx * cosines[y][b];
            }
        }
    }
    const double c0 = 0.7071067811865475;
    for (int a = 0; a < 8; ++a)
        for (int b = 0; b < 8; ++b)
            coeff[8 * a + b] = ((b == 0 ? c0 : 1.0) * (0.25 * (a == 0 ? c0 : 1.0))) * sums[a][b];
}

// Bit k is set when coefficient k lies strictly above the mean of the 63
// coefficients other than the DC term.
static uint64_t hash_from_coefficients(const double coeff[64])
{
    double total = 0.0;
    for (int k = 1; k < 64; ++k) total += coeff[k];
    const double mean = total / 63.0;
    uint64_t bits = 0;
    for (int k = 0; k < 64; ++k)
        if (coeff[k] > mean) bits |= uint64_t{1} << k;
    return bits;
}

// The hash of decoded pixels (see core_internal.h).
int ranvique::internal::hash_pixels(const unsigned char *pixels, int width, int height, const char *path,
                                    uint64_t *hash, char *message)
{
    if (width <= 0 || height <= 0) {
        // Sampling an empty buffer would read outside it.
        set_error_fmt(message, "Failed to hash '%s': %s", path, "Image has zero width or height");
        return 0;
    }
    double grid[32][32];
    sample_luminance(pixels, width, height, grid);
    double coeff[64];
    compute_coefficients(grid, coeff);
    *hash = hash_from_coefficients(coeff);
    return 1;
}

// The 64-bit perceptual hash of one file; 0 with a message when it cannot be
// loaded or has no pixels to sample.
static int compute_phash(const char *path, uint64_t max_pixels, uint64_t *hash, char *message,
                         ranvique::failure_kind *kind, bool fast_png)
{
    int width, height;
    unsigned char *pixels = load_rgba(path, max_pixels, &width, &height, message, kind, fast_png);
    if (!pixels) return 0;
    const int hashed = hash_pixels(pixels, width, height, path, hash, message);
    if (!hashed) set_kind(kind, ranvique::FAILURE_DECODE);
    free(pixels);
    return hashed;
}

namespace ranvique {

int hash_distance(uint64_t a, uint64_t b) { return count_bits(a ^ b); }

float perceptual_score(uint64_t a, uint64_t b)
{
    return (1.0f - static_cast<float>(hash_distance(a, b)) * 0.015625f) * 100.0f;
}

int hash_image(const char *path, uint64_t max_pixels, uint64_t *hash, char *message, failure_kind *kind, bool fast_png)
{
    uint64_t h;
    if (!compute_phash(path, max_pixels, &h, message, kind, fast_png)) return 0;
    *hash = h;
    return 1;
}

int hash_source(const image_source &source, uint64_t max_pixels, uint64_t *hash, char *message, failure_kind *kind)
{
    if (!valid_source(source) || !hash) {
        set_kind(kind, FAILURE_ARGUMENT);
        set_error(message, "Null image source or hash pointer");
        return 0;
    }
    int w = 0, h = 0;
    unsigned char *pixels = load_source(source, max_pixels, &w, &h, message, kind);
    if (!pixels) return 0;
    uint64_t value = 0;
    const int hashed = hash_pixels(pixels, w, h, source.name, &value, message);
    if (!hashed) set_kind(kind, FAILURE_DECODE);
    free(pixels);
    if (hashed) *hash = value;
    return hashed;
}

}  // namespace ranvique
