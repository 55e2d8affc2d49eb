// The library's own pixel passes, reached through the core's internals
// (ranvique_core.h) so they can be timed alone on decoded buffers; beside
// them the straightforward pass they replace.
#include <cstdint>

#include "limits.h"
#include "ranvique_core.h"

namespace passes {
void compare(const unsigned char *p, const unsigned char *q, uint64_t n, uint64_t *different, double *sum)
{
    ranvique::detail::compare_pixels(p, q, n, 2, different, sum);
}

void render(unsigned char *p, const unsigned char *q, uint64_t n)
{
    ranvique::detail::render_difference(p, q, nullptr, n, ranvique::compare_options{});
}

static int channel_diff(unsigned char a, unsigned char b) { return a > b ? a - b : b - a; }

void compare_reference(const unsigned char *p, const unsigned char *q, uint64_t n, uint64_t *different, double *sum)
{
    uint64_t count = 0;
    double total = 0.0;
    for (uint64_t i = 0; i < n; ++i) {
        const unsigned char *a = p + i * 4;
        const unsigned char *b = q + i * 4;
        int dr = channel_diff(a[0], b[0]), dg = channel_diff(a[1], b[1]);
        int db = channel_diff(a[2], b[2]), da = channel_diff(a[3], b[3]);
        int m = dr > dg ? dr : dg;
        m = m > db ? m : db;
        m = m > da ? m : da;
        if (m > 2) ++count;
        total += static_cast<double>(dr + dg + db + da) / 1020.0;
    }
    *different = count;
    *sum = total;
}
}  // namespace passes
