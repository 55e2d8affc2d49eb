// The look-alike search of the core: every pair within the radius and no
// other, against a brute-force count of all pairs, by both of its methods.
//
// The collections are 20,000 hashes by default. RANVIQUE_SIMILAR_TEST_HASHES
// sets another size (the memcheck and thread-sanitizer runs of
// scripts/hardening.sh take fewer, where the brute force is slow).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <tuple>
#include <vector>

#include "ranvique_core.h"

namespace {

using ranvique::similar_pair;
using ranvique::similar_result;

size_t collection_size()
{
    const char *v = std::getenv("RANVIQUE_SIMILAR_TEST_HASHES");
    if (v && *v) return static_cast<size_t>(std::strtoull(v, nullptr, 10));
    return 20000;
}

// A fixed stream of 64-bit numbers (splitmix64).
struct numbers {
    uint64_t state;
    uint64_t next()
    {
        uint64_t z = (state += 0x9e3779b97f4a7c15ull);
        z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
        z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
        return z ^ (z >> 31);
    }
    size_t below(size_t n) { return static_cast<size_t>(next() % n); }
};

// h with exactly `bits` of its bits flipped, chosen at random.
uint64_t flip(uint64_t h, int bits, numbers &r)
{
    uint64_t mask = 0;
    while (__builtin_popcountll(mask) < bits) mask |= uint64_t{1} << r.below(64);
    return h ^ mask;
}

struct pair_value {
    uint64_t a, b;
    int distance;
    bool operator==(const pair_value &o) const { return a == o.a && b == o.b && distance == o.distance; }
};

std::ostream &operator<<(std::ostream &os, const pair_value &p)
{
    return os << "(" << p.a << ", " << p.b << ", " << p.distance << ")";
}

// Every pair within d, by looking at all of them.
std::vector<pair_value> brute_force(const std::vector<uint64_t> &h, int d)
{
    std::vector<pair_value> out;
    for (size_t i = 0; i < h.size(); ++i)
        for (size_t j = i + 1; j < h.size(); ++j) {
            const int dist = __builtin_popcountll(h[i] ^ h[j]);
            if (dist <= d) out.push_back({i, j, dist});
        }
    return out;
}

std::vector<pair_value> brute_force_against(const std::vector<uint64_t> &h, const std::vector<uint64_t> &ref, int d)
{
    std::vector<pair_value> out;
    for (size_t i = 0; i < h.size(); ++i)
        for (size_t j = 0; j < ref.size(); ++j) {
            const int dist = __builtin_popcountll(h[i] ^ ref[j]);
            if (dist <= d) out.push_back({i, j, dist});
        }
    return out;
}

struct search {
    int status;
    int method;
    std::vector<pair_value> pairs;
    std::string message;
};

search collect(int status, similar_result &r, const char *message)
{
    search s{status, r.method, {}, status == 0 ? "" : message};
    if (status == 0) {
        for (size_t i = 0; i < r.count; ++i) s.pairs.push_back({r.pairs[i].a, r.pairs[i].b, r.pairs[i].distance});
        ranvique::free_similar(&r);
    }
    return s;
}

search find(const std::vector<uint64_t> &h, int d, int threads = 0)
{
    similar_result r{};
    char message[ranvique::RANVIQUE_MESSAGE_SIZE] = "";
    const int status = ranvique::find_similar(h.data(), h.size(), d, &r, message, threads);
    return collect(status, r, message);
}

search find_against(const std::vector<uint64_t> &h, const std::vector<uint64_t> &ref, int d, int threads = 0)
{
    similar_result r{};
    char message[ranvique::RANVIQUE_MESSAGE_SIZE] = "";
    const int status = ranvique::find_similar_against(h.data(), h.size(), ref.data(), ref.size(), d, &r, message,
                                                       threads);
    return collect(status, r, message);
}

// Random hashes with planted look-alikes at every distance from 0 to 17:
// pairs, chains (a~b~c, each step at that distance) and copies held by
// several inputs, placed at random positions.
std::vector<uint64_t> planted_collection(size_t n, uint64_t seed)
{
    numbers r{seed};
    std::vector<uint64_t> h(n);
    for (uint64_t &v : h) v = r.next();
    if (n < 8) return h;
    for (int dist = 0; dist <= ranvique::k_max_similar_distance + 1; ++dist) {
        for (int k = 0; k < 12; ++k) {
            const size_t i = r.below(n), j = r.below(n), m = r.below(n);
            h[j] = flip(h[i], dist, r);
            if (k % 3 == 0) h[m] = flip(h[j], dist, r);  // a chain
        }
    }
    for (int k = 0; k < 5; ++k) {
        const uint64_t v = h[r.below(n)];
        for (int c = 0; c < 4; ++c) h[r.below(n)] = v;  // copies
    }
    return h;
}

// Brute force over the shared collection, once: every pair within 17.
const std::vector<pair_value> &shared_truth(const std::vector<uint64_t> &h)
{
    static const std::vector<pair_value> truth = brute_force(h, ranvique::k_max_similar_distance + 1);
    return truth;
}

const std::vector<uint64_t> &shared_collection()
{
    static const std::vector<uint64_t> h = planted_collection(collection_size(), 20261213);
    return h;
}

std::vector<pair_value> within(const std::vector<pair_value> &all, int d)
{
    std::vector<pair_value> out;
    for (const pair_value &p : all)
        if (p.distance <= d) out.push_back(p);
    return out;
}

struct exact_case {
    int max_distance;
    int method;  // what random 64-bit hashes make the search choose
};

void PrintTo(const exact_case &c, std::ostream *os) { *os << "radius " << c.max_distance; }

class SimilarExact : public ::testing::TestWithParam<exact_case> {};

TEST_P(SimilarExact, EveryPairWithinTheRadiusAndNoOtherAsBruteForce)
{
    const exact_case c = GetParam();
    const std::vector<uint64_t> &h = shared_collection();
    const std::vector<pair_value> expected = within(shared_truth(h), c.max_distance);
    // The planted pairs at the radius and one beyond are there to be told apart.
    ASSERT_TRUE(std::any_of(shared_truth(h).begin(), shared_truth(h).end(),
                            [&](const pair_value &p) { return p.distance == c.max_distance; }));
    ASSERT_TRUE(std::any_of(shared_truth(h).begin(), shared_truth(h).end(),
                            [&](const pair_value &p) { return p.distance == c.max_distance + 1; }));
    const search s = find(h, c.max_distance);
    ASSERT_EQ(s.status, 0) << s.message;
    EXPECT_EQ(s.method, c.method);
    EXPECT_EQ(s.pairs, expected);
    // The same answer on one thread and on an odd number of them.
    EXPECT_EQ(find(h, c.max_distance, 1).pairs, expected);
    EXPECT_EQ(find(h, c.max_distance, 3).pairs, expected);
}

// Radius 16: bands of 3 and 4 bits hold a sixteenth of the collection each,
// more candidates than the pairs a scan looks at.
INSTANTIATE_TEST_SUITE_P(Similar, SimilarExact,
                         ::testing::Values(exact_case{0, ranvique::SIMILAR_BANDS},
                                           exact_case{1, ranvique::SIMILAR_BANDS},
                                           exact_case{4, ranvique::SIMILAR_BANDS},
                                           exact_case{8, ranvique::SIMILAR_BANDS},
                                           exact_case{16, ranvique::SIMILAR_SCAN}),
                         [](const ::testing::TestParamInfo<exact_case> &i) {
                             return "radius" + std::to_string(i.param.max_distance);
                         });

TEST(Similar, AllEqualHashesAreEveryPairAtDistanceZeroByTheScan)
{
    const std::vector<uint64_t> h(300, 0x0123456789abcdefull);
    const search s = find(h, 4);
    ASSERT_EQ(s.status, 0);
    EXPECT_EQ(s.method, ranvique::SIMILAR_SCAN);
    ASSERT_EQ(s.pairs.size(), 300u * 299u / 2);
    EXPECT_EQ(s.pairs, brute_force(h, 4));
}

// Hashes that differ only inside one band (radius 4: bands of 13, 13, 13, 13
// and 12 bits from bit 0) agree on every other band; each pair is still
// reported once, from the first band it agrees on.
class SimilarOneBand : public ::testing::TestWithParam<int> {};

TEST_P(SimilarOneBand, PairsDifferingInsideOneBandAreFoundOnce)
{
    const int band = GetParam();
    const int offset = 13 * band;
    numbers r{77u + static_cast<uint64_t>(band)};
    std::vector<uint64_t> h(2000);
    for (uint64_t &v : h) v = r.next();
    // Pairs at distances 1 to 5 whose difference lies inside the band.
    for (int k = 0; k < 40; ++k) {
        const int bits = 1 + k % 5;
        uint64_t mask = 0;
        while (__builtin_popcountll(mask) < bits) mask |= uint64_t{1} << (offset + static_cast<int>(r.below(12)));
        h[r.below(h.size())] = h[r.below(h.size())] ^ mask;
    }
    const search s = find(h, 4);
    ASSERT_EQ(s.status, 0);
    EXPECT_EQ(s.method, ranvique::SIMILAR_BANDS);
    EXPECT_EQ(s.pairs, brute_force(h, 4));
}

INSTANTIATE_TEST_SUITE_P(Similar, SimilarOneBand, ::testing::Range(0, 5));

TEST(Similar, AClusterDifferingInOneBandOnlyTurnsToTheScan)
{
    // 1,000 values that differ only in their low 10 bits: every later band
    // puts them all in one bucket.
    numbers r{5};
    const uint64_t base = r.next() & ~uint64_t{0x3ff};
    std::vector<uint64_t> h;
    for (uint64_t low = 0; low < 1000; ++low) h.push_back(base | ((low * 389) & 0x3ff));
    const search s = find(h, 4);
    ASSERT_EQ(s.status, 0);
    EXPECT_EQ(s.method, ranvique::SIMILAR_SCAN);
    EXPECT_EQ(s.pairs, brute_force(h, 4));
}

struct small_case {
    const char *name;
    std::vector<uint64_t> hashes;
    int max_distance;
    std::vector<pair_value> pairs;
};

void PrintTo(const small_case &c, std::ostream *os) { *os << c.name; }

class SimilarSmall : public ::testing::TestWithParam<small_case> {};

TEST_P(SimilarSmall, Pairs)
{
    const small_case &c = GetParam();
    const search s = find(c.hashes, c.max_distance);
    ASSERT_EQ(s.status, 0);
    EXPECT_EQ(s.pairs, c.pairs);
}

INSTANTIATE_TEST_SUITE_P(
    Similar, SimilarSmall,
    ::testing::Values(small_case{"none", {}, 4, {}}, small_case{"one", {42}, 16, {}},
                      small_case{"two_within", {0xff, 0xf0}, 4, {{0, 1, 4}}},
                      small_case{"two_beyond", {0xff, 0xf0}, 3, {}},
                      small_case{"two_equal_radius0", {7, 7}, 0, {{0, 1, 0}}},
                      small_case{"two_apart_radius0", {7, 6}, 0, {}},
                      small_case{"far_ends", {0, ~uint64_t{0}}, 16, {}},
                      small_case{"sixteen_bits", {0, 0xffff000000000000ull}, 16, {{0, 1, 16}}},
                      // Sorted by (a, b), whatever the order of the values.
                      small_case{"order",
                                 {9, 1, 9, 3, 1},
                                 1,
                                 {{0, 1, 1}, {0, 2, 0}, {0, 4, 1}, {1, 2, 1}, {1, 3, 1}, {1, 4, 0}, {2, 4, 1}, {3, 4, 1}}}),
    [](const ::testing::TestParamInfo<small_case> &i) { return std::string(i.param.name); });

class SimilarAgainst : public ::testing::TestWithParam<int> {};

TEST_P(SimilarAgainst, EveryPairAcrossTheSetsAsBruteForce)
{
    const int d = GetParam();
    const size_t n = std::max<size_t>(collection_size() / 4, 8);
    numbers r{1000u + static_cast<uint64_t>(d)};
    std::vector<uint64_t> h(n), ref(n + 7);
    for (uint64_t &v : h) v = r.next();
    for (uint64_t &v : ref) v = r.next();
    for (int dist = 0; dist <= d + 1; ++dist)
        for (int k = 0; k < 10; ++k) ref[r.below(ref.size())] = flip(h[r.below(n)], dist, r);
    // Equal values on both sides and within each.
    h[1] = h[2] = ref[3] = ref[4] = h[0];
    const search s = find_against(h, ref, d);
    ASSERT_EQ(s.status, 0) << s.message;
    EXPECT_EQ(s.method, d == 16 ? ranvique::SIMILAR_SCAN : ranvique::SIMILAR_BANDS);
    EXPECT_EQ(s.pairs, brute_force_against(h, ref, d));
    EXPECT_EQ(find_against(h, ref, d, 1).pairs, s.pairs);
}

INSTANTIATE_TEST_SUITE_P(Similar, SimilarAgainst, ::testing::Values(0, 1, 4, 8, 16));

TEST(Similar, AgainstAnEmptySideHasNoPairs)
{
    const std::vector<uint64_t> some = {1, 2, 3};
    for (const auto &[a, b] : {std::make_pair(some, std::vector<uint64_t>{}),
                               std::make_pair(std::vector<uint64_t>{}, some)}) {
        const search s = find_against(a, b, 4);
        EXPECT_EQ(s.status, 0);
        EXPECT_TRUE(s.pairs.empty());
    }
}

TEST(Similar, AgainstKeepsTheSidesApart)
{
    // a indexes the inputs and b the reference, never swapped; pairs within
    // one side are not reported.
    const search s = find_against({5, 5, 0xff00}, {0xff01, 4}, 1);
    ASSERT_EQ(s.status, 0);
    EXPECT_EQ(s.pairs, (std::vector<pair_value>{{0, 1, 1}, {1, 1, 1}, {2, 0, 1}}));
}

TEST(Similar, ARadiusOutOfRangeIsRefusedAndTheResultLeftAlone)
{
    const std::vector<uint64_t> h = {1, 2};
    for (int d : {-1, 17, 64}) {
        similar_pair marker{};
        similar_result r{&marker, 99, 7};
        char message[ranvique::RANVIQUE_MESSAGE_SIZE] = "";
        EXPECT_EQ(ranvique::find_similar(h.data(), h.size(), d, &r, message), -1);
        EXPECT_EQ(std::string(message),
                  "Maximum distance " + std::to_string(d) + " is out of range (0 to 16)");
        EXPECT_EQ(r.pairs, &marker);
        EXPECT_EQ(r.count, 99u);
        message[0] = '\0';
        EXPECT_EQ(ranvique::find_similar_against(h.data(), h.size(), h.data(), h.size(), d, &r, message), -1);
        EXPECT_EQ(std::string(message),
                  "Maximum distance " + std::to_string(d) + " is out of range (0 to 16)");
    }
}

TEST(Similar, NullPointersAreRefused)
{
    char message[ranvique::RANVIQUE_MESSAGE_SIZE] = "";
    similar_result r{};
    EXPECT_EQ(ranvique::find_similar(nullptr, 3, 4, &r, message), -1);
    EXPECT_STREQ(message, "Null hashes or result pointer");
    const uint64_t h[2] = {1, 2};
    EXPECT_EQ(ranvique::find_similar(h, 2, 4, nullptr, message), -1);
    EXPECT_EQ(ranvique::find_similar_against(h, 2, nullptr, 1, 4, &r, message), -1);
    EXPECT_STREQ(message, "Null hashes or result pointer");
    // No hashes at all need no pointer.
    EXPECT_EQ(ranvique::find_similar(nullptr, 0, 4, &r, message), 0);
    EXPECT_EQ(r.count, 0u);
    ranvique::free_similar(&r);
    ranvique::free_similar(&r);
    ranvique::free_similar(nullptr);
}

}  // namespace
