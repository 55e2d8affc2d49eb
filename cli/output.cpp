/*
 * Turns a comparison's statistics into bare JSON fields for the host to embed in its own objects,
 * and a hash into fixed-width hexadecimal.
 */
#include "output.h"

#include <cstdio>

namespace cli {

std::string stats_fields(const ranvique::compare_result &r, bool with_ignored)
{
    char text[256];
    const int n = ranvique::format_stats(r, text, sizeof text);
    // The library's text without its braces.
    std::string out(text + 1, static_cast<size_t>(n) - 2);
    if (with_ignored) out += ",\"ignored_pixels\":" + std::to_string(r.ignored_pixels);
    return out;
}

std::string hash_hex(uint64_t hash)
{
    char buf[20];
    // %016llX pads to 16 digits, so 0xAB gives 00000000000000AB: 17 bytes with the NUL, which fit
    // in buf.
    std::snprintf(buf, sizeof buf, "%016llX", static_cast<unsigned long long>(hash));
    return buf;
}

}  // namespace cli
