// The hosts' PNG writer of difference images (see ranvique_png.h).
#include "ranvique_png.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>

#include "ranvique_core.h"

#if defined(RANVIQUE_PNG_LIBDEFLATE)
#include <libdeflate.h>
#endif

#if defined(RANVIQUE_PNG_LIBDEFLATE) && defined(_WIN32)
#include <windows.h>
#endif

namespace ranvique {
namespace png {

#if defined(RANVIQUE_PNG_LIBDEFLATE)

namespace {

void set_write_error(char *message, const char *path)
{
    std::snprintf(message, RANVIQUE_MESSAGE_SIZE, "Failed to write diff output file '%s'", path);
}

// The file named by a UTF-8 path, as stb_image_write opens it.
FILE *open_for_writing(const char *path)
{
#if defined(_WIN32)
    wchar_t wide[4096];
    if (!MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, path, -1, wide, 4096)) {
        errno = EINVAL;
        return nullptr;
    }
    return _wfopen(wide, L"wb");
#else
    return std::fopen(path, "wb");
#endif
}

int remove_file(const char *path)
{
#if defined(_WIN32)
    wchar_t wide[4096];
    if (!MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, path, -1, wide, 4096)) return -1;
    return _wremove(wide);
#else
    return std::remove(path);
#endif
}

// Largest IDAT chunk written; any size up to 2^31 - 1 is valid PNG.
constexpr size_t k_idat_chunk = size_t{1} << 20;

inline uint32_t load_pixel(const unsigned char *p)
{
    return p[0] | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
           static_cast<uint32_t>(p[3]) << 24;
}

// The colours of a picture in order of first appearance, and each pixel's
// index among them; gives up past 256 colours.
struct palette {
    uint32_t colour[256];
    int count = 0;
};

// Open addressing over 512 slots: at most 256 keys, so a probe always ends.
class colour_table {
public:
    colour_table() { std::memset(slot_index_, 0xFF, sizeof slot_index_); }

