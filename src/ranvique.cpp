// quillmar-ranvique: image comparison behind seven C exports.
// Sections follow the data: dependencies, messages, loading, pixel
// comparison, difference image, perceptual hash, the reentrant core that
// answers everything from one decode, and the seven exports layered on it.

#ifndef RANVIQUE_BUILDING
#define RANVIQUE_BUILDING
#endif
#include "ranvique.h"
#include "ranvique_core.h"

#include <cctype>
#include <cmath>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#if defined(_WIN32)
#include <sys/stat.h>
#include <sys/types.h>
#include <windows.h>
#else
#include <pthread.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

// ---- dependencies: stb decoder, resampler and encoder, compiled in as static functions ----

// Clears n bytes. A large request writes only the 4 KiB blocks that hold a
// byte that is not 0: the decoder's large buffers come zeroed from
// zero_malloc/zero_realloc, and an untouched page that is only read maps the
// system's shared zero page, so a buffer that a damaged file makes the
// decoder ask for (a chunk claiming a gigabyte) but never fill does not
// become resident. Small requests (stack buffers among them) are cleared.
static void zero_fill(unsigned char *p, size_t n)
{
    static const unsigned char zeros[4096] = {};
    if (n < 65536) {
        memset(p, 0, n);
        return;
    }
    while (n) {
        size_t k = 4096 - (reinterpret_cast<uintptr_t>(p) & 4095);
        if (k > n) k = n;
        if (memcmp(p, zeros, k) != 0) memset(p, 0, k);
        p += k;
        n -= k;
    }
}

// Zero-filling allocation: pixels that a decoder never writes for a damaged
// file read 0, so every result is the same on every run and no heap contents
// can reach an output. Everything is still released with free().
static void *zero_malloc(size_t size) { return calloc(1, size ? size : 1); }

// Growing takes a fresh zeroed block and copies the old contents: the new
// tail is zero without being written, so it stays untouched until used.
static void *zero_realloc(void *p, size_t old_size, size_t new_size)
{
    if (!p || new_size <= old_size) return p ? realloc(p, new_size ? new_size : 1) : zero_malloc(new_size);
    void *q = calloc(1, new_size);
    if (!q) return nullptr;
    memcpy(q, p, old_size);
    free(p);
    return q;
}

// The decoder copies zero bytes from or to a null pointer for an empty chunk
// (a PNG with an empty IDAT), which memcpy does not allow; within the
// decoder a copy of nothing does nothing.
static void *copy_bytes(void *dest, const void *src, size_t n)
{
    return n ? memcpy(dest, src, n) : dest;
}

#define STBI_MALLOC(sz) zero_malloc(sz)
#define STBI_REALLOC_SIZED(p, oldsz, newsz) zero_realloc((p), (oldsz), (newsz))
#define STBI_FREE(p) free(p)
#define STBI_FAILURE_USERMSG
#define STB_IMAGE_STATIC
#define STB_IMAGE_IMPLEMENTATION
#define memcpy(dest, src, n) copy_bytes((dest), (src), (n))
#include <stb_image.h>
#undef memcpy

#define STB_IMAGE_RESIZE_STATIC
#define STB_IMAGE_RESIZE_IMPLEMENTATION
// Two SIMD constants of the resampler are defined without `static` even in
// its static build: under names of the library's own they cannot meet
// another copy of stb in a program that links the core (the benchmarks).
#define stbir__s32_32768 ranvique_stbir__s32_32768
#define stbir__s16_32768 ranvique_stbir__s16_32768
#if defined(__GNUC__)
// The resampler packs its filter coefficients by moving two floats at a time
// as one stbir_uint64, at addresses that are only float-aligned. Its 64-bit
// type is declared here with the alignment of a float (a typedef may lower
// alignment in GCC and Clang), so those moves are defined unaligned accesses;
// the type is used for nothing else, and the moved bytes are the same.
typedef uint64_t ranvique_stbir_uint64 __attribute__((aligned(4)));
#define uint64_t ranvique_stbir_uint64
#include <stb_image_resize2.h>
#undef uint64_t
#else
#include <stb_image_resize2.h>
#endif
#undef stbir__s32_32768
#undef stbir__s16_32768

#if defined(RANVIQUE_PNG_LIBDEFLATE)
// The PNG writer's zlib stream from libdeflate: stbi_write_png still filters
// the rows and lays out the file, and passes its compression level (8). The
// returned buffer is released by the writer with free().
#include <libdeflate.h>

static unsigned char *deflate_zlib(unsigned char *data, int data_len, int *out_len, int level)
{
    // The writer's level 8 becomes libdeflate's 4: on difference images that is
    // several times faster than stb's own compressor at 8 and still smaller;
    // libdeflate's higher levels are slower than stb's on flat grey areas.
    level /= 2;
    if (level < 1) level = 1;
    if (level > 12) level = 12;
    struct libdeflate_compressor *c = libdeflate_alloc_compressor(level);
    if (!c) return nullptr;
    const size_t bound = libdeflate_zlib_compress_bound(c, static_cast<size_t>(data_len));
    unsigned char *out = static_cast<unsigned char *>(malloc(bound ? bound : 1));
    size_t size = out ? libdeflate_zlib_compress(c, data, static_cast<size_t>(data_len), out, bound) : 0;
    libdeflate_free_compressor(c);
    if (!size || size > 0x7FFFFFFF) {
        free(out);
        return nullptr;
    }
    *out_len = static_cast<int>(size);
    return out;
}
#define STBIW_ZLIB_COMPRESS deflate_zlib
#endif

#define STB_IMAGE_WRITE_STATIC
#define STB_IMAGE_WRITE_IMPLEMENTATION
#include <stb_image_write.h>

// Steps that the tests, fuzz targets and benchmarks reach one by one
// (ranvique_core.h, namespace detail), called here by their plain names.
using ranvique::detail::compare_pixels;
using ranvique::detail::compute_coefficients;
using ranvique::detail::render_difference;
using ranvique::detail::sample_luminance;
using ranvique::detail::write_canvas;

// ---- messages ----
// Every message goes into a text that the caller owns (RANVIQUE_MESSAGE_SIZE
// bytes) and is cut at 1023 characters.

using ranvique::RANVIQUE_MESSAGE_SIZE;

// A fixed message rewrites the whole text, in the manner of strncpy: every
// byte behind it is zero, so nothing of a longer earlier message is left.
static void set_error(char *message, const char *text)
{
    size_t len = 0;
    while (len < RANVIQUE_MESSAGE_SIZE - 1 && text[len]) ++len;
    memmove(message, text, len);
    memset(message + len, 0, RANVIQUE_MESSAGE_SIZE - len);
}

// Moves a finished message (a formatted one) into another text as its writer
// stored it: the characters and their NUL, the bytes behind them untouched.
static void copy_message(char *message, const char *text)
{
    size_t len = 0;
    while (len < RANVIQUE_MESSAGE_SIZE - 1 && text[len]) ++len;
    memmove(message, text, len);
    message[len] = '\0';
    message[RANVIQUE_MESSAGE_SIZE - 1] = '\0';
}

#if defined(__GNUC__)
__attribute__((format(printf, 2, 3)))
#endif
static void set_error_fmt(char *message, const char *format, ...)
{
    va_list args;
    va_start(args, format);
    vsnprintf(message, RANVIQUE_MESSAGE_SIZE, format, args);
    va_end(args);
    message[RANVIQUE_MESSAGE_SIZE - 1] = '\0';
}

// ---- image loading ----

