// PSD files with an alpha channel: the decoder removes a white matte from
// every pixel whose alpha is neither 0 nor full. Colours that the alpha allows
// decode exactly as they always have: the expected pixels below are what the
// decoder gave before its matte conversions were clamped. A colour below what
// its alpha allows decodes to 0 (it used to wrap on x86-64 and saturate on
// ARM, both undefined), and a 16-bit value that rounds past the top to 65535.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "host.h"
#include "images.h"

using fx::image;
using fx::rgba;
using host::decodes_to;
using host::error;
using host::lib;

namespace {

struct sample {
    uint16_t r, g, b, a;
};

// One row of samples as planar PSD data: all R, all G, all B, all A; 16-bit
// samples big-endian.
fx::bytes psd_row(int depth, const std::vector<sample> &px)
{
    std::vector<uint8_t> planar;
    for (int c = 0; c < 4; ++c)
        for (const sample &s : px) {
            const uint16_t v = c == 0 ? s.r : c == 1 ? s.g : c == 2 ? s.b : s.a;
            if (depth == 16) planar.push_back(static_cast<uint8_t>(v >> 8));
            planar.push_back(static_cast<uint8_t>(v));
        }
    return fx::psd(static_cast<int>(px.size()), 1, 4, depth, planar);
}

struct psd_case {
    const char *name;
    int depth;
    std::vector<sample> in;
    std::vector<rgba> want;
};

void PrintTo(const psd_case &c, std::ostream *os) { *os << c.name; }

// The library reads every file at 8 bits: a 16-bit PSD keeps the high byte of
// each sample (the low bytes below differ to show it) and then goes through
// the same 8-bit matte removal.
const psd_case kPsds[] = {
    // Alpha 255 and 0: no matte removal.
    {"8bit_opaque_and_clear", 8,
     {{10, 200, 255, 255}, {0, 128, 250, 0}, {77, 0, 3, 255}, {255, 255, 255, 0}},
     {{10, 200, 255, 255}, {0, 128, 250, 0}, {77, 0, 3, 255}, {255, 255, 255, 0}}},
    {"16bit_opaque_and_clear", 16,
     {{0x0A12, 0xC834, 0xFFFF, 0xFFFF}, {0x0001, 0x80FF, 0xFA00, 0x0000}, {0x4D99, 0x00AA, 0x0355, 0xFF00},
      {0xFFFF, 0xFF01, 0xFFFE, 0x00FF}},
     {{10, 200, 255, 255}, {0, 128, 250, 0}, {77, 0, 3, 255}, {255, 255, 255, 0}}},
    // Partial alpha, every colour at or above 255 - alpha: the matte comes
    // off within 0 to 255 (the last three pixels each hold a colour exactly
    // at that bound, which gives 0).
    {"8bit_matte_in_range", 8,
     {{200, 150, 127, 128}, {255, 254, 1, 254}, {128, 200, 250, 127}, {254, 255, 254, 1}},
     {{145, 45, 0, 128}, {255, 253, 0, 254}, {0, 144, 244, 127}, {0, 255, 0, 1}}},
    {"16bit_matte_in_range", 16,
     {{0xC812, 0x9634, 0x7FFF, 0x8001}, {0xFF00, 0xFEAB, 0x01CD, 0xFEEF}, {0x8011, 0xC822, 0xFA33, 0x7F44},
      {0xFE55, 0xFF66, 0xFE77, 0x0188}},
     {{145, 45, 0, 128}, {255, 253, 0, 254}, {0, 144, 244, 127}, {0, 255, 0, 1}}},
    // Colours below 255 - alpha: 0 (unclamped, x86-64 gave 3,203,255 for the
    // first pixel and 255,255,255 for the last), beside an in-range pixel
    // that keeps its value.
    {"8bit_matte_out_of_range", 8,
     {{0, 100, 126, 128}, {200, 150, 127, 128}, {10, 20, 30, 40}, {0, 0, 0, 1}},
     {{0, 0, 0, 128}, {145, 45, 0, 128}, {0, 0, 0, 40}, {0, 0, 0, 1}}},
    {"16bit_matte_out_of_range", 16,
     {{0x0012, 0x6434, 0x7EFF, 0x8001}, {0xC812, 0x9634, 0x7FFF, 0x8001}, {0x0A00, 0x1400, 0x1E00, 0x28FF},
      {0x0000, 0x00FF, 0x0080, 0x01AA}},
     {{0, 0, 0, 128}, {145, 45, 0, 128}, {0, 0, 0, 40}, {0, 0, 0, 1}}},
};

class PsdMatte : public ::testing::TestWithParam<psd_case> {};

TEST_P(PsdMatte, DecodesToThePinnedPixels)
{
    const psd_case &c = GetParam();
    image want(static_cast<int>(c.want.size()), 1);
    for (size_t i = 0; i < c.want.size(); ++i) want.set(static_cast<int>(i), 0, c.want[i]);
    const std::string file = fx::write(std::string("psd-matte/") + c.name + ".psd", psd_row(c.depth, c.in));
    EXPECT_TRUE(decodes_to(file, want));
}

INSTANTIATE_TEST_SUITE_P(Load, PsdMatte, ::testing::ValuesIn(kPsds),
                         [](const auto &info) { return std::string(info.param.name); });

// The decoder's 16-bit matte removal, which only a 16-bit read reaches (the
// library never makes one; the header is the one it is built with): values in
// range as before, below the range 0, and a value that rounds to 65536 (65535
// at alpha 1) is 65535 instead of wrapping to 0.
struct wide_case {
    const char *name;
    std::vector<sample> in, want;
};

void PrintTo(const wide_case &c, std::ostream *os) { *os << c.name; }

const wide_case kWide[] = {
    {"in_range",
     {{40000, 65535, 32768, 32768}, {65535, 1, 65534, 65534}, {30000, 54321, 25535, 40000}, {50000, 60000, 40000, 30000}},
     {{14465, 65535, 2, 32768}, {65535, 0, 65534, 65534}, {7315, 47162, 0, 40000}, {31598, 53443, 9753, 30000}}},
    {"out_of_range",
     {{0, 1000, 32766, 32768}, {40000, 65535, 32768, 32768}, {100, 65535, 300, 1}, {25534, 25535, 30000, 40000}},
     {{0, 0, 0, 32768}, {14465, 65535, 2, 32768}, {0, 65535, 0, 1}, {0, 0, 7315, 40000}}},
};

class PsdMatte16 : public ::testing::TestWithParam<wide_case> {};

TEST_P(PsdMatte16, DecodesToThePinnedSamples)
{
    const wide_case &c = GetParam();
    int w = 0, h = 0;
    std::vector<uint16_t> got;
    ASSERT_TRUE(fx::decode16(psd_row(16, c.in), w, h, got));
    ASSERT_EQ(w, static_cast<int>(c.want.size()));
    ASSERT_EQ(h, 1);
    std::vector<uint16_t> want;
    for (const sample &s : c.want) want.insert(want.end(), {s.r, s.g, s.b, s.a});
    EXPECT_EQ(got, want);
}

INSTANTIATE_TEST_SUITE_P(Load, PsdMatte16, ::testing::ValuesIn(kWide),
                         [](const auto &info) { return std::string(info.param.name); });

}  // namespace
