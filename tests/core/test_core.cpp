// The comparison core called directly: its options, the answers it gives
// from one decode, and its agreement with the exports at the defaults.
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <sys/stat.h>

#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fstream>
#include <iterator>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "host.h"
#include "images.h"
#include "ranvique_core.h"

using fx::image;
using fx::rgba;

namespace {

#if defined(__SANITIZE_ADDRESS__)
// True when the build uses AddressSanitizer, found through GCC's __SANITIZE_ADDRESS__ or Clang's
// __has_feature. The pixel budget test then skips its address-space limit, because the sanitizer
// reserves far more address space than 256 MiB.
constexpr bool kAddressSanitizer = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kAddressSanitizer = true;
#else
constexpr bool kAddressSanitizer = false;
#endif
#else
constexpr bool kAddressSanitizer = false;
#endif

// Writes the image as a PNG under "core/" and returns the path fx::write gives back; tests hand
// that path, not the name, to the core. Several tests call put("grad", gradient()) and so ask for
// the same file with the same pixels.
std::string put(const std::string &name, const image &img) { return fx::write("core/" + name + ".png", fx::png(img)); }

image flat(int w, int h, rgba c) { return image(w, h, c); }

// A 6 x 4 gradient, and the same with the channels moved by `delta`.
image gradient(int delta = 0)
{
    // Example: pixel (5, 3) with delta 5 is {205, 155, 105, 205}. Red peaks at 200 + delta and
    // alpha at 200 + delta, so any delta up to 55 keeps every channel inside a byte. With delta 5
    // each channel of each pixel moves by exactly 5.
    image img(6, 4);
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 6; ++x)
            img.set(x, y, {static_cast<uint8_t>(40 * x + delta), static_cast<uint8_t>(50 * y + delta),
                           static_cast<uint8_t>(100 + delta), static_cast<uint8_t>(200 + delta)});
    return img;
}

// What one compare_images call gave: its return (1 for an answer, 0 for a refusal, as the tests
// assert), the result, and the message copied out of the call's stack buffer.
struct outcome {
    int ok = 0;
    ranvique::compare_result r{};
    std::string message;
};

outcome compare(const std::string &a, const std::string &b, const ranvique::compare_options &o = {})
{
    outcome out;
    // The buffer starts empty so that a successful call that writes no message leaves "" rather
    // than stack bytes. Its size is the library's RANVIQUE_MESSAGE_SIZE, which the core is given
    // to write into.
    char message[ranvique::RANVIQUE_MESSAGE_SIZE] = "";
    out.ok = ranvique::compare_images(a.c_str(), b.c_str(), o, &out.r, nullptr, message);
    out.message = message;
    return out;
}

// ---- tolerance ----

struct tolerance_case {
    // Passed into compare_options; `different` is the different_pixels count the core must report
    // at that tolerance.
    int tolerance;
    uint64_t different;
};

// Lets gtest print the parameter as "tolerance N" in failure messages instead of a dump of its
// bytes.
void PrintTo(const tolerance_case &c, std::ostream *os) { *os << "tolerance " << c.tolerance; }

class Tolerance : public ::testing::TestWithParam<tolerance_case> {};

TEST_P(Tolerance, MovesTheDifferingCountNotTheScore)
{
    // Every channel of b is 5 above a. The cases show that a pixel counts as different only when
    // that per-channel difference of 5 is above the tolerance: 0, 2 and 4 count all 24 pixels,
    // while 5 and 255 count none. The sum over channels, 20, does not decide it.
    const std::string a = put("grad", gradient()), b = put("grad-plus5", gradient(5));
    ranvique::compare_options o;
    o.tolerance = GetParam().tolerance;
    outcome c = compare(a, b, o);
    ASSERT_EQ(c.ok, 1) << c.message;
    EXPECT_EQ(c.r.different_pixels, GetParam().different);
    EXPECT_EQ(c.r.total_pixels, 24u);
    // Every pixel is off by 20 of 1020: the score is the same at any tolerance.
    EXPECT_EQ(c.r.similarity, static_cast<float>((1.0 - (20.0 / 1020.0 * 24) / 24.0) * 100.0));
    EXPECT_EQ(c.r.identical, 0);
}

// The name generator turns each case into a test named like "tolerance_5". Each tolerance here is
// distinct and non-negative, so the names stay unique and valid.
INSTANTIATE_TEST_SUITE_P(Core, Tolerance,
                         ::testing::Values(tolerance_case{0, 24}, tolerance_case{2, 24}, tolerance_case{4, 24},
                                           tolerance_case{5, 0}, tolerance_case{255, 0}),
                         [](const auto &info) { return "tolerance_" + std::to_string(info.param.tolerance); });

// -1 and 256 lie one step outside 0 to 255. The refusal comes back as ok 0 with this message even
// though the image is compared with itself.
TEST(Core, ToleranceOutsideItsRangeIsRefused)
{
    const std::string a = put("grad", gradient());
    for (int t : {-1, 256}) {
        ranvique::compare_options o;
        o.tolerance = t;
        outcome c = compare(a, a, o);
        EXPECT_EQ(c.ok, 0);
        EXPECT_EQ(c.message, "Tolerance " + std::to_string(t) + " is outside 0 to 255");
    }
}

// ---- ignored areas ----

// A 10 x 10 grey canvas, and copies with one red 2 x 2 spot at (6, 6).
struct ignore_case {
    // Also becomes the test's name through the generator below, so it must be unique and made of
    // letters, digits and underscores.
    const char *name;
    std::vector<ranvique::ignore_rect> rects;
    bool mask_over_spot;  // a mask image that covers the spot (else none)
    // The expected different_pixels and ignored_pixels counts, and the expected identical flag.
    uint64_t different, ignored;
    int identical;
};

void PrintTo(const ignore_case &c, std::ostream *os) { *os << c.name; }

class Ignore : public ::testing::TestWithParam<ignore_case> {};

TEST_P(Ignore, ChangesInsideAreNotCountedOutsideAre)
{
    const ignore_case &k = GetParam();
    // `spot` starts as a copy of the grey canvas; the loop then paints the four pixels (6..7,
    // 6..7) red.
    image base = flat(10, 10, {90, 90, 90, 255}), spot = base;
    for (int y = 6; y < 8; ++y)
        for (int x = 6; x < 8; ++x) spot.set(x, y, {255, 0, 0, 255});
    const std::string a = put("grey10", base), b = put("grey10-spot", spot);
    std::string mask;
    if (k.mask_over_spot) {
        image m = flat(10, 10, {0, 0, 0, 255});
        // The mask covers the 4 x 4 block (5..8, 5..8), which is 16 pixels and encloses the spot.
        // Alpha is 0 there, so only blue decides that these pixels are ignored.
        for (int y = 5; y < 9; ++y)
            for (int x = 5; x < 9; ++x) m.set(x, y, {0, 0, 1, 0});  // any of R, G, B not 0 ignores
        mask = put("mask10", m);
    }
    ranvique::compare_options o;
    // data() of an empty vector may or may not be null, so null is passed explicitly, together
    // with a count of 0.
    o.ignore = k.rects.empty() ? nullptr : k.rects.data();
    o.ignore_count = k.rects.size();
    // Null means no mask; c_str() of the empty string would instead pass a non-null empty path.
    o.mask_path = mask.empty() ? nullptr : mask.c_str();
    outcome c = compare(a, b, o);
    ASSERT_EQ(c.ok, 1) << c.message;
    EXPECT_EQ(c.r.different_pixels, k.different);
    EXPECT_EQ(c.r.ignored_pixels, k.ignored);
    EXPECT_EQ(c.r.identical, k.identical);
    // The score reaches 100 only when nothing outside the ignored pixels differs.
    if (k.different == 0) EXPECT_EQ(c.r.similarity, 100.0f);
    else EXPECT_LT(c.r.similarity, 100.0f);
}

