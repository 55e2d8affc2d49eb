// The one reading of a file name's extension (the core's extension_offset,
// through the hosts' lower_extension) and the one joining of a folder and a
// relative path (dirs::join_path), with the rule for '\': a separator on
// Windows, an ordinary character of a name elsewhere.
#include <gtest/gtest.h>

#include <string>

#include "ranvique_core.h"
#include "ranvique_dirs.h"
#include "ranvique_verdict.h"

namespace {

struct extension_case {
    const char *path;
    const char *extension;  // lower_extension's answer
    const char *written;    // the writers' reading (extension_offset): a name that is only an extension has none
};

void PrintTo(const extension_case &c, std::ostream *os) { *os << '"' << c.path << '"'; }

#if defined(_WIN32)
constexpr bool k_backslash_separates = true;
#else
constexpr bool k_backslash_separates = false;
#endif

const extension_case kExtensions[] = {
    {"shot.png", ".png", ".png"},
    {"shots/Home.PNG", ".png", ".PNG"},
    {"a.tar.JPEG", ".jpeg", ".JPEG"},
    {"diff.", ".", "."},
    {"diff", "", ""},
    {"", "", ""},
    {".png", ".png", ""},
    {"shots/.jpg", ".jpg", ""},
    {"shots/..png", ".png", ".png"},
    {"out.jpg/diff", "", ""},
    {"shots.d/", "", ""},
    {"/", "", ""},
    // Only on Windows does '\' end the folder part.
    {"out.jpg\\diff", k_backslash_separates ? "" : ".jpg\\diff", k_backslash_separates ? "" : ".jpg\\diff"},
    {"shots\\.bmp", ".bmp", k_backslash_separates ? "" : ".bmp"},
    {"shots\\home.BMP", ".bmp", ".BMP"},
};

class Extension : public ::testing::TestWithParam<extension_case> {};

TEST_P(Extension, IsTheTextFromTheLastDotOfTheFileName)
{
    const extension_case &c = GetParam();
    EXPECT_EQ(ranvique::lower_extension(c.path), c.extension);
    const std::string path = c.path;
    EXPECT_EQ(path.substr(ranvique::extension_offset(path.data(), path.size())), c.written);
}

INSTANTIATE_TEST_SUITE_P(Paths, Extension, ::testing::ValuesIn(kExtensions));

TEST(Paths, BackslashSeparatesFoldersOnlyOnWindows)
{
    EXPECT_TRUE(ranvique::is_path_separator('/'));
    EXPECT_EQ(ranvique::is_path_separator('\\'), k_backslash_separates);
    EXPECT_FALSE(ranvique::is_path_separator('.'));
    EXPECT_FALSE(ranvique::is_path_separator(':'));
}

struct join_case {
    const char *root, *rel, *joined;
};

const join_case kJoins[] = {
    {"shots", "a/b.png", "shots/a/b.png"},
    {"shots/", "a.png", "shots/a.png"},
    {"/", "a.png", "/a.png"},
    {"", "a.png", "/a.png"},
    {"shots", "", "shots"},
    {"shots\\", "a.png", k_backslash_separates ? "shots\\a.png" : "shots\\/a.png"},
};

TEST(Paths, JoinAddsOneSeparatorUnlessTheFolderEndsInOne)
{
    for (const join_case &c : kJoins)
        EXPECT_EQ(ranvique::dirs::join_path(c.root, c.rel), c.joined) << c.root << " + " << c.rel;
}

}  // namespace
