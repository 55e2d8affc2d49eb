#include "output.h"

#include <cstdio>

namespace cli {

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