// Traces: rect_elsewhere ignores 3 x 3 = 9 matching grey pixels, and the spot still counts 4. A
// rect at (8, 8) clips to 2 x 2 = 4 pixels beside the spot. A rect starting at x -5 clips to x
// 0..7 over rows 6..7, giving 16 pixels that include the spot. Both wholly-outside rects clip to
// nothing. The 2 x 2 rect lies inside the 3 x 3 at (5, 5), so their union is 9. The rect column x
// 5, rows 5..14, clips to rows 5..9: four of those pixels fall in the mask, and (5, 9) adds one,
// giving 17.
INSTANTIATE_TEST_SUITE_P(
    Core, Ignore,
    ::testing::Values(ignore_case{"nothing_ignored", {}, false, 4, 0, 0},
                      ignore_case{"rect_over_spot", {{6, 6, 2, 2}}, false, 0, 4, 1},
                      ignore_case{"rect_elsewhere", {{0, 0, 3, 3}}, false, 4, 9, 0},
                      ignore_case{"rect_clipped_at_the_edge", {{8, 8, 100, 100}}, false, 4, 4, 0},
                      ignore_case{"rect_partly_left_of_the_canvas", {{-5, 6, 13, 2}}, false, 0, 16, 1},
                      ignore_case{"rect_wholly_outside", {{10, 0, 5, 5}, {-9, -9, 9, 9}}, false, 4, 0, 0},
                      ignore_case{"overlapping_rects_count_once", {{6, 6, 2, 2}, {5, 5, 3, 3}}, false, 0, 9, 1},
                      ignore_case{"mask_over_spot", {}, true, 0, 16, 1},
                      ignore_case{"mask_and_rect_overlap_once", {{5, 5, 1, 10}}, true, 0, 16 + 1, 1}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(Core, IgnoredPixelsLeaveTheMeanOfTheOthers)
{
    // Left half off by 255 in red, right half equal; ignoring the left half
    // leaves a perfect right half, ignoring the right half a worse score.
    image a = flat(4, 2, {0, 0, 0, 255}), b = a;
    // Only the left 2 x 2 turns red: each of those four pixels is off by 255 in one channel, which
    // is 255 of 1020 or 0.25 of the maximum.
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 2; ++x) b.set(x, y, {255, 0, 0, 255});
    const std::string pa = put("half-a", a), pb = put("half-b", b);
    ranvique::ignore_rect left{0, 0, 2, 2}, right{2, 0, 2, 2};
    ranvique::compare_options o;
    o.ignore = &left;
    o.ignore_count = 1;
    EXPECT_EQ(compare(pa, pb, o).r.similarity, 100.0f);
    o.ignore = &right;
    outcome c = compare(pa, pb, o);
    // Ignoring the right half leaves the four left pixels, each 0.25 off, so the mean is 0.25 and
    // the score is 75. The mean is taken over the pixels that are not ignored; dividing by all 8
    // pixels would give 87.5.
    EXPECT_EQ(c.r.similarity, static_cast<float>((1.0 - (4 * (255.0 / 1020.0)) / 4.0) * 100.0));
    EXPECT_EQ(c.r.different_pixels, 4u);
    EXPECT_EQ(c.r.ignored_pixels, 4u);
}

TEST(Core, WhollyIgnoredCanvas)
{
    const std::string a = put("grad", gradient()), b = put("grad-plus5", gradient(5));
    // The rect runs from (-1, -1) to (98, 98) and clips to the whole 6 x 4 canvas.
    ranvique::ignore_rect all{-1, -1, 100, 100};
    ranvique::compare_options o;
    o.ignore = &all;
    o.ignore_count = 1;
    outcome c = compare(a, b, o);
    ASSERT_EQ(c.ok, 1);
    // Every pixel is ignored and the sizes agree, so the pair is reported identical although all
    // 24 pixels differ by 5.
    EXPECT_EQ(c.r.identical, 1);
    EXPECT_EQ(c.r.similarity, 100.0f);
    EXPECT_EQ(c.r.different_pixels, 0u);
    EXPECT_EQ(c.r.ignored_pixels, 24u);
    // Of another size, resampled: never identical, still 100.
    const std::string big = put("grad-big", flat(12, 8, {1, 2, 3, 4}));
    // The secondary is 12 x 8 and is resampled. ignored_pixels stays 24, so the counts are taken
    // on the primary's 6 x 4 grid, and the size difference alone keeps identical at 0.
    c = compare(a, big, o);
    ASSERT_EQ(c.ok, 1);
    EXPECT_EQ(c.r.identical, 0);
    EXPECT_EQ(c.r.similarity, 100.0f);
    EXPECT_EQ(c.r.ignored_pixels, 24u);
}

TEST(Core, MaskOfAnotherSizeOrUndecodableFails)
{
    // A 3 x 3 mask against the 6 x 4 primary: the mask must match the primary's size, and the
    // message gives both sizes.
    const std::string a = put("grad", gradient()), m = put("mask-small", flat(3, 3, {255, 255, 255, 255}));
    ranvique::compare_options o;
    o.mask_path = m.c_str();
    outcome c = compare(a, a, o);
    EXPECT_EQ(c.ok, 0);
    EXPECT_EQ(c.message, "Mask '" + m + "' is 3x3, the primary image is 6x4");
    // Five bytes of text are no image format. The message appends the decoder's own reason to the
    // "Failed to load" prefix.
    const std::string bad = fx::write("core/not-an-image.png", "hello");
    o.mask_path = bad.c_str();
    c = compare(a, a, o);
    EXPECT_EQ(c.ok, 0);
    EXPECT_EQ(c.message, "Failed to load '" + bad + "': Image not of any known type, or corrupt");
}

// ---- size policy ----

TEST(Core, SizePolicyFailIsAResultWithBothSizes)
{
    const std::string a = put("grad", gradient()), b = put("flat-5x3", flat(5, 3, {0, 0, 0, 255}));
    ranvique::compare_options o;
    // Under SIZE_FAIL a size mismatch comes back as an answer (ok 1) with size_mismatch set, not
    // as a refusal. total_pixels still counts the primary's 24 pixels, and the perceptual pass is
    // still reported.
    o.sizes = ranvique::SIZE_FAIL;
    outcome c = compare(a, b, o);
    ASSERT_EQ(c.ok, 1) << c.message;
    EXPECT_EQ(c.r.size_mismatch, 1);
    EXPECT_STREQ(c.r.size_message, "Sizes differ: 6x4 against 5x3");
    EXPECT_EQ(c.r.identical, 0);
    EXPECT_EQ(c.r.total_pixels, 24u);
    EXPECT_EQ(c.r.has_perceptual, 1);
    // Same sizes: an ordinary comparison.
    c = compare(a, a, o);
    EXPECT_EQ(c.r.size_mismatch, 0);
    EXPECT_EQ(c.r.identical, 1);
}

// ---- difference image ----

image draw(const std::string &a, const std::string &b, const ranvique::compare_options &o, const char *name)
{
    // Writes the difference image to a test path and decodes it back. Both steps use EXPECT, so a
    // failure is reported and an empty image is returned, which the callers' ASSERT_EQ on the
    // width then stops.
    const std::string out = fx::path(std::string("core/") + name);
    char message[ranvique::RANVIQUE_MESSAGE_SIZE] = "";
    ranvique::compare_result r;
    EXPECT_EQ(ranvique::compare_and_write(a.c_str(), b.c_str(), o, out.c_str(), &r, message), 1) << message;
    image img;
    EXPECT_TRUE(fx::decode(out, img));
    return img;
}

TEST(Core, MaskStyleIsTransparentButForTheDifferingPixels)
{
    image base = flat(5, 3, {10, 20, 30, 255}), changed = base;
    // Off by 190 in red, far over any default tolerance.
    changed.set(1, 1, {200, 20, 30, 255});
    changed.set(4, 2, {10, 23, 30, 255});  // off by 3: differs at the default tolerance
    changed.set(0, 0, {10, 22, 30, 255});  // off by 2: matches
    ranvique::compare_options o;
    // The mask style paints each differing pixel in diff_colour at alpha 255 and leaves every
    // other pixel 0, 0, 0, 0. The loop below checks all 15 pixels against that rule.
    o.style = ranvique::DIFF_STYLE_MASK;
    o.diff_colour[0] = 0x12;
    o.diff_colour[1] = 0x34;
    o.diff_colour[2] = 0x56;
    image d = draw(put("m-base", base), put("m-changed", changed), o, "mask-style.png");
    ASSERT_EQ(d.w, 5);
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 5; ++x) {
            rgba p = d.at(x, y);
            const bool differs = (x == 1 && y == 1) || (x == 4 && y == 2);
            if (differs) EXPECT_TRUE(p.r == 0x12 && p.g == 0x34 && p.b == 0x56 && p.a == 255) << x << "," << y;
            else EXPECT_TRUE(p.r == 0 && p.g == 0 && p.b == 0 && p.a == 0) << x << "," << y;
        }
}

