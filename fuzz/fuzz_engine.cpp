// The engine's C API driven as a host drives it: options set by name from
// fuzzed text, then a comparison of two fuzzed images in memory, the
// result read whole and freed in a fuzzed order.
//
// Input: option lines "name=value" ("name" alone puts it back to its
// default) up to the first NUL byte; then a byte of choices (bit 0 and 1:
// the primary and the secondary are decoded pixels rather than encoded
// bytes; bits 2 and 3: the difference image kept as RGBA and PNG; bit 4: the
// options freed before the result); two bytes giving the length of the
// first image (little-endian, cut to what is there); the rest is the
// second. Pixels start with four bytes: width - 1, height - 1, channels, and
// the stride's bytes beyond a row.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "ranvique_engine.h"

namespace {

// Claims of more pixels than this are refused before decoding: they only
// cost time and memory.
constexpr int64_t kMaxPixels = int64_t{1} << 22;

void check(bool ok)
{
    if (!ok) abort();
}

bool terminated(const char *text, size_t limit) { return text && std::memchr(text, '\0', limit) != nullptr; }

void set_options(ranvique_options *o, const char *text, size_t size)
{
    int64_t budget = kMaxPixels;
    size_t start = 0;
    while (start < size) {
        const char *line = text + start;
        const char *end = static_cast<const char *>(std::memchr(line, '\n', size - start));
        const size_t len = end ? static_cast<size_t>(end - line) : size - start;
        start += len + 1;
        const std::string entry(line, len);
        const size_t eq = entry.find('=');
        const std::string name = entry.substr(0, eq);
        // A mask is a file by name: no fuzzed path is opened.
        if (name == "mask") continue;
        const int status =
            eq == std::string::npos ? ranvique_options_set(o, name.c_str(), nullptr)
                                    : ranvique_options_set(o, name.c_str(), entry.c_str() + eq + 1);
        check(status >= RANVIQUE_OK && status <= RANVIQUE_NO_DIFFERENCE);
        check(terminated(ranvique_options_message(o), 4096));
        check((status == RANVIQUE_OK) == (ranvique_options_message(o)[0] == '\0'));
        if (status == RANVIQUE_OK && name == "max-pixels" && eq != std::string::npos) {
            const long long v = std::atoll(entry.c_str() + eq + 1);
            budget = v > 0 && v < kMaxPixels ? v : kMaxPixels;
        }
    }
    check(ranvique_options_set_int(o, "max-pixels", budget) == RANVIQUE_OK);
}

ranvique_input input_of(const uint8_t *data, size_t size, bool pixels)
{
    ranvique_input in;
    std::memset(&in, 0, sizeof in);
    in.size = sizeof in;
    in.kind = RANVIQUE_INPUT_ENCODED;
    in.data = data;
    in.data_size = size;
    if (pixels && size >= 4) {
        in.kind = RANVIQUE_INPUT_PIXELS;
        in.width = data[0] + 1;
        in.height = data[1] + 1;
        in.channels = data[2];
        in.stride = data[3] ? static_cast<size_t>(in.width) * static_cast<size_t>(data[2] & 7) + data[3] : 0;
        in.data = data + 4;
        in.data_size = size - 4;
    }
    return in;
}

void read_result(const ranvique_result *r, int status)
{
    check(ranvique_result_status(r) == status);
    check(terminated(ranvique_result_message(r), 1 << 16));
    const bool compared = status == RANVIQUE_OK;
    check(compared || status == RANVIQUE_SIZES_DIFFER || ranvique_result_message(r)[0] != '\0');
    check(ranvique_result_different_pixels(r) <= ranvique_result_total_pixels(r));
    check(ranvique_result_ignored_pixels(r) <= ranvique_result_total_pixels(r));
    check(ranvique_result_regions_listed(r) <= ranvique_result_region_count(r));
    uint64_t listed = 0;
    for (size_t k = 0; k < ranvique_result_regions_listed(r); ++k) listed += ranvique_result_region(r, k)->pixels;
    check(listed <= ranvique_result_different_pixels(r));
    check(ranvique_result_region(r, ranvique_result_regions_listed(r)) == nullptr);
    const size_t reasons = ranvique_result_reason_count(r);
    check(ranvique_result_passed(r) == (compared && reasons == 0));
    for (size_t k = 0; k < reasons; ++k) check(terminated(ranvique_result_reason(r, k)->text, 4096));
    check(terminated(ranvique_result_reason_text(r), 1 << 16));
    const unsigned char *pixels = nullptr;
    int w = 0, h = 0;
    if (ranvique_result_difference_rgba(r, &pixels, &w, &h) == RANVIQUE_OK) {
        check(pixels && w > 0 && h > 0);
        // Every byte is readable.
        unsigned sum = 0;
        for (size_t i = 0; i < static_cast<size_t>(w) * static_cast<size_t>(h) * 4; ++i) sum += pixels[i];
        (void)sum;
    }
    const unsigned char *png = nullptr;
    size_t png_size = 0;
    if (ranvique_result_difference_png(r, &png, &png_size) == RANVIQUE_OK) check(png && png_size > 8);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const uint8_t *nul = static_cast<const uint8_t *>(std::memchr(data, 0, size));
    if (!nul) return 0;
    const size_t text = static_cast<size_t>(nul - data);
    const uint8_t *rest = nul + 1;
    size_t left = size - text - 1;
    if (left < 3) return 0;
    const unsigned choices = rest[0];
    size_t first = static_cast<size_t>(rest[1]) | static_cast<size_t>(rest[2]) << 8;
    rest += 3;
    left -= 3;
    if (first > left) first = left;

    ranvique_options *o = ranvique_options_new();
    check(o != nullptr);
    set_options(o, reinterpret_cast<const char *>(data), text);
    check(ranvique_options_keep_difference(o, (choices >> 2) & 3) == RANVIQUE_OK);
    const ranvique_input primary = input_of(rest, first, choices & 1);
    const ranvique_input secondary = input_of(rest + first, left - first, choices & 2);

    ranvique_result *r = nullptr;
    const int status = ranvique_compare(o, &primary, &secondary, &r);
    check(r != nullptr);
    if (choices & 16) ranvique_options_free(o);
    read_result(r, status);

    ranvique_options *budget = ranvique_options_new();
    check(budget && ranvique_options_set_int(budget, "max-pixels", kMaxPixels) == RANVIQUE_OK);
    uint64_t hash = 0;
    char message[64];
    const int hashed = ranvique_hash(budget, &primary, &hash, message, sizeof message);
    ranvique_options_free(budget);
    check(terminated(message, sizeof message));
    check((hashed == RANVIQUE_OK) == (message[0] == '\0'));
    ranvique_result_free(r);
    if (!(choices & 16)) ranvique_options_free(o);
    return 0;
}
