// quillmar-ranvique: rendering noise. The perceptual threshold, the pixels
// forgiven as anti-aliasing or as shifted, and the changed regions, all
// worked out on the class map of a classified comparison.

#include "core_internal.h"
#include "pixel_pass.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

using namespace ranvique::internal;

// When two pixels whose bytes are not all equal differ: by the tolerance
// (their largest channel difference exceeds it) or, with a threshold, by
// their perceptual distance in YIQ.
struct difference_rule {
    bool perceptual;
    int tolerance;
    double max_delta;  // 35215 * T * T
};

static difference_rule make_rule(const ranvique::compare_options &o)
{
    difference_rule r;
    r.perceptual = o.threshold >= 0.0;
    r.tolerance = o.tolerance;
    r.max_delta = r.perceptual ? 35215.0 * o.threshold * o.threshold : 0.0;
    return r;
}

static inline bool same_pixel(const unsigned char *a, const unsigned char *b) { return memcmp(a, b, 4) == 0; }

// A pixel's colour blended over white: c' = 255 + (c - 255) * a / 255 per
// channel, the product exact in integers; an opaque pixel as it is.
static inline void over_white(const unsigned char *px, double rgb[3])
{
    const int a = px[3];
    for (int c = 0; c < 3; ++c)
        rgb[c] = a == 255 ? static_cast<double>(px[c]) : 255.0 + static_cast<double>((px[c] - 255) * a) / 255.0;
}

static inline double luma_y(const double rgb[3])
{
    return rgb[0] * 0.29889531 + rgb[1] * 0.58662247 + rgb[2] * 0.11448223;
}

// The three products of luma_y for each channel value, formed at compile
// time by the same multiplications, so an opaque pixel's luma is only the two
// additions, in the same order, and the same double.
struct luma_tables {
    double red[256], green[256], blue[256];
};

static constexpr luma_tables make_luma_tables()
{
    luma_tables t{};
    for (int v = 0; v < 256; ++v) {
        t.red[v] = static_cast<double>(v) * 0.29889531;
        t.green[v] = static_cast<double>(v) * 0.58662247;
        t.blue[v] = static_cast<double>(v) * 0.11448223;
    }
    return t;
}

static constexpr luma_tables k_luma = make_luma_tables();

// luma_y of a pixel over white.
static inline double pixel_luma(const unsigned char *px)
{
    if (px[3] == 255) return (k_luma.red[px[0]] + k_luma.green[px[1]]) + k_luma.blue[px[2]];
    double rgb[3];
    over_white(px, rgb);
    return luma_y(rgb);
}

// The perceptual distance of two pixels: 0.5053 dY^2 + 0.299 dI^2 + 0.1957 dQ^2
// of their colours over white in YIQ. The largest it can be is 35215.
static inline double yiq_delta(const unsigned char *a, const unsigned char *b)
{
    double p[3], q[3];
    over_white(a, p);
    over_white(b, q);
    const double dy = luma_y(p) - luma_y(q);
    const double di = (p[0] * 0.59597799 - p[1] * 0.27417610 - p[2] * 0.32180189) -
                      (q[0] * 0.59597799 - q[1] * 0.27417610 - q[2] * 0.32180189);
    const double dq = (p[0] * 0.21147017 - p[1] * 0.52261711 + p[2] * 0.31114694) -
                      (q[0] * 0.21147017 - q[1] * 0.52261711 + q[2] * 0.31114694);
    return 0.5053 * dy * dy + 0.299 * di * di + 0.1957 * dq * dq;
}

static inline bool rule_differs(const difference_rule &rule, const unsigned char *a, const unsigned char *b)
{
    if (same_pixel(a, b)) return false;
    if (rule.perceptual) return yiq_delta(a, b) > rule.max_delta;
    int s;
    return pixel_difference(a, b, &s) > rule.tolerance;
}