TEST(Core, FadedStyleDrawsIgnoredPixelsBlueAndUsesTheColour)
{
    // No style is set, so the default style is drawn. Pixels 0 and 3 change from black to white,
    // and pixel 3 is then ignored.
    image base = flat(4, 1, {0, 0, 0, 255}), changed = base;
    changed.set(0, 0, {255, 255, 255, 255});
    changed.set(3, 0, {255, 255, 255, 255});
    ranvique::ignore_rect r{3, 0, 1, 1};
    ranvique::compare_options o;
    o.ignore = &r;
    o.ignore_count = 1;
    o.diff_colour[0] = 0;
    o.diff_colour[1] = 255;
    o.diff_colour[2] = 0;
    image d = draw(put("f-base", base), put("f-changed", changed), o, "faded-ignore.png");
    ASSERT_EQ(d.w, 4);
    rgba differs = d.at(0, 0), same = d.at(1, 0), ignored = d.at(3, 0);
    EXPECT_TRUE(differs.r == 0 && differs.g == 255 && differs.b == 0 && differs.a == 255);
    EXPECT_TRUE(same.r == 130 && same.g == 130 && same.b == 130 && same.a == 255);  // grey of black
    // Pixel 3 differs but lies in the ignored rect, so it is drawn pure blue instead of in
    // diff_colour.
    EXPECT_TRUE(ignored.r == 0 && ignored.g == 0 && ignored.b == 255 && ignored.a == 255);
}

TEST(Core, ToleranceMovesTheRedGreySplit)
{
    const std::string a = put("grad", gradient()), b = put("grad-plus5", gradient(5));
    ranvique::compare_options o;
    o.tolerance = 5;
    // With the default colour the red pixels are the differing ones. Tolerance 5 gives 0 and
    // tolerance 4 gives all 24, matching the different_pixels counts of the Tolerance cases.
    EXPECT_EQ(fx::count_red(draw(a, b, o, "tol5.png")), 0);
    o.tolerance = 4;
    EXPECT_EQ(fx::count_red(draw(a, b, o, "tol4.png")), 24);
}

// ---- pixel budget ----

// A 41-byte GIF whose header claims 23,170 x 23,170 pixels (about 2 GiB of RGBA).
std::string huge_gif()
{
    std::string g = "GIF89a";
    g += std::string("\x82\x5a\x82\x5a", 4);  // 23170 x 23170, little-endian
    g += std::string("\xf1\0\0", 3);            // global palette of 4
    g += std::string(12, '\0');
    g += std::string(",\0\0\0\0\x01\0\x01\0", 9);  // one 1 x 1 frame at 0, 0
    g += std::string("\0\x02\x02\x4c\x01\0;", 7);
    // The pieces add up to 6 + 4 + 3 + 12 + 9 + 7 = 41 bytes, which the test checks before use.
    return fx::write("core/huge.gif", g);
}

