// The hosts' fast PNG decoder: the image data inflated by libdeflate in one
// call into a buffer of the exact raw size, the rows unfiltered (SSE2 for 3,
// 4, 6 and 8 bytes a pixel, plain C otherwise) and each row expanded to RGBA
// while it is still in cache. The pixels are those of the core's stb decoder
// with 4 channels asked for:
//   - 16-bit samples keep their most significant byte;
//   - grey of 1, 2 or 4 bits is scaled by 255, 85 or 17;
//   - grey is copied to red, green and blue; a missing alpha is 255;
//   - a tRNS colour (compared at the file's own depth, 16 bits included)
//     makes the pixels of that colour alpha 0;
//   - a palette entry's alpha is its tRNS value, else 255.
// Everything this decoder does not know to be plain returns null before any
// pixel is written out, and the caller decodes with stb (see png_decode.h).

#include "png_decode.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

#if defined(RANVIQUE_PNG_LIBDEFLATE) && !defined(RANVIQUE_NO_FAST_PNG_DECODE)
#include <libdeflate.h>
#endif
#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__linux__)
#include <sys/mman.h>
#endif

namespace ranvique {
namespace png_fast {

static const unsigned char k_signature[8] = {137, 80, 78, 71, 13, 10, 26, 10};

bool has_signature(const unsigned char *data, size_t size)
{
    return data && size >= 8 && memcmp(data, k_signature, 8) == 0;
}

#if defined(RANVIQUE_PNG_LIBDEFLATE) && !defined(RANVIQUE_NO_FAST_PNG_DECODE)

bool available() { return true; }

static uint32_t be32(const unsigned char *p)
{
    return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 | static_cast<uint32_t>(p[2]) << 8 |
           p[3];
}

static constexpr uint32_t chunk_type(char a, char b, char c, char d)
{
    return static_cast<uint32_t>(static_cast<unsigned char>(a)) << 24 |
           static_cast<uint32_t>(static_cast<unsigned char>(b)) << 16 |
           static_cast<uint32_t>(static_cast<unsigned char>(c)) << 8 | static_cast<unsigned char>(d);
}

// ---- unfiltering: each row in place, `prior` the row above (zeros above the first) ----

static inline unsigned char paeth(int a, int b, int c)
{
    const int pa = abs(b - c), pb = abs(a - c), pc = abs(a + b - 2 * c);
    if (pa <= pb && pa <= pc) return static_cast<unsigned char>(a);
    return static_cast<unsigned char>(pb <= pc ? b : c);
}

static void unfilter_plain(int filter, unsigned char *cur, const unsigned char *prior, size_t n, size_t bpp)
{
    size_t i;
    switch (filter) {
        case 1:
            for (i = bpp; i < n; ++i) cur[i] = static_cast<unsigned char>(cur[i] + cur[i - bpp]);
            break;
        case 2:
            for (i = 0; i < n; ++i) cur[i] = static_cast<unsigned char>(cur[i] + prior[i]);
            break;
        case 3:
            for (i = 0; i < bpp && i < n; ++i) cur[i] = static_cast<unsigned char>(cur[i] + (prior[i] >> 1));
            for (; i < n; ++i) cur[i] = static_cast<unsigned char>(cur[i] + ((cur[i - bpp] + prior[i]) >> 1));
            break;
        case 4:
            for (i = 0; i < bpp && i < n; ++i) cur[i] = static_cast<unsigned char>(cur[i] + prior[i]);
            for (; i < n; ++i) cur[i] = static_cast<unsigned char>(cur[i] + paeth(cur[i - bpp], prior[i], prior[i - bpp]));
            break;
        default:
            break;
    }
}

#if defined(__SSE2__)
// One pixel of BPP bytes (3, 4, 6 or 8) at a time in the low bytes of a
// register. A pixel of 3 or 6 bytes is loaded with the byte or two after it
// (the row buffers have room past their rows): those lanes are computed
// along and never stored.
template <size_t BPP>
static inline __m128i load_pixel(const unsigned char *p)
{
    if (BPP <= 4) {
        int32_t v;
        memcpy(&v, p, 4);
        return _mm_cvtsi32_si128(v);
    }
    return _mm_loadl_epi64(reinterpret_cast<const __m128i *>(p));
}

template <size_t BPP>
static inline void store_pixel(unsigned char *p, __m128i v)
{
    if (BPP == 4 || BPP == 3) {
        const int32_t x = _mm_cvtsi128_si32(v);
        memcpy(p, &x, BPP);
    } else if (BPP == 8) {
        _mm_storel_epi64(reinterpret_cast<__m128i *>(p), v);
    } else {
        const int32_t lo = _mm_cvtsi128_si32(v);
        const uint16_t hi = static_cast<uint16_t>(_mm_extract_epi16(v, 2));
        memcpy(p, &lo, 4);
        memcpy(p + 4, &hi, 2);
    }
}

static void unfilter_up_sse2(unsigned char *cur, const unsigned char *prior, size_t n)
{
    size_t i = 0;
    for (; i + 16 <= n; i += 16) {
        const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i *>(cur + i));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i *>(prior + i));
        _mm_storeu_si128(reinterpret_cast<__m128i *>(cur + i), _mm_add_epi8(x, b));
    }
    for (; i < n; ++i) cur[i] = static_cast<unsigned char>(cur[i] + prior[i]);
}

