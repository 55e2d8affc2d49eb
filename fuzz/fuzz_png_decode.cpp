// Fuzzed PNG bytes through the hosts' fast decoding path and through stb
// alone (as the exports decode): the same success, message and pixels, or a
// fault. Where the fast decoder takes the bytes at all, stb must decode them
// to the same pixels. Each input is tried as it is and repaired: every
// chunk's CRC and the zlib stream's checksum made right, so that a mutation
// reaches the fast decoder's checks beyond them instead of stopping there.
// One difference is known and let pass: image data using deflate codes that
// stb refuses and libdeflate decodes (see deflate_codes.h).
#include "deflate_codes.h"
#include "png_decode.h"
#include "ranvique_core.h"

#include <libdeflate.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

namespace {

// Claims above this many pixels are screened out by the budget (both paths
// refuse them alike before decoding), which keeps every run small.
constexpr uint64_t kMaxPixels = uint64_t(1) << 22;

struct decoded {
    int ok, width, height;
    unsigned char *pixels;
    char message[ranvique::RANVIQUE_MESSAGE_SIZE];
};

void decode(const uint8_t *data, size_t size, bool fast_png, decoded *d)
{
    const ranvique::image_source src{"<fuzz>", data, size};
    d->width = d->height = 0;
    d->pixels = nullptr;
    d->message[0] = '\0';
    d->ok = ranvique::decode_source(src, kMaxPixels, &d->pixels, &d->width, &d->height, d->message, nullptr, fast_png);
}

bool same_pixels(const unsigned char *a, const unsigned char *b, int w, int h)
{
    return memcmp(a, b, static_cast<size_t>(w) * static_cast<size_t>(h) * 4) == 0;
}

uint32_t be32(const unsigned char *p)
{
    return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 | static_cast<uint32_t>(p[2]) << 8 | p[3];
}

void put_be32(unsigned char *p, uint32_t v)
{
    for (int i = 0; i < 4; ++i) p[i] = static_cast<unsigned char>(v >> (24 - 8 * i));
}

// The chunks that fit in the file: {offset, length}.
std::vector<std::pair<size_t, size_t>> chunks_of(const std::string &b)
{
    std::vector<std::pair<size_t, size_t>> out;
    const unsigned char *p = reinterpret_cast<const unsigned char *>(b.data());
    for (size_t at = 8; b.size() >= 12 && at <= b.size() - 12;) {
        const size_t len = be32(p + at);
        if (len > b.size() - at - 12) break;
        out.emplace_back(at, len);
        at += len + 12;
    }
    return out;
}

// The input with the zlib checksum of its IDAT data and every chunk's CRC made right.
std::string repaired(const uint8_t *data, size_t size)
{
    std::string b(reinterpret_cast<const char *>(data), size);
    if (!ranvique::png_fast::has_signature(data, size)) return b;
    unsigned char *p = reinterpret_cast<unsigned char *>(&b[0]);
    const auto chunks = chunks_of(b);
    // The IDAT data as one stream, and where each of its bytes lies in the file.
    std::string stream;
    std::vector<size_t> where;
    for (const auto &c : chunks)
        if (memcmp(p + c.first + 4, "IDAT", 4) == 0)
            for (size_t i = 0; i < c.second; ++i) {
                stream.push_back(static_cast<char>(p[c.first + 8 + i]));
                where.push_back(c.first + 8 + i);
            }
    if (stream.size() > 2) {
        // Room for any image within the budget (left untouched beyond what is inflated).
        const size_t room = size_t(1) << 26;
        unsigned char *out = static_cast<unsigned char *>(malloc(room));
        libdeflate_decompressor *d = libdeflate_alloc_decompressor();
        size_t used_in = 0, used_out = 0;
        if (out && d &&
            libdeflate_deflate_decompress_ex(d, stream.data() + 2, stream.size() - 2, out, room, &used_in,
                                             &used_out) == LIBDEFLATE_SUCCESS &&
            used_in + 6 <= stream.size()) {
            unsigned char sum[4];
            put_be32(sum, libdeflate_adler32(1, out, used_out));
            for (int k = 0; k < 4; ++k) p[where[2 + used_in + k]] = sum[k];
        }
        libdeflate_free_decompressor(d);
        free(out);
    }
    for (const auto &c : chunks) put_be32(p + c.first + 8 + c.second, libdeflate_crc32(0, p + c.first + 4, c.second + 4));
    return b;
}

// True when the file's image data uses codes that stb refuses and libdeflate decodes.
bool uses_codes_stb_refuses(const uint8_t *data, size_t size)
{
    const std::string b(reinterpret_cast<const char *>(data), size);
    std::string stream;
    for (const auto &c : chunks_of(b))
        if (memcmp(b.data() + c.first + 4, "IDAT", 4) == 0) stream.append(b, c.first + 8, c.second);
    return stream.size() > 2 &&
           !fuzz_deflate::stb_decodes_codes(reinterpret_cast<const unsigned char *>(stream.data()) + 2, stream.size() - 2);
}

void check(const uint8_t *data, size_t size)
{
    decoded fast, slow;
    decode(data, size, true, &fast);
    decode(data, size, false, &slow);
    const bool differ = fast.ok != slow.ok || strcmp(fast.message, slow.message) != 0 ||
                        (fast.ok && (fast.width != slow.width || fast.height != slow.height ||
                                     !same_pixels(fast.pixels, slow.pixels, fast.width, fast.height)));
    if (differ && !(fast.ok && !slow.ok && uses_codes_stb_refuses(data, size))) abort();
    // The fast decoder alone, within the same budget: it takes only what stb decodes, to the same pixels.
    int w = 0, h = 0;
    int iw = 0, ih = 0;
    const bool known = ranvique::detail::image_info(data, size, &iw, &ih);
    const bool in_budget = !known || static_cast<uint64_t>(iw) * static_cast<uint64_t>(ih) <= kMaxPixels;
    unsigned char *alone = in_budget ? ranvique::png_fast::decode(data, size, &w, &h) : nullptr;
    if (alone && (!slow.ok || w != slow.width || h != slow.height || !same_pixels(alone, slow.pixels, w, h)) &&
        !(!slow.ok && uses_codes_stb_refuses(data, size)))
        abort();
    free(alone);
    ranvique::release_pixels(fast.pixels);
    ranvique::release_pixels(slow.pixels);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    check(data, size);
    const std::string fixed = repaired(data, size);
    if (fixed.size() == size && memcmp(fixed.data(), data, size) != 0)
        check(reinterpret_cast<const uint8_t *>(fixed.data()), fixed.size());
    return 0;
}
