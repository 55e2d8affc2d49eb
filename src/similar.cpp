// Look-alike search over 64-bit perceptual hashes: every pair within a
// Hamming radius D (0 to 16), exactly.
//
// Multi-index hashing. The 64 bits are cut into D + 1 disjoint bands of
// near-equal width (64 / (D + 1) bits, the first 64 % (D + 1) bands one bit
// wider, band 0 at bit 0). Two hashes that differ in at most D bits cannot
// differ in every one of D + 1 bands, so they agree exactly on at least one:
// bucketing the hashes by each band's value and comparing only hashes that
// share a bucket finds every pair. A pair is kept only in the first band on
// which it agrees, so it is reported once.
//
// Equal hashes are collapsed first: the search runs over distinct values, and
// a pair of values stands for every pair of the inputs holding them (a value
// held by several inputs pairs them at distance 0). So many copies of one
// image cost nothing in the search.
//
// When the bands are too narrow for the values to spread (large D, or values
// clustered in a few bits), the buckets hold most of the collection and the
// bands would test more candidates than a plain scan of all pairs of distinct
// values. The candidate count is known before searching (the sum over bands
// and buckets of the pairs a bucket holds); when it reaches half the scan's
// pair count, the sorted values are scanned instead. Both ways give the same
// pairs; the result says which ran.
//
// Memory is linear in the number of hashes: the distinct values, their
// inputs, and one bucket array per band being searched (one per thread).

#include "core_internal.h"
#include "../pool/ordered_pool.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

