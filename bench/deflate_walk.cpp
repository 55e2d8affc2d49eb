// What a validation walk of a PNG's deflate stream would cost the hosts' fast
// path: fuzz/deflate_codes.h walks every symbol once more to find the codes
// that libdeflate decodes and stb refuses (reserved length and distance
// symbols, unassigned codewords). For each file, from bytes in memory and
// in alternating turns:
//   inflate  libdeflate's one-call inflate of the joined IDAT data (the
//            fast path's own step, into a buffer of the exact size)
//   walk     the walk of the same stream
//   fast     the fast path's whole decode (png_fast::decode)
//   stb      the core's decode with the fast path off (stb alone)
// Prints the median CPU time (ms, this thread) of each per file, and the
// fast path's CPU with and without the walk against stb's.
//   ranvique_bench_deflate_walk [--rounds N] FILE...
#include "png_decode.h"
#include "ranvique_core.h"

#include "../fuzz/deflate_codes.h"

#include <libdeflate.h>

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

double cpu_ms()
{
    timespec t;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

uint32_t be32(const unsigned char *p)
{
    return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 | static_cast<uint32_t>(p[2]) << 8 |
           p[3];
}

// The joined IDAT data (a zlib stream) and the size of the filtered rows it
// inflates to; false for a file this bench does not take (interlaced, or no
// PNG).
bool image_data(const std::string &file, std::string *stream, size_t *raw_size)
{
    const auto *b = reinterpret_cast<const unsigned char *>(file.data());
    if (file.size() < 33 || std::memcmp(b, "\x89PNG\r\n\x1a\n", 8) != 0) return false;
    const size_t w = be32(b + 16), h = be32(b + 20);
    const int depth = b[24], colour = b[25], interlace = b[28];
    const int channels = colour == 0 ? 1 : colour == 2 ? 3 : colour == 3 ? 1 : colour == 4 ? 2 : 4;
    if (interlace) return false;
    *raw_size = h * (1 + (w * channels * depth + 7) / 8);
    stream->clear();
    for (size_t at = 8; at + 12 <= file.size();) {
        const size_t len = be32(b + at);
        if (len > file.size() - at - 12) return false;
        if (std::memcmp(b + at + 4, "IDAT", 4) == 0) stream->append(file, at + 8, len);
        at += 12 + len;
    }
    return stream->size() > 2;
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

}  // namespace

int main(int argc, char **argv)
{
    int rounds = 9, first = 1;
    if (argc > 2 && std::strcmp(argv[1], "--rounds") == 0) {
        rounds = std::atoi(argv[2]);
        first = 3;
    }
    if (first >= argc || rounds < 1) {
        std::fprintf(stderr, "usage: ranvique_bench_deflate_walk [--rounds N] FILE...\n");
        return 2;
    }
    libdeflate_decompressor *d = libdeflate_alloc_decompressor();
    if (!d) return 1;
    std::printf("| file | inflate CPU ms | walk CPU ms | walk / inflate | fast CPU ms | stb CPU ms | fast / stb | "
                "(fast + walk) / stb |\n|---|---:|---:|---:|---:|---:|---:|---:|\n");
    for (int f = first; f < argc; ++f) {
        std::ifstream in(argv[f], std::ios::binary);
        const std::string file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        std::string stream;
        size_t raw_size = 0;
        if (!image_data(file, &stream, &raw_size)) {
            std::fprintf(stderr, "%s: not a non-interlaced PNG\n", argv[f]);
            return 1;
        }
        const auto *z = reinterpret_cast<const unsigned char *>(stream.data());
        std::vector<unsigned char> raw(raw_size);
        // The walk must accept what an encoder writes; the inflate must succeed.
        size_t got = 0;
        if (libdeflate_zlib_decompress(d, z, stream.size(), raw.data(), raw.size(), &got) != LIBDEFLATE_SUCCESS ||
            got != raw_size || !fuzz_deflate::stb_decodes_codes(z + 2, stream.size() - 2)) {
            std::fprintf(stderr, "%s: the stream does not inflate, or the walk refuses it\n", argv[f]);
            return 1;
        }
        ranvique::image_source src{"bench", reinterpret_cast<const unsigned char *>(file.data()), file.size()};
        std::vector<double> inflate, walk, fast, stb;
        bool ok = true;
        for (int r = 0; r < rounds; ++r) {
            double t = cpu_ms();
            ok = ok && libdeflate_zlib_decompress(d, z, stream.size(), raw.data(), raw.size(), nullptr) ==
                           LIBDEFLATE_SUCCESS;
            inflate.push_back(cpu_ms() - t);
            t = cpu_ms();
            ok = ok && fuzz_deflate::stb_decodes_codes(z + 2, stream.size() - 2);
            walk.push_back(cpu_ms() - t);
            int w, h;
            t = cpu_ms();
            unsigned char *px = ranvique::png_fast::decode(reinterpret_cast<const unsigned char *>(file.data()),
                                                           file.size(), &w, &h);
            fast.push_back(cpu_ms() - t);
            ok = ok && px;
            std::free(px);
            char message[ranvique::RANVIQUE_MESSAGE_SIZE];
            px = nullptr;
            t = cpu_ms();
            ok = ok && ranvique::decode_source(src, 0, &px, &w, &h, message, nullptr, false);
            stb.push_back(cpu_ms() - t);
            ranvique::release_pixels(px);
        }
        if (!ok) {
            std::fprintf(stderr, "%s: a decode failed\n", argv[f]);
            return 1;
        }
        const double mi = median(inflate), mw = median(walk), mf = median(fast), ms = median(stb);
        const char *name = std::strrchr(argv[f], '/');
        std::printf("| %s | %.1f | %.1f | %.2f | %.1f | %.1f | %.2f | %.2f |\n", name ? name + 1 : argv[f], mi, mw,
                    mw / mi, mf, ms, mf / ms, (mf + mw) / ms);
    }
    libdeflate_free_decompressor(d);
    return 0;
}
