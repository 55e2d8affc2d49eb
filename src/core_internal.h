// The functions that the core's source files share among themselves: private
// to the core (not for hosts, bindings or tests; they use ranvique_core.h).
// Everything here has hidden visibility like the rest of the core, and what
// one file alone uses stays static in that file.
//
// The core's files follow the data: codec.cpp (decoding, the streams, pixels
// in memory, the writers), pixel_pass.h (the pixel pass, inline), noise.cpp
// (the threshold, anti-aliasing, shifts and changed regions), draw.cpp (the
// difference image), phash.cpp (the perceptual hash), compare.cpp (options,
// ignored areas, padding, decoding a pair, the pair comparison) and
// exports.cpp (the seven exports).
#ifndef RANVIQUE_CORE_INTERNAL_H
#define RANVIQUE_CORE_INTERNAL_H

#include "ranvique_core.h"

#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace ranvique {
namespace internal {

// ---- messages ----
// Every message goes into a text that the caller owns (RANVIQUE_MESSAGE_SIZE
// bytes) and is cut at 1023 characters.

// A fixed message rewrites the whole text, in the manner of strncpy: every
// byte behind it is zero, so nothing of a longer earlier message is left.
static inline void set_error(char *message, const char *text)
{
    const size_t len = strnlen(text, RANVIQUE_MESSAGE_SIZE - 1);
    memmove(message, text, len);
    memset(message + len, 0, RANVIQUE_MESSAGE_SIZE - len);
}

// Moves a finished message (a formatted one) into another text as its writer
// stored it: the characters and their NUL, the bytes behind them untouched.
static inline void copy_message(char *message, const char *text)
{
    const size_t len = strnlen(text, RANVIQUE_MESSAGE_SIZE - 1);
    memmove(message, text, len);
    message[len] = '\0';
    message[RANVIQUE_MESSAGE_SIZE - 1] = '\0';
}

#if defined(__GNUC__)
__attribute__((format(printf, 2, 3)))
#endif
static inline void set_error_fmt(char *message, const char *format, ...)
{
    va_list args;
    va_start(args, format);
    vsnprintf(message, RANVIQUE_MESSAGE_SIZE, format, args);
    va_end(args);
    message[RANVIQUE_MESSAGE_SIZE - 1] = '\0';
}

// The kind of a failure beside its message, for a caller that asked (kind not null).
static inline void set_kind(failure_kind *kind, failure_kind k)
{
    if (kind) *kind = k;
}

// ---- owning buffers ----

// Frees a buffer from malloc, calloc or realloc (the decoder's, the
// resampler's and the core's own pixel and class buffers alike).
struct free_buffer {
    void operator()(unsigned char *p) const { free(p); }
};

// An owning pointer to such a buffer: freed when it goes out of scope, unless
// release() hands it to an owner of its own (a pair_canvas kept for the
// caller). Nothing in it throws, so it needs no exceptions.
using pixel_buffer = std::unique_ptr<unsigned char, free_buffer>;

// ---- bits ----

// Inlined even into a function compiled for another instruction set (the
// look-alike search's popcnt loops), where it becomes one instruction.
#if defined(__GNUC__)
#define RANVIQUE_ALWAYS_INLINE __attribute__((always_inline)) inline
#else
#define RANVIQUE_ALWAYS_INLINE inline
#endif

static RANVIQUE_ALWAYS_INLINE int count_bits(uint64_t v)
{
#if defined(__GNUC__)
    return __builtin_popcountll(v);
#else
    int c = 0;
    for (; v; v &= v - 1) ++c;
    return c;
#endif
}

static inline int lowest_bit(unsigned v)
{
#if defined(__GNUC__)
    return __builtin_ctz(v);
#else
    int k = 0;
    while (!(v & 1u)) {
        v >>= 1;
        ++k;
    }
    return k;
#endif
}

// ---- codec.cpp: decoding, the streams, pixels in memory, the writers ----

// The decoder reads an image through an image_stream: an open file, or the
// bytes of a file already in memory. Bytes in memory are read exactly as the
// file would be (a short read, a skip past the end and the end flag behave as
// stdio's do), so both give the same pixels and the same messages.
struct image_stream {
    FILE *file;                 // a file, or null for bytes in memory
    const unsigned char *data;  // the bytes in memory
    size_t size, pos;
    int end;                    // a read came short: stdio's end-of-file flag
};

static inline image_stream memory_stream(const unsigned char *data, size_t size)
{
    return image_stream{nullptr, data, size, 0, 0};
}

// The size the header claims, as the decoder reads it; 0 when the decoder
// cannot read the header. The stream is rewound.
int read_header(image_stream *s, uint64_t *w, uint64_t *h);

// The checks before any pixel memory: a BMP without a size, and the pixel
// budget. 0 with "Failed to load '<name>': <reason>" in *message.
int check_header(image_stream *s, const char *name, uint64_t max_pixels, char *message,
                 failure_kind *kind = nullptr);

// Decodes a file into a tightly packed RGBA buffer that the caller frees, or
// returns null with "Failed to load '<path>': <reason>" in *message. An
// image whose header claims more than max_pixels pixels (0: no budget) is
// refused before any pixel memory is allocated.
// With fast_png a PNG goes to the hosts' fast path first (png_decode.h):
// the same pixels and messages.
unsigned char *load_rgba(const char *path, uint64_t max_pixels, int *width, int *height, char *message,
                         failure_kind *kind = nullptr, bool fast_png = true);

// Decodes an image in memory, or expands pixels in memory, as load_rgba
// does a file; the source's name stands for the file in messages.
unsigned char *load_source(const image_source &source, uint64_t max_pixels, int *width, int *height,
                           char *message, failure_kind *kind = nullptr, bool fast_png = true);

// Resamples an RGBA image of sw x sh onto an RGBA canvas of w x h (sRGB
// aware). 0 when the resampler fails.
int resample_rgba(const unsigned char *src, int sw, int sh, unsigned char *dst, int w, int h);

enum diff_format { DIFF_PNG, DIFF_BMP, DIFF_JPEG };

// Output format from the extension of the path's file name (extension_offset:
// none for no dot or only a leading one). Only whole, case-insensitive
// jpg/jpeg/bmp count.
diff_format choose_format(const char *path);

// True when the writer for `format` encodes a w x h canvas correctly.
int diff_canvas_fits(diff_format format, int w, int h);

// ---- noise.cpp: the threshold, anti-aliasing, shifts and changed regions ----

// The pixel pass of a classified comparison over a w x h canvas: the sum of
// the terms into *sum, as the plain pass forms it, and every pixel that
// differs under the options' rule marked PIXEL_DIFFERENT in `classes`; then,
// when the options forgive anti-aliasing or shifts, those pixels are
// reclassified and counted into *antialiased and *shifted (written only
// then). Returns how many pixels remain counted.
uint64_t classify_pixels(unsigned char *classes, const unsigned char *p, const unsigned char *q, int w, int h,
                         const compare_options &o, double *sum, uint64_t *antialiased, uint64_t *shifted);

// Groups the PIXEL_DIFFERENT pixels into 8-connected regions, listed in
// `list` (see region_list). The class map is left as it was found. 0 with a
// message when out of memory.
int find_regions(unsigned char *classes, int w, int h, region_list *list, char *message);

// ---- phash.cpp: the perceptual hash ----

// The 64-bit perceptual hash of decoded pixels; 0 with a message naming
// `path` when the image has no pixels to sample.
int hash_pixels(const unsigned char *pixels, int width, int height, const char *path, uint64_t *hash,
                char *message);

// ---- compare.cpp: options and the pair comparison ----

// Options a caller can get wrong: refused with a message before any file is read.
int check_options(const compare_options &o, char *message);

// A source whose name or bytes are missing cannot be read.
static inline int valid_source(const image_source &s) { return s.name && (s.data || s.size == 0); }

}  // namespace internal
}  // namespace ranvique

#endif  // RANVIQUE_CORE_INTERNAL_H
