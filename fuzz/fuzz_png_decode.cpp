// Fuzzed PNG bytes through the hosts' fast decoding path and through stb
// alone (as the exports decode): the same success, message and pixels, or a
// fault. Where the fast decoder takes the bytes at all, stb must decode them
// to the same pixels.
#include "png_decode.h"
#include "ranvique_core.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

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
    d->ok = ranvique::decode_source(src, kMaxPixels, &d->pixels, &d->width, &d->height, d->message, fast_png);
}

bool same_pixels(const unsigned char *a, const unsigned char *b, int w, int h)
{
    return memcmp(a, b, static_cast<size_t>(w) * static_cast<size_t>(h) * 4) == 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    decoded fast, slow;
    decode(data, size, true, &fast);
    decode(data, size, false, &slow);
    if (fast.ok != slow.ok || strcmp(fast.message, slow.message) != 0) abort();
    if (fast.ok && (fast.width != slow.width || fast.height != slow.height ||
                    !same_pixels(fast.pixels, slow.pixels, fast.width, fast.height)))
        abort();
    // The fast decoder alone, within the same budget: it takes only what stb decodes, to the same pixels.
    int w = 0, h = 0;
    int iw = 0, ih = 0;
    const bool known = ranvique::detail::image_info(data, size, &iw, &ih);
    const bool in_budget = !known || static_cast<uint64_t>(iw) * static_cast<uint64_t>(ih) <= kMaxPixels;
    unsigned char *alone = in_budget ? ranvique::png_fast::decode(data, size, &w, &h) : nullptr;
    if (alone && (!slow.ok || w != slow.width || h != slow.height || !same_pixels(alone, slow.pixels, w, h))) abort();
    free(alone);
    ranvique::release_pixels(fast.pixels);
    ranvique::release_pixels(slow.pixels);
    return 0;
}