// |v| of signed 16-bit lanes.
static inline __m128i abs16(__m128i v) { return _mm_max_epi16(v, _mm_sub_epi16(_mm_setzero_si128(), v)); }

// Sub, average and Paeth for pixels of BPP bytes: n is a whole number of pixels.
template <size_t BPP>
static void unfilter_pixels_sse2(int filter, unsigned char *cur, const unsigned char *prior, size_t n)
{
    const __m128i zero = _mm_setzero_si128();
    __m128i a = zero;  // the pixel to the left, reconstructed
    if (filter == 1) {
        for (size_t i = 0; i < n; i += BPP) {
            a = _mm_add_epi8(load_pixel<BPP>(cur + i), a);
            store_pixel<BPP>(cur + i, a);
        }
    } else if (filter == 3) {
        const __m128i one = _mm_set1_epi8(1);
        for (size_t i = 0; i < n; i += BPP) {
            const __m128i b = load_pixel<BPP>(prior + i);
            // floor((a + b) / 2): the rounded-up average less the odd bit.
            const __m128i avg = _mm_sub_epi8(_mm_avg_epu8(a, b), _mm_and_si128(_mm_xor_si128(a, b), one));
            a = _mm_add_epi8(load_pixel<BPP>(cur + i), avg);
            store_pixel<BPP>(cur + i, a);
        }
    } else {
        // Paeth in 16-bit lanes: p = a + b - c, and the nearest of a, b, c
        // to p, preferring a, then b.
        __m128i c = zero;
        __m128i a16 = zero;
        for (size_t i = 0; i < n; i += BPP) {
            const __m128i b = _mm_unpacklo_epi8(load_pixel<BPP>(prior + i), zero);
            const __m128i pa = abs16(_mm_sub_epi16(b, c));
            const __m128i pb = abs16(_mm_sub_epi16(a16, c));
            const __m128i pc = abs16(_mm_add_epi16(_mm_sub_epi16(b, c), _mm_sub_epi16(a16, c)));
            const __m128i smallest = _mm_min_epi16(pa, _mm_min_epi16(pb, pc));
            const __m128i take_a = _mm_cmpeq_epi16(smallest, pa);
            const __m128i take_b = _mm_andnot_si128(take_a, _mm_cmpeq_epi16(smallest, pb));
            const __m128i take_c = _mm_andnot_si128(_mm_or_si128(take_a, take_b), _mm_set1_epi16(-1));
            const __m128i pred = _mm_or_si128(_mm_or_si128(_mm_and_si128(take_a, a16), _mm_and_si128(take_b, b)),
                                              _mm_and_si128(take_c, c));
            const __m128i x = _mm_add_epi8(load_pixel<BPP>(cur + i), _mm_packus_epi16(pred, zero));
            store_pixel<BPP>(cur + i, x);
            a16 = _mm_unpacklo_epi8(x, zero);
            c = b;
        }
    }
}
#endif

