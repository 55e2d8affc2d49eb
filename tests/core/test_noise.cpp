// The comparison's rules for rendering noise, on small pictures whose answers
// are worked out by hand: the perceptual threshold, anti-aliased pixels, small
// shifts, changed regions and padding, and that none of them changes anything
// while it is off.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <ostream>
#include <string>
#include <vector>

#include "images.h"
#include "ranvique_core.h"

using fx::image;
using fx::rgba;

namespace {

constexpr rgba W{255, 255, 255, 255}, K{0, 0, 0, 255}, G{128, 128, 128, 255}, H{160, 160, 160, 255},
    R{255, 0, 0, 255};

std::string put(const std::string &name, const image &img) { return fx::write("noise/" + name + ".png", fx::png(img)); }

// A picture from rows of letters: W white, K black, G grey 128, H grey 160,
// R red.
image from_rows(const std::vector<std::string> &rows)
{
    image img(static_cast<int>(rows[0].size()), static_cast<int>(rows.size()));
    for (size_t y = 0; y < rows.size(); ++y)
        for (size_t x = 0; x < rows[y].size(); ++x) {
            const char c = rows[y][x];
            img.set(static_cast<int>(x), static_cast<int>(y),
                    c == 'K' ? K : c == 'G' ? G : c == 'H' ? H : c == 'R' ? R : W);
        }
    return img;
}

struct outcome {
    int ok = 0;
    ranvique::compare_result r{};
    std::vector<ranvique::change_region> regions;
    uint64_t region_total = 0;
    std::string message;
};

outcome compare(const image &a, const image &b, const ranvique::compare_options &o, bool regions = false,
                size_t capacity = ranvique::k_default_max_regions)
{
    static int serial = 0;
    const std::string pa = put("a" + std::to_string(serial), a), pb = put("b" + std::to_string(serial), b);
    ++serial;
    outcome out;
    out.regions.resize(capacity);
    ranvique::region_list list;
    list.items = out.regions.data();
    list.capacity = capacity;
    char message[ranvique::RANVIQUE_MESSAGE_SIZE] = "";
    out.ok = ranvique::compare_images(pa.c_str(), pb.c_str(), o, &out.r, nullptr, message, regions ? &list : nullptr);
    out.message = message;
    out.regions.resize(list.size);
    out.region_total = list.total;
    return out;
}

// The difference image of a pair, read back.
image drawn(const image &a, const image &b, const ranvique::compare_options &o)
{
    const std::string pa = put("draw-a", a), pb = put("draw-b", b), out = fx::path("noise-draw.png");
    ranvique::compare_result r;
    char message[ranvique::RANVIQUE_MESSAGE_SIZE] = "";
    EXPECT_EQ(ranvique::compare_and_write(pa.c_str(), pb.c_str(), o, out.c_str(), &r, message), 1) << message;
    image img;
    EXPECT_TRUE(fx::decode(out, img));
    return img;
}

bool same(rgba a, rgba b) { return a.r == b.r && a.g == b.g && a.b == b.b && a.a == b.a; }

// ---- the threshold ----

struct threshold_case {
    const char *name;
    rgba a, b;
    double threshold;
    uint64_t different;
};

void PrintTo(const threshold_case &c, std::ostream *os) { *os << c.name; }

class Threshold : public ::testing::TestWithParam<threshold_case> {};

// Black against grey v has dY = v * 1.00000001 and dI = dQ = 0 (to within
// rounding), so d = 0.5053 v^2: 341.58 for v = 26 and 368.36 for v = 27,
// either side of 35215 * 0.1^2 = 352.15. Black at alpha 128 over white is
// 255 + (0 - 255) * 128 / 255 = 127 exactly, 128 below white: d = 8278.84,
// between 35215 * 0.48^2 = 8113.5 and 35215 * 0.49^2 = 8455.1.
TEST_P(Threshold, DecidesByThePerceptualDistance)
{
    const threshold_case &c = GetParam();
    ranvique::compare_options o;
    o.threshold = c.threshold;
    outcome out = compare(image(2, 1, c.a), image(2, 1, c.b), o);
    ASSERT_EQ(out.ok, 1) << out.message;
    EXPECT_EQ(out.r.different_pixels, c.different);
    EXPECT_EQ(out.r.total_pixels, 2u);
    EXPECT_EQ(out.r.identical, same(c.a, c.b) ? 1 : 0);
}

INSTANTIATE_TEST_SUITE_P(
    Noise, Threshold,
    ::testing::Values(threshold_case{"grey26_below", K, {26, 26, 26, 255}, 0.1, 0},
                      threshold_case{"grey27_above", K, {27, 27, 27, 255}, 0.1, 2},
                      threshold_case{"half_transparent_below_048", {0, 0, 0, 128}, W, 0.48, 2},
                      threshold_case{"half_transparent_above_049", {0, 0, 0, 128}, W, 0.49, 0},
                      // Fully transparent blends to white whatever its colour.
                      threshold_case{"transparent_is_white", {0, 0, 0, 0}, W, 0.0, 0},
                      threshold_case{"zero_counts_one_step", K, {1, 0, 0, 255}, 0.0, 2},
                      threshold_case{"equal_never_differs", G, G, 0.0, 0},
                      threshold_case{"largest_distance_at_one", K, W, 1.0, 0},
                      threshold_case{"opposite_colours", {255, 0, 0, 255}, {0, 255, 255, 255}, 0.5, 2}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(Noise, ThresholdLeavesTheScoreAlone)
{
    const image a(4, 4, K), b(4, 4, {26, 26, 26, 255});
    ranvique::compare_options plain, perceptual;
    perceptual.threshold = 0.1;
    outcome x = compare(a, b, plain), y = compare(a, b, perceptual);
    ASSERT_EQ(x.ok, 1);
    ASSERT_EQ(y.ok, 1);
    EXPECT_EQ(x.r.different_pixels, 16u);
    EXPECT_EQ(y.r.different_pixels, 0u);
    EXPECT_EQ(x.r.similarity, y.r.similarity);
    EXPECT_EQ(y.r.identical, 0);
}

// ---- anti-aliasing ----

// A black square on white whose right edge is grey (128 in one image, 160 in
// the other), and one interior pixel red in the second image. Each edge
// pixel has a white neighbour on a flat white area and a black one, so it is
// anti-aliased; the interior pixel is surrounded by black and is counted.
image square(rgba edge, rgba centre)
{
    image img(8, 8, W);
    for (int y = 2; y < 5; ++y) {
        for (int x = 2; x < 5; ++x) img.set(x, y, K);
        img.set(5, y, edge);
    }
    img.set(3, 3, centre);
    return img;
}

TEST(Noise, AntialiasedEdgeIsNotCountedButAChangeInsideIs)
{
    ranvique::compare_options o;
    outcome plain = compare(square(G, K), square(H, R), o);
    ASSERT_EQ(plain.ok, 1);
    EXPECT_EQ(plain.r.different_pixels, 4u);
    EXPECT_EQ(plain.r.antialiased_pixels, 0u);

    o.antialiasing = true;
    outcome aa = compare(square(G, K), square(H, R), o, true);
    ASSERT_EQ(aa.ok, 1) << aa.message;
    EXPECT_EQ(aa.r.different_pixels, 1u);
    EXPECT_EQ(aa.r.antialiased_pixels, 3u);
    EXPECT_EQ(aa.r.similarity, plain.r.similarity);
    ASSERT_EQ(aa.regions.size(), 1u);
    EXPECT_EQ(aa.regions[0].x, 3);
    EXPECT_EQ(aa.regions[0].y, 3);
    EXPECT_EQ(aa.regions[0].pixels, 1u);

    // Under the threshold the same pixels differ, and the same are forgiven.
    o.threshold = 0.05;
    outcome both = compare(square(G, K), square(H, R), o);
    ASSERT_EQ(both.ok, 1);
    EXPECT_EQ(both.r.different_pixels, 1u);
    EXPECT_EQ(both.r.antialiased_pixels, 3u);
}

struct border_case {
    const char *name;
    std::vector<std::string> a, b;
    uint64_t different, antialiased;
};

void PrintTo(const border_case &c, std::ostream *os) { *os << c.name; }

class Border : public ::testing::TestWithParam<border_case> {};

// A grey row between white and black. On the top border the middle pixel has
// two equal neighbours and the border counts as a third: not anti-aliased. One
// row down, inside a white frame, the same pixel has only its two equal
// neighbours and is. The corner pixel of the border row has a single equal
// neighbour (plus the border) and is anti-aliased.
TEST_P(Border, CountsTheEdgeAsAnEqualNeighbour)
{
    const border_case &c = GetParam();
    ranvique::compare_options o;
    o.antialiasing = true;
    outcome out = compare(from_rows(c.a), from_rows(c.b), o);
    ASSERT_EQ(out.ok, 1) << out.message;
    EXPECT_EQ(out.r.different_pixels, c.different);
    EXPECT_EQ(out.r.antialiased_pixels, c.antialiased);
}

INSTANTIATE_TEST_SUITE_P(Noise, Border,
                         ::testing::Values(border_case{"on_the_border", {"GGG", "KWW", "WWW"}, {"HHH", "KWW", "WWW"}, 2, 1},
                                           border_case{"inside",
                                                       {"WWWWW", "WGGGW", "WKWWW", "WWWWW"},
                                                       {"WWWWW", "WHHHW", "WKWWW", "WWWWW"},
                                                       1,
                                                       2}),
                         [](const auto &info) { return std::string(info.param.name); });

// ---- shifts ----

// A 2 x 2 black square moved one pixel right, and a black pixel that appears
// in the second image, more than 3 pixels from any black of the first.
TEST(Noise, ShiftForgivesAMovedShapeButNotANewOne)
{
    image a(8, 8, W), b(8, 8, W);
    for (int y = 2; y < 4; ++y)
        for (int x = 0; x < 2; ++x) {
            a.set(2 + x, y, K);
            b.set(3 + x, y, K);
        }
    b.set(7, 7, K);
    for (int shift : {0, 1, 3}) {
        ranvique::compare_options o;
        o.shift = shift;
        outcome out = compare(a, b, o, true);
        ASSERT_EQ(out.ok, 1) << out.message;
        EXPECT_EQ(out.r.different_pixels, shift ? 1u : 5u) << "shift " << shift;
        EXPECT_EQ(out.r.shifted_pixels, shift ? 4u : 0u) << "shift " << shift;
        EXPECT_EQ(out.region_total, shift ? 1u : 3u) << "shift " << shift;
    }
}

// ---- regions ----

// Three blobs: a diagonal line of 3 (8-connected), an L of 3 and a cross of 5.
// Largest first; the two of 3 in the reading order of their first pixels.
TEST(Noise, RegionsComeLargestFirstWithExactBoxes)
{
    const image a(10, 8, W);
    image b = a;
    for (auto p : {std::pair<int, int>{6, 0}, {7, 1}, {8, 2}, {1, 1}, {2, 1}, {1, 2}, {2, 5}, {3, 5}, {4, 5}, {3, 6},
                   {3, 7}})
        b.set(p.first, p.second, K);
    ranvique::compare_options o;
    outcome out = compare(a, b, o, true);
    ASSERT_EQ(out.ok, 1) << out.message;
    EXPECT_EQ(out.r.different_pixels, 11u);
    EXPECT_EQ(out.region_total, 3u);
    ASSERT_EQ(out.regions.size(), 3u);
    const ranvique::change_region want[3] = {{2, 5, 3, 3, 5}, {6, 0, 3, 3, 3}, {1, 1, 2, 2, 3}};
    for (int k = 0; k < 3; ++k) {
        EXPECT_EQ(out.regions[k].x, want[k].x) << k;
        EXPECT_EQ(out.regions[k].y, want[k].y) << k;
        EXPECT_EQ(out.regions[k].width, want[k].width) << k;
        EXPECT_EQ(out.regions[k].height, want[k].height) << k;
        EXPECT_EQ(out.regions[k].pixels, want[k].pixels) << k;
    }
    // A shorter list keeps the largest; the count is still of all.
    outcome two = compare(a, b, o, true, 2);
    EXPECT_EQ(two.region_total, 3u);
    ASSERT_EQ(two.regions.size(), 2u);
    EXPECT_EQ(two.regions[1].x, 6);
    outcome none = compare(a, b, o, true, 0);
    EXPECT_EQ(none.region_total, 3u);
    EXPECT_TRUE(none.regions.empty());
}

// A whole canvas differing is one region, however large: the fill's stack
// holds runs, not pixels.
TEST(Noise, OneRegionCoversAWholeCanvas)
{
    ranvique::compare_options o;
    outcome out = compare(image(300, 200, W), image(300, 200, K), o, true);
    ASSERT_EQ(out.ok, 1);
    ASSERT_EQ(out.regions.size(), 1u);
    EXPECT_EQ(out.regions[0].width, 300);
    EXPECT_EQ(out.regions[0].height, 200);
    EXPECT_EQ(out.regions[0].pixels, 60000u);
    // A checkerboard is one region too (diagonal neighbours touch).
    image board(64, 64, W);
    for (int y = 0; y < 64; ++y)
        for (int x = (y & 1); x < 64; x += 2) board.set(x, y, K);
    outcome c = compare(image(64, 64, W), board, o, true);
    EXPECT_EQ(c.region_total, 1u);
    EXPECT_EQ(c.regions[0].pixels, 2048u);
}

// ---- padding ----

TEST(Noise, PadPutsBothOnTheLargerCanvas)
{
    ranvique::compare_options o;
    o.sizes = ranvique::SIZE_PAD;
    outcome out = compare(image(3, 2, R), image(2, 3, R), o, true);
    ASSERT_EQ(out.ok, 1) << out.message;
    // (2,0) and (2,1) are red against transparent black, (0,2) and (1,2) the
    // other way round, (2,2) transparent on both: 4 of 9 differ, each by
    // 255 + 255 of 1020.
    EXPECT_EQ(out.r.total_pixels, 9u);
    EXPECT_EQ(out.r.different_pixels, 4u);
    EXPECT_EQ(out.r.padded, 1);
    EXPECT_EQ(out.r.resampled, 0);
    EXPECT_EQ(out.r.identical, 0);
    EXPECT_EQ(out.r.primary_width, 3);
    EXPECT_EQ(out.r.primary_height, 2);
    EXPECT_EQ(out.r.secondary_width, 2);
    EXPECT_EQ(out.r.secondary_height, 3);
    EXPECT_EQ(out.r.similarity, static_cast<float>((1.0 - 2.0 / 9.0) * 100.0));
    // (2,1) and (1,2) touch diagonally: one region around all four.
    ASSERT_EQ(out.regions.size(), 1u);
    EXPECT_EQ(out.regions[0].x, 0);
    EXPECT_EQ(out.regions[0].y, 0);
    EXPECT_EQ(out.regions[0].width, 3);
    EXPECT_EQ(out.regions[0].height, 3);
    EXPECT_EQ(out.regions[0].pixels, 4u);

    const image d = drawn(image(3, 2, R), image(2, 3, R), o);
    EXPECT_EQ(d.w, 3);
    EXPECT_EQ(d.h, 3);
    EXPECT_TRUE(same(d.at(2, 0), R));
    EXPECT_TRUE(same(d.at(0, 2), R));
    EXPECT_FALSE(same(d.at(2, 2), R));

    // The same sizes are not padded, and are identical when equal.
    outcome equal = compare(image(3, 2, R), image(3, 2, R), o);
    EXPECT_EQ(equal.r.padded, 0);
    EXPECT_EQ(equal.r.identical, 1);
}

// A position in one image only always differs: the padding's transparent
// black must not pass for a white page over white (threshold), for a
// transparent page, or be forgiven as anti-aliasing or a shift.
TEST(Noise, PadCountsEveryPositionOfOneImageOnlyUnderEveryRule)
{
    constexpr rgba clear{0, 0, 0, 0};
    image stripes(8, 6, W);
    for (int y = 0; y < 6; ++y)
        for (int x = 1; x < 8; x += 2) stripes.set(x, y, K);
    auto cut = [](const image &page, int w, int h) {
        image out(w, h);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) out.set(x, y, page.at(x, y));
        return out;
    };
    struct page_case {
        const char *name;
        image page;
    };
    const page_case pages[] = {{"white", image(8, 6, W)}, {"black", image(8, 6, K)},
                               {"transparent", image(8, 6, clear)}, {"stripes", stripes}};
    struct rule_case {
        const char *name;
        double threshold;
        bool antialiasing;
        int shift;
    };
    const rule_case rules[] = {{"tolerance", -1.0, false, 0},   {"threshold 0.1", 0.1, false, 0},
                               {"threshold 1", 1.0, false, 0},  {"threshold, anti-aliasing, shift 3", 0.1, true, 3},
                               {"tolerance, shift 1", -1.0, false, 1}};
    for (const page_case &pc : pages)
        for (const rule_case &rc : rules) {
            ranvique::compare_options o;
            o.sizes = ranvique::SIZE_PAD;
            o.threshold = rc.threshold;
            o.antialiasing = rc.antialiasing;
            o.shift = rc.shift;
            // The baseline one row taller, the other way round, and one
            // narrower and shorter: 8, 8 and 8 * 6 - 6 * 5 lone positions.
            const struct {
                image a, b;
                uint64_t lone;
            } pairs[] = {{pc.page, cut(pc.page, 8, 5), 8}, {cut(pc.page, 8, 5), pc.page, 8},
                         {pc.page, cut(pc.page, 6, 5), 18}};
            for (const auto &pair : pairs) {
                outcome out = compare(pair.a, pair.b, o, true);
                ASSERT_EQ(out.ok, 1) << out.message;
                EXPECT_EQ(out.r.different_pixels, pair.lone) << pc.name << ", " << rc.name;
                EXPECT_EQ(out.r.antialiased_pixels, 0u) << pc.name << ", " << rc.name;
                EXPECT_EQ(out.r.shifted_pixels, 0u) << pc.name << ", " << rc.name;
                EXPECT_EQ(out.r.padded, 1);
                uint64_t in_regions = 0;
                for (const auto &r : out.regions) in_regions += r.pixels;
                EXPECT_EQ(in_regions, pair.lone) << pc.name << ", " << rc.name;
            }
        }

    // Drawn in the diff colour; an ignored position stays ignored.
    ranvique::compare_options o;
    o.sizes = ranvique::SIZE_PAD;
    o.threshold = 0.1;
    const image d = drawn(image(4, 3, W), image(4, 2, W), o);
    for (int x = 0; x < 4; ++x) EXPECT_TRUE(same(d.at(x, 2), R)) << x;
    EXPECT_FALSE(same(d.at(0, 1), R));
    const ranvique::ignore_rect row{0, 2, 4, 1};
    o.ignore = &row;
    o.ignore_count = 1;
    outcome ignored = compare(image(4, 3, W), image(4, 2, W), o);
    EXPECT_EQ(ignored.r.different_pixels, 0u);
    EXPECT_EQ(ignored.r.ignored_pixels, 4u);
}

TEST(Noise, PadRefusesACanvasOverTheBudget)
{
    ranvique::compare_options o;
    o.sizes = ranvique::SIZE_PAD;
    o.max_pixels = 100;
    outcome out = compare(image(100, 1, W), image(1, 100, W), o);
    EXPECT_EQ(out.ok, 0);
    EXPECT_EQ(out.message, "Padded canvas too large: 100 x 100 exceeds the limit of 100 pixels");
}

// ---- drawing ----

TEST(Noise, DifferenceImageColoursEachKind)
{
    ranvique::compare_options o;
    o.antialiasing = true;
    image faded = drawn(square(G, K), square(H, R), o);
    EXPECT_TRUE(same(faded.at(3, 3), R));
    for (int y = 2; y < 5; ++y) EXPECT_TRUE(same(faded.at(5, y), rgba{255, 255, 0, 255})) << y;

    o.style = ranvique::DIFF_STYLE_MASK;
    image mask = drawn(square(G, K), square(H, R), o);
    EXPECT_TRUE(same(mask.at(3, 3), R));
    for (int y = 2; y < 5; ++y) EXPECT_EQ(mask.at(5, y).a, 0) << y;

    ranvique::compare_options s;
    s.shift = 1;
    image a(6, 4, W), b(6, 4, W);
    a.set(2, 1, K);
    b.set(3, 1, K);
    image moved = drawn(a, b, s);
    EXPECT_TRUE(same(moved.at(2, 1), rgba{0, 255, 255, 255}));
    EXPECT_TRUE(same(moved.at(3, 1), rgba{0, 255, 255, 255}));
}

// ---- all off ----

// Asking for regions runs the classified pass with the tolerance's rule: its
// answers are the plain pass's to the bit, ignored areas and resampling
// included.
TEST(Noise, ClassifiedPassAnswersAsThePlainOne)
{
    image a(37, 23), b(37, 23);
    for (int y = 0; y < 23; ++y)
        for (int x = 0; x < 37; ++x) {
            a.set(x, y, {static_cast<uint8_t>(x * 7), static_cast<uint8_t>(y * 11), static_cast<uint8_t>(x ^ y), 255});
            b.set(x, y, {static_cast<uint8_t>(x * 7 + (x % 3)), static_cast<uint8_t>(y * 11),
                         static_cast<uint8_t>((x ^ y) + (y % 5 == 0 ? 9 : 0)), static_cast<uint8_t>(255 - (x % 2))});
        }
    const ranvique::ignore_rect rect{5, 5, 10, 4};
    for (int variant = 0; variant < 3; ++variant) {
        ranvique::compare_options o;
        if (variant == 1) {
            o.ignore = &rect;
            o.ignore_count = 1;
        }
        const image other = variant == 2 ? image(20, 30, {9, 9, 9, 255}) : b;
        outcome plain = compare(a, other, o), classified = compare(a, other, o, true);
        ASSERT_EQ(plain.ok, 1);
        ASSERT_EQ(classified.ok, 1);
        EXPECT_EQ(plain.r.different_pixels, classified.r.different_pixels) << variant;
        EXPECT_EQ(plain.r.similarity, classified.r.similarity) << variant;
        EXPECT_EQ(plain.r.identical, classified.r.identical) << variant;
        EXPECT_EQ(plain.r.ignored_pixels, classified.r.ignored_pixels) << variant;
        EXPECT_EQ(plain.r.resampled, classified.r.resampled) << variant;
        uint64_t in_regions = 0;
        for (const auto &r : classified.regions) in_regions += r.pixels;
        if (classified.region_total <= ranvique::k_default_max_regions) {
            EXPECT_EQ(in_regions, classified.r.different_pixels) << variant;
        }
    }
}

TEST(Noise, OptionsOutsideTheirRangeAreRefused)
{
    struct bad {
        double threshold;
        int shift;
        const char *message;
    };
    for (const bad &c : {bad{1.5, 0, "Threshold 1.5 is outside 0 to 1"},
                         bad{std::numeric_limits<double>::quiet_NaN(), 0, "Threshold nan is outside 0 to 1"},
                         bad{-1.0, 4, "Shift 4 is outside 0 to 3"}, bad{-1.0, -1, "Shift -1 is outside 0 to 3"}}) {
        ranvique::compare_options o;
        o.threshold = c.threshold;
        o.shift = c.shift;
        outcome out = compare(image(2, 2, W), image(2, 2, K), o);
        EXPECT_EQ(out.ok, 0);
        EXPECT_EQ(out.message, c.message);
    }
}

}  // namespace
