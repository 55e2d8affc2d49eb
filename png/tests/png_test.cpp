// The hosts' PNG writer of difference images: every picture decodes (stb)
// to exactly the RGBA pixels given, in the colour type and depth chosen for
// it; a difference image written by it reads back as the one the core's
// stb_image_write writes, in both styles and with every drawing option; and
// the faded style's grey is the double-precision formula for every colour.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "images.h"
#include "ranvique_core.h"
#include "ranvique_png.h"

namespace {

using fx::image;
using fx::rgba;

// Colour type and bit depth from the IHDR of a PNG file image.
std::pair<int, int> colour_type_and_depth(const std::string &file)
{
    // The 8-byte signature and IHDR's length and type come first, so width sits at 16, height at
    // 20, bit depth at 24 and colour type at 25. A file shorter than the 29 bytes up to the end of
    // IHDR's data gives {-1, -1}, which matches no case.
    if (file.size() < 29) return {-1, -1};
    return {static_cast<unsigned char>(file[25]), static_cast<unsigned char>(file[24])};
}

// A plain search for the four letters anywhere in the file image; the chunks are not walked.
bool has_chunk(const std::string &file, const char *type) { return file.find(type) != std::string::npos; }

// Fills rows top to bottom, giving pixel (x, y) colours[(y * w + x) % size]. Every case below has
// at least as many pixels as colours, so each colour is used. Example: 13 x 5 with two colours has
// 65 pixels, and row 1 starts on colour 13 % 2 = 1.
image with_colours(int w, int h, const std::vector<rgba> &colours)
{
    image img(w, h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) img.set(x, y, colours[static_cast<size_t>(y * w + x) % colours.size()]);
    return img;
}

// Red and green carry the low 16 bits of i, so the colours are distinct for any n up to 65536.
// Colour 256 is (0, 1, 0), not a repeat of colour 0.
std::vector<rgba> opaque_colours(int n)
{
    std::vector<rgba> c;
    for (int i = 0; i < n; ++i)
        c.push_back({static_cast<uint8_t>(i), static_cast<uint8_t>(i >> 8), static_cast<uint8_t>(i * 11), 255});
    return c;
}

// colour_type 3 is indexed, 2 RGB and 6 RGBA; trns says whether a tRNS chunk is expected.
struct encode_case {
    const char *name;
    std::function<image()> make;
    int colour_type, depth;
    bool trns;
};

std::vector<rgba> with_alpha(std::vector<rgba> c, const std::vector<rgba> &more)
{
    c.insert(c.end(), more.begin(), more.end());
    return c;
}

// Expected depths follow encode's thresholds: up to 2 colours gives 1 bit, up to 4 gives 2, up to
// 16 gives 4, else 8. Past 256 colours the result is RGB when every pixel is opaque, else RGBA.
const encode_case kEncodeCases[] = {
    {"one_pixel", [] { return with_colours(1, 1, {{1, 2, 3, 255}}); }, 3, 1, false},
    {"mask_style_two_colours_odd_width",
     [] { return with_colours(13, 5, {{0, 0, 0, 0}, {255, 0, 0, 255}}); }, 3, 1, true},
    {"three_colours_two_bits", [] { return with_colours(7, 3, opaque_colours(3)); }, 3, 2, false},
    {"four_colours_width_one", [] { return with_colours(1, 9, opaque_colours(4)); }, 3, 2, false},
    {"sixteen_colours_four_bits", [] { return with_colours(9, 4, opaque_colours(16)); }, 3, 4, false},
    {"seventeen_colours_eight_bits", [] { return with_colours(11, 6, opaque_colours(17)); }, 3, 8, false},
    {"faded_greys_red_blue",
     [] {
         std::vector<rgba> c;
         // 103 greys plus red and blue make 105 colours, past 16, so 8 bits a pixel.
         for (int g = 130; g <= 232; ++g) c.push_back({uint8_t(g), uint8_t(g), uint8_t(g), 255});
         c.push_back({255, 0, 0, 255});
         c.push_back({0, 0, 255, 255});
         return with_colours(101, 7, c);
     },
     3, 8, false},
    // Transparent entries keep their colour; they are listed first for tRNS
    // even when an opaque colour comes first.
    {"transparent_colours_kept",
     [] { return with_colours(5, 5, {{9, 9, 9, 255}, {10, 20, 30, 0}, {0, 0, 0, 0}, {1, 2, 3, 128}}); }, 3, 2, true},
    {"exactly_256_colours", [] { return with_colours(64, 8, with_alpha(opaque_colours(255), {{5, 5, 5, 7}})); }, 3, 8,
     true},
    {"257_opaque_colours_rgb", [] { return with_colours(40, 20, opaque_colours(257)); }, 2, 8, false},
    {"257_colours_with_alpha_rgba",
     [] { return with_colours(33, 17, with_alpha(opaque_colours(256), {{7, 8, 9, 200}})); }, 6, 8, false},
    {"wide_row", [] { return with_colours(3001, 2, opaque_colours(3)); }, 3, 2, false},
};

// Lets gtest print a failing case by its name rather than its bytes.
void PrintTo(const encode_case &c, std::ostream *os) { *os << c.name; }

class Encode : public ::testing::TestWithParam<encode_case> {};

TEST_P(Encode, DecodesToThePixelsGiven)
{
    // The expected colour types and depths hold only for the libdeflate encoder.
    if (!ranvique::png::has_png_encoder()) GTEST_SKIP() << "this build writes PNG with stb_image_write";
    const encode_case &c = GetParam();
    const image img = c.make();
    std::vector<unsigned char> out;
    // {} is the default settings: level 1 with indexed colour allowed.
    ASSERT_EQ(ranvique::png::encode_png(img.px.data(), img.w, img.h, {}, &out), 1);
    const std::string file(out.begin(), out.end());
    EXPECT_EQ(colour_type_and_depth(file), std::make_pair(c.colour_type, c.depth));
    // PLTE appears exactly when the picture is indexed.
    EXPECT_EQ(has_chunk(file, "PLTE"), c.colour_type == 3);
    EXPECT_EQ(has_chunk(file, "tRNS"), c.trns);
    image back;
    ASSERT_TRUE(fx::decode(fx::write(std::string(c.name) + ".png", file), back));
    ASSERT_EQ(back.w, img.w);
    ASSERT_EQ(back.h, img.h);
    // Compares the whole pixel vectors, so a transparent pixel must keep its RGB too.
    EXPECT_TRUE(back.px == img.px);
    // Without the palette: RGB(A) with the Up filter, the same pixels.
    ranvique::png::png_settings truecolour;
    // Forces the true-colour path: RGB when every pixel is opaque, else RGBA, both with the Up
    // filter.
    truecolour.indexed = false;
    // out is reused; encode_png replaces its contents.
    ASSERT_EQ(ranvique::png::encode_png(img.px.data(), img.w, img.h, truecolour, &out), 1);
    ASSERT_TRUE(fx::decode(fx::write(std::string(c.name) + "-rgba.png", std::string(out.begin(), out.end())), back));
    EXPECT_TRUE(back.px == img.px);
}

INSTANTIATE_TEST_SUITE_P(Png, Encode, ::testing::ValuesIn(kEncodeCases),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(PngWrite, RefusesAnEmptyPicture)
{
    char message[ranvique::RANVIQUE_MESSAGE_SIZE] = "";
    const unsigned char px[4] = {};
    const std::string path = fx::path("empty.png");
    // A width of 0 makes encode_png return 0 before any file is opened.
    EXPECT_EQ(ranvique::png::write_png(path.c_str(), px, 0, 5, message), 0);
    EXPECT_STREQ(message, ("Failed to write diff output file '" + path + "'").c_str());
    // Nothing was created under the path.
    EXPECT_EQ(std::fopen(path.c_str(), "rb"), nullptr);
}

TEST(PngWrite, ReportsAFolderThatIsNotThere)
{
    char message[ranvique::RANVIQUE_MESSAGE_SIZE] = "";
    const unsigned char px[4] = {1, 2, 3, 4};
    const std::string path = fx::path("no-such-folder/out.png");
    // Cleared so that the check below sees only what write_png left.
    errno = 0;
    // Encoding succeeds; opening the file in the missing folder fails, and write_png keeps that
    // errno.
    EXPECT_EQ(ranvique::png::write_png(path.c_str(), px, 1, 1, message), 0);
    EXPECT_EQ(errno, ENOENT);
    EXPECT_STREQ(message, ("Failed to write diff output file '" + path + "'").c_str());
}

// ---- difference images: the hosts' writer against the core's ----

image page(int w, int h, unsigned seed, bool alpha)
{
    image img(w, h);
    unsigned s = seed;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            // A 32-bit linear congruential step, so a seed always gives the same page.
            s = s * 1664525u + 1013904223u;
            const uint8_t v = static_cast<uint8_t>(s >> 24);
            // Ink falls on diagonal bands where (x / 3 + y / 5) % 4 == 0, and there only on about
            // one draw in three.
            const bool ink = (x / 3 + y / 5) % 4 == 0 && (s >> 8) % 3 == 0;
            // With alpha, ink takes alpha v and paper 255 - y (195 to 255 on 61 rows); otherwise
            // every pixel is opaque.
            img.set(x, y, ink ? rgba{uint8_t(v / 4), uint8_t(v / 3), uint8_t(v / 2), uint8_t(alpha ? v : 255)}
                              : rgba{245, 245, uint8_t(240 + x % 16), uint8_t(alpha ? 255 - y : 255)});
        }
    return img;
}

image changed(image img)
{
    // Repaints columns 20 to 69 of rows 10 to 29, clipped to the picture, so b always differs from
    // a.
    for (int y = 10; y < 30 && y < img.h; ++y)
        for (int x = 20; x < 70 && x < img.w; ++x) img.set(x, y, {uint8_t(x * 3), 40, uint8_t(y * 5), 255});
    // A transparent corner, so pixel (0, 0) differs as well.
    img.set(0, 0, {0, 0, 0, 0});
    return img;
}

struct draw_case {
    const char *name;
    std::function<void(ranvique::compare_options &)> options;
    bool secondary_resized, alpha;
    bool mask_file = false;  // a mask image ignoring the left 30 columns
};

// The second rectangle reaches past the edges of the 97 x 61 pages.
const ranvique::ignore_rect kRects[] = {{5, 5, 40, 12}, {60, 40, 500, 500}};

const draw_case kDrawCases[] = {
    {"faded", [](ranvique::compare_options &) {}, false, false},
    {"mask", [](ranvique::compare_options &o) { o.style = ranvique::DIFF_STYLE_MASK; }, false, false},
    {"faded_ignored_rectangles",
     [](ranvique::compare_options &o) {
         o.ignore = kRects;
         o.ignore_count = 2;
     },
     false, false},
    {"mask_ignored_rectangles",
     [](ranvique::compare_options &o) {
         o.ignore = kRects;
         o.ignore_count = 2;
         o.style = ranvique::DIFF_STYLE_MASK;
     },
     false, false},
    {"faded_mask_file", [](ranvique::compare_options &) {}, false, false, true},
    {"mask_mask_file", [](ranvique::compare_options &o) { o.style = ranvique::DIFF_STYLE_MASK; }, false, false, true},
    {"other_colour",
     [](ranvique::compare_options &o) {
         o.diff_colour[0] = 0;
         o.diff_colour[1] = 128;
         o.diff_colour[2] = 255;
     },
     false, false},
    {"mask_other_colour_tolerance_0",
     [](ranvique::compare_options &o) {
         o.style = ranvique::DIFF_STYLE_MASK;
         o.diff_colour[0] = 1;
         o.diff_colour[1] = 2;
         o.diff_colour[2] = 3;
         o.tolerance = 0;
     },
     false, false},
    {"faded_tolerance_60", [](ranvique::compare_options &o) { o.tolerance = 60; }, false, false},
    {"faded_resampled", [](ranvique::compare_options &) {}, true, false},
    {"mask_resampled", [](ranvique::compare_options &o) { o.style = ranvique::DIFF_STYLE_MASK; }, true, false},
    {"faded_alpha", [](ranvique::compare_options &) {}, false, true},
    {"mask_alpha", [](ranvique::compare_options &o) { o.style = ranvique::DIFF_STYLE_MASK; }, false, true},
};

void PrintTo(const draw_case &c, std::ostream *os) { *os << c.name; }

class Difference : public ::testing::TestWithParam<draw_case> {};

TEST_P(Difference, HostWriterReadsBackAsTheCoreWriter)
{
    const draw_case &c = GetParam();
    const image a = page(97, 61, 5, c.alpha);
    image b = changed(a);
    // An 80 x 50 secondary makes the comparison resample it; r.resampled is checked for that
    // below.
    if (c.secondary_resized) b = changed(page(80, 50, 5, c.alpha));
    const std::string pa = fx::write(std::string(c.name) + "-a.png", fx::png(a));
    const std::string pb = fx::write(std::string(c.name) + "-b.png", fx::png(b));
    ranvique::compare_options o;
    c.options(o);
    std::string mask_path;
    if (c.mask_file) {
        // Opaque black everywhere except the left 30 columns, which are transparent.
        image m(97, 61, {0, 0, 0, 255});
        for (int y = 0; y < 61; ++y)
            for (int x = 0; x < 30; ++x) m.set(x, y, {0, 9, 0, 0});
        mask_path = fx::write("mask.png", fx::png(m));
        o.mask_path = mask_path.c_str();
    }

    char message[ranvique::RANVIQUE_MESSAGE_SIZE] = "";
    ranvique::compare_result r;
    ranvique::pair_canvas before, after;
    // The pair is compared twice because each writer below consumes a canvas of its own.
    ASSERT_EQ(ranvique::compare_images(pa.c_str(), pb.c_str(), o, &r, &before, message), 1) << message;
    ASSERT_EQ(ranvique::compare_images(pa.c_str(), pb.c_str(), o, &r, &after, message), 1) << message;
    EXPECT_EQ(r.resampled, c.secondary_resized ? 1 : 0);
    EXPECT_GT(r.different_pixels, 0u);
    const std::string old_png = fx::path(std::string(c.name) + "-stb.png");
    const std::string new_png = fx::path(std::string(c.name) + "-own.png");
    // The core's route writes through its stb_image_write.
    ASSERT_EQ(ranvique::write_difference(&before, o, old_png.c_str(), message), 1) << message;
    // Draws into after.primary and releases the secondary and ignored planes, which the next two
    // checks require.
    ASSERT_EQ(ranvique::draw_difference(&after, o, message), 1) << message;
    EXPECT_EQ(after.secondary, nullptr);
    EXPECT_EQ(after.ignored, nullptr);
    // The host's writer gets the drawn pixels.
    ASSERT_EQ(ranvique::png::write_png(new_png.c_str(), after.primary, after.width, after.height, message), 1);
    ranvique::release_canvas(&after);

    image old_px, new_px;
    ASSERT_TRUE(fx::decode(old_png, old_px));
    ASSERT_TRUE(fx::decode(new_png, new_px));
    // The image keeps the primary's 97 x 61 size even when the secondary was 80 x 50.
    ASSERT_EQ(new_px.w, 97);
    ASSERT_EQ(new_px.h, 61);
    EXPECT_TRUE(new_px.px == old_px.px);
    // Only the libdeflate encoder is expected to choose indexed colour.
    if (ranvique::png::has_png_encoder()) {
        EXPECT_EQ(colour_type_and_depth(fx::read(new_png)).first, 3) << "a difference image has few colours";
    }
    // The core agrees: the two files compare identical.
    ranvique::compare_result same;
    ranvique::compare_options exact;
    // Tolerance 0, so any differing pixel would break identity.
    exact.tolerance = 0;
    // A null canvas asks for the result alone.
    ASSERT_EQ(ranvique::compare_images(old_png.c_str(), new_png.c_str(), exact, &same, nullptr, message), 1);
    EXPECT_EQ(same.identical, 1);
}

INSTANTIATE_TEST_SUITE_P(Png, Difference, ::testing::ValuesIn(kDrawCases),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(DrawDifference, RefusesANullCanvasAndBadOptions)
{
    char message[ranvique::RANVIQUE_MESSAGE_SIZE] = "";
    // A null canvas is refused with this exact message.
    EXPECT_EQ(ranvique::draw_difference(nullptr, {}, message), 0);
    EXPECT_STREQ(message, "Null canvas");
    ranvique::compare_options o;
    // 256 is outside the tolerance range, so draw_difference fails with some message.
    o.tolerance = 256;
    ranvique::pair_canvas c;
    EXPECT_EQ(ranvique::draw_difference(&c, o, message), 0);
    EXPECT_STRNE(message, "");
}

TEST(DrawDifference, WritesPngForEveryPathButBmpAndJpeg)
{
    // Only a final .bmp, .jpg or .jpeg in the last path component, in any case, turns PNG off. A
    // bare ".bmp", a folder named dir.jpg, or .png after .bmp still writes PNG.
    for (const char *png : {"a.png", "a", "a.PNG", "a.gif", ".bmp", "dir.jpg/a", "a.bmp.png"})
        EXPECT_TRUE(ranvique::writes_png(png)) << png;
    for (const char *other : {"a.bmp", "a.BMP", "a.jpg", "a.JPEG", "x/y.jpeg"})
        EXPECT_FALSE(ranvique::writes_png(other)) << other;
}

// The faded grey of every colour: (R * 0.299 + G * 0.587) + B * 0.114 in
// doubles, truncated, then * 0.4 + 130, truncated; drawn by the core in
// blocks of 2^20 pixels that match themselves.
TEST(FadedGrey, EveryColourIsTheDoubleFormula)
{
    // 2^24 colours are covered in 16 blocks of 2^20 pixels.
    const uint64_t block = uint64_t{1} << 20;
    std::vector<unsigned char> canvas(block * 4), same(block * 4);
    uint64_t wrong = 0;
    for (uint32_t first = 0; first < (1u << 24); first += static_cast<uint32_t>(block)) {
        for (uint64_t i = 0; i < block; ++i) {
            const uint32_t c = first + static_cast<uint32_t>(i);
            unsigned char *p = &canvas[i * 4];
            p[0] = static_cast<unsigned char>(c >> 16);
            p[1] = static_cast<unsigned char>(c >> 8);
            p[2] = static_cast<unsigned char>(c);
            // Alpha varies with c, so the checks show the grey ignores alpha and the result is
            // opaque.
            p[3] = static_cast<unsigned char>(c * 13);
        }
        // Both inputs are equal, so every pixel is drawn faded and none in the diff colour.
        same = canvas;
        ranvique::detail::render_difference(canvas.data(), same.data(), nullptr, block, {});
        for (uint64_t i = 0; i < block; ++i) {
            const unsigned char *p = &same[i * 4];
            // Summed in the same order as the comment above states. White gives (76.245 + 149.685)
            // + 29.07 = 255, and 255 * 0.4 + 130 = 232; black gives 130.
            const double luma = (p[0] * 0.299 + p[1] * 0.587) + p[2] * 0.114;
            const int grey = static_cast<int>(static_cast<int>(luma) * 0.4 + 130.0);
            const unsigned char *o = &canvas[i * 4];
            // Mismatches are counted rather than asserted per pixel, so the 16 million checks fail
            // on one line.
            if (o[0] != grey || o[1] != grey || o[2] != grey || o[3] != 255) ++wrong;
        }
    }
    EXPECT_EQ(wrong, 0u);
}

}  // namespace