static void unfilter_row(int filter, unsigned char *cur, const unsigned char *prior, size_t n, size_t bpp)
{
    if (filter == 0) return;
#if defined(__SSE2__)
    if (filter == 2) {
        unfilter_up_sse2(cur, prior, n);
        return;
    }
    switch (bpp) {
        case 3: unfilter_pixels_sse2<3>(filter, cur, prior, n); return;
        case 4: unfilter_pixels_sse2<4>(filter, cur, prior, n); return;
        case 6: unfilter_pixels_sse2<6>(filter, cur, prior, n); return;
        case 8: unfilter_pixels_sse2<8>(filter, cur, prior, n); return;
        default: break;
    }
#endif
    unfilter_plain(filter, cur, prior, n, bpp);
}

// ---- expansion of one unfiltered row to RGBA ----

struct image_header {
    uint32_t width, height;
    int depth, colour;
    int channels;          // samples a pixel in the file (palette: 1)
    size_t row_bytes;      // bytes of one row without its filter byte
    size_t pixel_bytes;    // the filters' distance: bytes a pixel, at least 1
    // tRNS of grey or RGB: the colour made transparent, at the file's depth.
    bool has_key;
    uint16_t key[3];
    // The palette as RGBA, and how many entries the file gives.
    unsigned char palette[256 * 4];
    uint32_t palette_size;
};

// Scale of 1-, 2- and 4-bit grey to 0..255.
static unsigned scale_of(int depth) { return depth == 1 ? 0xFF : depth == 2 ? 0x55 : depth == 4 ? 0x11 : 1; }

// The sample x of a row of `depth`-bit samples (depth below 8).
static inline unsigned small_sample(const unsigned char *row, uint32_t x, int depth)
{
    const uint32_t per_byte = 8u / static_cast<uint32_t>(depth);
    const unsigned byte = row[x / per_byte];
    const unsigned shift = 8u - static_cast<unsigned>(depth) * (x % per_byte + 1);
    return (byte >> shift) & ((1u << depth) - 1);
}

// Returns false for a palette index past the palette.
static bool expand_row(const image_header &h, const unsigned char *in, unsigned char *out)
{
    const uint32_t w = h.width;
    switch (h.colour) {
        case 0: {  // grey
            if (h.depth == 16) {
                for (uint32_t x = 0; x < w; ++x, in += 2, out += 4) {
                    out[0] = out[1] = out[2] = in[0];
                    out[3] = (h.has_key && (static_cast<unsigned>(in[0]) << 8 | in[1]) == h.key[0]) ? 0 : 255;
                }
            } else if (h.depth == 8) {
                if (h.has_key) {
                    for (uint32_t x = 0; x < w; ++x, out += 4) {
                        out[0] = out[1] = out[2] = in[x];
                        out[3] = in[x] == h.key[0] ? 0 : 255;
                    }
                } else {
                    for (uint32_t x = 0; x < w; ++x, out += 4) {
                        out[0] = out[1] = out[2] = in[x];
                        out[3] = 255;
                    }
                }
            } else {
                const unsigned scale = scale_of(h.depth);
                for (uint32_t x = 0; x < w; ++x, out += 4) {
                    const unsigned g = scale * small_sample(in, x, h.depth);
                    out[0] = out[1] = out[2] = static_cast<unsigned char>(g);
                    out[3] = (h.has_key && g == h.key[0]) ? 0 : 255;
                }
            }
            return true;
        }
        case 2: {  // RGB
            if (h.depth == 16) {
                for (uint32_t x = 0; x < w; ++x, in += 6, out += 4) {
                    out[0] = in[0];
                    out[1] = in[2];
                    out[2] = in[4];
                    out[3] = (h.has_key && (static_cast<unsigned>(in[0]) << 8 | in[1]) == h.key[0] &&
                              (static_cast<unsigned>(in[2]) << 8 | in[3]) == h.key[1] &&
                              (static_cast<unsigned>(in[4]) << 8 | in[5]) == h.key[2])
                                 ? 0
                                 : 255;
                }
            } else if (h.has_key) {
                for (uint32_t x = 0; x < w; ++x, in += 3, out += 4) {
                    out[0] = in[0];
                    out[1] = in[1];
                    out[2] = in[2];
                    out[3] = (in[0] == h.key[0] && in[1] == h.key[1] && in[2] == h.key[2]) ? 0 : 255;
                }
            } else {
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
                // Four bytes read for three: the row buffers have room past the row.
                for (uint32_t x = 0; x < w; ++x, in += 3, out += 4) {
                    uint32_t v;
                    memcpy(&v, in, 4);
                    v |= 0xFF000000u;
                    memcpy(out, &v, 4);
                }
#else
                for (uint32_t x = 0; x < w; ++x, in += 3, out += 4) {
                    out[0] = in[0];
                    out[1] = in[1];
                    out[2] = in[2];
                    out[3] = 255;
                }
#endif
            }
            return true;
        }
        case 3: {  // palette
            const unsigned char *pal = h.palette;
            if (h.depth == 8) {
                for (uint32_t x = 0; x < w; ++x, out += 4) {
                    if (in[x] >= h.palette_size) return false;
                    memcpy(out, pal + in[x] * 4u, 4);
                }
            } else {
                for (uint32_t x = 0; x < w; ++x, out += 4) {
                    const unsigned i = small_sample(in, x, h.depth);
                    if (i >= h.palette_size) return false;
                    memcpy(out, pal + i * 4u, 4);
                }
            }
            return true;
        }
        case 4: {  // grey and alpha
            const size_t step = h.depth == 16 ? 4 : 2, alpha = h.depth == 16 ? 2 : 1;
            for (uint32_t x = 0; x < w; ++x, in += step, out += 4) {
                out[0] = out[1] = out[2] = in[0];
                out[3] = in[alpha];
            }
            return true;
        }
        default: {  // RGBA
            if (h.depth == 16) {
                for (uint32_t x = 0; x < w; ++x, in += 8, out += 4) {
                    out[0] = in[0];
                    out[1] = in[2];
                    out[2] = in[4];
                    out[3] = in[6];
                }
            } else {
                memcpy(out, in, static_cast<size_t>(w) * 4);
            }
            return true;
        }
    }
}