// Opens an image for reading, or returns null. Only regular files count: a
// directory, FIFO or device is "not a file" (and a FIFO must not block us).
static FILE *open_image_file(const char *path)
{
#if defined(_WIN32)
    FILE *f = fopen(path, "rb");
    if (!f) return nullptr;
    struct _stat64 st;
    if (_fstat64(_fileno(f), &st) != 0 || (st.st_mode & _S_IFMT) != _S_IFREG) {
        fclose(f);
        return nullptr;
    }
    return f;
#else
    int fd = open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return nullptr;
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        close(fd);
        return nullptr;
    }
    int flags = fcntl(fd, F_GETFL);
    if (flags >= 0) fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    FILE *f = fdopen(fd, "rb");
    if (!f) close(fd);
    return f;
#endif
}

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

static image_stream file_stream(FILE *f) { return image_stream{f, nullptr, 0, 0, 0}; }

static image_stream memory_stream(const unsigned char *data, size_t size)
{
    return image_stream{nullptr, data, size, 0, 0};
}

static size_t stream_read(image_stream *s, void *data, size_t size)
{
    if (s->file) return fread(data, 1, size, s->file);
    const size_t left = s->pos < s->size ? s->size - s->pos : 0;
    const size_t got = size < left ? size : left;
    if (got) memcpy(data, s->data + s->pos, got);
    s->pos += got;
    if (got < size) s->end = 1;
    return got;
}

// Back to the first byte, the end flag cleared.
static void stream_rewind(image_stream *s)
{
    if (s->file) {
        fseek(s->file, 0, SEEK_SET);
        clearerr(s->file);
        return;
    }
    s->pos = 0;
    s->end = 0;
}

// A short read zero-fills the rest of the request: some decoders read into
// stack arrays and ignore a short read (a truncated flat Radiance HDR file),
// which would otherwise turn stack contents into pixels.
static int read_zero_tail(void *user, char *data, int size)
{
    size_t got = stream_read(static_cast<image_stream *>(user), data, static_cast<size_t>(size));
    if (got < static_cast<size_t>(size))
        zero_fill(reinterpret_cast<unsigned char *>(data) + got, static_cast<size_t>(size) - got);
    return static_cast<int>(got);
}

// Seeking past the end sets no end-of-file flag; reading one byte does, so a
// skip beyond a truncated file is seen as its end (else a decoder waiting
// for the end would loop for ever). The decoder skips forward only.
static void skip_bytes(void *user, int n)
{
    image_stream *s = static_cast<image_stream *>(user);
    if (s->file) {
        fseek(s->file, n, SEEK_CUR);
        int c = fgetc(s->file);
        if (c != EOF) ungetc(c, s->file);
        return;
    }
    const size_t step = n > 0 ? static_cast<size_t>(n) : 0;
    s->pos = step > SIZE_MAX - s->pos ? SIZE_MAX : s->pos + step;
    s->end = s->pos >= s->size;
}

static int at_end(void *user)
{
    const image_stream *s = static_cast<const image_stream *>(user);
    if (s->file) return feof(s->file) || ferror(s->file);
    return s->end;
}

static const stbi_io_callbacks stream_io = {read_zero_tail, skip_bytes, at_end};

// True when the stream holds a binary PGM/PPM with 16-bit samples. The
// stream is left at its start (where every caller has it).
static int is_16bit_pnm(image_stream *s)
{
    unsigned char head[2] = {0, 0};
    const size_t got = stream_read(s, head, 2);
    stream_rewind(s);
    if (got < 2 || head[0] != 'P' || (head[1] != '5' && head[1] != '6')) return 0;
    if (s->file) return stbi_is_16_bit_from_file(s->file);
    const int wide = stbi_is_16_bit_from_callbacks(&stream_io, s);
    stream_rewind(s);
    return wide;
}

// Which byte of a decoded 16-bit PNM sample is the file's most significant
// one. PNM stores samples big-endian; some decoder versions keep them in file
// byte order, so ask the decoder itself with a one-pixel image 0x12 0x34.
static int pnm_high_byte_shift(void)
{
    static const unsigned char probe[] = {'P', '5', ' ', '1', ' ', '1', ' ', '6', '5', '5', '3', '5', '\n', 0x12, 0x34};
    int w, h, n;
    stbi_us *px = stbi_load_16_from_memory(probe, sizeof probe, &w, &h, &n, 1);
    int shift = (px && px[0] == 0x3412) ? 0 : 8;
    free(px);
    return shift;
}

// A 16-bit PNM decoded so that every 8-bit sample is the most significant
// byte of the file's sample, whatever the decoder's byte order.
static unsigned char *load_16bit_pnm(image_stream *s, int *width, int *height)
{
    int w, h, channels;
    stbi_us *wide = stbi_load_16_from_callbacks(&stream_io, s, &w, &h, &channels, 4);
    if (!wide) return nullptr;
    size_t count = static_cast<size_t>(w) * static_cast<size_t>(h) * 4;
    unsigned char *out = static_cast<unsigned char *>(malloc(count ? count : 1));
    if (!out) {
        free(wide);
        stbi__err("outofmem", "Out of memory");
        return nullptr;
    }
    int shift = pnm_high_byte_shift();
    for (size_t i = 0; i < count; ++i) out[i] = static_cast<unsigned char>(wide[i] >> shift);
    free(wide);
    *width = w;
    *height = h;
    return out;
}

// Size of a header's side whatever its sign: a BMP stored top-down gives its
// height as a negative number.
static uint64_t side_length(int v)
{
    return v < 0 ? static_cast<uint64_t>(-static_cast<int64_t>(v)) : static_cast<uint64_t>(v);
}

// The size the header claims, as the decoder reads it; 0 when the decoder
// cannot read the header. The stream is rewound.
static int read_header(image_stream *s, uint64_t *w, uint64_t *h)
{
    int comp = 0, iw = 0, ih = 0;
    const int known = stbi_info_from_callbacks(&stream_io, s, &iw, &ih, &comp);
    stream_rewind(s);
    *w = side_length(iw);
    *h = side_length(ih);
    return known;
}

// True when the header claims more pixels than max_pixels (0: no budget);
// the claimed sides go to *w and *h. The stream is rewound. A header the
// decoder cannot read claims nothing: decoding it then fails on its own.
static int claims_too_many_pixels(image_stream *s, uint64_t max_pixels, uint64_t *w, uint64_t *h)
{
    if (!max_pixels) return 0;
    return read_header(s, w, h) && *w * *h > max_pixels;
}

// The same header check on an image in memory, for the fuzz targets.
int ranvique::detail::image_info(const unsigned char *data, size_t size, int *width, int *height)
{
    if (size > static_cast<size_t>(INT32_MAX)) return 0;
    int comp = 0;
    return stbi_info_from_memory(data, static_cast<int>(size), width, height, &comp);
}

// True for a BMP whose header gives the height -2^31: it has no size (the
// decoder would negate it) and can never be valid. The stream is rewound.
static int bmp_height_without_size(image_stream *s)
{
    unsigned char head[26];
    const size_t got = stream_read(s, head, sizeof head);
    stream_rewind(s);
    if (got < sizeof head || head[0] != 'B' || head[1] != 'M') return 0;
    const uint32_t info_size = head[14] | head[15] << 8 | head[16] << 16 | static_cast<uint32_t>(head[17]) << 24;
    const uint32_t height = head[22] | head[23] << 8 | head[24] << 16 | static_cast<uint32_t>(head[25]) << 24;
    // The header sizes whose height is a 32-bit signed field.
    const int wide_header = info_size == 40 || info_size == 56 || info_size == 108 || info_size == 124;
    return wide_header && height == 0x80000000u;
}

// The checks before any pixel memory: a BMP without a size, and the pixel
// budget. 0 with "Failed to load '<name>': <reason>" in *message.
// An image of w x h refused for the pixel budget, before any pixel memory.
static void refuse_too_large(char *message, const char *name, uint64_t w, uint64_t h, uint64_t max_pixels)
{
    set_error_fmt(message, "Failed to load '%s': Image too large: %llu x %llu exceeds the limit of %llu pixels", name,
                  static_cast<unsigned long long>(w), static_cast<unsigned long long>(h),
                  static_cast<unsigned long long>(max_pixels));
}