TEST(Core, PixelBudgetRefusesFromTheHeaderWithoutAllocating)
{
    const std::string huge = huge_gif(), small = put("grad", gradient());
    // The claim is 23170 x 23170 = 536,848,900 pixels, or about 2,147,395,600 bytes as RGBA. The
    // budget of 100,000,000 pixels is below the claim, so the image is refused.
    ASSERT_EQ(fx::read(huge).size(), 41u);
    // In a child limited to 256 MiB of address space: decoding the claim
    // would need about 2 GiB; the budget refuses it first.
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    // The child reports only through its exit status, because a gtest failure raised in a forked
    // child would not reach the parent's report.
    if (pid == 0) {
        // (Not under AddressSanitizer or Valgrind, which need far more address space.)
        const char *preload = std::getenv("LD_PRELOAD");
        const bool valgrind = preload && std::strstr(preload, "vgpreload");
        if (!kAddressSanitizer && !valgrind) {
            // 256u << 20 is 268,435,456 bytes, far below the roughly 2 GiB that decoding the claim
            // would need, so only a refusal taken from the header can pass.
            struct rlimit lim = {256u << 20, 256u << 20};
            setrlimit(RLIMIT_AS, &lim);
        }
        ranvique::compare_options o;
        o.max_pixels = 100000000;
        outcome c = compare(small, huge, o);
        const std::string want =
            "Failed to load '" + huge + "': Image too large: 23170 x 23170 exceeds the limit of 100000000 pixels";
        uint64_t hash;
        char message[ranvique::RANVIQUE_MESSAGE_SIZE];
        // hash_image is given the same budget and must refuse the image with the same text the
        // comparison gave.
        const int hashed = ranvique::hash_image(huge.c_str(), 100000000, &hash, message);
        const bool right = c.ok == 0 && c.message == want && hashed == 0 && want == message;
        if (!right) std::fprintf(stderr, "child: %d '%s' / %d '%s'\n", c.ok, c.message.c_str(), hashed, message);
        // _exit ends the child at once, without running the parent's exit handlers or gtest
        // teardown a second time.
        _exit(right ? 0 : 1);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    // A child that is killed by a signal, or that exits nonzero, fails this check.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    // A budget that the image fits compares as usual.
    ranvique::compare_options o;
    // 6 x 4 is 24 pixels. A budget of exactly 24 passes and 23 refuses, so the limit is inclusive.
    o.max_pixels = 24;
    EXPECT_EQ(compare(small, small, o).ok, 1);
    o.max_pixels = 23;
    EXPECT_EQ(compare(small, small, o).message,
              "Failed to load '" + small + "': Image too large: 6 x 4 exceeds the limit of 23 pixels");
}

// A BMP stored top-down gives its height as a negative number: the budget
// counts its pixels like any other image's.
TEST(Core, PixelBudgetCountsATopDownBmpByItsSize)
{
    fx::bytes data = fx::bmp24(gradient());
    // Offset 22 of a BMP file holds the info header's height. The check confirms that it reads 4
    // before it is overwritten.
    ASSERT_EQ(data.substr(22, 4), std::string("\x04\0\0\0", 4));
    // The little-endian two's complement of -4 marks the rows as stored top-down.
    data.replace(22, 4, std::string("\xfc\xff\xff\xff", 4));  // height -4
    const std::string top_down = fx::write("core/top-down.bmp", data);
    ranvique::compare_options o;
    o.max_pixels = 24;
    outcome fits = compare(top_down, top_down, o);
    EXPECT_EQ(fits.ok, 1) << fits.message;
    // The budget counts 6 x |-4| = 24 pixels. At 23 the message reads "6 x 4", as for an image
    // stored bottom-up.
    EXPECT_EQ(fits.r.total_pixels, 24u);
    o.max_pixels = 23;
    EXPECT_EQ(compare(top_down, top_down, o).message,
              "Failed to load '" + top_down + "': Image too large: 6 x 4 exceeds the limit of 23 pixels");
}

// ---- agreement with the exports ----

TEST(Core, DefaultsGiveTheExportsAnswers)
{
    // The pairs are: equal images; every channel +5 and +1; another size with half alpha; two
    // pairs of fx patterns; and 1 x 1 transparent black against opaque white.
    const std::vector<std::pair<image, image>> pairs = {
        {gradient(), gradient()},
        {gradient(), gradient(5)},
        {gradient(), gradient(1)},
        {gradient(), flat(9, 7, {200, 10, 10, 128})},
        {fx::four_colours(), fx::halves(true)},
        {fx::halves(false), fx::halves(true)},
        {flat(1, 1, {0, 0, 0, 0}), flat(1, 1, {255, 255, 255, 255})},
    };
    // The export functions whose answers the core must match at default options.
    const host::api &lib = host::lib();
    int k = 0;
    for (const auto &p : pairs) {
        const std::string a = put("agree-a" + std::to_string(k), p.first);
        const std::string b = put("agree-b" + std::to_string(k), p.second);
        ++k;
        outcome c = compare(a, b);
        ASSERT_EQ(c.ok, 1) << c.message;
        // Exact float equality: both sides must produce the same bits.
        EXPECT_EQ(c.r.similarity, lib.similarity(a.c_str(), b.c_str()));
        // The exports' stats string is matched character for character, so the field order, the
        // lack of spaces and the two decimals of similarity must all agree.
        char stats[256];
        std::snprintf(stats, sizeof stats,
                      "{\"identical\":%s,\"similarity\":%.2f,\"different_pixels\":%llu,\"total_pixels\":%llu}",
                      c.r.identical ? "true" : "false", static_cast<double>(c.r.similarity),
                      static_cast<unsigned long long>(c.r.different_pixels),
                      static_cast<unsigned long long>(c.r.total_pixels));
        EXPECT_STREQ(stats, lib.stats(a.c_str(), b.c_str()));
        EXPECT_EQ(c.r.perceptual, lib.perceptual(a.c_str(), b.c_str()));
        EXPECT_EQ(c.r.ignored_pixels, 0u);
        // The difference image, byte for byte.
        const std::string ours = fx::path("core/agree-ours.png"), theirs = fx::path("core/agree-theirs.png");
        char message[ranvique::RANVIQUE_MESSAGE_SIZE];
        ranvique::compare_result r;
        // {} gives default options. Equal bytes need the same pixels and the same PNG encoding.
        ASSERT_EQ(ranvique::compare_and_write(a.c_str(), b.c_str(), {}, ours.c_str(), &r, message), 1);
        ASSERT_EQ(lib.diff(a.c_str(), b.c_str(), theirs.c_str()), 1);
        EXPECT_EQ(fx::read(ours), fx::read(theirs));
    }
}

TEST(Core, ParallelDecodeGivesTheSameAnswersAndTheSameFirstMessage)
{
    const std::string a = put("grad", gradient()), b = put("grad-plus5", gradient(5));
    ranvique::compare_options o;
    outcome one = compare(a, b, o);
    o.parallel_decode = true;
    outcome two = compare(a, b, o);
    // memcmp compares every byte, so fields not named in this test must also agree between serial
    // and parallel decoding.
    EXPECT_EQ(std::memcmp(&one.r, &two.r, sizeof one.r), 0);
    // Both missing: the primary is named, as when decoding one after the other.
    outcome missing = compare("/nonexistent/a.png", "/nonexistent/b.png", o);
    EXPECT_EQ(missing.message, "Failed to load '/nonexistent/a.png': Unable to open file");
    missing = compare(a, "/nonexistent/b.png", o);
    EXPECT_EQ(missing.message, "Failed to load '/nonexistent/b.png': Unable to open file");
}

TEST(Core, ManyThreadsEachGetTheirOwnResultAndMessage)
{
    const std::string a = put("grad", gradient()), b = put("grad-plus5", gradient(5));
    const outcome expected = compare(a, b);
    std::vector<std::thread> threads;
    // Each thread adds only to its own slot, so the counters need no lock and are read after every
    // join.
    std::vector<int> wrong(8, 0);
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < 40; ++i) {
                const std::string missing = "/nonexistent/t" + std::to_string(t) + "-" + std::to_string(i) + ".png";
                ranvique::compare_options o;
                // Even iterations decode in parallel and odd ones serially, so both paths run
                // under contention.
                o.parallel_decode = (i % 2) == 0;
                outcome good = compare(a, b, o);
                outcome bad = compare(a, missing, o);
                // memcmp compares the float's bits, so any difference counts, even one too small
                // to print.
                if (!good.ok || std::memcmp(&good.r.similarity, &expected.r.similarity, sizeof(float)) != 0 ||
                    good.r.different_pixels != expected.r.different_pixels ||
                    good.r.primary_hash != expected.r.primary_hash)
                    ++wrong[t];
                // The message must name this thread's own missing path; a message shared between
                // threads could show another thread's path.
                if (bad.ok || bad.message != "Failed to load '" + missing + "': Unable to open file") ++wrong[t];
            }
        });
    }
    for (std::thread &t : threads) t.join();
    for (int t = 0; t < 8; ++t) EXPECT_EQ(wrong[t], 0) << "thread " << t;
}