// A buffer for the image data and pixels, released with free(). A large one
// asks the system for huge pages where it has them: a 12-megapixel image
// otherwise takes some twelve thousand page faults to fill.
static unsigned char *large_buffer(size_t size)
{
#if defined(__linux__) && defined(MADV_HUGEPAGE)
    const size_t huge = size_t(2) << 20;
    if (size >= 4 * huge) {
        void *p = nullptr;
        if (posix_memalign(&p, huge, size) != 0) return nullptr;
        madvise(p, size & ~(size_t(4095)), MADV_HUGEPAGE);  // advice only: a refusal changes nothing
        return static_cast<unsigned char *>(p);
    }
#endif
    return static_cast<unsigned char *>(malloc(size ? size : 1));
}

// ---- the file's structure ----

// The bit depths PNG allows for each colour type.
static bool allowed_depth(int colour, int depth)
{
    switch (colour) {
        case 0: return depth == 1 || depth == 2 || depth == 4 || depth == 8 || depth == 16;
        case 3: return depth == 1 || depth == 2 || depth == 4 || depth == 8;
        case 2:
        case 4:
        case 6: return depth == 8 || depth == 16;
        default: return false;
    }
}

// The image data: the IDAT chunks' contents, in order.
struct data_span {
    const unsigned char *data;
    size_t size;
};

// Raw image data of at most 1 GiB: far inside every limit of the decoder
// that the caller falls back to, so that both see the same image.
static const uint64_t k_max_raw = uint64_t(1) << 30;