// The first pass of a classified comparison: the same sum as the plain pass,
// and each pixel whose bytes differ and that differs under the rule marked
// PIXEL_DIFFERENT in the class map. The tolerance's verdict comes from the
// pass itself; the threshold is computed only for pixels whose bytes differ.
struct mark_visit {
    static constexpr bool active = true;
    unsigned char *classes;
    const unsigned char *p, *q;
    difference_rule rule;
    uint64_t marked;
    void operator()(uint64_t i, bool over_tolerance)
    {
        const bool differs = rule.perceptual ? yiq_delta(p + 4 * i, q + 4 * i) > rule.max_delta : over_tolerance;
        if (differs) {
            classes[i] = ranvique::PIXEL_DIFFERENT;
            ++marked;
        }
    }
};

// The 3 x 3 block around (x, y), clipped to the w x h canvas.
struct block3 {
    int x0, x1, y0, y1;
    bool border;
    block3(int x, int y, int w, int h)
        : x0(x > 0 ? x - 1 : 0), x1(x < w - 1 ? x + 1 : w - 1), y0(y > 0 ? y - 1 : 0), y1(y < h - 1 ? y + 1 : h - 1),
          border(x == 0 || y == 0 || x == w - 1 || y == h - 1)
    {
    }
};

// Whether the pixel at (x, y) of img has at least three neighbours equal to
// it in all four bytes, a pixel on the canvas's border starting one up (the
// canvas's edge counts as a flat neighbour).
static bool has_flat_neighbours(const unsigned char *img, int w, int h, int x, int y)
{
    const block3 b(x, y, w, h);
    int equal = b.border ? 1 : 0;
    const unsigned char *c = img + 4 * (static_cast<size_t>(y) * static_cast<size_t>(w) + static_cast<size_t>(x));
    for (int nx = b.x0; nx <= b.x1; ++nx)
        for (int ny = b.y0; ny <= b.y1; ++ny) {
            if (nx == x && ny == y) continue;
            const unsigned char *n = img + 4 * (static_cast<size_t>(ny) * static_cast<size_t>(w) + static_cast<size_t>(nx));
            if (same_pixel(c, n) && ++equal > 2) return true;
        }
    return false;
}

// Whether the pixel at (x, y) of img looks like anti-aliasing, with `other`
// the image it is compared with. An anti-aliased pixel sits on an intensity
// slope between a darker and a brighter neighbour and has few neighbours of
// its own brightness; and at least one of those two extremes lies in a flat
// area (three or more equal neighbours) in both images, so the slope is an
// edge's smoothing, not a drawn detail.
//
// The neighbours are visited column by column (x left to right, within a
// column y top to bottom). A neighbour of the same brightness (luma of the
// colours over white, and exactly 0 for equal bytes) counts towards the
// pixel's equal neighbours, which start at 1 on the border; more than two
// and the pixel is not anti-aliased. Otherwise the darkest and the
// brightest neighbour relative to it are kept, the first one visited on a
// tie. Without both a darker and a brighter neighbour it is not anti-aliased.
static bool is_antialiased(const unsigned char *img, const unsigned char *other, int w, int h, int x, int y)
{
    const block3 b(x, y, w, h);
    int equal = b.border ? 1 : 0;
    const unsigned char *c = img + 4 * (static_cast<size_t>(y) * static_cast<size_t>(w) + static_cast<size_t>(x));
    const double own = pixel_luma(c);
    double lowest = 0.0, highest = 0.0;
    int low_x = 0, low_y = 0, high_x = 0, high_y = 0;
    for (int nx = b.x0; nx <= b.x1; ++nx)
        for (int ny = b.y0; ny <= b.y1; ++ny) {
            if (nx == x && ny == y) continue;
            const unsigned char *n = img + 4 * (static_cast<size_t>(ny) * static_cast<size_t>(w) + static_cast<size_t>(nx));
            const double d = same_pixel(c, n) ? 0.0 : own - pixel_luma(n);
            if (d == 0.0) {
                if (++equal > 2) return false;
            } else if (d < lowest) {
                lowest = d;
                low_x = nx;
                low_y = ny;
            } else if (d > highest) {
                highest = d;
                high_x = nx;
                high_y = ny;
            }
        }
    if (lowest == 0.0 || highest == 0.0) return false;
    return (has_flat_neighbours(img, w, h, low_x, low_y) && has_flat_neighbours(other, w, h, low_x, low_y)) ||
           (has_flat_neighbours(img, w, h, high_x, high_y) && has_flat_neighbours(other, w, h, high_x, high_y));
}