namespace ranvique {

namespace {

using internal::count_bits;

constexpr int k_max_threads = 256;

// ---- hardware popcount where the processor has it ----
// The candidate loops are compiled twice on x86: once for processors with the
// popcnt instruction (chosen at run time) and once without.
#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
#define RANVIQUE_SIMILAR_DISPATCH 1
#define RANVIQUE_POPCNT_TARGET __attribute__((target("popcnt")))
#else
#define RANVIQUE_SIMILAR_DISPATCH 0
#define RANVIQUE_POPCNT_TARGET
#endif

bool has_popcnt()
{
#if RANVIQUE_SIMILAR_DISPATCH
    __builtin_cpu_init();  // idempotent; the model may not be read yet in a module just loaded
    return __builtin_cpu_supports("popcnt");
#else
    return false;
#endif
}

// ---- the bands ----
struct band_layout {
    int count;
    int offset[17];
    int width[17];
    uint64_t mask[17];  // the band's bits in place
};

band_layout layout_bands(int max_distance)
{
    band_layout b{};
    b.count = max_distance + 1;
    const int base = 64 / b.count, extra = 64 % b.count;
    int at = 0;
    for (int k = 0; k < b.count; ++k) {
        b.offset[k] = at;
        b.width[k] = base + (k < extra ? 1 : 0);
        b.mask[k] = (b.width[k] == 64 ? ~uint64_t{0} : ((uint64_t{1} << b.width[k]) - 1)) << at;
        at += b.width[k];
    }
    return b;
}

// Band k's value (bands are at most 32 bits wide when there are two or more).
inline uint32_t band_value(const band_layout &b, int k, uint64_t h)
{
    return static_cast<uint32_t>((h & b.mask[k]) >> b.offset[k]);
}

// True when two hashes whose exclusive or is z agree on a band before `band`:
// the pair belongs to that earlier band.
RANVIQUE_ALWAYS_INLINE bool agrees_earlier(const band_layout &b, int band, uint64_t z)
{
    for (int k = 0; k < band; ++k)
        if ((z & b.mask[k]) == 0) return true;
    return false;
}

// ---- distinct values ----
// The distinct hashes of one side, ascending, and for each the inputs that
// hold it (ascending): value[v] is held by member[start[v] .. start[v + 1]).
struct value_set {
    std::vector<uint64_t> value;
    std::vector<uint64_t> start;
    std::vector<uint64_t> member;
};

void collect_values(const uint64_t *hashes, size_t n, value_set *s)
{
    std::vector<std::pair<uint64_t, uint64_t>> order(n);
    for (size_t i = 0; i < n; ++i) order[i] = {hashes[i], i};
    std::sort(order.begin(), order.end());
    s->member.resize(n);
    size_t distinct = 0;
    for (size_t i = 0; i < n; ++i)
        if (i == 0 || order[i].first != order[i - 1].first) ++distinct;
    s->value.reserve(distinct);
    s->start.reserve(distinct + 1);
    for (size_t i = 0; i < n; ++i) {
        if (i == 0 || order[i].first != order[i - 1].first) {
            s->value.push_back(order[i].first);
            s->start.push_back(i);
        }
        s->member[i] = order[i].second;
    }
    s->start.push_back(n);
}

// A pair of distinct values (indices into value_set::value) and its distance.
struct value_pair {
    uint32_t x, y;
    uint32_t distance;
};

// ---- running on the core's own threads ----
unsigned thread_count(int threads)
{
    if (threads <= 0) threads = static_cast<int>(pool::processors());
    if (threads > k_max_threads) threads = k_max_threads;
    return threads < 1 ? 1u : static_cast<unsigned>(threads);
}

// Runs work(w) for w in [0, workers): w = 0 on the calling thread, the others
// on threads of their own (fewer when the system starts fewer; work pulls its
// tasks from a shared counter, so the started ones do it all). work must not
// throw.
template <class Work>
void run_workers(unsigned workers, Work &work)
{
#if RANVIQUE_POOL_THREADS
    std::vector<pool::sys::thread> started;
    struct body {
        Work *work;
        unsigned w;
        void operator()() { (*work)(w); }
    };
    std::vector<body> jobs;
    try {
        jobs.reserve(workers);
        started.reserve(workers);
        for (unsigned w = 1; w < workers; ++w) jobs.push_back(body{&work, w});
        for (body &j : jobs) started.emplace_back(j);
    } catch (...) {
        // fewer threads than asked
    }
    work(0u);
    for (pool::sys::thread &t : started) t.join();
#else
    (void)workers;
    work(0u);
#endif
}

// What the workers share: a counter of tasks, a failure flag, and each
// worker's found pairs.
struct shared_work {
    std::atomic<size_t> next{0};
    std::atomic<bool> failed{false};
    std::vector<std::vector<value_pair>> found;
};

// ---- candidate counting ----
// Pairs a band's buckets hold: within one side, or across two.
double count_candidates(const band_layout &b, int k, const value_set &a, const value_set *r,
                        std::vector<uint32_t> &scratch_a, std::vector<uint32_t> &scratch_r)
{
    const size_t ua = a.value.size();
    double total = 0;
    if (b.width[k] <= 16) {
        scratch_a.assign(size_t{1} << b.width[k], 0);
        for (size_t v = 0; v < ua; ++v) ++scratch_a[band_value(b, k, a.value[v])];
        if (!r) {
            for (uint32_t c : scratch_a) total += 0.5 * c * (c - 1.0);
        } else {
            scratch_r.assign(size_t{1} << b.width[k], 0);
            for (uint64_t h : r->value) ++scratch_r[band_value(b, k, h)];
            for (size_t i = 0; i < scratch_a.size(); ++i) total += 1.0 * scratch_a[i] * scratch_r[i];
        }
        return total;
    }
    scratch_a.resize(ua);
    for (size_t v = 0; v < ua; ++v) scratch_a[v] = band_value(b, k, a.value[v]);
    std::sort(scratch_a.begin(), scratch_a.end());
    if (!r) {
        for (size_t i = 0; i < ua;) {
            size_t j = i;
            while (j < ua && scratch_a[j] == scratch_a[i]) ++j;
            total += 0.5 * double(j - i) * double(j - i - 1);
            i = j;
        }
        return total;
    }
    const size_t ur = r->value.size();
    scratch_r.resize(ur);
    for (size_t v = 0; v < ur; ++v) scratch_r[v] = band_value(b, k, r->value[v]);
    std::sort(scratch_r.begin(), scratch_r.end());
    for (size_t i = 0, j = 0; i < ua && j < ur;) {
        if (scratch_a[i] < scratch_r[j]) {
            ++i;
        } else if (scratch_r[j] < scratch_a[i]) {
            ++j;
        } else {
            size_t i2 = i, j2 = j;
            while (i2 < ua && scratch_a[i2] == scratch_a[i]) ++i2;
            while (j2 < ur && scratch_r[j2] == scratch_r[j]) ++j2;
            total += double(i2 - i) * double(j2 - j);
            i = i2;
            j = j2;
        }
    }
    return total;
}

// ---- the band search ----
// Sorted (band value, value index) keys of one side for band k.
void bucket_keys(const band_layout &b, int k, const value_set &s, std::vector<uint64_t> &keys)
{
    const size_t u = s.value.size();
    keys.resize(u);
    for (size_t v = 0; v < u; ++v) keys[v] = (uint64_t{band_value(b, k, s.value[v])} << 32) | v;
    std::sort(keys.begin(), keys.end());
}

// The pairs of one bucket within one side: bucket holds value indices.
RANVIQUE_ALWAYS_INLINE void join_bucket(const band_layout &b, int k, int d, const uint64_t *keys, size_t size,
                                        const value_set &s, std::vector<uint64_t> &h,
                                        std::vector<value_pair> &out)
{
    h.resize(size);
    for (size_t i = 0; i < size; ++i) h[i] = s.value[static_cast<uint32_t>(keys[i])];
    const uint64_t *hv = h.data();
    for (size_t i = 0; i + 1 < size; ++i) {
        const uint64_t x = hv[i];
        for (size_t j = i + 1; j < size; ++j) {
            const uint64_t z = x ^ hv[j];
            const int dist = count_bits(z);
            if (dist > d || agrees_earlier(b, k, z)) continue;
            uint32_t p = static_cast<uint32_t>(keys[i]), q = static_cast<uint32_t>(keys[j]);
            if (p > q) std::swap(p, q);
            out.push_back({p, q, static_cast<uint32_t>(dist)});
        }
    }
}

// The pairs of two buckets with one band value, across the sides.
RANVIQUE_ALWAYS_INLINE void join_buckets(const band_layout &b, int k, int d, const uint64_t *keys_a, size_t size_a,
                                         const value_set &a, const uint64_t *keys_r, size_t size_r,
                                         const value_set &r, std::vector<uint64_t> &h, std::vector<value_pair> &out)
{
    h.resize(size_r);
    for (size_t j = 0; j < size_r; ++j) h[j] = r.value[static_cast<uint32_t>(keys_r[j])];
    const uint64_t *hv = h.data();
    for (size_t i = 0; i < size_a; ++i) {
        const uint64_t x = a.value[static_cast<uint32_t>(keys_a[i])];
        for (size_t j = 0; j < size_r; ++j) {
            const uint64_t z = x ^ hv[j];
            const int dist = count_bits(z);
            if (dist > d || agrees_earlier(b, k, z)) continue;
            out.push_back({static_cast<uint32_t>(keys_a[i]), static_cast<uint32_t>(keys_r[j]),
                           static_cast<uint32_t>(dist)});
        }
    }
}

struct band_scratch {
    std::vector<uint64_t> keys_a, keys_r, h;
};

// Searches band k: bucket both sides, join equal buckets.
RANVIQUE_ALWAYS_INLINE void search_band_body(const band_layout &b, int k, int d, const value_set &a,
                                             const value_set *r, band_scratch &s, std::vector<value_pair> &out)
{
    bucket_keys(b, k, a, s.keys_a);
    const uint64_t *ka = s.keys_a.data();
    const size_t ua = s.keys_a.size();
    if (!r) {
        for (size_t i = 0; i < ua;) {
            size_t j = i + 1;
            while (j < ua && (ka[j] >> 32) == (ka[i] >> 32)) ++j;
            if (j - i > 1) join_bucket(b, k, d, ka + i, j - i, a, s.h, out);
            i = j;
        }
        return;
    }
    bucket_keys(b, k, *r, s.keys_r);
    const uint64_t *kr = s.keys_r.data();
    const size_t ur = s.keys_r.size();
    for (size_t i = 0, j = 0; i < ua && j < ur;) {
        const uint64_t va = ka[i] >> 32, vr = kr[j] >> 32;
        if (va < vr) {
            ++i;
        } else if (vr < va) {
            ++j;
        } else {
            size_t i2 = i + 1, j2 = j + 1;
            while (i2 < ua && (ka[i2] >> 32) == va) ++i2;
            while (j2 < ur && (kr[j2] >> 32) == vr) ++j2;
            join_buckets(b, k, d, ka + i, i2 - i, a, kr + j, j2 - j, *r, s.h, out);
            i = i2;
            j = j2;
        }
    }
}

RANVIQUE_POPCNT_TARGET void search_band_popcnt(const band_layout &b, int k, int d, const value_set &a,
                                               const value_set *r, band_scratch &s, std::vector<value_pair> &out)
{
    search_band_body(b, k, d, a, r, s, out);
}

void search_band_plain(const band_layout &b, int k, int d, const value_set &a, const value_set *r, band_scratch &s,
                       std::vector<value_pair> &out)
{
    search_band_body(b, k, d, a, r, s, out);
}

// ---- the scan ----
// Rows [first, last) of the scan: value x against every later value (within
// one side) or every reference value.
RANVIQUE_ALWAYS_INLINE void scan_rows_body(int d, const value_set &a, const value_set *r, size_t first, size_t last,
                                           std::vector<value_pair> &out)
{
    const uint64_t *va = a.value.data();
    const uint64_t *vr = r ? r->value.data() : va;
    const size_t ur = r ? r->value.size() : a.value.size();
    for (size_t i = first; i < last; ++i) {
        const uint64_t x = va[i];
        for (size_t j = r ? 0 : i + 1; j < ur; ++j) {
            const int dist = count_bits(x ^ vr[j]);
            if (dist <= d) out.push_back({static_cast<uint32_t>(i), static_cast<uint32_t>(j), static_cast<uint32_t>(dist)});
        }
    }
}

RANVIQUE_POPCNT_TARGET void scan_rows_popcnt(int d, const value_set &a, const value_set *r, size_t first,
                                             size_t last, std::vector<value_pair> &out)
{
    scan_rows_body(d, a, r, first, last, out);
}

void scan_rows_plain(int d, const value_set &a, const value_set *r, size_t first, size_t last,
                     std::vector<value_pair> &out)
{
    scan_rows_body(d, a, r, first, last, out);
}

// ---- the search ----
// Equal values across the sides (radius 0 against a reference): a merge of
// the two ascending value lists.
void match_equal(const value_set &a, const value_set &r, std::vector<value_pair> &out)
{
    for (size_t i = 0, j = 0; i < a.value.size() && j < r.value.size();) {
        if (a.value[i] < r.value[j]) {
            ++i;
        } else if (r.value[j] < a.value[i]) {
            ++j;
        } else {
            out.push_back({static_cast<uint32_t>(i), static_cast<uint32_t>(j), 0});
            ++i;
            ++j;
        }
    }
}

// Pairs of distinct values within d: a against itself (r null) or against r.
// Returns the method used; throws std::bad_alloc when memory runs out.
int search_values(const value_set &a, const value_set *r, int d, unsigned threads, std::vector<value_pair> &found)
{
    const double ua = static_cast<double>(a.value.size());
    const double scan_pairs = r ? ua * static_cast<double>(r->value.size()) : 0.5 * ua * (ua - 1);
    if (d == 0) {
        // One band: the whole hash. Distinct values within one side never
        // agree on it; across two sides the equal values are the pairs.
        if (r) match_equal(a, *r, found);
        return scan_pairs > 0 ? SIMILAR_BANDS : SIMILAR_SCAN;
    }
    const band_layout bands = layout_bands(d);
    const bool popcnt = has_popcnt();
    const unsigned workers = std::min<unsigned>(threads, static_cast<unsigned>(bands.count));

    // How many candidates the bands would test.
    std::vector<double> candidates(bands.count, 0.0);
    {
        shared_work w;
        auto count = [&](unsigned) {
            try {
                std::vector<uint32_t> sa, sr;
                for (;;) {
                    const size_t k = w.next++;
                    if (k >= static_cast<size_t>(bands.count) || w.failed) return;
                    candidates[k] = count_candidates(bands, static_cast<int>(k), a, r, sa, sr);
                }
            } catch (...) {
                w.failed = true;
            }
        };
        run_workers(workers, count);
        if (w.failed) throw std::bad_alloc();
    }
    double total = 0;
    for (double c : candidates) total += c;

    shared_work w;
    const bool use_bands = 2 * total < scan_pairs;
    if (use_bands) {
        w.found.resize(workers);
        auto search = [&](unsigned worker) {
            try {
                band_scratch s;
                for (;;) {
                    const size_t k = w.next++;
                    if (k >= static_cast<size_t>(bands.count) || w.failed) return;
                    if (popcnt)
                        search_band_popcnt(bands, static_cast<int>(k), d, a, r, s, w.found[worker]);
                    else
                        search_band_plain(bands, static_cast<int>(k), d, a, r, s, w.found[worker]);
                }
            } catch (...) {
                w.failed = true;
            }
        };
        run_workers(workers, search);
    } else {
        // Rows in small blocks handed out in turn: the rows of the triangle
        // shrink, so equal shares of rows would not be equal work.
        const size_t rows = a.value.size();
        const size_t block = 64;
        const size_t blocks = (rows + block - 1) / block;
        const unsigned scan_workers = static_cast<unsigned>(std::min<size_t>(threads, blocks ? blocks : 1));
        w.found.resize(scan_workers);
        auto scan = [&](unsigned worker) {
            try {
                for (;;) {
                    const size_t b = w.next++;
                    if (b >= blocks || w.failed) return;
                    const size_t first = b * block, last = std::min(rows, first + block);
                    if (popcnt)
                        scan_rows_popcnt(d, a, r, first, last, w.found[worker]);
                    else
                        scan_rows_plain(d, a, r, first, last, w.found[worker]);
                }
            } catch (...) {
                w.failed = true;
            }
        };
        run_workers(scan_workers, scan);
    }
    if (w.failed) throw std::bad_alloc();
    size_t count = 0;
    for (const auto &f : w.found) count += f.size();
    found.reserve(count);
    for (auto &f : w.found) {
        found.insert(found.end(), f.begin(), f.end());
        std::vector<value_pair>().swap(f);
    }
    return use_bands ? SIMILAR_BANDS : SIMILAR_SCAN;
}

bool by_inputs(const similar_pair &p, const similar_pair &q) { return p.a != q.a ? p.a < q.a : p.b < q.b; }

// The pairs of inputs that the pairs of values stand for, sorted by (a, b).
// Within one side (r null) a value held by several inputs pairs them at
// distance 0. Returns 0 when the result cannot be allocated.
int expand_pairs(const value_set &a, const value_set *r, const std::vector<value_pair> &found, similar_result *out)
{
    const value_set &other = r ? *r : a;
    auto held = [](const value_set &s, uint32_t v) { return s.start[v + 1] - s.start[v]; };
    size_t total = 0;
    const size_t limit = SIZE_MAX / sizeof(similar_pair);
    auto add = [&](uint64_t c) {
        if (c > limit - total) return false;
        total += static_cast<size_t>(c);
        return true;
    };
    for (const value_pair &p : found) {
        const uint64_t ca = held(a, p.x), cb = held(other, p.y);
        if (cb != 0 && ca > UINT64_MAX / cb) return 0;
        if (!add(ca * cb)) return 0;
    }
    if (!r) {
        for (size_t v = 0; v + 1 < a.start.size(); ++v) {
            const uint64_t c = held(a, static_cast<uint32_t>(v));
            if (!add(c * (c - 1) / 2)) return 0;
        }
    }
    similar_pair *pairs = nullptr;
    if (total) {
        pairs = static_cast<similar_pair *>(malloc(total * sizeof(similar_pair)));
        if (!pairs) return 0;
    }
    size_t at = 0;
    for (const value_pair &p : found) {
        for (uint64_t i = a.start[p.x]; i < a.start[p.x + 1]; ++i) {
            for (uint64_t j = other.start[p.y]; j < other.start[p.y + 1]; ++j) {
                uint64_t x = a.member[i], y = other.member[j];
                if (!r && x > y) std::swap(x, y);
                pairs[at++] = {x, y, static_cast<int>(p.distance)};
            }
        }
    }
    if (!r) {
        for (size_t v = 0; v + 1 < a.start.size(); ++v)
            for (uint64_t i = a.start[v]; i < a.start[v + 1]; ++i)
                for (uint64_t j = i + 1; j < a.start[v + 1]; ++j) pairs[at++] = {a.member[i], a.member[j], 0};
    }
    std::sort(pairs, pairs + total, by_inputs);
    out->pairs = pairs;
    out->count = total;
    return 1;
}

void set_message(char *message, const char *text)
{
    if (message) snprintf(message, RANVIQUE_MESSAGE_SIZE, "%s", text);
}

int check_arguments(const uint64_t *hashes, size_t n, int max_distance, similar_result *out, char *message)
{
    if (!out || (n && !hashes)) {
        set_message(message, "Null hashes or result pointer");
        return 0;
    }
    if (max_distance < 0 || max_distance > k_max_similar_distance) {
        if (message)
            snprintf(message, RANVIQUE_MESSAGE_SIZE, "Maximum distance %d is out of range (0 to %d)", max_distance,
                     k_max_similar_distance);
        return 0;
    }
    if (n > UINT32_MAX) {
        if (message)
            snprintf(message, RANVIQUE_MESSAGE_SIZE, "Too many hashes: %llu (at most %llu)",
                     static_cast<unsigned long long>(n), static_cast<unsigned long long>(UINT32_MAX));
        return 0;
    }
    return 1;
}

int run_search(const uint64_t *hashes, size_t n, const uint64_t *reference, size_t m, bool against, int max_distance,
               similar_result *out, char *message, int threads)
{
    if (!check_arguments(hashes, n, max_distance, out, message)) return -1;
    if (against && !check_arguments(reference, m, max_distance, out, message)) return -1;
    try {
        value_set a, r;
        collect_values(hashes, n, &a);
        if (against) collect_values(reference, m, &r);
        std::vector<value_pair> found;
        const int method = search_values(a, against ? &r : nullptr, max_distance, thread_count(threads), found);
        similar_result result{nullptr, 0, method};
        if (!expand_pairs(a, against ? &r : nullptr, found, &result)) {
            set_message(message, "Out of memory");
            return -1;
        }
        *out = result;
        return 0;
    } catch (...) {
        set_message(message, "Out of memory");
        return -1;
    }
}

}  // namespace

int find_similar(const uint64_t *hashes, size_t n, int max_distance, similar_result *out, char *message, int threads)
{
    return run_search(hashes, n, nullptr, 0, false, max_distance, out, message, threads);
}

int find_similar_against(const uint64_t *hashes, size_t n, const uint64_t *reference, size_t m, int max_distance,
                         similar_result *out, char *message, int threads)
{
    return run_search(hashes, n, reference, m, true, max_distance, out, message, threads);
}

void free_similar(similar_result *r)
{
    if (!r) return;
    free(r->pairs);
    r->pairs = nullptr;
    r->count = 0;
}

int similar_band(int max_distance, int k, int *offset, int *width)
{
    if (!offset || !width || max_distance < 0 || max_distance > k_max_similar_distance || k < 0 || k > max_distance)
        return 0;
    const band_layout b = layout_bands(max_distance);
    *offset = b.offset[k];
    *width = b.width[k];
    return 1;
}

}  // namespace ranvique