TEST(Core, HashesAndDistances)
{
    struct {
        image img;
        uint64_t hash;
    } cases[] = {{fx::four_colours(), 0xFFF9F9FFF99191F9ull},
                 {fx::halves(true), 0xFFFFFEFFFFFFFEFFull},
                 {fx::halves(false), 0xFFFFFFFFFFFFFFDDull}};
    int k = 0;
    for (auto &c : cases) {
        const std::string p = put("hash" + std::to_string(k++), c.img);
        uint64_t h = 0;
        char message[ranvique::RANVIQUE_MESSAGE_SIZE];
        // A budget of 0 refuses none of these small images.
        ASSERT_EQ(ranvique::hash_image(p.c_str(), 0, &h, message), 1) << message;
        EXPECT_EQ(h, c.hash);
    }
    // XOR of the two hashes is 0x0000010000000122: one bit in 0x01, plus three in 0x0122, gives 4.
    EXPECT_EQ(ranvique::hash_distance(0xFFFFFEFFFFFFFEFFull, 0xFFFFFFFFFFFFFFDDull), 4);
    // 4 of 64 bits differ: (1 - 4 / 64) x 100 = 93.75, which is exact in float.
    EXPECT_EQ(ranvique::perceptual_score(0xFFFFFEFFFFFFFEFFull, 0xFFFFFFFFFFFFFFDDull), 93.75f);
}

// ---- images in memory, and pairs of the same bytes ----

