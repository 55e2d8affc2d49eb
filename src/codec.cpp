// quillmar-ranvique: the codec of the core. Every call into stb lives here:
// the decoder (with its allocator and the streams it reads), the checks of a
// header before any pixel memory, pixels in memory, the resampler, and the
// writers of the difference image (with libdeflate as the PNG writer's
// compressor when built so).

#include "core_internal.h"
#include "png_decode.h"

#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#if defined(_WIN32)
#include <sys/stat.h>
#include <sys/types.h>
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

using namespace ranvique::internal;
using ranvique::RANVIQUE_MESSAGE_SIZE;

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

// The decoder reads an image through an image_stream (core_internal.h): an
// open file, or the bytes of a file already in memory.
static image_stream file_stream(FILE *f) { return image_stream{f, nullptr, 0, 0, 0}; }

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
int ranvique::internal::read_header(image_stream *s, uint64_t *w, uint64_t *h)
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

// An image of w x h refused for the pixel budget, before any pixel memory.
static void refuse_too_large(char *message, const char *name, uint64_t w, uint64_t h, uint64_t max_pixels,
                             ranvique::failure_kind *kind)
{
    set_kind(kind, ranvique::FAILURE_TOO_LARGE);
    set_error_fmt(message, "Failed to load '%s': Image too large: %llu x %llu exceeds the limit of %llu pixels", name,
                  static_cast<unsigned long long>(w), static_cast<unsigned long long>(h),
                  static_cast<unsigned long long>(max_pixels));
}

