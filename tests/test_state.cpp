// Library state: the last-error text, the statistics text, init and cleanup.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>

#include "host.h"
#include "images.h"

using host::error;
using host::lib;

namespace {

// Writes a 4x3 opaque white PNG under state/ and returns its path; every call rewrites the same
// file, so tests may call it more than once.
std::string white_png()
{
    return fx::write("state/white.png", fx::png(fx::image(4, 3, {255, 255, 255, 255})));
}

// Against white_png every one of the 12 pixels differs, which the tests pin as similarity 25 and
// different_pixels 12.
std::string black_png()
{
    return fx::write("state/black.png", fx::png(fx::image(4, 3, {0, 0, 0, 255})));
}

}  // namespace

// The last-error text lives in one buffer: its pointer stays the same even after a failing call
// writes into it.
TEST(State, LastErrorIsEmptyAndStableRightAfterLoading)
{
    const char *first = lib().last_error();
    ASSERT_NE(first, nullptr);
    EXPECT_STREQ(first, "");
    EXPECT_EQ(lib().last_error(), first);
    lib().similarity(nullptr, nullptr);
    EXPECT_EQ(lib().last_error(), first);
}

// init returns 1 however often it is called, and each call empties a message left by an earlier
// failure.
TEST(State, InitReturnsOneEveryTimeAndEmptiesTheMessage)
{
    EXPECT_EQ(lib().similarity(nullptr, "x"), -1.0f);
    EXPECT_EQ(error(), "Null image path or metrics pointer");
    for (int i = 0; i < 3; ++i) EXPECT_EQ(lib().init(), 1);
    EXPECT_EQ(error(), "");
}

// A successful similarity call clears the message; the perceptual test below shows that not every
// successful call does.
TEST(State, SuccessfulPixelCallEmptiesAnEarlierMessage)
{
    std::string a = white_png();
    EXPECT_EQ(lib().similarity("missing.png", a.c_str()), -1.0f);
    EXPECT_NE(error(), "");
    EXPECT_EQ(lib().similarity(a.c_str(), a.c_str()), 100.0f);
    EXPECT_EQ(error(), "");
}

TEST(State, SuccessfulPerceptualCallKeepsAnEarlierMessage)
{
    std::string a = white_png();
    EXPECT_EQ(lib().similarity(nullptr, a.c_str()), -1.0f);
    EXPECT_EQ(lib().perceptual(a.c_str(), a.c_str()), 100.0f);
    EXPECT_EQ(error(), "Null image path or metrics pointer");
}

// Each failure overwrites the text, so only the latest message is left.
TEST(State, MessagesReplaceEachOtherAndNeverAccumulate)
{
    EXPECT_EQ(lib().similarity("/nonexistent/one.png", "b"), -1.0f);
    EXPECT_EQ(lib().similarity(nullptr, nullptr), -1.0f);
    EXPECT_EQ(error(), "Null image path or metrics pointer");
    EXPECT_EQ(lib().similarity("/nonexistent/two.png", "b"), -1.0f);
    EXPECT_EQ(error(), "Failed to load '/nonexistent/two.png': Unable to open file");
}

// stats returns a pointer to library-held text: init leaves that text alone, while cleanup empties
// it in place, so the pointer taken before now reads "".
TEST(State, CleanupEmptiesTheStatsTextInPlaceAndInitDoesNot)
{
    std::string a = white_png(), b = black_png();
    const char *text = lib().stats(a.c_str(), b.c_str());
    ASSERT_NE(text, nullptr);
    const std::string report = text;
    EXPECT_EQ(report, "{\"identical\":false,\"similarity\":25.00,\"different_pixels\":12,\"total_pixels\":12}");
    EXPECT_EQ(lib().init(), 1);
    EXPECT_EQ(std::string(text), report);
    lib().cleanup();
    EXPECT_STREQ(text, "");
    EXPECT_EQ(error(), "");
}

// A failing stats call returns null without touching the earlier report, and the next success
// hands back the same pointer.
TEST(State, FailedStatsKeepsThePreviousText)
{
    std::string a = white_png();
    const char *text = lib().stats(a.c_str(), a.c_str());
    ASSERT_NE(text, nullptr);
    const std::string report = text;
    EXPECT_EQ(lib().stats(a.c_str(), "/nonexistent.png"), nullptr);
    EXPECT_EQ(lib().stats(nullptr, a.c_str()), nullptr);
    EXPECT_EQ(std::string(text), report);
    EXPECT_EQ(lib().stats(a.c_str(), a.c_str()), text);
}

// The buffer holds 1024 bytes, so a message stops at 1023 characters plus NUL; after the
// 16-character prefix "Failed to load '", 1007 characters of the path fit.
TEST(State, LongPathMessageIsCutAt1023Characters)
{
    std::string path = "/nonexistent/";
    while (path.size() < 2000) path += 'p';
    EXPECT_EQ(lib().similarity(path.c_str(), path.c_str()), -1.0f);
    const std::string message = error();
    ASSERT_EQ(message.size(), 1023u);
    EXPECT_EQ(message, "Failed to load '" + path.substr(0, 1007));
}