    // The colour's index, adding it; -1 when it would be the 257th colour.
    int find_or_add(uint32_t colour, palette *p)
    {
        uint32_t s = (colour * 0x9E3779B1u) >> 23;
        for (;;) {
            const int16_t index = slot_index_[s];
            if (index < 0) break;
            if (p->colour[index] == colour) return index;
            s = (s + 1) & 511u;
        }
        if (p->count == 256) return -1;
        p->colour[p->count] = colour;
        slot_index_[s] = static_cast<int16_t>(p->count);
        return p->count++;
    }

private:
    int16_t slot_index_[512];
};

// Asks for the cache line at p ahead of its use: a hint, never a fault.
inline void fetch_ahead(const unsigned char *p)
{
#if defined(__GNUC__) || defined(__clang__)
    __builtin_prefetch(p);
#else
    (void)p;
#endif
}

// How far ahead of the indexing the pixels are fetched: the hardware alone
// leaves the per-pixel loop waiting on its loads (about half its time on a
// 12-megapixel picture, bench/results/png-decoding.md).
constexpr size_t k_fetch_ahead = 2048 / 4;  // pixels

// One byte per pixel, its palette index, in rows of w + 1 bytes whose first
// byte is the filter type 0. False past 256 colours.
bool index_pixels(const unsigned char *rgba, size_t w, size_t h, palette *p, unsigned char *raw)
{
    colour_table table;
    uint32_t last = 0;
    int last_index = -1;
    const size_t n = w * h;
    for (size_t y = 0; y < h; ++y) {
        const unsigned char *row = rgba + y * w * 4;
        unsigned char *o = raw + y * (w + 1);
        *o++ = 0;
        for (size_t x = 0; x < w; ++x) {
            const size_t at = y * w + x;
            if (at % 16 == 0 && at + k_fetch_ahead < n) fetch_ahead(rgba + 4 * (at + k_fetch_ahead));
            const uint32_t c = load_pixel(row + 4 * x);
            if (c != last || last_index < 0) {
                last_index = table.find_or_add(c, p);
                if (last_index < 0) return false;
                last = c;
            }
            o[x] = static_cast<unsigned char>(last_index);
        }
    }
    return true;
}

void put_u32(unsigned char *o, uint32_t v)
{
    o[0] = static_cast<unsigned char>(v >> 24);
    o[1] = static_cast<unsigned char>(v >> 16);
    o[2] = static_cast<unsigned char>(v >> 8);
    o[3] = static_cast<unsigned char>(v);
}

// Appends a chunk: length, type, data, CRC of type and data.
void put_chunk(std::vector<unsigned char> *out, const char type[4], const unsigned char *data, size_t size)
{
    unsigned char head[8];
    put_u32(head, static_cast<uint32_t>(size));
    std::memcpy(head + 4, type, 4);
    out->insert(out->end(), head, head + 8);
    if (size) out->insert(out->end(), data, data + size);
    uint32_t crc = libdeflate_crc32(0, head + 4, 4);
    if (size) crc = libdeflate_crc32(crc, data, size);
    unsigned char tail[4];
    put_u32(tail, crc);
    out->insert(out->end(), tail, tail + 4);
}

// Packs rows of one-byte indices (rows of w + 1 bytes, from index_pixels)
// in place into rows of row_bytes + 1 bytes at Depth bits a pixel, high
// bits first, each index renumbered by order (order[old] = new). Every byte
// is written only after the indices it overwrites have been read.
template <int Depth>
void pack_indices(unsigned char *raw, size_t w, size_t h, const unsigned char order[256], size_t row_bytes)
{
    constexpr size_t per_byte = 8 / Depth;
    for (size_t y = 0; y < h; ++y) {
        const unsigned char *in = raw + y * (w + 1) + 1;
        unsigned char *o = raw + y * (row_bytes + 1);
        *o++ = 0;
        size_t x = 0;
        for (size_t j = 0; j < w / per_byte; ++j) {
            unsigned v = 0;
            for (size_t k = 0; k < per_byte; ++k) v = v << Depth | order[in[x + k]];
            x += per_byte;
            o[j] = static_cast<unsigned char>(v);
        }
        if (x < w) {
            unsigned v = 0;
            size_t k = 0;
            for (; x < w; ++x, ++k) v = v << Depth | order[in[x]];
            o[w / per_byte] = static_cast<unsigned char>(v << (Depth * (per_byte - k)));
        }
    }
}

// The filtered rows of a true-colour picture (channels 3 or 4): the Up
// filter, which costs one subtraction a byte; the top row has no row above,
// so it is Up from zeros, the same bytes as filter None.
void pack_truecolour(const unsigned char *rgba, size_t w, size_t h, int channels, unsigned char *raw,
                     size_t row_bytes)
{
    for (size_t y = 0; y < h; ++y) {
        unsigned char *o = raw + y * (row_bytes + 1);
        const unsigned char *row = rgba + y * w * 4;
        *o++ = 2;
        if (y == 0) {
            for (size_t x = 0; x < w; ++x)
                for (int c = 0; c < channels; ++c) *o++ = row[4 * x + c];
            continue;
        }
        const unsigned char *up = row - w * 4;
        for (size_t x = 0; x < w; ++x)
            for (int c = 0; c < channels; ++c)
                *o++ = static_cast<unsigned char>(row[4 * x + c] - up[4 * x + c]);
    }
}

int encode(const unsigned char *rgba, int width, int height, const png_settings &settings,
           std::vector<unsigned char> *out)
{
    const size_t w = static_cast<size_t>(width), h = static_cast<size_t>(height);
    const size_t n = w * h;
    if (n / h != w || n > SIZE_MAX / 4) return 0;

    palette p;
    // Buffers left uninitialised: every byte is written before it is read.
    std::unique_ptr<unsigned char[]> raw;
    bool indexed = false;
    if (settings.indexed) {
        if (w + 1 > SIZE_MAX / h) return 0;
        raw.reset(new unsigned char[(w + 1) * h]);
        indexed = index_pixels(rgba, w, h, &p, raw.get());
    }

    // Colour type, bit depth and bits a pixel.
    int colour_type = 6, depth = 8, bits = 32;
    unsigned char order[256];
    bool renumbered = false;
    unsigned char plte[3 * 256], trns[256];
    int trns_count = 0;
    if (indexed) {
        colour_type = 3;
        depth = p.count <= 2 ? 1 : p.count <= 4 ? 2 : p.count <= 16 ? 4 : 8;
        bits = depth;
        // Entries that are not opaque first, so that tRNS lists only them.
        int next = 0;
        for (int pass = 0; pass < 2; ++pass)
            for (int i = 0; i < p.count; ++i) {
                const bool opaque = (p.colour[i] >> 24) == 255;
                if (opaque != (pass == 1)) continue;
                order[i] = static_cast<unsigned char>(next);
                renumbered = renumbered || next != i;
                plte[3 * next] = static_cast<unsigned char>(p.colour[i]);
                plte[3 * next + 1] = static_cast<unsigned char>(p.colour[i] >> 8);
                plte[3 * next + 2] = static_cast<unsigned char>(p.colour[i] >> 16);
                if (!opaque) trns[trns_count++] = static_cast<unsigned char>(p.colour[i] >> 24);
                ++next;
            }
    } else {
        bool opaque = true;
        for (size_t i = 0; i < n && opaque; ++i) opaque = rgba[4 * i + 3] == 255;
        if (opaque) {
            colour_type = 2;
            bits = 24;
        }
    }

    if (w > (SIZE_MAX - 7) / static_cast<size_t>(bits)) return 0;
    const size_t row_bytes = (w * static_cast<size_t>(bits) + 7) / 8;
    if (row_bytes + 1 > SIZE_MAX / h) return 0;
    const size_t raw_size = (row_bytes + 1) * h;
    if (indexed) {
        switch (depth) {
        case 1: pack_indices<1>(raw.get(), w, h, order, row_bytes); break;
        case 2: pack_indices<2>(raw.get(), w, h, order, row_bytes); break;
        case 4: pack_indices<4>(raw.get(), w, h, order, row_bytes); break;
        default:
            if (renumbered) pack_indices<8>(raw.get(), w, h, order, row_bytes);
            break;
        }
    } else {
        raw.reset();
        raw.reset(new unsigned char[raw_size]);
        pack_truecolour(rgba, w, h, bits / 8, raw.get(), row_bytes);
    }

    int level = settings.level;
    if (level < 1) level = 1;
    if (level > 12) level = 12;
    struct libdeflate_compressor *c = libdeflate_alloc_compressor(level);
    if (!c) return 0;
    std::unique_ptr<unsigned char[]> z;
    size_t z_size = 0;
    try {
        const size_t bound = libdeflate_zlib_compress_bound(c, raw_size);
        z.reset(new unsigned char[bound]);
        z_size = libdeflate_zlib_compress(c, raw.get(), raw_size, z.get(), bound);
    } catch (...) {
        libdeflate_free_compressor(c);
        throw;
    }
    libdeflate_free_compressor(c);
    if (!z_size) return 0;
    raw.reset();

    static const unsigned char signature[8] = {137, 80, 78, 71, 13, 10, 26, 10};
    out->reserve(8 + 25 + (12 + sizeof plte) + (12 + sizeof trns) + z_size + 12 * (z_size / k_idat_chunk + 1) + 12);
    out->insert(out->end(), signature, signature + 8);
    unsigned char ihdr[13];
    put_u32(ihdr, static_cast<uint32_t>(width));
    put_u32(ihdr + 4, static_cast<uint32_t>(height));
    ihdr[8] = static_cast<unsigned char>(depth);
    ihdr[9] = static_cast<unsigned char>(colour_type);
    ihdr[10] = ihdr[11] = ihdr[12] = 0;  // deflate, adaptive filtering, no interlace
    put_chunk(out, "IHDR", ihdr, sizeof ihdr);
    if (indexed) {
        put_chunk(out, "PLTE", plte, 3 * static_cast<size_t>(p.count));
        if (trns_count) put_chunk(out, "tRNS", trns, static_cast<size_t>(trns_count));
    }
    for (size_t at = 0; at < z_size; at += k_idat_chunk)
        put_chunk(out, "IDAT", z.get() + at, z_size - at < k_idat_chunk ? z_size - at : k_idat_chunk);
    put_chunk(out, "IEND", nullptr, 0);
    return 1;
}

}  // namespace