// Whether px matches, under the rule, some pixel of img within `reach` of
// (x, y) (Chebyshev distance, clipped to the canvas).
static bool matches_nearby(const difference_rule &rule, const unsigned char *px, const unsigned char *img, int w,
                           int h, int x, int y, int reach)
{
    const int x0 = x > reach ? x - reach : 0, y0 = y > reach ? y - reach : 0;
    const int x1 = x < w - 1 - reach ? x + reach : w - 1, y1 = y < h - 1 - reach ? y + reach : h - 1;
    for (int ny = y0; ny <= y1; ++ny)
        for (int nx = x0; nx <= x1; ++nx)
            if (!rule_differs(rule, px, img + 4 * (static_cast<size_t>(ny) * static_cast<size_t>(w) + static_cast<size_t>(nx))))
                return true;
    return false;
}

// Index of the next pixel at or after i whose class is not 0, or n.
static uint64_t next_marked(const unsigned char *classes, uint64_t i, uint64_t n)
{
    while (i < n && (i & 7)) {
        if (classes[i]) return i;
        ++i;
    }
    for (; i + 8 <= n; i += 8) {
        uint64_t word;
        memcpy(&word, classes + i, 8);
        if (word) break;
    }
    while (i < n && !classes[i]) ++i;
    return i;
}

// Second pass over the pixels the rule found differing: those anti-aliased
// in either image, then those found shifted, are reclassified. Returns how
// many remain counted.
static uint64_t forgive_noise(unsigned char *classes, const unsigned char *p, const unsigned char *q, int w, int h,
                              const ranvique::compare_options &o, const difference_rule &rule, uint64_t marked,
                              uint64_t *antialiased, uint64_t *shifted)
{
    const uint64_t n = static_cast<uint64_t>(w) * static_cast<uint64_t>(h);
    uint64_t aa = 0, moved = 0;
    for (uint64_t i = next_marked(classes, 0, n); i < n; i = next_marked(classes, i + 1, n)) {
        if (classes[i] != ranvique::PIXEL_DIFFERENT) continue;
        const int x = static_cast<int>(i % static_cast<uint64_t>(w)), y = static_cast<int>(i / static_cast<uint64_t>(w));
        if (o.antialiasing && (is_antialiased(p, q, w, h, x, y) || is_antialiased(q, p, w, h, x, y))) {
            classes[i] = ranvique::PIXEL_ANTIALIASED;
            ++aa;
        } else if (o.shift > 0 && matches_nearby(rule, p + 4 * i, q, w, h, x, y, o.shift) &&
                   matches_nearby(rule, q + 4 * i, p, w, h, x, y, o.shift)) {
            classes[i] = ranvique::PIXEL_SHIFTED;
            ++moved;
        }
    }
    *antialiased = aa;
    *shifted = moved;
    return marked - aa - moved;
}

// The first pass marks the pixels that differ under the rule, the second
// forgives the noise the options name.
uint64_t ranvique::internal::classify_pixels(unsigned char *classes, const unsigned char *p, const unsigned char *q,
                                             int w, int h, const ranvique::compare_options &o, double *sum,
                                             uint64_t *antialiased, uint64_t *shifted)
{
    const uint64_t n = static_cast<uint64_t>(w) * static_cast<uint64_t>(h);
    mark_visit mark{classes, p, q, make_rule(o), 0};
    uint64_t over_tolerance = 0;
    pixel_pass(p, q, n, o.tolerance, &over_tolerance, sum, mark);
    uint64_t counted = mark.marked;
    if (counted && (o.antialiasing || o.shift > 0))
        counted = forgive_noise(classes, p, q, w, h, o, mark.rule, mark.marked, antialiased, shifted);
    return counted;
}

// ---- changed regions ----

// Pixels of a region being filled carry this bit on top of PIXEL_DIFFERENT
// until every region is found.
enum : unsigned char { REGION_SEEN = 0x80 };

struct span_stack {
    int32_t *items = nullptr;  // x, y pairs
    size_t size = 0, capacity = 0;
    bool push(int32_t x, int32_t y)
    {
        if (size + 2 > capacity) {
            const size_t grown = capacity ? capacity * 2 : 256;
            void *more = realloc(items, grown * sizeof *items);
            if (!more) return false;
            items = static_cast<int32_t *>(more);
            capacity = grown;
        }
        items[size++] = x;
        items[size++] = y;
        return true;
    }
    ~span_stack() { free(items); }
};

