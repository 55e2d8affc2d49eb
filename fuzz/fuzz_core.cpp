// The comparison core with fuzzed options and fuzzed files, linked as the
// hosts link it (target ranvique_core).
//
// Input: a 34-byte option block, then three files. Option block:
//   0      tolerance (0 to 255)
//   1      bits: 0 size policy fail, 1 mask style, 2 perceptual, 3 parallel
//          decode, 4 mask given, 5 the mask is the primary's own file,
//          6 the primary is the fixed reference, 7 an option that must be
//          refused (a tolerance outside 0 to 255, or a rectangle count
//          without rectangles), picked by byte 0
//   2      bits 0-1 rectangle count (0 to 3), 2-3 output format (PNG, BMP,
//          JPEG, PNG), 4 write through compare_and_write
//   3-5    difference colour
//   6-29   three rectangles, each x, y, width, height as signed 16-bit
//          little-endian; -32768 and 32767 stand for the 64-bit extremes
//   30-31  length of the first file, 32-33 of the second (little-endian, cut
//          to what is there); the third file is the rest
// The files are the primary (or the secondary when the primary is the
// reference), the secondary and the mask. The pixel budget keeps claimed
// canvases small.
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "ranvique_core.h"
#include "work_dir.h"

namespace {

constexpr uint64_t kMaxPixels = 1u << 20;

using fuzz::put;
using fuzz::work_dir;

void le32(std::string &out, uint32_t v)
{
    for (int k = 0; k < 4; ++k) out += static_cast<char>(v >> (8 * k));
}

// A 7 x 5 32-bit BMP with varied pixels and alpha, written once per process.
const std::string &reference()
{
    static std::string p = [] {
        const int w = 7, h = 5;
        std::string b = "BM";
        le32(b, 122 + w * h * 4);
        le32(b, 0);
        le32(b, 122);
        le32(b, 108);
        le32(b, w);
        le32(b, h);
        b += std::string("\x01\x00\x20\x00", 4);  // one plane, 32 bits
        le32(b, 3);                                // bit fields
        le32(b, w * h * 4);
        le32(b, 2835);
        le32(b, 2835);
        le32(b, 0);
        le32(b, 0);
        le32(b, 0x00FF0000u);
        le32(b, 0x0000FF00u);
        le32(b, 0x000000FFu);
        le32(b, 0xFF000000u);
        b += std::string(122 - b.size(), '\0');
        for (int i = 0; i < w * h * 4; ++i) b += static_cast<char>((i * 37 + 11) ^ (i >> 2));
        return put("ref.bmp", reinterpret_cast<const uint8_t *>(b.data()), b.size());
    }();
    return p;
}

int64_t edge_value(const uint8_t *p)
{
    const int16_t v = static_cast<int16_t>(p[0] | p[1] << 8);
    if (v == INT16_MIN) return INT64_MIN;
    if (v == INT16_MAX) return INT64_MAX;
    return v;
}

bool terminated(const char *text) { return memchr(text, '\0', ranvique::RANVIQUE_MESSAGE_SIZE) != nullptr; }

// What every answer must keep, whatever the input.
void check_result(const ranvique::compare_result &r, const ranvique::compare_options &o)
{
    if (!terminated(r.perceptual_message) || !terminated(r.size_message)) abort();
    // Zero-pixel images (a BMP may have no rows) compare like any other.
    if (r.primary_width < 0 || r.primary_height < 0 || r.secondary_width < 0 || r.secondary_height < 0) abort();
    const bool sizes_differ = r.primary_width != r.secondary_width || r.primary_height != r.secondary_height;
    const bool pad = o.sizes == ranvique::SIZE_PAD && sizes_differ;
    const uint64_t cw = static_cast<uint64_t>(pad ? std::max(r.primary_width, r.secondary_width) : r.primary_width);
    const uint64_t ch = static_cast<uint64_t>(pad ? std::max(r.primary_height, r.secondary_height) : r.primary_height);
    if (r.total_pixels != cw * ch) abort();
    if (r.total_pixels > kMaxPixels) abort();
    if (r.padded != (pad ? 1 : 0)) abort();
    if (r.size_mismatch) {
        if (o.sizes != ranvique::SIZE_FAIL || !sizes_differ || r.size_message[0] == '\0') abort();
        if (r.identical || r.similarity != 0.0f || r.different_pixels || r.ignored_pixels) abort();
    } else {
        if (r.resampled != (sizes_differ && !pad ? 1 : 0)) abort();
        if (r.ignored_pixels > r.total_pixels) abort();
        if (r.different_pixels + r.antialiased_pixels + r.shifted_pixels > r.total_pixels - r.ignored_pixels) abort();
        if ((r.antialiased_pixels && !o.antialiasing) || (r.shifted_pixels && o.shift == 0)) abort();
        if (!(r.similarity >= 0.0f && r.similarity <= 100.0f)) abort();
        if (r.identical && (r.different_pixels || r.resampled || r.similarity != 100.0f)) abort();
        if (r.ignored_pixels && !o.ignore_count && !o.mask_path) abort();
    }
    if (r.has_perceptual) {
        if (!o.perceptual) abort();
        if (r.perceptual != ranvique::perceptual_score(r.primary_hash, r.secondary_hash)) abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 34) return 0;
    const uint8_t *opt = data;
    data += 34;
    size -= 34;
    ranvique::compare_options o;
    o.max_pixels = kMaxPixels;
    o.tolerance = opt[0];
    o.sizes = (opt[1] & 1) ? ranvique::SIZE_FAIL : ranvique::SIZE_RESAMPLE;
    o.style = (opt[1] & 2) ? ranvique::DIFF_STYLE_MASK : ranvique::DIFF_STYLE_FADED;
    o.perceptual = (opt[1] & 4) != 0;
    o.parallel_decode = (opt[1] & 8) != 0;
    // The noise options, from the diff colour's red byte when bit 5 of the
    // third byte asks for them: the threshold from the tolerance byte.
    const bool noise = (opt[2] & 32) != 0;
    if (noise) {
        if (opt[3] & 1) o.threshold = opt[0] / 255.0;
        o.antialiasing = (opt[3] & 2) != 0;
        o.shift = (opt[3] >> 2) & 3;
        if (opt[3] & 32) o.sizes = ranvique::SIZE_PAD;
    }
    const bool listing = noise && (opt[3] & 16) != 0;
    ranvique::change_region region_items[4];
    ranvique::region_list regions;
    regions.items = region_items;
    regions.capacity = opt[3] >> 6;
    const bool out_of_range = (opt[1] & 128) != 0;
    if (out_of_range) {
        // One of the options a caller can get wrong, picked by the tolerance byte.
        // (The enumerations have no values outside their two to form.)
        switch (opt[0] % 4) {
        case 0: o.tolerance = -1 - opt[0] / 4; break;
        case 1: o.tolerance = 256 + opt[0] / 4; break;
        case 2: o.tolerance = opt[0] & 4 ? INT32_MIN : INT32_MAX; break;
        case 3: o.ignore_count = 1; break;  // with no rectangles
        }
        if (noise && (opt[3] & 64)) o.shift = (opt[3] & 128) ? -1 : 4;
        if (noise && (opt[3] & 1) && (opt[4] & 1)) o.threshold = (opt[4] & 2) ? 1.5 : std::nan("");
    }
    ranvique::ignore_rect rects[3];
    const size_t rect_count = opt[2] & 3;
    for (size_t k = 0; k < rect_count && k < 3; ++k) {
        const uint8_t *p = opt + 6 + 8 * k;
        rects[k] = {edge_value(p), edge_value(p + 2), edge_value(p + 4), edge_value(p + 6)};
    }
    if (rect_count) {
        o.ignore = rects;
        o.ignore_count = rect_count;
    }
    memcpy(o.diff_colour, opt + 3, 3);

    size_t first = static_cast<size_t>(opt[30]) | static_cast<size_t>(opt[31]) << 8;
    if (first > size) first = size;
    size_t second = static_cast<size_t>(opt[32]) | static_cast<size_t>(opt[33]) << 8;
    if (second > size - first) second = size - first;
    const std::string a = put("a", data, first);
    const std::string b = put("b", data + first, second);
    const std::string m = put("m", data + first + second, size - first - second);
    std::string primary = a, secondary = b;
    if (opt[1] & 64) {
        primary = reference();
        secondary = a;
    }
    std::string mask;
    if (opt[1] & 16) {
        mask = (opt[1] & 32) ? primary : m;
        o.mask_path = mask.c_str();
    }

    static const char *const outputs[] = {"/out.png", "/out.bmp", "/out.jpg", "/out.png"};
    const std::string out = work_dir() + outputs[(opt[2] >> 2) & 3];
    unlink(out.c_str());

    char message[ranvique::RANVIQUE_MESSAGE_SIZE];
    ranvique::compare_result r;
    if (opt[2] & 16) {
        message[0] = '\0';
        const int ok = ranvique::compare_and_write(primary.c_str(), secondary.c_str(), o, out.c_str(), &r, message);
        if (ok != 0 && ok != 1) abort();
        if (!terminated(message)) abort();
        if (!ok && message[0] == '\0') abort();
        if (ok) check_result(r, o);
        if (ok != (access(out.c_str(), F_OK) == 0)) abort();
        return 0;
    }

    ranvique::pair_canvas canvas;
    message[0] = '\0';
    const int ok = ranvique::compare_images(primary.c_str(), secondary.c_str(), o, &r, &canvas, message,
                                            listing ? &regions : nullptr);
    if (ok != 0 && ok != 1) abort();
    if (!terminated(message)) abort();
    if (!ok) {
        if (message[0] == '\0' || canvas.primary || canvas.secondary || canvas.ignored) abort();
        return 0;
    }
    // A wrong option was accepted.
    const bool bad_noise = noise && ((opt[3] & 64) || ((opt[3] & 1) && (opt[4] & 1)));
    if (out_of_range && (!(opt[0] % 4 == 3 && rect_count) || bad_noise)) abort();
    check_result(r, o);
    if (listing) {
        // Regions hold every counted pixel once: all of them when every region is listed.
        if (regions.size > regions.capacity || regions.size > regions.total) abort();
        if ((regions.total == 0) != (r.different_pixels == 0 || r.size_mismatch)) abort();
        uint64_t listed = 0;
        for (size_t k = 0; k < regions.size; ++k) {
            const ranvique::change_region &c = region_items[k];
            if (k && c.pixels > region_items[k - 1].pixels) abort();
            if (c.pixels == 0 || c.pixels > static_cast<uint64_t>(c.width) * static_cast<uint64_t>(c.height)) abort();
            listed += c.pixels;
        }
        if (listed > r.different_pixels || (regions.size == regions.total && listed != r.different_pixels)) abort();
    }
    if (r.size_mismatch) {
        if (canvas.primary || canvas.secondary || canvas.ignored) abort();
        return 0;
    }
    if (!canvas.primary || !canvas.secondary) abort();
    if (static_cast<uint64_t>(canvas.width) * static_cast<uint64_t>(canvas.height) != r.total_pixels) abort();
    if (!r.padded && (canvas.width != r.primary_width || canvas.height != r.primary_height)) abort();
    const bool classified = o.threshold >= 0.0 || o.antialiasing || o.shift > 0 || listing || r.padded;
    if (canvas.classified != classified) abort();
    if ((canvas.ignored != nullptr) != (o.ignore_count != 0 || o.mask_path != nullptr || classified)) abort();

    // The same comparison with the other decode order answers the same.
    ranvique::compare_options other = o;
    other.parallel_decode = !o.parallel_decode;
    ranvique::compare_result again;
    char message2[ranvique::RANVIQUE_MESSAGE_SIZE];
    ranvique::change_region again_items[4];
    ranvique::region_list again_regions;
    again_regions.items = again_items;
    again_regions.capacity = regions.capacity;
    if (ranvique::compare_images(primary.c_str(), secondary.c_str(), other, &again, nullptr, message2,
                                 listing ? &again_regions : nullptr) != 1)
        abort();
    if (memcmp(&again, &r, sizeof r) != 0) abort();
    if (listing && (again_regions.total != regions.total || again_regions.size != regions.size ||
                    memcmp(again_items, region_items, regions.size * sizeof *region_items) != 0))
        abort();

    const int written = ranvique::write_difference(&canvas, o, out.c_str(), message);
    if (canvas.primary || canvas.secondary || canvas.ignored) abort();  // released either way
    if (!terminated(message) || (!written && message[0] == '\0')) abort();
    if (written != (access(out.c_str(), F_OK) == 0)) abort();
    return 0;
}
