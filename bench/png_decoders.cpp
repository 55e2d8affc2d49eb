// The hosts' PNG decoding against its alternatives, on the files given:
//   stb      the core with the fast path off (stb alone, as the exports decode)
//   fast     the core's fast path (libdeflate's inflate, SSE2 unfiltering)
//   libspng  libspng to 8-bit RGBA (its default checks)
// Each round decodes every file once with each decoder in turn, from bytes in
// memory (no file reading). Prints the median wall and CPU time (ms) of a
// round's decodes of all the files, per decoder, having first checked that
// every decoder gives stb's pixels.
//   ranvique_bench_png_decoders [--rounds N] FILE...
#include "png_decode.h"
#include "ranvique_core.h"

#include <spng.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

double now(clockid_t clock)
{
    timespec t;
    clock_gettime(clock, &t);
    return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

struct pixels {
    std::vector<unsigned char> px;
    int w = 0, h = 0;
};

// With keep, the pixels are copied out (for the check); else only decoded and released.
bool decode_core(const std::string &data, bool fast, pixels *out, bool keep)
{
    ranvique::image_source src{"bench", reinterpret_cast<const unsigned char *>(data.data()), data.size()};
    unsigned char *px = nullptr;
    char message[ranvique::RANVIQUE_MESSAGE_SIZE];
    if (!ranvique::decode_source(src, 0, &px, &out->w, &out->h, message, nullptr, fast)) return false;
    if (keep) out->px.assign(px, px + static_cast<size_t>(out->w) * out->h * 4);
    ranvique::release_pixels(px);
    return true;
}

bool decode_fast_alone(const std::string &data, pixels *out, bool keep)
{
    unsigned char *px = ranvique::png_fast::decode(reinterpret_cast<const unsigned char *>(data.data()), data.size(),
                                                   &out->w, &out->h);
    if (!px) return false;
    if (keep) out->px.assign(px, px + static_cast<size_t>(out->w) * out->h * 4);
    free(px);
    return true;
}

bool decode_spng(const std::string &data, pixels *out, bool keep)
{
    spng_ctx *ctx = spng_ctx_new(0);
    if (!ctx) return false;
    bool ok = spng_set_png_buffer(ctx, data.data(), data.size()) == 0;
    spng_ihdr ihdr;
    size_t size = 0;
    ok = ok && spng_get_ihdr(ctx, &ihdr) == 0 && spng_decoded_image_size(ctx, SPNG_FMT_RGBA8, &size) == 0;
    unsigned char *px = ok ? static_cast<unsigned char *>(malloc(size)) : nullptr;
    if (px) {
        out->w = static_cast<int>(ihdr.width);
        out->h = static_cast<int>(ihdr.height);
        ok = spng_decode_image(ctx, px, size, SPNG_FMT_RGBA8, 0) == 0;
        if (ok && keep) out->px.assign(px, px + size);
    }
    free(px);
    spng_ctx_free(ctx);
    return ok;
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

}  // namespace

int main(int argc, char **argv)
{
    int rounds = 9;
    std::string only;
    std::vector<std::string> files;
    for (int i = 1; i < argc; ++i) {
        if (!strcmp(argv[i], "--rounds") && i + 1 < argc) rounds = atoi(argv[++i]);
        else if (!strcmp(argv[i], "--only") && i + 1 < argc) only = argv[++i];  // one decoder (for a profiler)
        else files.push_back(argv[i]);
    }
    if (files.empty()) {
        fprintf(stderr, "usage: %s [--rounds N] FILE...\n", argv[0]);
        return 2;
    }
    std::vector<std::string> data;
    for (const std::string &f : files) {
        std::ifstream in(f, std::ios::binary);
        data.emplace_back((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    }
    const char *const names[] = {"stb", "fast", "libspng"};
    std::vector<double> wall[3], cpu[3];
    std::vector<pixels> reference(data.size());
    for (size_t f = 0; f < data.size(); ++f) {
        if (!decode_core(data[f], false, &reference[f], true)) {
            fprintf(stderr, "%s: stb does not decode it\n", files[f].c_str());
            return 1;
        }
        for (int which = 1; which < 3; ++which) {
            pixels p;
            const bool ok = which == 1 ? decode_fast_alone(data[f], &p, true) : decode_spng(data[f], &p, true);
            if (!ok || p.w != reference[f].w || p.h != reference[f].h || p.px != reference[f].px) {
                fprintf(stderr, "%s: %s gives other pixels (or none)\n", files[f].c_str(), names[which]);
                return 1;
            }
        }
    }
    for (int r = 0; r < rounds; ++r) {
        for (int d = 0; d < 3; ++d) {
            const int which = (d + r) % 3;  // each decoder in turn goes first
            if (!only.empty() && only != names[which]) continue;
            const double w0 = now(CLOCK_MONOTONIC), c0 = now(CLOCK_PROCESS_CPUTIME_ID);
            for (size_t f = 0; f < data.size(); ++f) {
                pixels p;
                const bool ok = which == 0   ? decode_core(data[f], false, &p, false)
                                : which == 1 ? decode_fast_alone(data[f], &p, false)
                                             : decode_spng(data[f], &p, false);
                if (!ok) return 1;
            }
            wall[which].push_back(now(CLOCK_MONOTONIC) - w0);
            cpu[which].push_back(now(CLOCK_PROCESS_CPUTIME_ID) - c0);
        }
    }
    printf("| decoder | wall ms (median of %d) | CPU ms | CPU / stb |\n|---|---:|---:|---:|\n", rounds);
    for (int d = 0; d < 3; ++d)
        if (!cpu[d].empty()) printf("| %s | %.1f | %.1f | %.2f |\n", names[d], median(wall[d]), median(cpu[d]), median(cpu[d]) / median(cpu[0]));
    return 0;
}