// The checks before any pixel memory: a BMP without a size, and the pixel
// budget. 0 with "Failed to load '<name>': <reason>" in *message.
int ranvique::internal::check_header(image_stream *s, const char *name, uint64_t max_pixels, char *message,
                                     failure_kind *kind)
{
    if (bmp_height_without_size(s)) {
        set_kind(kind, FAILURE_DECODE);
        stbi__err("bad BMP", "Corrupt BMP");
        set_error_fmt(message, "Failed to load '%s': %s", name, "Corrupt BMP");
        return 0;
    }
    uint64_t claimed_w = 0, claimed_h = 0;
    if (claims_too_many_pixels(s, max_pixels, &claimed_w, &claimed_h)) {
        refuse_too_large(message, name, claimed_w, claimed_h, max_pixels, kind);
        return 0;
    }
    return 1;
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

// The rest of an open file from its start, read whole into a buffer that the
// caller frees; null (the file rewound) when it cannot be read.
static unsigned char *read_open_file(FILE *f, size_t *size)
{
    // Room for the whole file and one byte more, so that the end is a short read.
    const size_t expected = open_file_size(f);
    size_t capacity = expected && expected < SIZE_MAX ? expected + 1 : size_t(1) << 16, got = 0;
    unsigned char *data = static_cast<unsigned char *>(malloc(capacity));
    while (data) {
        got += fread(data + got, 1, capacity - got, f);
        if (got < capacity) break;
        unsigned char *more = capacity <= SIZE_MAX / 2 ? static_cast<unsigned char *>(realloc(data, capacity * 2)) : nullptr;
        if (!more) {
            free(data);
            data = nullptr;
            break;
        }
        data = more;
        capacity *= 2;
    }
    if (data && ferror(f)) {
        free(data);
        data = nullptr;
    }
    if (!data) {
        fseek(f, 0, SEEK_SET);
        clearerr(f);
        return nullptr;
    }
    *size = got;
    return data;
}

// The hosts' fast path for PNG (png_decode.cpp). A PNG file is read whole
// once; its bytes go to the fast decoder, and what that leaves to stb is
// decoded by stb from the same bytes in memory (*s then reads them, and
// *whole holds them for the caller to free), which answers as the file would.
static unsigned char *decode_png_fast(image_stream *s, image_stream *in_memory, unsigned char **whole, int *width,
                                      int *height)
{
    unsigned char head[8] = {};
    const size_t got = stream_read(s, head, sizeof head);
    stream_rewind(s);
    if (!ranvique::png_fast::has_signature(head, got)) return nullptr;
    if (s->file) {
        size_t size = 0;
        *whole = read_open_file(s->file, &size);
        if (!*whole) return nullptr;
        *in_memory = memory_stream(*whole, size);
        s = in_memory;
    }
    return ranvique::png_fast::decode(s->data, s->size, width, height);
}

// Decodes a stream at its start into a tightly packed RGBA buffer that the
// caller frees, or returns null with "Failed to load '<name>': <reason>" in
// *message. An image whose header claims more than max_pixels pixels (0: no
// budget) is refused before any pixel memory is allocated. With fast_png a
// PNG goes to the hosts' fast path first (same pixels, same messages).
static unsigned char *decode_stream(image_stream *s, const char *name, uint64_t max_pixels, int *width, int *height,
                                    char *message, ranvique::failure_kind *kind, bool fast_png)
{
    if (!check_header(s, name, max_pixels, message, kind)) return nullptr;
    image_stream in_memory = memory_stream(nullptr, 0);
    unsigned char *whole = nullptr;
    if (fast_png && ranvique::png_fast::available()) {
        unsigned char *fast = decode_png_fast(s, &in_memory, &whole, width, height);
        if (fast) {
            free(whole);
            return fast;
        }
        if (whole) s = &in_memory;
    }
    // A failure that sets no text must not report an earlier call's reason.
    stbi__g_failure_reason = nullptr;
    int channels = 0;
    unsigned char *pixels = is_16bit_pnm(s) ? load_16bit_pnm(s, width, height)
                                            : stbi_load_from_callbacks(&stream_io, s, width, height, &channels, 4);
    free(whole);
    if (pixels) return pixels;
    const char *reason = stbi_failure_reason();
    set_kind(kind, ranvique::FAILURE_DECODE);
    set_error_fmt(message, "Failed to load '%s': %s", name, (reason && reason[0]) ? reason : "(null)");
    return nullptr;
}

static void unable_to_open(const char *path, char *message, ranvique::failure_kind *kind)
{
    set_kind(kind, ranvique::FAILURE_OPEN);
    stbi__err("can't fopen", "Unable to open file");
    set_error_fmt(message, "Failed to load '%s': %s", path ? path : "(null)", "Unable to open file");
}

// Decodes a file (see decode_stream).
unsigned char *ranvique::internal::load_rgba(const char *path, uint64_t max_pixels, int *width, int *height, char *message,
                                             failure_kind *kind, bool fast_png)
{
    FILE *f = path ? open_image_file(path) : nullptr;
    if (!f) {
        unable_to_open(path, message, kind);
        return nullptr;
    }
    image_stream s = file_stream(f);
    unsigned char *pixels = decode_stream(&s, path, max_pixels, width, height, message, kind, fast_png);
    fclose(f);
    return pixels;
}

// ---- pixels in memory ----
// A source with channels 4, 3 or 1 holds decoded pixels: checked against its
// size and the pixel budget, then expanded into a packed RGBA buffer that the
// caller frees, as a decoder would have filled it (RGB and grey opaque, grey
// in all three colours). The texts are those of ranvique_core.h.

static unsigned char *expand_pixels(const ranvique::image_source &source, const char *name, uint64_t max_pixels,
                                    int *width, int *height, char *message, ranvique::failure_kind *kind)
{
    const int c = source.channels, w = source.width, h = source.height;
    // The refusals before the budget are of the caller's description of its pixels.
    set_kind(kind, ranvique::FAILURE_ARGUMENT);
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
        refuse_too_large(message, name, static_cast<uint64_t>(w), static_cast<uint64_t>(h), max_pixels, kind);
        return nullptr;
    }
    unsigned char *out = n <= SIZE_MAX / 4 ? static_cast<unsigned char *>(malloc(static_cast<size_t>(n * 4))) : nullptr;
    if (!out) {
        set_kind(kind, ranvique::FAILURE_MEMORY);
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
unsigned char *ranvique::internal::load_source(const ranvique::image_source &source, uint64_t max_pixels,
                                              int *width, int *height, char *message, failure_kind *kind,
                                              bool fast_png)
{
    const char *name = source.name ? source.name : "(null)";
    if (source.channels) return expand_pixels(source, name, max_pixels, width, height, message, kind);
    image_stream s = memory_stream(source.data, source.data ? source.size : 0);
    return decode_stream(&s, name, max_pixels, width, height, message, kind, fast_png);
}

// ---- resampling ----

int ranvique::internal::resample_rgba(const unsigned char *src, int sw, int sh, unsigned char *dst, int w, int h)
{
    return stbir_resize_uint8_srgb(src, sw, sh, 0, dst, w, h, 0, STBIR_RGBA) != nullptr;
}

// ---- writers of the difference image ----

size_t ranvique::extension_offset(const char *path, size_t size)
{
    size_t name = size;
    while (name > 0 && !is_path_separator(path[name - 1])) --name;
    for (size_t i = size; i > name + 1; --i)
        if (path[i - 1] == '.') return i - 1;
    return size;
}

diff_format ranvique::internal::choose_format(const char *path)
{
    const size_t size = strlen(path);
    const size_t at = extension_offset(path, size);
    const char *dot = at < size ? path + at : nullptr;
    char ext[16];
    ext[0] = '\0';
    if (dot) {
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
int ranvique::internal::diff_canvas_fits(diff_format format, int w, int h)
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
int ranvique::write_canvas(const char *output_path, const unsigned char *pixels, int w, int h, char *message)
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

int ranvique::encode_canvas_png(const unsigned char *pixels, int w, int h, unsigned char **png, size_t *size)
{
    if (!pixels || !png || !size || !diff_canvas_fits(DIFF_PNG, w, h)) return 0;
    int len = 0;
    unsigned char *bytes = stbi_write_png_to_mem(pixels, w * 4, w, h, 4, &len);
    if (!bytes || len <= 0) {
        free(bytes);
        return 0;
    }
    *png = bytes;
    *size = static_cast<size_t>(len);
    return 1;
}

bool ranvique::writes_png(const char *output_path) { return output_path && choose_format(output_path) == DIFF_PNG; }

// The signatures of the formats the decoder reads, in the order they are
// tried, with the extension a file of each is written with.
static const struct {
    const char *bytes;
    size_t size;
    const char *extension;
} k_signatures[] = {
    {"\x89PNG\r\n\x1a\n", 8, ".png"}, {"\xff\xd8\xff", 3, ".jpg"},     {"BM", 2, ".bmp"},
    {"GIF8", 4, ".gif"},               {"8BPS", 4, ".psd"},            {"#?RADIANCE\n", 11, ".hdr"},
    {"#?RGBE\n", 7, ".hdr"},           {"\x53\x80\xf6\x34", 4, ".pic"}, {"P5", 2, ".pgm"},
    {"P6", 2, ".ppm"},
};

const char *ranvique::format_extension(const unsigned char *data, size_t size)
{
    if (!data) return "";
    for (const auto &signature : k_signatures)
        if (size >= signature.size && memcmp(data, signature.bytes, signature.size) == 0) return signature.extension;
    return "";
}

const char *ranvique::signature_extension(size_t i)
{
    return i < sizeof k_signatures / sizeof k_signatures[0] ? k_signatures[i].extension : nullptr;
}

// ---- whole files and decoded sources ----

namespace ranvique {

int decode_source(const image_source &source, uint64_t max_pixels, unsigned char **pixels, int *width, int *height,
                  char *message, failure_kind *kind, bool fast_png)
{
    if (!valid_source(source) || !pixels || !width || !height) {
        set_kind(kind, FAILURE_ARGUMENT);
        set_error(message, "Null image source or pixels pointer");
        return 0;
    }
    int w = 0, h = 0;
    unsigned char *p = load_source(source, max_pixels, &w, &h, message, kind, fast_png);
    if (!p) return 0;
    *pixels = p;
    *width = w;
    *height = h;
    return 1;
}

void release_pixels(unsigned char *pixels) { free(pixels); }

int read_image_file(const char *path, file_bytes *bytes, char *message, failure_kind *kind)
{
    if (!bytes) {
        set_kind(kind, FAILURE_ARGUMENT);
        set_error(message, "Null file bytes pointer");
        return 0;
    }
    // Opened as the decoder opens an image: regular files only, and a FIFO
    // never blocks.
    FILE *f = path ? open_image_file(path) : nullptr;
    if (!f) {
        unable_to_open(path, message, kind);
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
        set_kind(kind, failed == 2 ? FAILURE_OPEN : FAILURE_MEMORY);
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

}  // namespace ranvique
