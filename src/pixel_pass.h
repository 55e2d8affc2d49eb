// The pixel pass of the core: the per-pixel differences, the sum of terms
// and the count of differing pixels, in a vectorised form where the machine
// has SSE2. Private to the core; inline because its hot loops run in more
// than one source file (compare.cpp, noise.cpp, draw.cpp) and must stay
// visible to the compiler there, as they were in one file.
#ifndef RANVIQUE_PIXEL_PASS_H
#define RANVIQUE_PIXEL_PASS_H

#include "core_internal.h"

#include <cstdint>

#if defined(__SSE2__) || defined(_M_X64)
#define RANVIQUE_SSE2 1
#include <emmintrin.h>
#endif

namespace ranvique {
namespace internal {

static inline int channel_diff(unsigned char a, unsigned char b)
{
    return a > b ? a - b : b - a;
}

// The largest of a pixel pair's four absolute channel differences; their sum
// goes to *sum.
static inline int pixel_difference(const unsigned char *a, const unsigned char *b, int *sum)
{
    int dr = channel_diff(a[0], b[0]), dg = channel_diff(a[1], b[1]);
    int db = channel_diff(a[2], b[2]), da = channel_diff(a[3], b[3]);
    *sum = dr + dg + db + da;
    int m = dr > dg ? dr : dg;
    m = m > db ? m : db;
    return m > da ? m : da;
}

// A pixel's difference term is s / 1020.0, where s is the sum of its four
// absolute channel differences (0 to 1020). The 1,021 possible terms are
// formed once, at compile time, by that same double division, so each entry
// is exactly the double the division gives.
struct term_table {
    double value[1021];
};

static constexpr term_table make_term_table()
{
    term_table t{};
    for (int s = 0; s <= 1020; ++s) t.value[s] = static_cast<double>(s) / 1020.0;
    return t;
}

static constexpr term_table k_terms = make_term_table();
static_assert(k_terms.value[0] == 0.0 && k_terms.value[1020] == 1.0 && k_terms.value[510] == 0.5,
              "difference terms");

// Pixels handled per step of the vectorised passes.
enum { PIXEL_BLOCK = 16 };

#if RANVIQUE_SSE2
// Integer work of one block of 16 pixel pairs: the sum of each pixel's four
// absolute channel differences into sums[], and two masks with bit k for
// pixel k: *nonzero when the pixel's sum is not 0, *differs when its largest
// channel difference exceeds the tolerance. Returns 0 (and sets nothing) when
// the two blocks are equal byte for byte.
static inline int block_differences(const unsigned char *a, const unsigned char *b, int tolerance,
                                    uint32_t sums[PIXEL_BLOCK], unsigned *nonzero, unsigned *differs)
{
    __m128i va[4], vb[4];
    int equal = 0xFFFF;
    for (int v = 0; v < 4; ++v) {
        va[v] = _mm_loadu_si128(reinterpret_cast<const __m128i *>(a + 16 * v));
        vb[v] = _mm_loadu_si128(reinterpret_cast<const __m128i *>(b + 16 * v));
        equal &= _mm_movemask_epi8(_mm_cmpeq_epi8(va[v], vb[v]));
    }
    if (equal == 0xFFFF) return 0;
    const __m128i low_bytes = _mm_set1_epi16(0x00FF);
    const __m128i low_halves = _mm_set1_epi32(0xFFFF);
    const __m128i byte0 = _mm_set1_epi32(0xFF);
    const __m128i limit = _mm_set1_epi32(tolerance);
    const __m128i zero = _mm_setzero_si128();
    unsigned nz = 0, df = 0;
    for (int v = 0; v < 4; ++v) {
        __m128i ad = _mm_or_si128(_mm_subs_epu8(va[v], vb[v]), _mm_subs_epu8(vb[v], va[v]));
        // Largest of the four bytes of each pixel, in its lowest byte.
        __m128i m = _mm_max_epu8(ad, _mm_srli_epi32(ad, 8));
        m = _mm_and_si128(_mm_max_epu8(m, _mm_srli_epi32(m, 16)), byte0);
        // R + G and B + A in 16-bit halves, then their sum per pixel.
        __m128i pairs = _mm_add_epi16(_mm_and_si128(ad, low_bytes), _mm_srli_epi16(ad, 8));
        __m128i s = _mm_add_epi32(_mm_and_si128(pairs, low_halves), _mm_srli_epi32(pairs, 16));
        _mm_storeu_si128(reinterpret_cast<__m128i *>(sums + 4 * v), s);
        nz |= static_cast<unsigned>(~_mm_movemask_ps(_mm_castsi128_ps(_mm_cmpeq_epi32(s, zero))) & 0xF) << (4 * v);
        df |= static_cast<unsigned>(_mm_movemask_ps(_mm_castsi128_ps(_mm_cmpgt_epi32(m, limit)))) << (4 * v);
    }
    *nonzero = nz;
    *differs = df;
    return 1;
}
#endif

// The pixel pass: counts the pixels whose largest channel difference exceeds
// the tolerance and adds up every pixel's term, in pixel order, into one double. Terms
// that are exactly 0 are not added: the sum starts at +0.0 and only grows, so
// adding +0.0 would not change it. The additions form one dependent chain;
// the integer work of a block runs beside it. Each pixel whose bytes differ
// is also shown to `visit` (index, whether it exceeds the tolerance), in
// pixel order; the plain pass shows them to no one.
struct no_visit {
    static constexpr bool active = false;
    void operator()(uint64_t, bool) const {}
};

template <class Visit>
static void pixel_pass(const unsigned char *p, const unsigned char *q, uint64_t n, int tolerance,
                       uint64_t *different, double *sum, Visit &visit)
{
    uint64_t count = 0;
    double total = 0.0;
    uint64_t i = 0;
#if RANVIQUE_SSE2
    for (; i + PIXEL_BLOCK <= n; i += PIXEL_BLOCK) {
        uint32_t sums[PIXEL_BLOCK];
        unsigned nonzero, differs;
        if (!block_differences(p + i * 4, q + i * 4, tolerance, sums, &nonzero, &differs)) continue;
        count += static_cast<uint64_t>(count_bits(differs));
        if (Visit::active)
            for (unsigned m = nonzero; m; m &= m - 1) {
                const int k = lowest_bit(m);
                visit(i + static_cast<uint64_t>(k), ((differs >> k) & 1u) != 0);
            }
        if (nonzero == 0xFFFF) {
            for (int k = 0; k < PIXEL_BLOCK; ++k) total += k_terms.value[sums[k]];
        } else {
            for (; nonzero; nonzero &= nonzero - 1) total += k_terms.value[sums[lowest_bit(nonzero)]];
        }
    }
#endif
    for (; i < n; ++i) {
        int s;
        const bool over = pixel_difference(p + i * 4, q + i * 4, &s) > tolerance;
        if (over) ++count;
        if (s) {
            if (Visit::active) visit(i, over);
            total += k_terms.value[s];
        }
    }
    *different = count;
    *sum = total;
}

}  // namespace internal
}  // namespace ranvique

#endif  // RANVIQUE_PIXEL_PASS_H