// cleanup and init must work even before any other call has set up state.
TEST(State, CleanupAndInitBeforeAnyOtherCallThenEverythingWorks)
{
    lib().cleanup();
    EXPECT_EQ(lib().init(), 1);
    lib().cleanup();
    std::string a = white_png(), b = black_png();
    EXPECT_EQ(lib().similarity(a.c_str(), b.c_str()), 25.0f);
    EXPECT_NE(lib().stats(a.c_str(), a.c_str()), nullptr);
    EXPECT_EQ(lib().diff(a.c_str(), b.c_str(), fx::path("state-diff.png").c_str()), 1);
    EXPECT_EQ(lib().perceptual(a.c_str(), a.c_str()), 100.0f);
    EXPECT_EQ(error(), "");
}

// ---- the bytes behind the last-error text ----

namespace {

// Fills the whole last-error text: a message of 1023 characters.
std::string long_message()
{
    // A 2000-character path makes the message reach the 1023-character cap, and the raw 1024 bytes
    // are read so the caller can compare every byte later.
    std::string path = "/nonexistent/";
    while (path.size() < 2000) path += 'q';
    EXPECT_EQ(lib().similarity(path.c_str(), "b"), -1.0f);
    std::string text(lib().last_error(), 1024);
    EXPECT_EQ(text.find('\0'), 1023u);
    return text;
}

// One failing call and the message it is expected to leave.
struct message_case {
    const char *name;
    std::function<bool()> fails;  // true when the call reported its failure
    const char *message;
    bool fixed;  // a fixed text; otherwise a formatted one
};

void PrintTo(const message_case &c, std::ostream *os) { *os << c.name; }

// The fixed messages come from null or empty arguments; the formatted ones embed a path or a write
// failure.
const message_case kMessages[] = {
    {"similarity_null_paths", [] { return lib().similarity(nullptr, nullptr) == -1.0f; },
     "Null image path or metrics pointer", true},
    {"stats_null_secondary", [] { return lib().stats(white_png().c_str(), nullptr) == nullptr; },
     "Null image path or metrics pointer", true},
    {"diff_null_primary", [] { return lib().diff(nullptr, "b", fx::path("state/out.png").c_str()) == 0; },
     "Null image path or metrics pointer", true},
    {"diff_empty_output", [] { return lib().diff("a", "b", "") == 0; }, "Null or empty output image path", true},
    {"similarity_missing_file", [] { return lib().similarity("/nonexistent/s.png", "b") == -1.0f; },
     "Failed to load '/nonexistent/s.png': Unable to open file", false},
    {"perceptual_missing_secondary",
     [] { return lib().perceptual(white_png().c_str(), "/nonexistent/p.png") == -1.0f; },
     "Failed to load '/nonexistent/p.png': Unable to open file", false},
    {"diff_into_missing_folder",
     [] { return lib().diff(white_png().c_str(), black_png().c_str(), "/nonexistent/d.png") == 0; },
     "Failed to write diff output file '/nonexistent/d.png'", false},
};

class MessageBytes : public ::testing::TestWithParam<message_case> {};

// After a message that filled the text, a fixed message rewrites all 1024
// bytes (zeros behind it, as strncpy leaves them); a formatted one stores its
// characters and NUL and leaves the older bytes behind them. Index 1023 is
// zero either way.
TEST_P(MessageBytes, ShortMessageAfterALongOneLeavesTheExpectedBytes)
{
    // long_message runs first so every byte after the short message holds something, which shows
    // whether the later write cleared it.
    const message_case &c = GetParam();
    const std::string before = long_message();
    ASSERT_TRUE(c.fails());
    const size_t n = strlen(c.message);
    std::string want = std::string(c.message) + '\0';
    // For "Null image path or metrics pointer" (34 characters), want holds 35 bytes with its NUL,
    // then 988 more bytes, zeros or those of the long message, and the final NUL makes 1024.
    want += c.fixed ? std::string(1023 - want.size(), '\0') : before.substr(want.size(), 1023 - want.size());
    want += '\0';
    ASSERT_EQ(want.size(), 1024u);
    const std::string got(lib().last_error(), 1024);
    EXPECT_EQ(got.substr(0, n), c.message);
    // Finds the first byte that differs, so a failure names its index and both values instead of
    // dumping 1024 bytes.
    size_t i = 0;
    while (i < want.size() && got[i] == want[i]) ++i;
    EXPECT_EQ(i, want.size()) << "byte " << i << " is " << int(static_cast<unsigned char>(got[i])) << ", want "
                              << int(static_cast<unsigned char>(want[i]));
}

// Each instance is named after its case, so a failure names the call that left the wrong bytes.
INSTANTIATE_TEST_SUITE_P(State, MessageBytes, ::testing::ValuesIn(kMessages),
                         [](const auto &info) { return std::string(info.param.name); });

}  // namespace