static int check_header(image_stream *s, const char *name, uint64_t max_pixels, char *message)
{
    if (bmp_height_without_size(s)) {
        stbi__err("bad BMP", "Corrupt BMP");
        set_error_fmt(message, "Failed to load '%s': %s", name, "Corrupt BMP");
        return 0;
    }
    uint64_t claimed_w = 0, claimed_h = 0;
    if (claims_too_many_pixels(s, max_pixels, &claimed_w, &claimed_h)) {
        refuse_too_large(message, name, claimed_w, claimed_h, max_pixels);
        return 0;
    }
    return 1;
}

// Decodes a stream at its start into a tightly packed RGBA buffer that the
// caller frees, or returns null with "Failed to load '<name>': <reason>" in
// *message. An image whose header claims more than max_pixels pixels (0: no
// budget) is refused before any pixel memory is allocated.
static unsigned char *decode_stream(image_stream *s, const char *name, uint64_t max_pixels, int *width, int *height,
                                    char *message)
{
    if (!check_header(s, name, max_pixels, message)) return nullptr;
    // A failure that sets no text must not report an earlier call's reason.
    stbi__g_failure_reason = nullptr;
    int channels = 0;
    unsigned char *pixels = is_16bit_pnm(s) ? load_16bit_pnm(s, width, height)
                                            : stbi_load_from_callbacks(&stream_io, s, width, height, &channels, 4);
    if (pixels) return pixels;
    const char *reason = stbi_failure_reason();
    set_error_fmt(message, "Failed to load '%s': %s", name, (reason && reason[0]) ? reason : "(null)");
    return nullptr;
}

static void unable_to_open(const char *path, char *message)
{
    stbi__err("can't fopen", "Unable to open file");
    set_error_fmt(message, "Failed to load '%s': %s", path ? path : "(null)", "Unable to open file");
}

// Decodes a file (see decode_stream).
static unsigned char *load_rgba(const char *path, uint64_t max_pixels, int *width, int *height, char *message)
{
    FILE *f = path ? open_image_file(path) : nullptr;
    if (!f) {
        unable_to_open(path, message);
        return nullptr;
    }
    image_stream s = file_stream(f);
    unsigned char *pixels = decode_stream(&s, path, max_pixels, width, height, message);
    fclose(f);
    return pixels;
}

// ---- pixels in memory ----
// A source with channels 4, 3 or 1 holds decoded pixels: checked against its
// size and the pixel budget, then expanded into a packed RGBA buffer that the
// caller frees, as a decoder would have filled it (RGB and grey opaque, grey
// in all three colours). The texts are those of ranvique_core.h.

static unsigned char *expand_pixels(const ranvique::image_source &source, const char *name, uint64_t max_pixels,
                                    int *width, int *height, char *message)
{
    const int c = source.channels, w = source.width, h = source.height;
    if (c != 1 && c != 3 && c != 4) {
        set_error_fmt(message, "Failed to load '%s': Pixels in memory have %d channels (1, 3 or 4 are read)", name, c);
        return nullptr;
    }
    if (w <= 0 || h <= 0) {
        set_error_fmt(message, "Failed to load '%s': Pixels in memory are %d x %d (width and height must be at least 1)",
                      name, w, h);
        return nullptr;
    }
    const uint64_t row = static_cast<uint64_t>(w) * static_cast<uint64_t>(c);
    const uint64_t stride = source.stride ? static_cast<uint64_t>(source.stride) : row;
    if (stride < row) {
        set_error_fmt(message, "Failed to load '%s': Row stride %llu is less than a row of %d x %d bytes", name,
                      static_cast<unsigned long long>(stride), w, c);
        return nullptr;
    }
    // Bytes the rows span: (h - 1) strides and one row, unless that passes 2^64.
    const uint64_t before_last = static_cast<uint64_t>(h - 1);
    const bool spans_more = before_last && stride > (UINT64_MAX - row) / before_last;
    const uint64_t needed = spans_more ? UINT64_MAX : before_last * stride + row;
    if (spans_more) {
        set_error_fmt(message, "Failed to load '%s': Row stride %llu over %d rows is beyond any buffer", name,
                      static_cast<unsigned long long>(stride), h);
        return nullptr;
    }
    if (static_cast<uint64_t>(source.size) < needed || !source.data) {
        set_error_fmt(message,
                      "Failed to load '%s': %llu bytes of pixels, fewer than the %llu that %d x %d with %d channels "
                      "and stride %llu needs",
                      name, static_cast<unsigned long long>(source.data ? source.size : 0),
                      static_cast<unsigned long long>(needed), w, h, c, static_cast<unsigned long long>(stride));
        return nullptr;
    }
    const uint64_t n = static_cast<uint64_t>(w) * static_cast<uint64_t>(h);
    if (max_pixels && n > max_pixels) {
        refuse_too_large(message, name, static_cast<uint64_t>(w), static_cast<uint64_t>(h), max_pixels);
        return nullptr;
    }
    unsigned char *out = n <= SIZE_MAX / 4 ? static_cast<unsigned char *>(malloc(static_cast<size_t>(n * 4))) : nullptr;
    if (!out) {
        set_error_fmt(message, "Failed to load '%s': %s", name, "Out of memory");
        return nullptr;
    }
    for (int y = 0; y < h; ++y) {
        const unsigned char *in = source.data + static_cast<size_t>(static_cast<uint64_t>(y) * stride);
        unsigned char *o = out + static_cast<size_t>(static_cast<uint64_t>(y) * static_cast<uint64_t>(w) * 4);
        if (c == 4) {
            memcpy(o, in, static_cast<size_t>(row));
        } else if (c == 3) {
            for (int x = 0; x < w; ++x, in += 3, o += 4) {
                o[0] = in[0];
                o[1] = in[1];
                o[2] = in[2];
                o[3] = 255;
            }
        } else {
            for (int x = 0; x < w; ++x, ++in, o += 4) {
                o[0] = o[1] = o[2] = *in;
                o[3] = 255;
            }
        }
    }
    *width = w;
    *height = h;
    return out;
}

// Decodes an image in memory (see decode_stream), or expands pixels in
// memory; the source's name stands for the file in messages.
static unsigned char *load_source(const ranvique::image_source &source, uint64_t max_pixels, int *width,
                                  int *height, char *message)
{
    const char *name = source.name ? source.name : "(null)";
    if (source.channels) return expand_pixels(source, name, max_pixels, width, height, message);
    image_stream s = memory_stream(source.data, source.data ? source.size : 0);
    return decode_stream(&s, name, max_pixels, width, height, message);
}

// ---- pixel comparison ----

struct image_metrics {
    int32_t identical;
    float similarity;
    uint64_t different_pixels;
    uint64_t total_pixels;
};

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

#if defined(__SSE2__) || defined(_M_X64)
#define RANVIQUE_SSE2 1
#include <emmintrin.h>
#endif