// Reads the chunks. True with the header filled in and the IDAT spans in
// *spans (count in *span_count, allocated with malloc) for a plain file.
static bool read_chunks(const unsigned char *data, size_t size, image_header *h, data_span **spans,
                        size_t *span_count, uint64_t *idat_total)
{
    *spans = nullptr;
    *span_count = 0;
    *idat_total = 0;
    size_t capacity = 0;
    size_t pos = 8;
    bool seen_header = false, seen_palette = false, seen_key = false, in_data = false, after_data = false;
    for (;;) {
        if (size - pos < 12) return false;
        const uint32_t length = be32(data + pos), type = be32(data + pos + 4);
        if (length > 0x7FFFFFFFu || size - pos - 12 < length) return false;
        const unsigned char *body = data + pos + 8;
        if (libdeflate_crc32(0, data + pos + 4, static_cast<size_t>(length) + 4) != be32(body + length)) return false;
        pos += static_cast<size_t>(length) + 12;
        if (!seen_header && type != chunk_type('I', 'H', 'D', 'R')) return false;
        if (type != chunk_type('I', 'D', 'A', 'T') && in_data) {
            in_data = false;
            after_data = true;
        }
        switch (type) {
            case chunk_type('I', 'H', 'D', 'R'): {
                if (seen_header || length != 13) return false;
                seen_header = true;
                h->width = be32(body);
                h->height = be32(body + 4);
                h->depth = body[8];
                h->colour = body[9];
                if (body[10] != 0 || body[11] != 0 || body[12] != 0) return false;  // method, filter, interlace
                if (!h->width || !h->height || h->width > (1u << 24) || h->height > (1u << 24)) return false;
                if (!allowed_depth(h->colour, h->depth)) return false;
                h->channels = h->colour == 2 ? 3 : h->colour == 4 ? 2 : h->colour == 6 ? 4 : 1;
                // The decoder's own bound on the samples of an image.
                const uint32_t per_pixel = h->colour == 3 ? 4u : static_cast<uint32_t>(h->channels);
                if ((1u << 30) / h->width / per_pixel < h->height) return false;
                const uint64_t bits = uint64_t(h->width) * static_cast<uint64_t>(h->channels) *
                                      static_cast<uint64_t>(h->depth);
                h->row_bytes = static_cast<size_t>((bits + 7) / 8);
                const size_t sample_bytes = h->depth == 16 ? 2 : 1;
                h->pixel_bytes = h->depth < 8 ? 1 : static_cast<size_t>(h->channels) * sample_bytes;
                if ((uint64_t(h->row_bytes) + 1) * h->height > k_max_raw) return false;
                break;
            }
            case chunk_type('P', 'L', 'T', 'E'): {
                if (seen_palette || in_data || after_data || seen_key) return false;
                if (h->colour == 0 || h->colour == 4) return false;
                if (length == 0 || length > 256 * 3 || length % 3 != 0) return false;
                seen_palette = true;
                h->palette_size = length / 3;
                for (uint32_t i = 0; i < h->palette_size; ++i) {
                    memcpy(h->palette + i * 4, body + i * 3, 3);
                    h->palette[i * 4 + 3] = 255;
                }
                break;
            }
            case chunk_type('t', 'R', 'N', 'S'): {
                if (seen_key || in_data || after_data) return false;
                seen_key = true;
                if (h->colour == 3) {
                    if (!seen_palette || length == 0 || length > h->palette_size) return false;
                    for (uint32_t i = 0; i < length; ++i) h->palette[i * 4 + 3] = body[i];
                } else if (h->colour == 0 || h->colour == 2) {
                    if (length != static_cast<uint32_t>(h->channels) * 2) return false;
                    const uint32_t top = (1u << h->depth) - 1;
                    for (int k = 0; k < h->channels; ++k) {
                        const uint32_t v = static_cast<uint32_t>(body[2 * k]) << 8 | body[2 * k + 1];
                        if (v > top) return false;
                        // Grey below 8 bits is compared once scaled to 0..255.
                        h->key[k] = static_cast<uint16_t>(h->depth < 8 ? v * scale_of(h->depth) : v);
                    }
                    h->has_key = true;
                } else {
                    return false;  // an alpha channel and a tRNS
                }
                break;
            }
            case chunk_type('I', 'D', 'A', 'T'): {
                if (after_data) return false;
                if (h->colour == 3 && !seen_palette) return false;
                in_data = true;
                if (!length) break;
                if (*span_count == capacity) {
                    const size_t more = capacity ? capacity * 2 : 16;
                    data_span *grown = static_cast<data_span *>(realloc(*spans, more * sizeof(data_span)));
                    if (!grown) return false;
                    *spans = grown;
                    capacity = more;
                }
                (*spans)[(*span_count)++] = data_span{body, length};
                *idat_total += length;
                if (*idat_total > k_max_raw) return false;
                break;
            }
            case chunk_type('I', 'E', 'N', 'D'):
                // The image data came, and nothing follows the end.
                return length == 0 && (in_data || after_data) && pos == size;
            default:
                // Ancillary chunks are skipped; a critical one (first letter
                // upper case) this decoder does not know, or the variant's
                // CgBI, is left to the fallback.
                if (!(type & 0x20000000u) || type == chunk_type('C', 'g', 'B', 'I')) return false;
                break;
        }
    }
}