bool has_png_encoder() { return true; }

int encode_png(const unsigned char *rgba, int w, int h, const png_settings &settings, std::vector<unsigned char> *out)
{
    out->clear();
    if (w <= 0 || h <= 0 || !rgba) return 0;
    try {
        if (encode(rgba, w, h, settings, out)) return 1;
    } catch (const std::bad_alloc &) {
        errno = ENOMEM;
    }
    *out = std::vector<unsigned char>();
    return 0;
}

int write_png(const char *path, const unsigned char *rgba, int w, int h, char *message)
{
    std::vector<unsigned char> file;
    if (!encode_png(rgba, w, h, png_settings{}, &file)) {
        set_write_error(message, path);
        return 0;
    }
    FILE *f = open_for_writing(path);
    if (!f) {
        set_write_error(message, path);
        return 0;
    }
    const bool written = std::fwrite(file.data(), 1, file.size(), f) == file.size();
    int reason = written ? 0 : errno;
    if (std::fclose(f) != 0 && written) reason = errno;
    if (!written || reason) {
        // No truncated image is left behind under the name asked for.
        remove_file(path);
        errno = reason;
        set_write_error(message, path);
        return 0;
    }
    return 1;
}

#else  // no libdeflate: the core's stb_image_write

bool has_png_encoder() { return false; }

// The bytes the core's writer writes to a .png path.
int encode_png(const unsigned char *rgba, int w, int h, const png_settings &, std::vector<unsigned char> *out)
{
    out->clear();
    unsigned char *png = nullptr;
    size_t size = 0;
    if (!ranvique::encode_canvas_png(rgba, w, h, &png, &size)) return 0;
    try {
        out->assign(png, png + size);
    } catch (const std::bad_alloc &) {
        ranvique::release_pixels(png);
        *out = std::vector<unsigned char>();
        return 0;
    }
    ranvique::release_pixels(png);
    return 1;
}

int write_png(const char *path, const unsigned char *rgba, int w, int h, char *message)
{
    // The caller asks for PNG, so the path names no BMP or JPEG extension and
    // the core writes PNG.
    return ranvique::write_canvas(path, rgba, w, h, message);
}

#endif

}  // namespace png
}  // namespace ranvique
