// Shared by the fuzz targets of the exports: the library's core linked in
// (its decoder's header check screens sizes, its writer makes the reference
// image), fuzz bytes written to a private temporary file, and a fixed
// reference image.
//
// Every target defines one entry, LLVMFuzzerTestOneInput. Built with
// -fsanitize=fuzzer it is driven by libFuzzer; built with replay_main.cpp it
// replays files and folders given on the command line.
#pragma once

#include "ranvique.h"
#include "ranvique_core.h"
#include "work_dir.h"

#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <cstdint>
#include <string>

namespace fuzz {

// Inputs whose claimed canvas exceeds this many pixels are skipped: they
// are valid claims within the decoder's limits that only cost time and
// memory (the hostile-file measurements cover them), not new code paths.
constexpr long long kMaxPixels = 1LL << 22;

// True when the decoder would claim a canvas small enough to be worth the time.
inline bool small_enough(const uint8_t *data, size_t size)
{
    int w = 0, h = 0;
    if (size > (1u << 24)) return false;
    if (!ranvique::detail::image_info(data, size, &w, &h)) return true;  // fails fast
    return static_cast<long long>(w) * h <= kMaxPixels;
}

// A 7 x 5 RGBA PNG with varied pixels, written once per process.
inline const std::string &reference()
{
    static std::string p = [] {
        unsigned char px[7 * 5 * 4];
        for (int i = 0; i < 7 * 5 * 4; ++i) px[i] = static_cast<unsigned char>((i * 37 + 11) ^ (i >> 2));
        std::string out = work_dir() + "/ref.png";
        char message[ranvique::RANVIQUE_MESSAGE_SIZE];
        if (!ranvique::detail::write_canvas(out.c_str(), px, 7, 5, message)) abort();
        return out;
    }();
    return p;
}

// Checks the contract every export keeps after any call: the last-error
// text is terminated within its 1024 bytes, and a failure left a message.
inline void check_state(bool failed)
{
    const char *e = ranvique_last_error();
    if (!e || memchr(e, '\0', 1024) == nullptr) abort();
    if (failed && e[0] == '\0') abort();
}

}  // namespace fuzz