unsigned char *decode(const unsigned char *data, size_t size, int *width, int *height)
{
    if (!has_signature(data, size)) return nullptr;
    image_header *h = static_cast<image_header *>(calloc(1, sizeof(image_header)));
    if (!h) return nullptr;
    data_span *spans = nullptr;
    size_t span_count = 0;
    uint64_t idat_total = 0;
    unsigned char *joined = nullptr, *out = nullptr;
    struct libdeflate_decompressor *inflater = nullptr;
    bool ok = read_chunks(data, size, h, &spans, &span_count, &idat_total) && span_count > 0;

    // The zlib stream in one piece: the chunk's own bytes when there is one.
    const unsigned char *stream = nullptr;
    if (ok && span_count == 1) {
        stream = spans[0].data;
    } else if (ok) {
        joined = static_cast<unsigned char *>(malloc(static_cast<size_t>(idat_total)));
        ok = joined != nullptr;
        for (size_t i = 0, at = 0; ok && i < span_count; at += spans[i].size, ++i)
            memcpy(joined + at, spans[i].data, spans[i].size);
        stream = joined;
    }

    // One buffer holds the image data and then the pixels: the data is
    // inflated into its tail, in one call and to exactly the raw size (a
    // stream that is shorter or longer, leaves bytes unread, or fails its
    // checksum is left to the fallback). Each row is copied out, unfiltered
    // against the row above in a pair of small row buffers, and expanded into
    // its place at the head; a pixel row never reaches the data of a row not
    // yet read, so the pixels need no second large buffer.
    const size_t stride = h->row_bytes + 1;
    const size_t raw_size = stride * h->height;
    const size_t out_row = static_cast<size_t>(h->width) * 4;
    const size_t out_size = out_row * h->height;
    const size_t buffer_size = raw_size > out_size ? raw_size : out_size;
    unsigned char *raw = nullptr;
    if (ok) {
        out = large_buffer(buffer_size);
        inflater = libdeflate_alloc_decompressor();
        ok = out && inflater;
        raw = out + (buffer_size - raw_size);
    }
    if (ok) {
        size_t used = 0;
        ok = libdeflate_zlib_decompress_ex(inflater, stream, static_cast<size_t>(idat_total), raw, raw_size, &used,
                                           nullptr) == LIBDEFLATE_SUCCESS &&
             used == idat_total;
    }
    libdeflate_free_decompressor(inflater);
    free(joined);
    free(spans);

    unsigned char *rows = nullptr;
    if (ok) {
        // Two rows and room to read a few bytes past the second; the second
        // starts as the zeros above the first row.
        rows = static_cast<unsigned char *>(calloc(1, 2 * h->row_bytes + 16));
        ok = rows != nullptr;
    }
    for (uint32_t y = 0; ok && y < h->height; ++y) {
        const unsigned char *in = raw + stride * y;
        unsigned char *cur = rows + (y & 1) * h->row_bytes;
        const unsigned char *prior = rows + (~y & 1) * h->row_bytes;
        const int filter = in[0];
        if (filter > 4) {
            ok = false;
            break;
        }
        memcpy(cur, in + 1, h->row_bytes);
        unfilter_row(filter, cur, prior, h->row_bytes, h->pixel_bytes);
        ok = expand_row(*h, cur, out + out_row * y);
    }
    free(rows);
    if (ok && buffer_size > out_size) {
        // 16-bit samples: the data was larger than the pixels.
        unsigned char *smaller = static_cast<unsigned char *>(realloc(out, out_size));
        if (smaller) out = smaller;
    }
    if (!ok) {
        free(out);
        free(h);
        return nullptr;
    }
    *width = static_cast<int>(h->width);
    *height = static_cast<int>(h->height);
    free(h);
    return out;
}

#else  // no libdeflate: every file goes to the fallback

bool available() { return false; }

unsigned char *decode(const unsigned char *, size_t, int *, int *) { return nullptr; }

#endif

}  // namespace png_fast
}  // namespace ranvique