// Keeps the largest regions in list->items, largest first; a later region
// of equal size comes after the earlier ones.
static void keep_region(ranvique::region_list *list, const ranvique::change_region &r)
{
    if (list->capacity == 0) return;
    if (list->size == list->capacity && list->items[list->size - 1].pixels >= r.pixels) return;
    size_t at = list->size < list->capacity ? list->size : list->capacity - 1;
    while (at > 0 && list->items[at - 1].pixels < r.pixels) {
        list->items[at] = list->items[at - 1];
        --at;
    }
    list->items[at] = r;
    if (list->size < list->capacity) ++list->size;
}

// Groups the PIXEL_DIFFERENT pixels into 8-connected regions, found in
// reading order of their first pixel, by a scan-line fill whose stack holds
// one entry per run of pixels (not one per pixel). The class map is left as
// it was found.
int ranvique::internal::find_regions(unsigned char *classes, int w, int h, ranvique::region_list *list,
                                     char *message)
{
    list->size = 0;
    list->total = 0;
    const uint64_t n = static_cast<uint64_t>(w) * static_cast<uint64_t>(h);
    span_stack stack;
    bool failed = false;
    auto at = [&](int32_t x, int32_t y) -> unsigned char & {
        return classes[static_cast<size_t>(y) * static_cast<size_t>(w) + static_cast<size_t>(x)];
    };
    for (uint64_t i = next_marked(classes, 0, n); i < n && !failed; i = next_marked(classes, i + 1, n)) {
        if (classes[i] != ranvique::PIXEL_DIFFERENT) continue;
        const int32_t sx = static_cast<int32_t>(i % static_cast<uint64_t>(w));
        const int32_t sy = static_cast<int32_t>(i / static_cast<uint64_t>(w));
        int32_t left = sx, right = sx, top = sy, bottom = sy;
        uint64_t pixels = 0;
        stack.size = 0;
        if (!stack.push(sx, sy)) failed = true;
        while (stack.size && !failed) {
            const int32_t y = stack.items[--stack.size];
            const int32_t x = stack.items[--stack.size];
            if (at(x, y) != ranvique::PIXEL_DIFFERENT) continue;
            int32_t x0 = x, x1 = x;
            while (x0 > 0 && at(x0 - 1, y) == ranvique::PIXEL_DIFFERENT) --x0;
            while (x1 < w - 1 && at(x1 + 1, y) == ranvique::PIXEL_DIFFERENT) ++x1;
            for (int32_t k = x0; k <= x1; ++k) at(k, y) |= REGION_SEEN;
            pixels += static_cast<uint64_t>(x1 - x0 + 1);
            if (x0 < left) left = x0;
            if (x1 > right) right = x1;
            if (y < top) top = y;
            if (y > bottom) bottom = y;
            // Runs touching this one in the rows above and below, diagonals included.
            const int32_t a = x0 > 0 ? x0 - 1 : 0, b = x1 < w - 1 ? x1 + 1 : w - 1;
            for (int32_t ny = y - 1; ny <= y + 1; ny += 2) {
                if (ny < 0 || ny >= h) continue;
                bool in_run = false;
                for (int32_t k = a; k <= b; ++k) {
                    const bool open = at(k, ny) == ranvique::PIXEL_DIFFERENT;
                    if (open && !in_run && !stack.push(k, ny)) {
                        failed = true;
                        break;
                    }
                    in_run = open;
                }
            }
        }
        if (failed) break;
        ++list->total;
        keep_region(list, ranvique::change_region{left, top, right - left + 1, bottom - top + 1, pixels});
    }
    for (uint64_t i = next_marked(classes, 0, n); i < n; i = next_marked(classes, i + 1, n))
        classes[i] &= static_cast<unsigned char>(~REGION_SEEN);
    if (failed) {
        list->size = 0;
        list->total = 0;
        set_error(message, "Memory allocation failed for the changed regions");
        return 0;
    }
    return 1;
}
