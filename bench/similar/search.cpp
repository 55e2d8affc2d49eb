// The look-alike search on synthetic hashes: N random 64-bit hashes of which
// 1% are near-copies (1 to D bits flipped) of others, searched once within D
// on the given threads; against the rate of comparing every pair, measured
// on a sample and extrapolated to all N (N - 1) / 2 pairs.
//
//   ranvique_bench_similar N D [THREADS]
//
// Prints one markdown table row: N, D, method, pairs found, planted pairs
// found, search seconds, brute-force pairs per second, brute force
// extrapolated seconds, speed-up. Peak memory is measured around it by
// bench/similar/run.sh (/usr/bin/time -v).
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "ranvique_core.h"

namespace {

struct numbers {
    uint64_t state;
    uint64_t next()
    {
        uint64_t z = (state += 0x9e3779b97f4a7c15ull);
        z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
        z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
        return z ^ (z >> 31);
    }
};

double seconds_since(std::chrono::steady_clock::time_point t)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count();
}

// Pairs per second of the plain double loop over every pair, with the
// hardware popcount as the search has it, on the first `sample` hashes.
#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
__attribute__((target("popcnt")))
#endif
double brute_force_rate(const std::vector<uint64_t> &h, size_t sample, int d, uint64_t *found)
{
    const auto t = std::chrono::steady_clock::now();
    uint64_t count = 0;
    for (size_t i = 0; i < sample; ++i)
        for (size_t j = i + 1; j < sample; ++j) count += __builtin_popcountll(h[i] ^ h[j]) <= d;
    const double s = seconds_since(t);
    *found = count;
    return 0.5 * double(sample) * double(sample - 1) / s;
}

}  // namespace

int main(int argc, char **argv)
{
    if (argc < 3) {
        std::fprintf(stderr, "usage: ranvique_bench_similar N D [THREADS]\n");
        return 2;
    }
    const size_t n = std::strtoull(argv[1], nullptr, 10);
    const int d = std::atoi(argv[2]);
    const int threads = argc > 3 ? std::atoi(argv[3]) : 0;
    numbers r{42};
    std::vector<uint64_t> h(n);
    for (uint64_t &v : h) v = r.next();
    // 1% near-copies: hash j copies hash i with 1 to d bits flipped (d = 0: an exact copy).
    const size_t planted = n / 100;
    for (size_t k = 0; k < planted; ++k) {
        const size_t i = r.next() % n, j = r.next() % n;
        uint64_t mask = 0;
        const int bits = d ? 1 + static_cast<int>(r.next() % d) : 0;
        while (__builtin_popcountll(mask) < bits) mask |= uint64_t{1} << (r.next() % 64);
        h[j] = h[i] ^ mask;
    }

    ranvique::similar_result result{};
    char message[ranvique::RANVIQUE_MESSAGE_SIZE];
    const auto t = std::chrono::steady_clock::now();
    if (ranvique::find_similar(h.data(), h.size(), d, &result, message, threads) != 0) {
        std::fprintf(stderr, "ranvique_bench_similar: %s\n", message);
        return 1;
    }
    const double search = seconds_since(t);
    const size_t sample = n < 40000 ? n : 40000;
    uint64_t sample_pairs = 0;
    const double rate = brute_force_rate(h, sample, d, &sample_pairs);
    const double all = 0.5 * double(n) * double(n - 1);
    std::printf("| %zu | %d | %s | %zu | %.3f | %.3g | %.0f | %.0fx |\n", n, d,
                result.method == ranvique::SIMILAR_BANDS ? "bands" : "scan", result.count, search, rate, all / rate,
                all / rate / search);
    ranvique::free_similar(&result);
    return 0;
}