static inline int count_bits(uint64_t v)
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
                     char *message)
{
    int mw, mh;
    unsigned char *mask = load_rgba(mask_path, max_pixels, &mw, &mh, message);
    if (!mask) return 0;
    if (mw != w || mh != h) {
        free(mask);
        set_error_fmt(message, padded ? "Mask '%s' is %dx%d, the padded canvas is %dx%d"
                                       : "Mask '%s' is %dx%d, the primary image is %dx%d",
                      mask_path, mw, mh, w, h);
        return 0;
    }
    const size_t n = static_cast<size_t>(w) * static_cast<size_t>(h);
    for (size_t i = 0; i < n; ++i)
        if (mask[4 * i] | mask[4 * i + 1] | mask[4 * i + 2]) map[i] = 1;
    free(mask);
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

// ---- rendering noise: the threshold, anti-aliasing, shifts and regions ----

// When two pixels whose bytes are not all equal differ: by the tolerance
// (their largest channel difference exceeds it) or, with a threshold, by
// their perceptual distance in YIQ.
struct difference_rule {
    bool perceptual;
    int tolerance;
    double max_delta;  // 35215 * T * T
};

static difference_rule make_rule(const ranvique::compare_options &o)
{
    difference_rule r;
    r.perceptual = o.threshold >= 0.0;
    r.tolerance = o.tolerance;
    r.max_delta = r.perceptual ? 35215.0 * o.threshold * o.threshold : 0.0;
    return r;
}

static inline bool same_pixel(const unsigned char *a, const unsigned char *b) { return memcmp(a, b, 4) == 0; }

// A pixel's colour blended over white: c' = 255 + (c - 255) * a / 255 per
// channel, the product exact in integers; an opaque pixel as it is.
static inline void over_white(const unsigned char *px, double rgb[3])
{
    const int a = px[3];
    for (int c = 0; c < 3; ++c)
        rgb[c] = a == 255 ? static_cast<double>(px[c]) : 255.0 + static_cast<double>((px[c] - 255) * a) / 255.0;
}

static inline double luma_y(const double rgb[3])
{
    return rgb[0] * 0.29889531 + rgb[1] * 0.58662247 + rgb[2] * 0.11448223;
}

// The three products of luma_y for each channel value, formed at compile
// time by the same multiplications, so an opaque pixel's luma is only the two
// additions, in the same order, and the same double.
struct luma_tables {
    double red[256], green[256], blue[256];
};

static constexpr luma_tables make_luma_tables()
{
    luma_tables t{};
    for (int v = 0; v < 256; ++v) {
        t.red[v] = static_cast<double>(v) * 0.29889531;
        t.green[v] = static_cast<double>(v) * 0.58662247;
        t.blue[v] = static_cast<double>(v) * 0.11448223;
    }
    return t;
}

static constexpr luma_tables k_luma = make_luma_tables();

// luma_y of a pixel over white.
static inline double pixel_luma(const unsigned char *px)
{
    if (px[3] == 255) return (k_luma.red[px[0]] + k_luma.green[px[1]]) + k_luma.blue[px[2]];
    double rgb[3];
    over_white(px, rgb);
    return luma_y(rgb);
}

// The perceptual distance of two pixels: 0.5053 dY^2 + 0.299 dI^2 + 0.1957 dQ^2
// of their colours over white in YIQ. The largest it can be is 35215.
static inline double yiq_delta(const unsigned char *a, const unsigned char *b)
{
    double p[3], q[3];
    over_white(a, p);
    over_white(b, q);
    const double dy = luma_y(p) - luma_y(q);
    const double di = (p[0] * 0.59597799 - p[1] * 0.27417610 - p[2] * 0.32180189) -
                      (q[0] * 0.59597799 - q[1] * 0.27417610 - q[2] * 0.32180189);
    const double dq = (p[0] * 0.21147017 - p[1] * 0.52261711 + p[2] * 0.31114694) -
                      (q[0] * 0.21147017 - q[1] * 0.52261711 + q[2] * 0.31114694);
    return 0.5053 * dy * dy + 0.299 * di * di + 0.1957 * dq * dq;
}

static inline bool rule_differs(const difference_rule &rule, const unsigned char *a, const unsigned char *b)
{
    if (same_pixel(a, b)) return false;
    if (rule.perceptual) return yiq_delta(a, b) > rule.max_delta;
    int s;
    return pixel_difference(a, b, &s) > rule.tolerance;
}

// The first pass of a classified comparison: the same sum as the plain pass,
// and each pixel whose bytes differ and that differs under the rule marked
// PIXEL_DIFFERENT in the class map. The tolerance's verdict comes from the
// pass itself; the threshold is computed only for pixels whose bytes differ.
struct mark_visit {
    static constexpr bool active = true;
    unsigned char *classes;
    const unsigned char *p, *q;
    difference_rule rule;
    uint64_t marked;
    void operator()(uint64_t i, bool over_tolerance)
    {
        const bool differs = rule.perceptual ? yiq_delta(p + 4 * i, q + 4 * i) > rule.max_delta : over_tolerance;
        if (differs) {
            classes[i] = ranvique::PIXEL_DIFFERENT;
            ++marked;
        }
    }
};

// The 3 x 3 block around (x, y), clipped to the w x h canvas.
struct block3 {
    int x0, x1, y0, y1;
    bool border;
    block3(int x, int y, int w, int h)
        : x0(x > 0 ? x - 1 : 0), x1(x < w - 1 ? x + 1 : w - 1), y0(y > 0 ? y - 1 : 0), y1(y < h - 1 ? y + 1 : h - 1),
          border(x == 0 || y == 0 || x == w - 1 || y == h - 1)
    {
    }
};

// Whether the pixel at (x, y) of img has at least three neighbours equal to
// it in all four bytes, a pixel on the canvas's border starting one up (the
// canvas's edge counts as a flat neighbour).
static bool has_flat_neighbours(const unsigned char *img, int w, int h, int x, int y)
{
    const block3 b(x, y, w, h);
    int equal = b.border ? 1 : 0;
    const unsigned char *c = img + 4 * (static_cast<size_t>(y) * static_cast<size_t>(w) + static_cast<size_t>(x));
    for (int nx = b.x0; nx <= b.x1; ++nx)
        for (int ny = b.y0; ny <= b.y1; ++ny) {
            if (nx == x && ny == y) continue;
            const unsigned char *n = img + 4 * (static_cast<size_t>(ny) * static_cast<size_t>(w) + static_cast<size_t>(nx));
            if (same_pixel(c, n) && ++equal > 2) return true;
        }
    return false;
}

// Whether the pixel at (x, y) of img looks like anti-aliasing, with `other`
// the image it is compared with. An anti-aliased pixel sits on an intensity
// slope between a darker and a brighter neighbour and has few neighbours of
// its own brightness; and at least one of those two extremes lies in a flat
// area (three or more equal neighbours) in both images, so the slope is an
// edge's smoothing, not a drawn detail.
//
// The neighbours are visited column by column (x left to right, within a
// column y top to bottom). A neighbour of the same brightness (luma of the
// colours over white, and exactly 0 for equal bytes) counts towards the
// pixel's equal neighbours, which start at 1 on the border; more than two
// and the pixel is not anti-aliased. Otherwise the darkest and the
// brightest neighbour relative to it are kept, the first one visited on a
// tie. Without both a darker and a brighter neighbour it is not anti-aliased.
static bool is_antialiased(const unsigned char *img, const unsigned char *other, int w, int h, int x, int y)
{
    const block3 b(x, y, w, h);
    int equal = b.border ? 1 : 0;
    const unsigned char *c = img + 4 * (static_cast<size_t>(y) * static_cast<size_t>(w) + static_cast<size_t>(x));
    const double own = pixel_luma(c);
    double lowest = 0.0, highest = 0.0;
    int low_x = 0, low_y = 0, high_x = 0, high_y = 0;
    for (int nx = b.x0; nx <= b.x1; ++nx)
        for (int ny = b.y0; ny <= b.y1; ++ny) {
            if (nx == x && ny == y) continue;
            const unsigned char *n = img + 4 * (static_cast<size_t>(ny) * static_cast<size_t>(w) + static_cast<size_t>(nx));
            const double d = same_pixel(c, n) ? 0.0 : own - pixel_luma(n);
            if (d == 0.0) {
                if (++equal > 2) return false;
            } else if (d < lowest) {
                lowest = d;
                low_x = nx;
                low_y = ny;
            } else if (d > highest) {
                highest = d;
                high_x = nx;
                high_y = ny;
            }
        }
    if (lowest == 0.0 || highest == 0.0) return false;
    return (has_flat_neighbours(img, w, h, low_x, low_y) && has_flat_neighbours(other, w, h, low_x, low_y)) ||
           (has_flat_neighbours(img, w, h, high_x, high_y) && has_flat_neighbours(other, w, h, high_x, high_y));
}

// Whether px matches, under the rule, some pixel of img within `reach` of
// (x, y) (Chebyshev distance, clipped to the canvas).
static bool matches_nearby(const difference_rule &rule, const unsigned char *px, const unsigned char *img, int w,
                           int h, int x, int y, int reach)
{
    const int x0 = x > reach ? x - reach : 0, y0 = y > reach ? y - reach : 0;
    const int x1 = x < w - 1 - reach ? x + reach : w - 1, y1 = y < h - 1 - reach ? y + reach : h - 1;
    for (int ny = y0; ny <= y1; ++ny)
        for (int nx = x0; nx <= x1; ++nx)
            if (!rule_differs(rule, px, img + 4 * (static_cast<size_t>(ny) * static_cast<size_t>(w) + static_cast<size_t>(nx))))
                return true;
    return false;
}

// Index of the next pixel at or after i whose class is not 0, or n.
static uint64_t next_marked(const unsigned char *classes, uint64_t i, uint64_t n)
{
    while (i < n && (i & 7)) {
        if (classes[i]) return i;
        ++i;
    }
    for (; i + 8 <= n; i += 8) {
        uint64_t word;
        memcpy(&word, classes + i, 8);
        if (word) break;
    }
    while (i < n && !classes[i]) ++i;
    return i;
}

// Second pass over the pixels the rule found differing: those anti-aliased
// in either image, then those found shifted, are reclassified. Returns how
// many remain counted.
static uint64_t forgive_noise(unsigned char *classes, const unsigned char *p, const unsigned char *q, int w, int h,
                              const ranvique::compare_options &o, const difference_rule &rule, uint64_t marked,
                              uint64_t *antialiased, uint64_t *shifted)
{
    const uint64_t n = static_cast<uint64_t>(w) * static_cast<uint64_t>(h);
    uint64_t aa = 0, moved = 0;
    for (uint64_t i = next_marked(classes, 0, n); i < n; i = next_marked(classes, i + 1, n)) {
        if (classes[i] != ranvique::PIXEL_DIFFERENT) continue;
        const int x = static_cast<int>(i % static_cast<uint64_t>(w)), y = static_cast<int>(i / static_cast<uint64_t>(w));
        if (o.antialiasing && (is_antialiased(p, q, w, h, x, y) || is_antialiased(q, p, w, h, x, y))) {
            classes[i] = ranvique::PIXEL_ANTIALIASED;
            ++aa;
        } else if (o.shift > 0 && matches_nearby(rule, p + 4 * i, q, w, h, x, y, o.shift) &&
                   matches_nearby(rule, q + 4 * i, p, w, h, x, y, o.shift)) {
            classes[i] = ranvique::PIXEL_SHIFTED;
            ++moved;
        }
    }
    *antialiased = aa;
    *shifted = moved;
    return marked - aa - moved;
}

// ---- changed regions ----

// Pixels of a region being filled carry this bit on top of PIXEL_DIFFERENT
// until every region is found.
enum : unsigned char { REGION_SEEN = 0x80 };

struct span_stack {
    int32_t *items = nullptr;  // x, y pairs
    size_t size = 0, capacity = 0;
    bool push(int32_t x, int32_t y)
    {
        if (size + 2 > capacity) {
            const size_t grown = capacity ? capacity * 2 : 256;
            void *more = realloc(items, grown * sizeof *items);
            if (!more) return false;
            items = static_cast<int32_t *>(more);
            capacity = grown;
        }
        items[size++] = x;
        items[size++] = y;
        return true;
    }
    ~span_stack() { free(items); }
};

// Keeps the largest regions in list->items, largest first; a later region
// of equal size comes after the earlier ones.
static void keep_region(ranvique::region_list *list, const ranvique::change_region &r)
{
    if (list->capacity == 0) return;
    if (list->size == list->capacity && list->items[list->size - 1].pixels >= r.pixels) return;
    size_t at = list->size < list->capacity ? list->size : list->capacity - 1;
    while (at > 0 && list->items[at - 1].pixels < r.pixels) {
        list->items[at] = list->items[at - 1];
        --at;
    }
    list->items[at] = r;
    if (list->size < list->capacity) ++list->size;
}

// Groups the PIXEL_DIFFERENT pixels into 8-connected regions, found in
// reading order of their first pixel, by a scan-line fill whose stack holds
// one entry per run of pixels (not one per pixel). The class map is left as
// it was found.
static int find_regions(unsigned char *classes, int w, int h, ranvique::region_list *list, char *message)
{
    list->size = 0;
    list->total = 0;
    const uint64_t n = static_cast<uint64_t>(w) * static_cast<uint64_t>(h);
    span_stack stack;
    bool failed = false;
    auto at = [&](int32_t x, int32_t y) -> unsigned char & {
        return classes[static_cast<size_t>(y) * static_cast<size_t>(w) + static_cast<size_t>(x)];
    };
    for (uint64_t i = next_marked(classes, 0, n); i < n && !failed; i = next_marked(classes, i + 1, n)) {
        if (classes[i] != ranvique::PIXEL_DIFFERENT) continue;
        const int32_t sx = static_cast<int32_t>(i % static_cast<uint64_t>(w));
        const int32_t sy = static_cast<int32_t>(i / static_cast<uint64_t>(w));
        int32_t left = sx, right = sx, top = sy, bottom = sy;
        uint64_t pixels = 0;
        stack.size = 0;
        if (!stack.push(sx, sy)) failed = true;
        while (stack.size && !failed) {
            const int32_t y = stack.items[--stack.size];
            const int32_t x = stack.items[--stack.size];
            if (at(x, y) != ranvique::PIXEL_DIFFERENT) continue;
            int32_t x0 = x, x1 = x;
            while (x0 > 0 && at(x0 - 1, y) == ranvique::PIXEL_DIFFERENT) --x0;
            while (x1 < w - 1 && at(x1 + 1, y) == ranvique::PIXEL_DIFFERENT) ++x1;
            for (int32_t k = x0; k <= x1; ++k) at(k, y) |= REGION_SEEN;
            pixels += static_cast<uint64_t>(x1 - x0 + 1);
            if (x0 < left) left = x0;
            if (x1 > right) right = x1;
            if (y < top) top = y;
            if (y > bottom) bottom = y;
            // Runs touching this one in the rows above and below, diagonals included.
            const int32_t a = x0 > 0 ? x0 - 1 : 0, b = x1 < w - 1 ? x1 + 1 : w - 1;
            for (int32_t ny = y - 1; ny <= y + 1; ny += 2) {
                if (ny < 0 || ny >= h) continue;
                bool in_run = false;
                for (int32_t k = a; k <= b; ++k) {
                    const bool open = at(k, ny) == ranvique::PIXEL_DIFFERENT;
                    if (open && !in_run && !stack.push(k, ny)) {
                        failed = true;
                        break;
                    }
                    in_run = open;
                }
            }
        }
        if (failed) break;
        ++list->total;
        keep_region(list, ranvique::change_region{left, top, right - left + 1, bottom - top + 1, pixels});
    }
    for (uint64_t i = next_marked(classes, 0, n); i < n; i = next_marked(classes, i + 1, n))
        classes[i] &= static_cast<unsigned char>(~REGION_SEEN);
    if (failed) {
        list->size = 0;
        list->total = 0;
        set_error(message, "Memory allocation failed for the changed regions");
        return 0;
    }
    return 1;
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

struct decoded_image {
    unsigned char *pixels;
    int width, height;
    char message[RANVIQUE_MESSAGE_SIZE];
};

static void decode_image(const image_input &in, uint64_t max_pixels, decoded_image *d)
{
    d->width = d->height = 0;
    d->message[0] = '\0';
    d->pixels = in.source ? load_source(*in.source, max_pixels, &d->width, &d->height, d->message)
                          : load_rgba(in.path, max_pixels, &d->width, &d->height, d->message);
}

// The second decode of a pair on a thread of its own.
struct decode_job {
    const image_input *input;
    uint64_t max_pixels;
    decoded_image *image;
};

#if defined(_WIN32)
static DWORD WINAPI run_decode_job(LPVOID arg)
{
    decode_job *job = static_cast<decode_job *>(arg);
    decode_image(*job->input, job->max_pixels, job->image);
    return 0;
}
#else
static void *run_decode_job(void *arg)
{
    decode_job *job = static_cast<decode_job *>(arg);
    decode_image(*job->input, job->max_pixels, job->image);
    return nullptr;
}
#endif

// Decodes the primary on this thread and the secondary on another at the same
// time. Returns 0, having decoded nothing, when no thread can be started.
static int decode_both_at_once(const image_input &primary, const image_input &secondary, uint64_t max_pixels,
                               decoded_image *a, decoded_image *b)
{
    decode_job job = {&secondary, max_pixels, b};
#if defined(_WIN32)
    HANDLE thread = CreateThread(nullptr, 0, run_decode_job, &job, 0, nullptr);
    if (!thread) return 0;
    decode_image(primary, max_pixels, a);
    WaitForSingleObject(thread, INFINITE);
    CloseHandle(thread);
#else
    pthread_t thread;
    if (pthread_create(&thread, nullptr, run_decode_job, &job) != 0) return 0;
    decode_image(primary, max_pixels, a);
    pthread_join(thread, nullptr);
#endif
    return 1;
}

// Decodes both images, on two threads when asked. A failure names the primary
// when both fail, as decoding one after the other would.
static int decode_pair(const image_input &primary, const image_input &secondary, uint64_t max_pixels, bool parallel,
                       decoded_image *a, decoded_image *b, char *message)
{
    if (!parallel || !decode_both_at_once(primary, secondary, max_pixels, a, b)) {
        decode_image(primary, max_pixels, a);
        if (!a->pixels) {
            copy_message(message, a->message);
            return 0;
        }
        decode_image(secondary, max_pixels, b);
    }
    if (!a->pixels || !b->pixels) {
        copy_message(message, a->pixels ? b->message : a->message);
        free(a->pixels);
        free(b->pixels);
        return 0;
    }
    return 1;
}

// ---- difference image ----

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

enum diff_format { DIFF_PNG, DIFF_BMP, DIFF_JPEG };

// Output format from the last dot of the whole path; a dot at index 0 or no
// dot means no extension. Only whole, case-insensitive jpg/jpeg/bmp count.
static diff_format choose_format(const char *path)
{
    const char *dot = strrchr(path, '.');
    char ext[16];
    ext[0] = '\0';
    if (dot && dot != path) {
        size_t len = strlen(dot + 1);
        if (len > 15) len = 15;
        for (size_t i = 0; i < len; ++i)
            ext[i] = static_cast<char>(tolower(static_cast<unsigned char>(dot[1 + i])));
        ext[len] = '\0';
    }
    if (strcmp(ext, "jpg") == 0 || strcmp(ext, "jpeg") == 0) return DIFF_JPEG;
    if (strcmp(ext, "bmp") == 0) return DIFF_BMP;
    return DIFF_PNG;
}

// True when the writer for `format` encodes a w x h canvas correctly. The
// writers do their size arithmetic in 32-bit int: BMP and JPEG index the
// w*h*4 sample bytes (and BMP stores 122 + w*h*4 as its file size), the PNG
// compressor keeps its output in a buffer whose int capacity doubles, so its
// worst case (9 bits for every literal byte, (4w+1)*h filtered bytes) must stay
// below 2^30; JPEG stores each side in 16 bits. A zero-pixel canvas has no
// valid PNG or JPEG (the PNG writer would still report success) and is refused
// for every format alike.
static int diff_canvas_fits(diff_format format, int w, int h)
{
    if (w <= 0 || h <= 0) return 0;
    const int64_t pixels = static_cast<int64_t>(w) * h;
    switch (format) {
    case DIFF_PNG: return (static_cast<int64_t>(w) * 4 + 1) * h <= 954437162;
    case DIFF_BMP: return pixels * 4 + 122 <= INT32_MAX;
    case DIFF_JPEG: return w <= 65535 && h <= 65535 && pixels * 4 <= INT32_MAX;
    }
    return 0;
}

// Writes a rendered canvas in the format its path names.
int ranvique::detail::write_canvas(const char *output_path, const unsigned char *pixels, int w, int h, char *message)
{
    const diff_format format = choose_format(output_path);
    int written = 0;
    if (diff_canvas_fits(format, w, h)) {
        switch (format) {
        case DIFF_JPEG: written = stbi_write_jpg(output_path, w, h, 4, pixels, 90); break;
        case DIFF_BMP: written = stbi_write_bmp(output_path, w, h, 4, pixels); break;
        case DIFF_PNG: written = stbi_write_png(output_path, w, h, 4, pixels, w * 4); break;
        }
    }
    if (!written) set_error_fmt(message, "Failed to write diff output file '%s'", output_path);
    return written;
}

// ---- perceptual hash ----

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

// The 64-bit perceptual hash of decoded pixels; 0 with a message naming
// `path` when the image has no pixels to sample.
static int hash_pixels(const unsigned char *pixels, int width, int height, const char *path, uint64_t *hash,
                       char *message)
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
static int compute_phash(const char *path, uint64_t max_pixels, uint64_t *hash, char *message)
{
    int width, height;
    unsigned char *pixels = load_rgba(path, max_pixels, &width, &height, message);
    if (!pixels) return 0;
    const int hashed = hash_pixels(pixels, width, height, path, hash, message);
    free(pixels);
    return hashed;
}

// ---- the reentrant core ----

namespace ranvique {

int hash_distance(uint64_t a, uint64_t b) { return count_bits(a ^ b); }

float perceptual_score(uint64_t a, uint64_t b)
{
    return (1.0f - static_cast<float>(hash_distance(a, b)) * 0.015625f) * 100.0f;
}

int format_stats(const compare_result &result, char *text, size_t size)
{
    return snprintf(text, size, "{\"identical\":%s,\"similarity\":%.2f,\"different_pixels\":%llu,\"total_pixels\":%llu}",
                    result.identical ? "true" : "false", static_cast<double>(result.similarity),
                    static_cast<unsigned long long>(result.different_pixels),
                    static_cast<unsigned long long>(result.total_pixels));
}

int hash_image(const char *path, uint64_t max_pixels, uint64_t *hash, char *message)
{
    uint64_t h;
    if (!compute_phash(path, max_pixels, &h, message)) return 0;
    *hash = h;
    return 1;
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
    if (!hash_pixels(a.pixels, a.width, a.height, primary_path, &ha, r->perceptual_message)) return;
    if (!hash_pixels(b.pixels, b.width, b.height, secondary_path, &hb, r->perceptual_message)) return;
    r->has_perceptual = 1;
    r->primary_hash = ha;
    r->secondary_hash = hb;
    r->perceptual = perceptual_score(ha, hb);
}

// Options a caller can get wrong: refused with a message before any file is read.
static int check_options(const compare_options &o, char *message)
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
// On failure both are freed.
static int pad_pair(decoded_image *a, decoded_image *b, const compare_options &options, char *message)
{
    const int cw = a->width > b->width ? a->width : b->width;
    const int ch = a->height > b->height ? a->height : b->height;
    const uint64_t canvas = static_cast<uint64_t>(cw) * static_cast<uint64_t>(ch);
    if ((options.max_pixels && canvas > options.max_pixels) || canvas > SIZE_MAX / 4) {
        set_error_fmt(message, "Padded canvas too large: %d x %d exceeds the limit of %llu pixels", cw, ch,
                      static_cast<unsigned long long>(options.max_pixels ? options.max_pixels : SIZE_MAX / 4));
        free(a->pixels);
        free(b->pixels);
        return 0;
    }
    decoded_image *both[2] = {a, b};
    for (decoded_image *d : both) {
        if (d->width == cw && d->height == ch) continue;
        unsigned char *padded = pad_image(d->pixels, d->width, d->height, cw, ch);
        if (!padded) {
            set_error(message, "Memory allocation failed for the padded canvas");
            free(a->pixels);
            free(b->pixels);
            return 0;
        }
        free(d->pixels);
        d->pixels = padded;
    }
    return 1;
}

// The comparison of two decoded inputs, files or bytes in memory alike.
static int compare_inputs(const image_input &primary_in, const image_input &secondary_in,
                          const compare_options &options, compare_result *result, pair_canvas *keep, char *message,
                          region_list *regions)
{
    if (!check_options(options, message)) return 0;
    decoded_image a, b;
    if (!decode_pair(primary_in, secondary_in, options.max_pixels, options.parallel_decode, &a, &b, message))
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
        free(a.pixels);
        free(b.pixels);
        r.total_pixels = static_cast<uint64_t>(static_cast<int64_t>(a.width) * static_cast<int64_t>(a.height));
        r.size_mismatch = 1;
        set_error_fmt(r.size_message, "Sizes differ: %dx%d against %dx%d", a.width, a.height, b.width, b.height);
        if (keep) *keep = pair_canvas{};
        *result = r;
        return 1;
    }
    const int padded = sizes_differ && options.sizes == SIZE_PAD;
    const int resampled = sizes_differ && !padded;
    if (padded && !pad_pair(&a, &b, options, message)) return 0;
    const int w = padded ? (a.width > b.width ? a.width : b.width) : a.width;
    const int h = padded ? (a.height > b.height ? a.height : b.height) : a.height;
    const uint64_t n = static_cast<uint64_t>(static_cast<int64_t>(w) * static_cast<int64_t>(h));
    r.total_pixels = n;

    unsigned char *primary = a.pixels, *q = b.pixels;
    if (resampled) {
        unsigned char *resized = static_cast<unsigned char *>(malloc(n ? n * 4 : 1));
        if (!resized) {
            set_error(message, "Memory allocation failed for resized comparison buffer");
            free(primary);
            free(q);
            return 0;
        }
        if (!stbir_resize_uint8_srgb(q, b.width, b.height, 0, resized, w, h, 0, STBIR_RGBA)) {
            set_error(message, "Failed to resize secondary image to match primary canvas");
            free(resized);
            free(primary);
            free(q);
            return 0;
        }
        // The decoded secondary is not needed once it is on the canvas.
        free(q);
        q = resized;
    }

    // The ignored map doubles as the class map: ignored pixels are marked 1,
    // which is PIXEL_IGNORED.
    // A padded canvas is classified, so that positions in one image only are counted.
    const bool classified = classifies(options, regions) || padded;
    unsigned char *ignored = nullptr;
    uint64_t ignored_count = 0;
    if (options.ignore_count || options.mask_path || classified) {
        ignored = static_cast<unsigned char *>(calloc(n ? n : 1, 1));
        if (!ignored) {
            set_error(message, classified ? "Memory allocation failed for the pixel classes"
                                          : "Memory allocation failed for the ignored areas");
            free(primary);
            free(q);
            return 0;
        }
        mark_rectangles(ignored, w, h, options.ignore, options.ignore_count);
        if (options.mask_path && !mark_mask(ignored, w, h, options.mask_path, options.max_pixels, padded, message)) {
            free(ignored);
            free(primary);
            free(q);
            return 0;
        }
        if (options.ignore_count || options.mask_path) ignored_count = neutralise_ignored(ignored, primary, q, n);
    }

    image_metrics metrics;
    if (!classified) {
        compute_metrics(primary, q, n, n - ignored_count, resampled || padded, options.tolerance, &metrics);
    } else {
        mark_visit mark{ignored, primary, q, make_rule(options), 0};
        uint64_t over_tolerance = 0;
        double sum = 0.0;
        pixel_pass(primary, q, n, options.tolerance, &over_tolerance, &sum, mark);
        uint64_t counted = mark.marked;
        if (counted && (options.antialiasing || options.shift > 0))
            counted = forgive_noise(ignored, primary, q, w, h, options, mark.rule, mark.marked,
                                    &r.antialiased_pixels, &r.shifted_pixels);
        if (padded)
            counted += mark_lone_positions(ignored, w, h, a.width, a.height, b.width, b.height, &r.antialiased_pixels,
                                           &r.shifted_pixels);
        finish_metrics(counted, sum, n, n - ignored_count, resampled || padded, &metrics);
        if (regions && counted && !find_regions(ignored, w, h, regions, message)) {
            free(ignored);
            free(primary);
            free(q);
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
        keep->primary = primary;
        keep->secondary = q;
        keep->ignored = ignored;
        keep->width = w;
        keep->height = h;
        keep->classified = classified;
    } else {
        free(primary);
        free(q);
        free(ignored);
    }
    *result = r;
    return 1;
}

int compare_images(const char *primary_path, const char *secondary_path, const compare_options &options,
                   compare_result *result, pair_canvas *keep, char *message, region_list *regions)
{
    if (!primary_path || !secondary_path || !result) {
        set_error(message, "Null image path or metrics pointer");
        return 0;
    }
    return compare_inputs(image_input{primary_path, nullptr}, image_input{secondary_path, nullptr}, options, result,
                          keep, message, regions);
}

// A source whose name or bytes are missing cannot be read.
static int valid_source(const image_source &s) { return s.name && (s.data || s.size == 0); }

int compare_sources(const image_source &primary, const image_source &secondary, const compare_options &options,
                    compare_result *result, pair_canvas *keep, char *message, region_list *regions)
{
    if (!valid_source(primary) || !valid_source(secondary) || !result) {
        set_error(message, "Null image source or metrics pointer");
        return 0;
    }
    return compare_inputs(image_input{nullptr, &primary}, image_input{nullptr, &secondary}, options, result, keep,
                          message, regions);
}

int decode_source(const image_source &source, uint64_t max_pixels, unsigned char **pixels, int *width, int *height,
                  char *message)
{
    if (!valid_source(source) || !pixels || !width || !height) {
        set_error(message, "Null image source or pixels pointer");
        return 0;
    }
    int w = 0, h = 0;
    unsigned char *p = load_source(source, max_pixels, &w, &h, message);
    if (!p) return 0;
    *pixels = p;
    *width = w;
    *height = h;
    return 1;
}

void release_pixels(unsigned char *pixels) { free(pixels); }

int hash_source(const image_source &source, uint64_t max_pixels, uint64_t *hash, char *message)
{
    if (!valid_source(source) || !hash) {
        set_error(message, "Null image source or hash pointer");
        return 0;
    }
    int w = 0, h = 0;
    unsigned char *pixels = load_source(source, max_pixels, &w, &h, message);
    if (!pixels) return 0;
    uint64_t value = 0;
    const int hashed = hash_pixels(pixels, w, h, source.name, &value, message);
    free(pixels);
    if (hashed) *hash = value;
    return hashed;
}

// The size of an open file, or 0 when the system does not say.
static size_t open_file_size(FILE *f)
{
#if defined(_WIN32)
    struct _stat64 st;
    if (_fstat64(_fileno(f), &st) != 0 || st.st_size < 0) return 0;
#else
    struct stat st;
    if (fstat(fileno(f), &st) != 0 || st.st_size < 0) return 0;
#endif
    return static_cast<uint64_t>(st.st_size) > SIZE_MAX ? SIZE_MAX : static_cast<size_t>(st.st_size);
}

int read_image_file(const char *path, file_bytes *bytes, char *message)
{
    if (!bytes) {
        set_error(message, "Null file bytes pointer");
        return 0;
    }
    // Opened as the decoder opens an image: regular files only, and a FIFO
    // never blocks.
    FILE *f = path ? open_image_file(path) : nullptr;
    if (!f) {
        unable_to_open(path, message);
        return 0;
    }
    // Room for the whole file and one byte more, so that a file read whole
    // ends with a short read instead of a doubling; a file that grows while
    // it is read is read to its end.
    const size_t expected = open_file_size(f);
    size_t capacity = expected < SIZE_MAX - 1 ? expected + 1 : SIZE_MAX;
    unsigned char *data = static_cast<unsigned char *>(malloc(capacity));
    size_t size = 0;
    int failed = !data;
    while (!failed) {
        if (size == capacity) {
            const size_t grown = capacity > SIZE_MAX / 2 ? SIZE_MAX : capacity * 2;
            unsigned char *more = grown > capacity ? static_cast<unsigned char *>(realloc(data, grown)) : nullptr;
            if (!more) {
                failed = 1;
                break;
            }
            data = more;
            capacity = grown;
        }
        const size_t got = fread(data + size, 1, capacity - size, f);
        size += got;
        if (got == 0 || size < capacity) {
            if (ferror(f)) failed = 2;
            if (feof(f) || failed) break;
        }
    }
    fclose(f);
    if (failed) {
        free(data);
        set_error_fmt(message, "Failed to load '%s': %s", path, failed == 2 ? "Unable to read file" : "Out of memory");
        return 0;
    }
    bytes->data = data;
    bytes->size = size;
    return 1;
}

void release_file_bytes(file_bytes *bytes)
{
    if (!bytes) return;
    free(bytes->data);
    *bytes = file_bytes{};
}

// The ignored pixels of a w x h canvas, counted as the comparison counts
// them: rectangles clipped to the canvas and the mask, each pixel once.
static int count_ignored(int w, int h, const compare_options &options, uint64_t *count, char *message)
{
    *count = 0;
    if (!options.ignore_count && !options.mask_path) return 1;
    const uint64_t n = static_cast<uint64_t>(w) * static_cast<uint64_t>(h);
    unsigned char *ignored = n <= SIZE_MAX ? static_cast<unsigned char *>(calloc(static_cast<size_t>(n), 1)) : nullptr;
    if (!ignored) {
        set_error(message, "Memory allocation failed for the ignored areas");
        return 0;
    }
    mark_rectangles(ignored, w, h, options.ignore, options.ignore_count);
    if (options.mask_path && !mark_mask(ignored, w, h, options.mask_path, options.max_pixels, false, message)) {
        free(ignored);
        return 0;
    }
    uint64_t c = 0;
    for (uint64_t i = 0; i < n; ++i) c += ignored[i];
    free(ignored);
    *count = c;
    return 1;
}

int compare_identical(const image_source &source, const compare_options &options, bool hashes,
                      compare_result *result, int *decoded, char *message)
{
    if (!valid_source(source) || !result || !decoded) {
        set_error(message, "Null image source or metrics pointer");
        return 0;
    }
    if (!check_options(options, message)) return 0;
    image_stream s = memory_stream(source.data, source.data ? source.size : 0);
    if (!source.channels && !check_header(&s, source.name, options.max_pixels, message)) return 0;
    uint64_t w = 0, h = 0;
    if (source.channels || !read_header(&s, &w, &h) || w == 0 || h == 0 || w > INT32_MAX || h > INT32_MAX) {
        // A header the decoder cannot read: decoding says why, in its words.
        *decoded = 1;
        return compare_inputs(image_input{nullptr, &source}, image_input{nullptr, &source}, options, result, nullptr,
                              message, nullptr);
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
            unsigned char *pixels = load_source(source, options.max_pixels, &pw, &ph, message);
            if (!pixels) return 0;
            const int hashed = hash_pixels(pixels, pw, ph, source.name, &hash, r.perceptual_message);
            free(pixels);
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
    if (!count_ignored(r.primary_width, r.primary_height, options, &r.ignored_pixels, message)) return 0;
    *decoded = 0;
    *result = r;
    return 1;
}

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

bool writes_png(const char *output_path) { return output_path && choose_format(output_path) == DIFF_PNG; }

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

// ---- the seven exports: the core at its defaults, and the two process-wide texts ----

static char s_last_error[1024];
static char s_stats_buf[1024];

extern "C" RANVIQUE_API int ranvique_init(void)
{
    s_last_error[0] = '\0';
    return 1;
}

extern "C" RANVIQUE_API void ranvique_cleanup(void)
{
    s_last_error[0] = '\0';
    s_stats_buf[0] = '\0';
}

extern "C" RANVIQUE_API const char *ranvique_last_error(void)
{
    return s_last_error;
}

// The core writes a failure's message into a text of the call's own (a path
// argument may even point into the last-error text). That text starts as a
// copy of the last-error text and goes back whole, so the message lands as
// its writer stored it: a fixed one with zero bytes behind it, a formatted one
// with the older bytes left there. Index 1023 stays zero throughout.
static void begin_message(char *message)
{
    memcpy(message, s_last_error, RANVIQUE_MESSAGE_SIZE);
}

static void keep_message(const char *message)
{
    memcpy(s_last_error, message, sizeof s_last_error - 1);
}

// The pixel comparison behind similarity, stats and diff: the core at its
// defaults without the hashes. A success empties the last-error text, a
// failure leaves its message there.
static int export_compare(const char *primary_path, const char *secondary_path, ranvique::compare_result *result,
                          ranvique::pair_canvas *keep)
{
    ranvique::compare_options options;
    options.perceptual = false;
    char message[RANVIQUE_MESSAGE_SIZE];
    begin_message(message);
    if (!ranvique::compare_images(primary_path, secondary_path, options, result, keep, message)) {
        keep_message(message);
        return 0;
    }
    s_last_error[0] = '\0';
    return 1;
}

extern "C" RANVIQUE_API float ranvique_similarity(const char *primary_path, const char *secondary_path)
{
    ranvique::compare_result r;
    if (!export_compare(primary_path, secondary_path, &r, nullptr)) return -1.0f;
    return r.similarity;
}

extern "C" RANVIQUE_API const char *ranvique_stats(const char *primary_path, const char *secondary_path)
{
    if (!primary_path || !secondary_path) {
        set_error(s_last_error, "Null image path or metrics pointer");
        return nullptr;
    }
    ranvique::compare_result r;
    if (!export_compare(primary_path, secondary_path, &r, nullptr)) return nullptr;
    ranvique::format_stats(r, s_stats_buf, sizeof s_stats_buf);
    return s_stats_buf;
}

extern "C" RANVIQUE_API int ranvique_diff(const char *primary_path, const char *secondary_path,
                                          const char *output_path)
{
    if (!output_path || !output_path[0]) {
        set_error(s_last_error, "Null or empty output image path");
        return 0;
    }
    if (!primary_path || !secondary_path) {
        set_error(s_last_error, "Null image path or metrics pointer");
        return 0;
    }
    ranvique::compare_result r;
    ranvique::pair_canvas canvas;
    if (!export_compare(primary_path, secondary_path, &r, &canvas)) return 0;
    char message[RANVIQUE_MESSAGE_SIZE];
    begin_message(message);
    if (!ranvique::write_difference(&canvas, ranvique::compare_options{}, output_path, message)) {
        keep_message(message);
        return 0;
    }
    return 1;
}

extern "C" RANVIQUE_API float ranvique_perceptual(const char *first_path, const char *second_path)
{
    uint64_t first, second;
    char message[RANVIQUE_MESSAGE_SIZE];
    begin_message(message);
    // Never empties the last-error text: only a failure writes it.
    if (!compute_phash(first_path, 0, &first, message) || !compute_phash(second_path, 0, &second, message)) {
        keep_message(message);
        return -1.0f;
    }
    return ranvique::perceptual_score(first, second);
}
