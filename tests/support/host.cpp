/*
 * Loads the module once and aborts the run if it cannot be loaded or lacks any of the seven
 * exports. error() returns the last-error text and also aborts if that text is null. decodes_to
 * writes the expected pixels as a fresh PNG and hands the file and that PNG to the stats export.
 * It passes only when the report is the exact JSON for identical images.
 */
#include "host.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>

namespace host {

static api load()
{
    api a{};
    if (!ranvique_exports_load(ranvique_library_path(RANVIQUE_MODULE_PATH), &a)) std::abort();
    return a;
}

const api &lib()
{
    // A function-local static, so the module is loaded on the first call and every later call
    // shares the same table.
    static const api a = load();
    return a;
}

std::string error()
{
    const char *text = lib().last_error();
    if (!text) {
        std::fprintf(stderr, "host: ranvique_last_error returned null\n");
        std::abort();
    }
    return text;
}

::testing::AssertionResult decodes_to(const std::string &file, const fx::image &expected)
{
    // The atomic counter gives each reference PNG its own name (ref/0.png, ref/1.png, and so on),
    // so one call never overwrites another's reference.
    static std::atomic<int> serial{0};
    std::string reference = fx::write("ref/" + std::to_string(serial++) + ".png", fx::png(expected));
    const char *text = lib().stats(file.c_str(), reference.c_str());
    if (!text) return ::testing::AssertionFailure() << "load failed: " << error();
    std::string want = "{\"identical\":true,\"similarity\":100.00,\"different_pixels\":0,\"total_pixels\":" +
                       std::to_string(static_cast<long long>(expected.w) * expected.h) + "}";
    if (want != text) return ::testing::AssertionFailure() << "stats against the expected pixels: " << text;
    return ::testing::AssertionSuccess();
}

}  // namespace host
