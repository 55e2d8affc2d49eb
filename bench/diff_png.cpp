// Writing one 1280 x 800 difference image: the core's stb_image_write
// against the hosts' own encoder (png/), lever by lever, in both styles.
// The pictures are page-like: text lines, a coloured bar, a photo block; the
// secondary has one paragraph rewritten and a button recoloured.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "limits.h"
#include "ranvique_core.h"
#include "ranvique_png.h"

namespace {

// Size of every picture here; fill clips against these, not against the buffer's length.
constexpr int W = 1280, H = 800;

struct rng {
    uint32_t s;
    // A linear congruential step; s is the seed and advances on every call.
    uint32_t next() { return s = s * 1664525u + 1013904223u; }
    // Drops the low eight bits before the remainder; n must be positive.
    int below(int n) { return static_cast<int>((next() >> 8) % static_cast<uint32_t>(n)); }
};

void fill(std::vector<unsigned char> &img, int x0, int y0, int w, int h, int r, int g, int b)
{
    // Clips only at the right and bottom edges; callers pass non-negative origins.
    for (int y = y0; y < y0 + h && y < H; ++y)
        for (int x = x0; x < x0 + w && x < W; ++x) {
            unsigned char *p = &img[(static_cast<size_t>(y) * W + x) * 4];
            p[0] = static_cast<unsigned char>(r);
            p[1] = static_cast<unsigned char>(g);
            p[2] = static_cast<unsigned char>(b);
            p[3] = 255;
        }
}

// Lines of "words": strokes of dark and anti-aliased grey pixels.
void text(std::vector<unsigned char> &img, int x0, int y0, int w, int h, uint32_t seed)
{
    rng r{seed};
    // A text line every 22 rows while its 18-row box still fits in h; with h of 30 only the line
    // at y0 fits.
    for (int line = y0; line + 18 <= y0 + h; line += 22)
        for (int x = x0; x < x0 + w;) {
            // Words are 12 to 71 pixels wide, with strokes in rows line+3 to line+14.
            const int word = 12 + r.below(60);
            for (int y = line + 3; y < line + 15; ++y)
                for (int k = x; k < x + word && k < x0 + w; ++k)
                    if (r.below(100) < 30) {
                        // About 30% of a word's pixels are inked; a quarter of those get a grey
                        // from 90 to 239, the rest dark 30, blue 10 higher and capped at 255.
                        const int v = r.below(4) == 0 ? 90 + r.below(150) : 30;
                        fill(img, k, y, 1, 1, v, v, v + 10 > 255 ? 255 : v + 10);
                    }
            // A gap of 6 to 9 pixels; the last word may be cut at x0 + w.
            x += word + 6 + r.below(4);
        }
}

std::vector<unsigned char> page(bool changed)
{
    std::vector<unsigned char> img(static_cast<size_t>(W) * H * 4);
    fill(img, 0, 0, W, H, 250, 250, 250);
    // A 64-row blue bar across the top, with a header line of text drawn on it.
    fill(img, 0, 0, W, 64, 40, 80, 160);
    text(img, 40, 20, 600, 30, 7);
    rng r{99};
    // A 400 x 250 gradient block with noisy blue, seeded 99 in both pictures so it is the same in
    // each.
    for (int y = 90; y < 340; ++y)
        for (int x = 820; x < 1220; ++x)
            fill(img, x, y, 1, 1, (x - 820) * 255 / 400, (y - 90) * 255 / 250, 120 + r.below(40));
    text(img, 40, 100, 740, 300, 11);
    // Another seed in the changed picture rewrites the whole lower paragraph block.
    text(img, 40, 420, 1180, 340, changed ? 23 : 13);
    // The button's red channel goes from 30 to 200.
    fill(img, 1000, 380, 160, 36, changed ? 200 : 30, 120, 60);
    // Drawn over the upper paragraph without clearing it, so its first 110 rows gain extra ink.
    if (changed) text(img, 40, 100, 740, 110, 17);
    return img;
}

struct images {
    // Both pages are built before the constructor body fills drawn.
    std::vector<unsigned char> primary = page(false), secondary = page(true);
    std::vector<unsigned char> drawn[2];
    images()
    {
        // Each drawn entry is the primary with the difference already rendered in one style, so
        // the writer benchmarks time encoding alone.
        for (int style = 0; style < 2; ++style) {
            drawn[style] = primary;
            ranvique::compare_options o;
            o.style = static_cast<ranvique::diff_style>(style);
            ranvique::detail::render_difference(drawn[style].data(), secondary.data(), nullptr,
                                                static_cast<uint64_t>(W) * H, o);
        }
    }
};

const images &pictures()
{
    // Built on first call and then shared; each benchmark calls it before its timing loop, so
    // construction is never timed.
    static const images p;
    return p;
}

// Labels only: style 0 is reported as faded, 1 as mask.
const char *style_name(int style) { return style ? "mask" : "faded"; }

std::string out_path(const char *what)
{
    // An unset or empty TMPDIR falls back to /tmp.
    const char *dir = std::getenv("TMPDIR");
    return std::string(dir && *dir ? dir : "/tmp") + "/ranvique-bench-" + what + ".png";
}

// The drawing pass alone (render_difference over a fresh copy).
void BM_draw(benchmark::State &state)
{
    const images &p = pictures();
    ranvique::compare_options o;
    o.style = static_cast<ranvique::diff_style>(state.range(0));
    std::vector<unsigned char> canvas;
    for (auto _ : state) {
        // The copy is untimed, so each iteration draws onto an unmarked primary.
        state.PauseTiming();
        canvas = p.primary;
        state.ResumeTiming();
        ranvique::detail::render_difference(canvas.data(), p.secondary.data(), nullptr, static_cast<uint64_t>(W) * H,
                                            o);
        benchmark::DoNotOptimize(canvas.data());
    }
    state.SetLabel(style_name(static_cast<int>(state.range(0))));
}

// Today's writer: stb_image_write's five filter trials a row, its zlib slot
// as this build has it (libdeflate level 4, or stb's own).
void BM_write_core(benchmark::State &state)
{
    const images &p = pictures();
    const int style = static_cast<int>(state.range(0));
    const std::string path = out_path("core");
    char message[ranvique::RANVIQUE_MESSAGE_SIZE];
    // write_canvas fills message on failure, which becomes the skip reason.
    for (auto _ : state)
        if (!ranvique::detail::write_canvas(path.c_str(), p.drawn[style].data(), W, H, message))
            state.SkipWithError(message);
    // The size of the last written file becomes the bytes counter before the file is removed.
    FILE *f = std::fopen(path.c_str(), "rb");
    if (f) {
        std::fseek(f, 0, SEEK_END);
        state.counters["bytes"] = static_cast<double>(std::ftell(f));
        std::fclose(f);
    }
    std::remove(path.c_str());
    // RANVIQUE_BENCH_COMPRESSOR is a string literal joined to the label at compile time.
    state.SetLabel(std::string(style_name(style)) + ", stb filters, compressor " RANVIQUE_BENCH_COMPRESSOR);
}

// stb_image_write with its own compressor (the bindings' writer before).
void BM_write_stb_own(benchmark::State &state)
{
    const images &p = pictures();
    const int style = static_cast<int>(state.range(0));
    const std::string path = out_path("stb");
    for (auto _ : state) limits::write_png_stb(path.c_str(), W, H, p.drawn[style].data());
    std::remove(path.c_str());
    state.SetLabel(std::string(style_name(style)) + ", stb filters, stb compressor");
}

// The encoder in memory: range(1) indexed or not, range(2) libdeflate level.
void BM_encode(benchmark::State &state)
{
    const images &p = pictures();
    const int style = static_cast<int>(state.range(0));
    ranvique::png::png_settings s;
    s.indexed = state.range(1) != 0;
    s.level = static_cast<int>(state.range(2));
    std::vector<unsigned char> out;
    // out is reused across iterations; the bytes counter is the size of the last encode.
    for (auto _ : state)
        if (!ranvique::png::encode_png(p.drawn[style].data(), W, H, s, &out)) state.SkipWithError("encode failed");
    state.counters["bytes"] = static_cast<double>(out.size());
    state.SetLabel(std::string(style_name(style)) + (s.indexed ? ", indexed" : ", RGB(A) Up filter") + ", level " +
                   std::to_string(s.level));
}

// Figure (c): drawing and writing one difference image from a kept canvas,
// as the hosts did (write_difference) and do (draw_difference + write_png).
void BM_difference_image(benchmark::State &state)
{
    const images &p = pictures();
    const int style = static_cast<int>(state.range(0));
    const bool own = state.range(1) != 0;
    ranvique::compare_options o;
    o.style = static_cast<ranvique::diff_style>(style);
    const std::string path = out_path(own ? "after" : "before");
    const size_t bytes = p.primary.size();
    char message[ranvique::RANVIQUE_MESSAGE_SIZE];
    for (auto _ : state) {
        // A fresh malloc'd canvas pair each iteration, untimed, because drawing writes into
        // c.primary.
        state.PauseTiming();
        ranvique::pair_canvas c;
        c.width = W;
        c.height = H;
        c.primary = static_cast<unsigned char *>(std::malloc(bytes));
        c.secondary = static_cast<unsigned char *>(std::malloc(bytes));
        std::memcpy(c.primary, p.primary.data(), bytes);
        std::memcpy(c.secondary, p.secondary.data(), bytes);
        state.ResumeTiming();
        int ok;
        if (own) {
            ok = ranvique::draw_difference(&c, o, message) &&
                 ranvique::png::write_png(path.c_str(), c.primary, c.width, c.height, message);
            // On this path the canvas is released inside the timed region.
            ranvique::release_canvas(&c);
        } else {
            ok = ranvique::write_difference(&c, o, path.c_str(), message);
        }
        if (!ok) state.SkipWithError(message);
    }
    std::remove(path.c_str());
    state.SetLabel(std::string(style_name(style)) + (own ? ", after: own encoder" : ", before: stb_image_write"));
}

}  // namespace

// The argument is the style, 0 or 1.
BENCHMARK(BM_draw)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_write_core)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_write_stb_own)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
// Sixteen runs: two styles, indexed or not, and levels 1, 2, 4 and 6.
BENCHMARK(BM_encode)
    ->ArgsProduct({{0, 1}, {0, 1}, {1, 2, 4, 6}})
    ->Unit(benchmark::kMillisecond);
// Style by before or after: four runs.
BENCHMARK(BM_difference_image)->ArgsProduct({{0, 1}, {0, 1}})->Unit(benchmark::kMillisecond);

// Supplies main, which parses the benchmark flags and runs everything registered above.
BENCHMARK_MAIN();