std::vector<unsigned char> file_contents(const std::string &path)
{
    // Reads the whole file as bytes. A file that cannot be opened yields an empty vector.
    std::ifstream in(path, std::ios::binary);
    return std::vector<unsigned char>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Every file of the fuzz targets' image corpora (damaged images of every
// format the decoder reads, and sound ones), and a few prefixes of each.
std::vector<std::string> corpus_files()
{
    std::string root = __FILE__;
    // The corpus is found relative to this source file's path as __FILE__ records it, cut at
    // "/tests/core/".
    root = root.substr(0, root.rfind("/tests/core/")) + "/fuzz/corpus/";
    std::vector<std::string> files;
    for (const char *dir : {"similarity", "perceptual", "core"}) {
        DIR *d = opendir((root + dir).c_str());
        // A missing directory is skipped; the size assertion in the test catches a corpus that is
        // empty or too small.
        if (!d) continue;
        while (const dirent *e = readdir(d)) {
            const std::string path = root + dir + "/" + e->d_name;
            struct stat st;
            // Skips ".", "..", hidden names, entries that are not regular files, and files of
            // 200,000 bytes or more.
            if (e->d_name[0] != '.' && stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_size < 200000)
                files.push_back(path);
        }
        closedir(d);
    }
    return files;
}

// The outcome of a comparison with every byte of its result, for comparing
// two ways of answering.
struct full_outcome {
    int ok = 0;
    std::string message;
    std::vector<unsigned char> result;
};

// On success, keeps the result as raw bytes, so equality covers every field and any padding. On
// failure, keeps the message and an empty result. Either way two outcomes are compared whole.
full_outcome finish(int ok, const char *message, const ranvique::compare_result &r)
{
    full_outcome o;
    o.ok = ok;
    o.message = ok ? "" : message;
    if (ok) o.result.assign(reinterpret_cast<const unsigned char *>(&r), reinterpret_cast<const unsigned char *>(&r + 1));
    return o;
}

full_outcome from_files(const std::string &a, const std::string &b, const ranvique::compare_options &o)
{
    ranvique::compare_result r;
    // Zeroing first makes padding and untouched fields start alike on every path, since finish
    // compares raw bytes.
    std::memset(&r, 0, sizeof r);
    char message[ranvique::RANVIQUE_MESSAGE_SIZE] = "";
    const int ok = ranvique::compare_images(a.c_str(), b.c_str(), o, &r, nullptr, message);
    return finish(ok, message, r);
}

full_outcome from_memory(const std::string &a, const std::vector<unsigned char> &da, const std::string &b,
                         const std::vector<unsigned char> &db, const ranvique::compare_options &o)
{
    ranvique::compare_result r;
    std::memset(&r, 0, sizeof r);
    char message[ranvique::RANVIQUE_MESSAGE_SIZE] = "";
    // Only name, data and size are set, so the bytes are read as an encoded file, and messages
    // quote the name as they would a file path.
    const ranvique::image_source sa{a.c_str(), da.data(), da.size()}, sb{b.c_str(), db.data(), db.size()};
    const int ok = ranvique::compare_sources(sa, sb, o, &r, nullptr, message);
    return finish(ok, message, r);
}

// The corpus in four slices (every fourth file), so that the slow sweep
// spreads over a sharded run (memcheck runs the core tests in shards).
class MemorySlices : public ::testing::TestWithParam<int> {};

TEST_P(MemorySlices, BytesInMemoryGiveTheFilesAnswersAndMessages)
{
    const std::vector<std::string> all = corpus_files();
    ASSERT_GT(all.size(), 100u);
    std::vector<std::string> corpus;
    // Slice k takes files k, k + 4, k + 8 and so on, so the four instances together cover the
    // corpus once.
    for (size_t i = static_cast<size_t>(GetParam()); i < all.size(); i += 4) corpus.push_back(all[i]);
    const std::string good = put("memory-good", gradient());
    const std::vector<unsigned char> good_bytes = file_contents(good);
    // Budgets keep a header claiming a huge canvas from making the test slow.
    ranvique::compare_options usual, budget;
    // 1u << 20 is 1,048,576 pixels. A budget of 1000 refuses many sound images too, so the refusal
    // path is compared as well.
    usual.max_pixels = 1u << 20;
    budget.max_pixels = 1000;
    int compared = 0, failed = 0;
    for (const std::string &path : corpus) {
        const std::vector<unsigned char> whole = file_contents(path);
        // Each file is tried whole and cut to its first half; most cuts end inside the image body.
        for (size_t cut : {whole.size(), whole.size() / 2}) {
            const std::vector<unsigned char> bytes(whole.begin(), whole.begin() + static_cast<long>(cut));
            // Whole files keep their corpus path. Cut bytes go to one file that is rewritten on
            // each use, under the same name as the memory source.
            const std::string file = cut == whole.size() ? path : fx::write("core/memory-cut", fx::bytes(bytes.begin(), bytes.end()));
            for (const ranvique::compare_options &o : {usual, budget}) {
                const full_outcome disk = from_files(file, good, o);
                const full_outcome memory = from_memory(file, bytes, good, good_bytes, o);
                ASSERT_EQ(memory.ok, disk.ok) << path << " cut " << cut << ": " << disk.message;
                ASSERT_EQ(memory.message, disk.message) << path << " cut " << cut;
                ASSERT_TRUE(memory.result == disk.result) << path << " cut " << cut;
                if (cut == whole.size()) {
                    // With the corpus file as secondary, only the message is compared: it must
                    // name the same source whether the bytes come from memory or disk.
                    const full_outcome swapped = from_memory(good, good_bytes, file, bytes, o);
                    ASSERT_EQ(swapped.message, from_files(good, file, o).message) << path;
                }
                // Each pair of options counts once, as an answer or a failure, so both totals grow
                // over the sweep.
                compared += disk.ok;
                failed += !disk.ok;
            }
        }
    }
    // Both kinds are there: answers and failures.
    EXPECT_GT(compared, 12);
    EXPECT_GT(failed, 12);
}

INSTANTIATE_TEST_SUITE_P(Memory, MemorySlices, ::testing::Range(0, 4));

// compare_identical against the full comparison of the same file with
// itself: the same answer wherever the decode succeeds, the same message
// wherever the header fails; a damaged body on a sound header is the one
// case where only the full comparison fails, unless the hashes decode it.
TEST(Memory, SameBytesAnswerFromTheHeaderAsTheDecodedPair)
{
    const std::vector<std::string> corpus = corpus_files();
    // The second rect clips to the canvas, so ignored areas overlap and reach the edge.
    const ranvique::ignore_rect rects[] = {{1, 1, 3, 2}, {2, 2, 100, 100}};
    ranvique::compare_options plain, ignoring, budget;
    plain.max_pixels = ignoring.max_pixels = 1u << 20;
    // Only `plain` turns the perceptual pass off; the other two keep the default, under which the
    // hash pass decodes the pixels.
    plain.perceptual = false;
    ignoring.ignore = rects;
    ignoring.ignore_count = 2;
    budget.max_pixels = 1000;
    int same = 0, header_only = 0, damaged_body = 0;
    for (const std::string &path : corpus) {
        const std::vector<unsigned char> bytes = file_contents(path);
        for (const ranvique::compare_options &o : {plain, ignoring, budget}) {
            const full_outcome disk = from_files(path, path, o);
            ranvique::compare_result r;
            std::memset(&r, 0, sizeof r);
            char message[ranvique::RANVIQUE_MESSAGE_SIZE] = "";
            int decoded = -1;
            const ranvique::image_source s{path.c_str(), bytes.data(), bytes.size()};
            // decoded reports 0 when compare_identical answered without decoding the pixels, and 1
            // when it decoded them.
            const full_outcome fast = finish(ranvique::compare_identical(s, o, true, &r, &decoded, message), message, r);
            // An answer from the header alone can succeed where the full decode fails on a damaged
            // body. That is counted and skipped only when no perceptual pass is asked for, since
            // the hashing would otherwise decode the body and fail alike.
            if (fast.ok && decoded == 0 && !disk.ok && !o.perceptual) {
                ++damaged_body;
                continue;
            }
            ASSERT_EQ(fast.ok, disk.ok) << path << ": " << disk.message << " / " << fast.message;
            ASSERT_EQ(fast.message, disk.message) << path;
            ASSERT_TRUE(fast.result == disk.result) << path;
            same += fast.ok;
            header_only += fast.ok && decoded == 0;
        }
    }
    EXPECT_GT(same, 50);
    EXPECT_GT(header_only, 50);
    EXPECT_GT(damaged_body, 0);
}

TEST(Memory, SameBytesWithoutHashesScore100AndCountIgnoredPixelsAndTheMask)
{
    const std::string p = put("memory-same", gradient());
    const std::vector<unsigned char> bytes = file_contents(p);
    const ranvique::image_source s{p.c_str(), bytes.data(), bytes.size()};
    image m = flat(6, 4, {0, 0, 0, 255});
    // Green 9 marks mask pixel (5, 3) as ignored although its alpha is 0.
    m.set(5, 3, {0, 9, 0, 0});
    const std::string mask = put("memory-mask2", m);
    const std::string small_mask = put("memory-mask3", flat(2, 2, {0, 0, 0, 255}));
    // The first rect clips to (0, 0) alone and the second is the same pixel, so together they
    // ignore only one pixel. With the mask, ignored_pixels is 2.
    const ranvique::ignore_rect rects[] = {{-1, -1, 2, 2}, {0, 0, 1, 1}};
    ranvique::compare_options o;
    o.ignore = rects;
    o.ignore_count = 2;
    o.mask_path = mask.c_str();
    ranvique::compare_result r;
    char message[ranvique::RANVIQUE_MESSAGE_SIZE] = "";
    int decoded = -1;
    ASSERT_EQ(ranvique::compare_identical(s, o, false, &r, &decoded, message), 1) << message;
    EXPECT_EQ(decoded, 0);
    EXPECT_EQ(r.identical, 1);
    EXPECT_EQ(r.similarity, 100.0f);
    EXPECT_EQ(r.total_pixels, 24u);
    EXPECT_EQ(r.ignored_pixels, 2u);
    EXPECT_EQ(r.has_perceptual, 1);
    EXPECT_EQ(r.perceptual, 100.0f);
    // The third argument is false here. The perceptual score is still 100 with has_perceptual set,
    // while primary_hash stays 0.
    EXPECT_EQ(r.primary_hash, 0u);
    // width x 10 + height equals 64 only for 6 and 4, which checks both in one line.
    EXPECT_EQ(r.primary_width * 10 + r.primary_height, 64);
    o.mask_path = small_mask.c_str();
    // A mask of the wrong size is refused even when the answer comes without decoding pixels.
    EXPECT_EQ(ranvique::compare_identical(s, o, false, &r, &decoded, message), 0);
    EXPECT_EQ(std::string(message), "Mask '" + small_mask + "' is 2x2, the primary image is 6x4");
}

TEST(Memory, ReadingAFileWholeOpensOnlyRegularFiles)
{
    const std::string p = put("memory-read", gradient());
    ranvique::file_bytes b;
    char message[ranvique::RANVIQUE_MESSAGE_SIZE] = "";
    ASSERT_EQ(ranvique::read_image_file(p.c_str(), &b, message), 1);
    EXPECT_TRUE(std::vector<unsigned char>(b.data, b.data + b.size) == file_contents(p));
    ranvique::release_file_bytes(&b);
    EXPECT_EQ(b.data, nullptr);
    const std::string fifo = fx::path("memory-fifo");
    // A FIFO opened for reading without O_NONBLOCK blocks until a writer appears, so it must be
    // refused before it is opened for reading or the test would hang.
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    // An empty file reads successfully, with size 0; whether it is an image is decided later.
    const std::string empty = fx::write("core/memory-empty", {});
    for (const std::string &bad : {fifo, fx::temp_dir(), fx::path("memory-missing")}) {
        EXPECT_EQ(ranvique::read_image_file(bad.c_str(), &b, message), 0);
        EXPECT_EQ(std::string(message), "Failed to load '" + bad + "': Unable to open file");
    }
    ASSERT_EQ(ranvique::read_image_file(empty.c_str(), &b, message), 1);
    EXPECT_EQ(b.size, 0u);
    ranvique::release_file_bytes(&b);
}

// ---- pixels in memory ----

// A 7 x 5 picture with every channel varying, alpha below 255 in places.
image varied()
{
    // Example: pixel (6, 4) is {214, 114, 120, 255}. Red peaks at 214 and green dips to 108, so no
    // channel wraps except blue, which is masked to a byte on purpose. Column 3 has alpha 90.
    image img(7, 5);
    for (int y = 0; y < 5; ++y)
        for (int x = 0; x < 7; ++x)
            img.set(x, y, {static_cast<uint8_t>(31 * x + 7 * y), static_cast<uint8_t>(200 - 23 * y + x),
                           static_cast<uint8_t>((x * y * 37) & 255), static_cast<uint8_t>(x == 3 ? 90 : 255)});
    return img;
}

struct pixel_case {
    int channels;
    size_t padding;  // bytes after each row
};

void PrintTo(const pixel_case &c, std::ostream *os) { *os << c.channels << " channels, padding " << c.padding; }

// The picture's pixels in `channels` channels (grey: its red), rows
// `padding` bytes apart beyond their width, the padding filled with junk.
std::vector<unsigned char> pixel_rows(const image &img, int channels, size_t padding)
{
    // Example: 7 pixels x 3 channels + 5 bytes of padding gives a stride of 26 bytes.
    const size_t stride = static_cast<size_t>(img.w * channels) + padding;
    // 0xA5 fills every byte first, so padding read as pixels would change the answer.
    std::vector<unsigned char> out(stride * static_cast<size_t>(img.h), 0xA5);
    for (int y = 0; y < img.h; ++y)
        for (int x = 0; x < img.w; ++x) {
            const rgba c = img.at(x, y);
            const unsigned char all[4] = {c.r, c.g, c.b, c.a};
            for (int k = 0; k < channels; ++k)
                out[static_cast<size_t>(y) * stride + static_cast<size_t>(x * channels + k)] = all[k];
        }
    // The result holds h x stride - padding bytes, which is 5 x 26 - 5 = 125 for that example. The
    // short-buffer cases show this is the least a source may hold.
    out.resize(out.size() - padding);  // the last row needs no padding
    return out;
}

// The same pixels as a PNG file of their own colour type (RGBA, RGB, grey).
std::string pixel_png(const std::string &name, const image &img, int channels)
{
    const std::vector<unsigned char> rows = pixel_rows(img, channels, 0);
    // PNG colour types, at 8 bits per channel: 6 is RGBA, 2 is RGB and 0 is grey. In the grey case
    // pixel_rows keeps red, so the file and the memory hold the same grey bytes.
    const int colour_type = channels == 4 ? 6 : channels == 3 ? 2 : 0;
    return fx::write("core/" + name + ".png",
                     fx::png_raw(img.w, img.h, 8, colour_type, std::vector<uint8_t>(rows.begin(), rows.end())));
}

ranvique::image_source pixel_source(const char *name, const std::vector<unsigned char> &rows, const image &img,
                                    int channels, size_t padding)
{
    ranvique::image_source s{name, rows.data(), rows.size()};
    s.width = img.w;
    s.height = img.h;
    s.channels = channels;
    // A stride of 0 means packed rows. The packed bad case's message shows the core then works out
    // width x channels, for example 16 for 4 x 4 pixels.
    s.stride = padding ? static_cast<size_t>(img.w * channels) + padding : 0;
    return s;
}

class PixelsInMemory : public ::testing::TestWithParam<pixel_case> {};

// Every field of the result, bit for bit, as the equivalent PNG file gives
// it: as primary and as secondary, against a picture of the same size and one
// of another size (resampled), with ignored areas and the perceptual pass.
TEST_P(PixelsInMemory, GiveTheResultOfTheEquivalentPngFile)
{
    const pixel_case c = GetParam();
    const image img = varied();
    const std::string file = pixel_png("pixels-" + std::to_string(c.channels), img, c.channels);
    const std::vector<unsigned char> rows = pixel_rows(img, c.channels, c.padding);
    const ranvique::image_source pixels = pixel_source("<array>", rows, img, c.channels, c.padding);
    image other = varied();
    other.set(1, 1, {0, 0, 0, 255});
    other.set(6, 4, {250, 3, 9, 40});
    const std::string same_size = put("pixels-other", other);
    const std::string bigger = put("pixels-bigger", gradient(9));
    const ranvique::ignore_rect rects[] = {{5, 0, 1, 2}};
    ranvique::compare_options plain, ignoring;
    plain.tolerance = 0;
    ignoring.ignore = rects;
    ignoring.ignore_count = 1;
    int answers = 0;
    // Three images to compare against, two sets of options and two orders give 12 answers, as
    // checked below; `file` against itself is included.
    for (const std::string &against : {same_size, bigger, file})
        for (const ranvique::compare_options &o : {plain, ignoring}) {
            const std::vector<unsigned char> bytes = file_contents(against);
            const ranvique::image_source encoded{against.c_str(), bytes.data(), bytes.size()};
            for (bool first : {true, false}) {
                ranvique::compare_result r;
                std::memset(&r, 0, sizeof r);
                char message[ranvique::RANVIQUE_MESSAGE_SIZE] = "";
                const int ok = first ? ranvique::compare_sources(pixels, encoded, o, &r, nullptr, message)
                                     : ranvique::compare_sources(encoded, pixels, o, &r, nullptr, message);
                const full_outcome memory = finish(ok, message, r);
                // The memory source is named "<array>" and the file by its path, yet the result
                // bytes must match, so no name enters the result.
                const full_outcome disk = first ? from_files(file, against, o) : from_files(against, file, o);
                ASSERT_EQ(memory.ok, 1) << memory.message;
                ASSERT_EQ(disk.ok, 1) << disk.message;
                EXPECT_TRUE(memory.result == disk.result) << against << (first ? " as secondary" : " as primary");
                answers += memory.result == disk.result;
            }
        }
    EXPECT_EQ(answers, 12);

    // The pixels themselves, and the hash, as the file's.
    unsigned char *expanded = nullptr;
    int w = 0, h = 0;
    char message[ranvique::RANVIQUE_MESSAGE_SIZE] = "";
    // A budget of 0 refuses nothing here. The pixels come back as w x h x 4 bytes of RGBA, which
    // release_pixels frees below.
    ASSERT_EQ(ranvique::decode_source(pixels, 0, &expanded, &w, &h, message), 1) << message;
    image decoded;
    ASSERT_TRUE(fx::decode(file, decoded));
    ASSERT_EQ(w, img.w);
    ASSERT_EQ(h, img.h);
    EXPECT_TRUE(std::vector<unsigned char>(expanded, expanded + w * h * 4) ==
                std::vector<unsigned char>(decoded.px.begin(), decoded.px.end()));
    if (c.channels == 1) {
        // Index 4 x 8 is pixel 8, which is (1, 1) in rows 7 wide; grey fills green with the same
        // byte as red.
        EXPECT_EQ(expanded[4 * 8 + 1], img.at(1, 1).r);  // grey: green is the byte
    }
    if (c.channels < 4) {
        // Pixel 3 is (3, 0), where varied() has alpha 90; without an alpha channel it must come
        // back as 255.
        EXPECT_EQ(expanded[4 * 3 + 3], 255);  // opaque where the picture is not
    }
    ranvique::release_pixels(expanded);
    // The two hashes start at different values, so an output left unwritten fails the equality.
    uint64_t from_memory_hash = 1, from_file_hash = 2;
    ASSERT_EQ(ranvique::hash_source(pixels, 0, &from_memory_hash, message), 1) << message;
    ASSERT_EQ(ranvique::hash_image(file.c_str(), 0, &from_file_hash, message), 1) << message;
    EXPECT_EQ(from_memory_hash, from_file_hash);

    // Equal pixels on both sides are compared in full, never from a header.
    ranvique::compare_result r;
    int decoded_flag = -1;
    ASSERT_EQ(ranvique::compare_identical(pixels, ranvique::compare_options{}, true, &r, &decoded_flag, message), 1);
    // A pixel source on both sides is still decoded, never answered from a header.
    EXPECT_EQ(decoded_flag, 1);
    EXPECT_TRUE(finish(1, "", r).result == from_files(file, file, ranvique::compare_options{}).result);
}

INSTANTIATE_TEST_SUITE_P(Layouts, PixelsInMemory,
                         ::testing::Values(pixel_case{4, 0}, pixel_case{3, 0}, pixel_case{1, 0}, pixel_case{4, 3},
                                           pixel_case{3, 5}, pixel_case{1, 1}));

struct bad_pixels_case {
    const char *what;
    int width, height, channels;
    size_t stride, size;
    const char *message;
};

void PrintTo(const bad_pixels_case &c, std::ostream *os) { *os << c.what; }

class BadPixelsInMemory : public ::testing::TestWithParam<bad_pixels_case> {};

// Sources whose size and bytes disagree are refused with their own message,
// as primary or as secondary, by every function that reads a source.
TEST_P(BadPixelsInMemory, AreRefusedNamingTheSource)
{
    const bad_pixels_case c = GetParam();
    // 64 bytes of 7; each case's `size` tells the core how many of them to use.
    const std::vector<unsigned char> data(64, 7);
    ranvique::image_source bad{"<array>", data.data(), c.size};
    bad.width = c.width;
    bad.height = c.height;
    bad.channels = c.channels;
    bad.stride = c.stride;
    const std::string good = put("bad-pixels-good", gradient());
    const std::vector<unsigned char> bytes = file_contents(good);
    const ranvique::image_source encoded{good.c_str(), bytes.data(), bytes.size()};
    ranvique::compare_result r;
    char message[ranvique::RANVIQUE_MESSAGE_SIZE] = "";
    // The bad source is refused as primary and as secondary with the same message. The message is
    // cleared between calls, so each call must write it.
    EXPECT_EQ(ranvique::compare_sources(bad, encoded, {}, &r, nullptr, message), 0);
    EXPECT_STREQ(message, c.message);
    std::strcpy(message, "");
    EXPECT_EQ(ranvique::compare_sources(encoded, bad, {}, &r, nullptr, message), 0);
    EXPECT_STREQ(message, c.message);
    uint64_t hash = 0;
    EXPECT_EQ(ranvique::hash_source(bad, 0, &hash, message), 0);
    EXPECT_STREQ(message, c.message);
    unsigned char *pixels = nullptr;
    int w = 0, h = 0;
    EXPECT_EQ(ranvique::decode_source(bad, 0, &pixels, &w, &h, message), 0);
    EXPECT_STREQ(message, c.message);
    // A refused decode leaves the output pointer null.
    EXPECT_EQ(pixels, nullptr);
}

// Traces: a row of 4 x 3 = 12 bytes exceeds a stride of 10. Stride 16 over 3 rows needs (3 - 1) x
// 16 + 12 = 44 bytes, one more than 43. Packed 4 x 4 x 4 needs 3 x 16 + 16 = 64. SIZE_MAX times 2
// rows cannot be held by any buffer.
INSTANTIATE_TEST_SUITE_P(
    Messages, BadPixelsInMemory,
    ::testing::Values(
        bad_pixels_case{"two channels", 4, 3, 2, 0, 64,
                        "Failed to load '<array>': Pixels in memory have 2 channels (1, 3 or 4 are read)"},
        bad_pixels_case{"no width", 0, 5, 4, 0, 64,
                        "Failed to load '<array>': Pixels in memory are 0 x 5 (width and height must be at least 1)"},
        bad_pixels_case{"negative height", 3, -2, 1, 0, 64,
                        "Failed to load '<array>': Pixels in memory are 3 x -2 (width and height must be at least 1)"},
        bad_pixels_case{"short stride", 4, 3, 3, 10, 64,
                        "Failed to load '<array>': Row stride 10 is less than a row of 4 x 3 bytes"},
        bad_pixels_case{"short buffer", 4, 3, 3, 16, 43,
                        "Failed to load '<array>': 43 bytes of pixels, fewer than the 44 that 4 x 3 with 3 channels "
                        "and stride 16 needs"},
        bad_pixels_case{"packed, one byte short", 4, 4, 4, 0, 63,
                        "Failed to load '<array>': 63 bytes of pixels, fewer than the 64 that 4 x 4 with 4 channels "
                        "and stride 16 needs"},
        bad_pixels_case{"stride past memory", 2, 3, 1, SIZE_MAX, 64,
                        "Failed to load '<array>': Row stride 18446744073709551615 over 3 rows is beyond any buffer"}));

// The pixel budget reads the same for pixels in memory as for a file whose
// header claims their size; exactly the budget passes.
TEST(PixelsInMemoryBudget, TooManyPixelsReadAsAHeaderClaimingThem)
{
    const image img = varied();
    const std::string file = pixel_png("budget", img, 3);
    const std::vector<unsigned char> rows = pixel_rows(img, 3, 0);
    // The source carries the file's path as its name, so a refusal reads word for word as the
    // file's.
    const ranvique::image_source pixels = pixel_source(file.c_str(), rows, img, 3, 0);
    const std::vector<unsigned char> good_bytes = file_contents(file);
    const ranvique::image_source encoded{file.c_str(), good_bytes.data(), good_bytes.size()};
    ranvique::compare_options o;
    // 7 x 5 is 35 pixels: a budget of 34 refuses and exactly 35 passes.
    o.max_pixels = 34;
    const full_outcome disk = from_files(file, file, o);
    ranvique::compare_result r;
    char message[ranvique::RANVIQUE_MESSAGE_SIZE] = "";
    EXPECT_EQ(ranvique::compare_sources(pixels, encoded, o, &r, nullptr, message), 0);
    EXPECT_EQ(std::string(message), disk.message);
    EXPECT_EQ(disk.message, "Failed to load '" + file + "': Image too large: 7 x 5 exceeds the limit of 34 pixels");
    o.max_pixels = 35;
    EXPECT_EQ(ranvique::compare_sources(pixels, encoded, o, &r, nullptr, message), 1) << message;
    EXPECT_EQ(r.identical, 1);
}

}  // namespace
