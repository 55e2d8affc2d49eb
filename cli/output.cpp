#include "output.h"

#include <cstdio>
#include <cstdlib>

namespace cli {

std::string format_score(float v)
{
    char buf[64];
    for (int decimals = 0; decimals <= 12; ++decimals) {
        std::snprintf(buf, sizeof buf, "%.*f", decimals, static_cast<double>(v));
        if (std::strtof(buf, nullptr) == v) return buf;
    }
    std::snprintf(buf, sizeof buf, "%.9g", static_cast<double>(v));
    return buf;
}

std::string json_string(const std::string &s)
{
    std::string out = "\"";
    const auto *p = reinterpret_cast<const unsigned char *>(s.data());
    const size_t n = s.size();
    char buf[8];
    for (size_t i = 0; i < n;) {
        unsigned char c = p[i];
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
            ++i;
        } else if (c < 0x20) {
            std::snprintf(buf, sizeof buf, "\\u%04x", c);
            out += buf;
            ++i;
        } else if (c < 0x80) {
            out += static_cast<char>(c);
            ++i;
        } else {
            size_t len = (c >= 0xC2 && c <= 0xDF) ? 2 : (c >= 0xE0 && c <= 0xEF) ? 3 : (c >= 0xF0 && c <= 0xF4) ? 4 : 0;
            bool valid = len > 0 && i + len <= n;
            for (size_t k = 1; valid && k < len; ++k) valid = (p[i + k] & 0xC0) == 0x80;
            if (valid && len == 3) {
                unsigned c1 = p[i + 1];
                valid = !(c == 0xE0 && c1 < 0xA0) && !(c == 0xED && c1 >= 0xA0);  // overlong, surrogate
            }
            if (valid && len == 4) {
                unsigned c1 = p[i + 1];
                valid = !(c == 0xF0 && c1 < 0x90) && !(c == 0xF4 && c1 >= 0x90);
            }
            if (valid) {
                out.append(s, i, len);
                i += len;
            } else {
                std::snprintf(buf, sizeof buf, "\\udc%02x", c);
                out += buf;
                ++i;
            }
        }
    }
    out += '"';
    return out;
}

std::string stats_fields(const ranvique::compare_result &r, bool with_ignored)
{
    char buf[256];
    std::snprintf(buf, sizeof buf, "\"identical\":%s,\"similarity\":%.2f,\"different_pixels\":%llu,\"total_pixels\":%llu",
                  r.identical ? "true" : "false", static_cast<double>(r.similarity),
                  static_cast<unsigned long long>(r.different_pixels), static_cast<unsigned long long>(r.total_pixels));
    std::string out = buf;
    if (with_ignored) out += ",\"ignored_pixels\":" + std::to_string(r.ignored_pixels);
    return out;
}

std::string hash_hex(uint64_t hash)
{
    char buf[20];
    std::snprintf(buf, sizeof buf, "%016llX", static_cast<unsigned long long>(hash));
    return buf;
}

}  // namespace cli
