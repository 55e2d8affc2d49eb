// The hosts' fast PNG path against stb alone. Every PNG is decoded through
// the core twice, with the fast path and without it (as the exports decode),
// and the answers must be the same: equal pixels, or the same message. Where
// the fast decoder takes a file at all, its pixels must be stb's; the table
// also says which files it must take and which it must leave to stb, so that
// a fast path that quietly falls back for everything cannot pass.
#include "png_decode.h"
#include "ranvique.h"
#include "ranvique_core.h"

#include "images.h"

#include <gtest/gtest.h>
#include <libdeflate.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

namespace {

using bytes = std::string;

// ---- a PNG encoder of the test's own: any colour type, depth, filter and interlace ----

void put32(bytes &out, uint32_t v)
{
    for (int s = 24; s >= 0; s -= 8) out.push_back(static_cast<char>((v >> s) & 0xFF));
}

void put_chunk(bytes &out, const char *type, const bytes &body)
{
    put32(out, static_cast<uint32_t>(body.size()));
    bytes typed = bytes(type, 4) + body;
    out += typed;
    put32(out, libdeflate_crc32(0, typed.data(), typed.size()));
}

int channels_of(int colour) { return colour == 2 ? 3 : colour == 4 ? 2 : colour == 6 ? 4 : 1; }

struct png_case {
    const char *name;
    int width, height, colour, depth;
    bool interlace = false;
    int filter = -1;              // 0..4 for every row, -1: row y gets filter y % 5
    int trns = 0;                 // grey/RGB: 1 adds a tRNS colour; palette: tRNS entries (0: none)
    int palette = 0;              // palette entries (0: 2^depth)
    int idat_chunks = 1;          // the zlib stream split over this many IDAT chunks
    bool fast_takes = true;       // the fast decoder must decode it (else it must leave it)
};

// Cases print as their names (not as bytes, padding included).
void PrintTo(const png_case &c, std::ostream *os) { *os << c.name; }

// Sample values: drawn from a small set around the tRNS colour so that exact
// matches, near misses (one off, in the low byte of 16 bits) and others all occur.
struct sample_source {
    uint32_t state;
    uint32_t next()
    {
        state = state * 1664525u + 1013904223u;
        return state >> 8;
    }
};

const uint32_t k_key16[3] = {0x1234, 0xABCD, 0x00FF};

uint32_t key_of(const png_case &c, int k)
{
    const uint32_t top = (1u << c.depth) - 1;
    return c.depth == 16 ? k_key16[k] : (k_key16[k] & top) % (top + 1);
}

// Samples of the whole image, row by row.
std::vector<uint32_t> make_samples(const png_case &c)
{
    const int n = channels_of(c.colour);
    const uint32_t top = c.depth == 16 ? 0xFFFF : (1u << c.depth) - 1;
    const uint32_t entries = c.palette ? static_cast<uint32_t>(c.palette) : (1u << c.depth);
    sample_source rng{static_cast<uint32_t>(c.width * 7919 + c.height * 104729 + c.colour * 31 + c.depth)};
    std::vector<uint32_t> s(static_cast<size_t>(c.width) * c.height * n);
    for (size_t i = 0; i < s.size(); i += n) {
        const uint32_t pick = rng.next() % 4;
        for (int k = 0; k < n; ++k) {
            uint32_t v = rng.next() & top;
            if (c.colour != 3 && k < 3) {
                if (pick == 0) v = key_of(c, k);                        // the key colour
                if (pick == 1) v = (key_of(c, k) + (k == std::min(n, 3) - 1)) & top;  // one off in the last colour
            }
            if (c.colour == 3) v = rng.next() % (entries + (c.fast_takes ? 0 : 1));  // some past the palette
            s[i + k] = v;
        }
    }
    return s;
}

// Packs the samples of a w-pixel row at the case's depth.
bytes pack_row(const png_case &c, const uint32_t *samples, int w)
{
    const int n = channels_of(c.colour);
    bytes row;
    if (c.depth == 16) {
        for (int i = 0; i < w * n; ++i) {
            row.push_back(static_cast<char>(samples[i] >> 8));
            row.push_back(static_cast<char>(samples[i] & 0xFF));
        }
    } else if (c.depth == 8) {
        for (int i = 0; i < w * n; ++i) row.push_back(static_cast<char>(samples[i]));
    } else {
        const size_t bytes_n = (static_cast<size_t>(w) * n * c.depth + 7) / 8;
        row.assign(bytes_n, '\0');
        for (int i = 0; i < w * n; ++i) {
            const int bit = i * c.depth;
            row[bit / 8] = static_cast<char>(static_cast<unsigned char>(row[bit / 8]) |
                                             (samples[i] << (8 - c.depth - bit % 8)));
        }
    }
    return row;
}

int paeth(int a, int b, int c)
{
    const int p = a + b - c, pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
    return (pa <= pb && pa <= pc) ? a : (pb <= pc ? b : c);
}

// Filters the rows of one (sub)image with the case's filter choice.
bytes filter_rows(const png_case &c, const std::vector<bytes> &rows)
{
    const size_t bpp = c.depth < 8 ? 1 : static_cast<size_t>(channels_of(c.colour)) * (c.depth / 8);
    bytes out;
    bytes prior(rows.empty() ? 0 : rows[0].size(), '\0');
    for (size_t y = 0; y < rows.size(); ++y) {
        const int f = c.filter >= 0 ? c.filter : static_cast<int>(y % 5);
        const bytes &r = rows[y];
        out.push_back(static_cast<char>(f));
        for (size_t i = 0; i < r.size(); ++i) {
            const int x = static_cast<unsigned char>(r[i]);
            const int a = i >= bpp ? static_cast<unsigned char>(r[i - bpp]) : 0;
            const int b = static_cast<unsigned char>(prior[i]);
            const int cc = i >= bpp ? static_cast<unsigned char>(prior[i - bpp]) : 0;
            const int pred = f == 0 ? 0 : f == 1 ? a : f == 2 ? b : f == 3 ? (a + b) / 2 : paeth(a, b, cc);
            out.push_back(static_cast<char>((x - pred) & 0xFF));
        }
        prior = r;
    }
    return out;
}

// The raw (filtered) image data: one image, or the seven passes of Adam7.
bytes raw_data(const png_case &c, const std::vector<uint32_t> &samples)
{
    const int n = channels_of(c.colour);
    auto rows_of = [&](int x0, int y0, int dx, int dy) {
        std::vector<bytes> rows;
        const int pw = (c.width - x0 + dx - 1) / dx, ph = (c.height - y0 + dy - 1) / dy;
        if (pw <= 0 || ph <= 0) return rows;
        std::vector<uint32_t> line(static_cast<size_t>(pw) * n);
        for (int y = y0; y < c.height; y += dy) {
            for (int x = x0, i = 0; x < c.width; x += dx, ++i)
                for (int k = 0; k < n; ++k)
                    line[static_cast<size_t>(i) * n + k] = samples[(static_cast<size_t>(y) * c.width + x) * n + k];
            rows.push_back(pack_row(c, line.data(), pw));
        }
        return rows;
    };
    if (!c.interlace) return filter_rows(c, rows_of(0, 0, 1, 1));
    static const int x0[] = {0, 4, 0, 2, 0, 1, 0}, y0[] = {0, 0, 4, 0, 2, 0, 1};
    static const int dx[] = {8, 8, 4, 4, 2, 2, 1}, dy[] = {8, 8, 8, 4, 4, 2, 2};
    bytes out;
    for (int p = 0; p < 7; ++p) out += filter_rows(c, rows_of(x0[p], y0[p], dx[p], dy[p]));
    return out;
}

bytes zlib(const bytes &raw, int level = 6)
{
    libdeflate_compressor *z = libdeflate_alloc_compressor(level);
    bytes out(libdeflate_zlib_compress_bound(z, raw.size()), '\0');
    out.resize(libdeflate_zlib_compress(z, raw.data(), raw.size(), &out[0], out.size()));
    libdeflate_free_compressor(z);
    return out;
}

bytes encode(const png_case &c)
{
    bytes png = "\x89PNG\r\n\x1a\n";
    bytes ihdr;
    put32(ihdr, static_cast<uint32_t>(c.width));
    put32(ihdr, static_cast<uint32_t>(c.height));
    ihdr += static_cast<char>(c.depth);
    ihdr += static_cast<char>(c.colour);
    ihdr += bytes(2, '\0');
    ihdr += static_cast<char>(c.interlace ? 1 : 0);
    put_chunk(png, "IHDR", ihdr);
    put_chunk(png, "tEXt", bytes("Comment\0made by the test", 24));
    if (c.colour == 3) {
        const int entries = c.palette ? c.palette : 1 << c.depth;
        bytes plte, trns;
        for (int i = 0; i < entries; ++i) {
            plte += static_cast<char>(i * 37);
            plte += static_cast<char>(255 - i);
            plte += static_cast<char>(i * 11 + 5);
            trns += static_cast<char>(i * 53 + 1);
        }
        put_chunk(png, "PLTE", plte);
        if (c.trns) put_chunk(png, "tRNS", trns.substr(0, static_cast<size_t>(std::min(c.trns, entries))));
    } else if (c.trns) {
        bytes key;
        for (int k = 0; k < channels_of(c.colour); ++k) {
            key += static_cast<char>(key_of(c, k) >> 8);
            key += static_cast<char>(key_of(c, k) & 0xFF);
        }
        put_chunk(png, "tRNS", key);
    }
    const bytes stream = zlib(raw_data(c, make_samples(c)));
    const size_t piece = stream.size() / static_cast<size_t>(c.idat_chunks) + 1;
    for (size_t at = 0; at < stream.size(); at += piece) put_chunk(png, "IDAT", stream.substr(at, piece));
    put_chunk(png, "IEND", "");
    return png;
}

// ---- decoding both ways ----

struct answer {
    int ok = 0, width = 0, height = 0;
    std::string message;
    std::vector<unsigned char> pixels;
};

answer decode_with(const bytes &data, bool fast_png, uint64_t max_pixels = 0)
{
    ranvique::image_source src{"<memory>", reinterpret_cast<const unsigned char *>(data.data()), data.size()};
    answer a;
    unsigned char *px = nullptr;
    char message[ranvique::RANVIQUE_MESSAGE_SIZE] = "";
    a.ok = ranvique::decode_source(src, max_pixels, &px, &a.width, &a.height, message, nullptr, fast_png);
    if (a.ok) {
        a.pixels.assign(px, px + static_cast<size_t>(a.width) * a.height * 4);
        ranvique::release_pixels(px);
    } else {
        a.message = message;
    }
    return a;
}

// The fast decoder alone: null (left to stb) or pixels.
bool fast_alone(const bytes &data, answer *out)
{
    int w = 0, h = 0;
    unsigned char *px =
        ranvique::png_fast::decode(reinterpret_cast<const unsigned char *>(data.data()), data.size(), &w, &h);
    if (!px) return false;
    out->ok = 1;
    out->width = w;
    out->height = h;
    out->pixels.assign(px, px + static_cast<size_t>(w) * h * 4);
    free(px);
    return true;
}

// Both paths of the core agree; where the fast decoder takes the file, its
// pixels are stb's. Returns whether it took the file.
bool expect_same(const bytes &data, const std::string &what)
{
    const answer slow = decode_with(data, false), fast = decode_with(data, true);
    EXPECT_EQ(fast.ok, slow.ok) << what;
    EXPECT_EQ(fast.message, slow.message) << what;
    EXPECT_EQ(fast.width, slow.width) << what;
    EXPECT_EQ(fast.height, slow.height) << what;
    EXPECT_TRUE(fast.pixels == slow.pixels) << what;
    answer alone;
    const bool took = fast_alone(data, &alone);
    if (took) {
        EXPECT_TRUE(slow.ok) << what << ": the fast decoder took a file that stb refuses: " << slow.message;
        EXPECT_EQ(alone.width, slow.width) << what;
        EXPECT_EQ(alone.height, slow.height) << what;
        EXPECT_TRUE(alone.pixels == slow.pixels) << what;
    }
    return took;
}

// ---- the table: colour type x depth x interlace, filters, sizes, palettes, tRNS ----

std::vector<png_case> all_cases()
{
    std::vector<png_case> cases;
    struct ct {
        int colour;
        std::vector<int> depths;
    };
    const ct types[] = {{0, {1, 2, 4, 8, 16}}, {2, {8, 16}}, {3, {1, 2, 4, 8}}, {4, {8, 16}}, {6, {8, 16}}};
    static std::vector<std::string> names;
    names.reserve(512);
    auto add = [&](png_case c, const std::string &name) {
        names.push_back(name);
        c.name = names.back().c_str();
        cases.push_back(c);
    };
    for (const ct &t : types)
        for (int d : t.depths)
            for (int interlace = 0; interlace < 2; ++interlace) {
                const std::string base = "c" + std::to_string(t.colour) + "d" + std::to_string(d) + (interlace ? "i" : "");
                png_case c{};
                c.width = 37;
                c.height = 23;
                c.colour = t.colour;
                c.depth = d;
                c.interlace = interlace;
                c.fast_takes = !interlace;
                add(c, base);
                // tRNS where the colour type has it: palette (part and whole), grey and RGB.
                if (t.colour == 0 || t.colour == 2) {
                    c.trns = 1;
                    add(c, base + "_trns");
                } else if (t.colour == 3) {
                    c.trns = 3;
                    add(c, base + "_trns_part");
                    c.trns = 1 << d;
                    add(c, base + "_trns_all");
                }
            }
    // Each filter on every row, for every filter distance (1, 2, 3, 4, 6, 8 bytes).
    const int distances[][2] = {{0, 8}, {4, 8}, {2, 8}, {6, 8}, {4, 16}, {2, 16}, {6, 16}, {0, 2}};
    for (int f = 0; f < 5; ++f)
        for (const auto &cd : distances) {
            png_case c{};
            c.width = 33;
            c.height = 9;
            c.colour = cd[0];
            c.depth = cd[1];
            c.filter = f;
            add(c, "filter" + std::to_string(f) + "_c" + std::to_string(cd[0]) + "d" + std::to_string(cd[1]));
        }
    // Sizes: 1 x 1, odd widths around the SSE2 steps, very wide and very tall.
    const int sizes[][2] = {{1, 1}, {1, 7}, {2, 3}, {3, 5}, {5, 2}, {15, 4}, {17, 3}, {31, 2}, {4099, 2}, {1, 3001}, {3, 1}};
    for (const auto &s : sizes)
        for (const auto &cd : {std::pair<int, int>{0, 8}, {2, 8}, {6, 8}, {3, 1}, {4, 8}, {6, 16}}) {
            png_case c{};
            c.width = s[0];
            c.height = s[1];
            c.colour = cd.first;
            c.depth = cd.second;
            add(c, "size" + std::to_string(s[0]) + "x" + std::to_string(s[1]) + "_c" + std::to_string(c.colour) + "d" +
                       std::to_string(c.depth));
        }
    // The zlib stream over many IDAT chunks; a palette shorter than the indices.
    {
        png_case c{};
        c.width = 40;
        c.height = 40;
        c.colour = 2;
        c.depth = 8;
        c.idat_chunks = 7;
        add(c, "idat_split");
        c.colour = 3;
        c.palette = 100;
        c.idat_chunks = 1;
        add(c, "palette_short");
        c.fast_takes = false;  // indices past the 100 entries: left to stb
        add(c, "palette_index_past_end");
    }
    return cases;
}

class PngDecode : public ::testing::TestWithParam<png_case> {};

TEST_P(PngDecode, SameAsStb)
{
    const png_case &c = GetParam();
    const bytes png = encode(c);
    const bool took = expect_same(png, c.name);
    EXPECT_EQ(took, c.fast_takes) << c.name;
    // The file itself decodes (stb reads it), so the comparison is of pixels.
    EXPECT_TRUE(decode_with(png, false).ok) << c.name;
}

INSTANTIATE_TEST_SUITE_P(Table, PngDecode, ::testing::ValuesIn(all_cases()),
                         [](const ::testing::TestParamInfo<png_case> &i) { return std::string(i.param.name); });

// ---- damaged and unusual files: all left to stb, which answers as before ----

bytes plain_rgb()
{
    png_case c{};
    c.width = 20;
    c.height = 10;
    c.colour = 2;
    c.depth = 8;
    return encode(c);
}

// Offsets of the chunks of a PNG: {offset, length, type}.
struct chunk_at {
    size_t at, length;
    std::string type;
};

std::vector<chunk_at> chunks_of(const bytes &png)
{
    std::vector<chunk_at> out;
    for (size_t at = 8; at + 12 <= png.size();) {
        const size_t len = static_cast<size_t>(static_cast<unsigned char>(png[at]) << 24 |
                                               static_cast<unsigned char>(png[at + 1]) << 16 |
                                               static_cast<unsigned char>(png[at + 2]) << 8 |
                                               static_cast<unsigned char>(png[at + 3]));
        out.push_back({at, len, png.substr(at + 4, 4)});
        at += len + 12;
    }
    return out;
}

size_t find_chunk(const bytes &png, const char *type)
{
    for (const chunk_at &c : chunks_of(png))
        if (c.type == type) return c.at;
    return bytes::npos;
}

// The file with one chunk added before the chunk of type `before`.
bytes with_chunk(const bytes &png, const char *before, const char *type, const bytes &body)
{
    bytes extra;
    put_chunk(extra, type, body);
    bytes out = png;
    out.insert(find_chunk(png, before), extra);
    return out;
}

struct odd_file {
    const char *name;
    bytes data;
};

std::vector<odd_file> odd_files()
{
    const bytes png = plain_rgb();
    const size_t idat = find_chunk(png, "IDAT"), iend = find_chunk(png, "IEND");
    std::vector<odd_file> v;
    v.push_back({"trailing_bytes", png + "trailing"});
    v.push_back({"bad_crc_idat", [&] { bytes b = png; b[iend - 1] ^= 1; return b; }()});
    v.push_back({"bad_crc_iend", [&] { bytes b = png; b[b.size() - 1] ^= 1; return b; }()});
    v.push_back({"no_iend", png.substr(0, iend)});
    v.push_back({"cut_in_idat", png.substr(0, idat + 30)});
    v.push_back({"cgbi", with_chunk(png, "IHDR", "CgBI", bytes("\x50\x00\x20\x06", 4))});
    v.push_back({"unknown_critical", with_chunk(png, "IEND", "ABCD", "x")});
    v.push_back({"second_ihdr", with_chunk(png, "IDAT", "IHDR", png.substr(16, 13))});
    v.push_back({"trns_after_idat", with_chunk(png, "IEND", "tRNS", bytes(6, '\0'))});
    v.push_back({"trns_too_long", with_chunk(png, "IDAT", "tRNS", bytes(8, '\0'))});
    v.push_back({"idat_not_consecutive", [&] {
        // The stream in two IDAT chunks with a text chunk between them.
        const chunk_at c = chunks_of(png)[2];
        const bytes body = png.substr(c.at + 8, c.length);
        bytes out = png.substr(0, c.at);
        put_chunk(out, "IDAT", body.substr(0, 5));
        put_chunk(out, "tEXt", bytes("a\0b", 3));
        put_chunk(out, "IDAT", body.substr(5));
        put_chunk(out, "IEND", "");
        return out;
    }()});
    v.push_back({"iend_with_length", [&] {
        bytes out = png.substr(0, iend);
        put_chunk(out, "IEND", "x");
        return out;
    }()});
    // The zlib stream: its checksum wrong, bytes after it, too little and too much data.
    auto with_stream = [&](const bytes &stream) {
        bytes out = png.substr(0, idat);
        put_chunk(out, "IDAT", stream);
        put_chunk(out, "IEND", "");
        return out;
    };
    const chunk_at c = chunks_of(png)[2];
    const bytes stream = png.substr(c.at + 8, c.length);
    v.push_back({"adler_wrong", with_stream([&] { bytes s = stream; s[s.size() - 1] ^= 1; return s; }())});
    v.push_back({"after_stream", with_stream(stream + "zz")});
    {
        png_case small{};
        small.width = 20;
        small.height = 9;  // one row short
        small.colour = 2;
        small.depth = 8;
        const bytes other = encode(small);
        const chunk_at oc = chunks_of(other)[2];
        v.push_back({"stream_short", with_stream(other.substr(oc.at + 8, oc.length))});
        small.height = 11;  // one row more (stb reads such a file)
        const bytes more = encode(small);
        const chunk_at mc = chunks_of(more)[2];
        v.push_back({"stream_long", with_stream(more.substr(mc.at + 8, mc.length))});
    }
    v.push_back({"bad_filter_byte", [&] {
        bytes raw(61 * 10, '\0');
        raw[61 * 3] = 5;
        return with_stream(zlib(raw));
    }()});
    v.push_back({"depth_not_allowed", [&] {  // RGB at 4 bits: stb refuses nothing here, PNG does
        bytes b = png;
        b[24] = 4;
        bytes fixed = b.substr(0, 8);
        put_chunk(fixed, "IHDR", b.substr(16, 13));
        return fixed + b.substr(33);
    }()});
    v.push_back({"empty", bytes()});
    v.push_back({"signature_only", png.substr(0, 8)});
    return v;
}

TEST(PngDecodeFallback, OddFilesAnswerAsStb)
{
    for (const odd_file &f : odd_files()) {
        SCOPED_TRACE(f.name);
        EXPECT_FALSE(expect_same(f.data, f.name));
    }
}

TEST(PngDecodeFallback, AncillaryChunksAreSkipped)
{
    answer alone;
    EXPECT_TRUE(fast_alone(with_chunk(plain_rgb(), "IDAT", "abcD", "x"), &alone));
}

TEST(PngDecodeFallback, PixelBudgetRefusesBeforeDecoding)
{
    const bytes png = plain_rgb();
    const answer fast = decode_with(png, true, 199), slow = decode_with(png, false, 199);
    EXPECT_EQ(fast.ok, 0);
    EXPECT_EQ(fast.message, "Failed to load '<memory>': Image too large: 20 x 10 exceeds the limit of 199 pixels");
    EXPECT_EQ(fast.message, slow.message);
    EXPECT_EQ(decode_with(png, true, 200).ok, 1);
}

// Every length of a file cut short, and every single byte changed in its
// header and first chunks: the same answer both ways.
TEST(PngDecodeFallback, CutAndFlippedFiles)
{
    png_case c{};
    c.width = 9;
    c.height = 5;
    c.colour = 3;
    c.depth = 4;
    c.trns = 5;
    const bytes png = encode(c);
    for (size_t n = 0; n < png.size(); ++n) expect_same(png.substr(0, n), "cut at " + std::to_string(n));
    for (size_t i = 8; i < std::min<size_t>(png.size(), 120); ++i) {
        bytes b = png;
        b[i] = static_cast<char>(b[i] ^ 0x41);
        expect_same(b, "byte " + std::to_string(i) + " changed");
    }
}

// The project's own writer: the difference image's PNG, read back both ways.
TEST(PngDecodeWriters, CoreWriter)
{
    fx::image img(61, 17);
    for (int y = 0; y < img.h; ++y)
        for (int x = 0; x < img.w; ++x)
            img.set(x, y, {static_cast<uint8_t>(x * 4), static_cast<uint8_t>(y * 15), static_cast<uint8_t>(x ^ y),
                           static_cast<uint8_t>(255 - x)});
    const std::string path = fx::path("writer.png");
    char message[ranvique::RANVIQUE_MESSAGE_SIZE] = "";
    ASSERT_TRUE(ranvique::detail::write_canvas(path.c_str(), img.px.data(), img.w, img.h, message)) << message;
    const bytes png = fx::read(path);
    EXPECT_TRUE(expect_same(png, "core writer"));
    EXPECT_TRUE(decode_with(png, true).pixels == img.px);
    // The test support's stb_image_write PNG (its own zlib, fixed Huffman codes).
    EXPECT_TRUE(expect_same(fx::png(img), "stb writer"));
}

// ---- the one file the two paths answer differently, and who reads it how ----

// Image data with the reserved length symbol 286: libdeflate decodes it (as a
// length of 258), stb refuses it. No encoder writes such a stream; it is the
// known difference between the paths (see fuzz/deflate_codes.h), and it shows
// which decoder a caller gets: the hosts' comparison takes the fast path, the
// seven exports stb alone.
TEST(PngDecodePaths, ExportsDecodeWithStbAlone)
{
    const std::string file = RANVIQUE_FUZZ_REGRESSIONS "/png_decode/reserved-length-symbol.png";
    char message[ranvique::RANVIQUE_MESSAGE_SIZE] = "";
    ranvique::compare_options host;
    ranvique::compare_result r;
    ASSERT_TRUE(ranvique::compare_images(file.c_str(), file.c_str(), host, &r, nullptr, message)) << message;
    EXPECT_EQ(r.total_pixels, 258u);
    ranvique::compare_options stb_alone;
    stb_alone.fast_png = false;
    EXPECT_FALSE(ranvique::compare_images(file.c_str(), file.c_str(), stb_alone, &r, nullptr, message));
    EXPECT_EQ(std::string(message), "Failed to load '" + file + "': Corrupt PNG");
    EXPECT_EQ(ranvique_similarity(file.c_str(), file.c_str()), -1.0f);
    EXPECT_EQ(std::string(ranvique_last_error()), "Failed to load '" + file + "': Corrupt PNG");
    EXPECT_EQ(ranvique_perceptual(file.c_str(), file.c_str()), -1.0f);
    uint64_t hash = 0;
    EXPECT_TRUE(ranvique::hash_image(file.c_str(), 0, &hash, message));
    EXPECT_FALSE(ranvique::hash_image(file.c_str(), 0, &hash, message, nullptr, false));
}

// ---- the fuzz corpora: every PNG in them, whole and cut ----

std::vector<bytes> corpus_pngs()
{
    std::vector<bytes> out;
    const std::filesystem::path root = std::filesystem::path(RANVIQUE_FUZZ_CORPUS);
    std::vector<std::filesystem::path> files;
    for (const auto &e : std::filesystem::recursive_directory_iterator(root))
        if (e.is_regular_file()) files.push_back(e.path());
    std::sort(files.begin(), files.end());
    static const bytes signature("\x89PNG\r\n\x1a\n", 8);
    for (const auto &f : files) {
        std::ifstream in(f, std::ios::binary);
        const bytes data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        // A PNG anywhere in the input (the pair targets carry two files, or options before one).
        for (size_t at = data.find(signature); at != bytes::npos; at = data.find(signature, at + 1))
            out.push_back(data.substr(at));
    }
    return out;
}

// In four slices, so that a sharded run under memcheck spreads the sweep.
class PngDecodeCorpus : public ::testing::TestWithParam<int> {};

TEST_P(PngDecodeCorpus, WholeAndCut)
{
    static const std::vector<bytes> pngs = corpus_pngs();
    ASSERT_FALSE(pngs.empty());
    const int slice = GetParam();
    size_t taken = 0, tried = 0;
    for (size_t i = static_cast<size_t>(slice); i < pngs.size(); i += 4) {
        const bytes &p = pngs[i];
        const std::string what = "corpus png " + std::to_string(i);
        taken += expect_same(p, what);
        // Cut at 8 lengths spread over the file, and one byte short of its end.
        for (int k = 1; k <= 8; ++k) expect_same(p.substr(0, p.size() * k / 9), what + " cut " + std::to_string(k));
        if (p.size() > 1) expect_same(p.substr(0, p.size() - 1), what + " less one byte");
        tried += 10;
        if (testing::Test::HasFailure()) break;
    }
    EXPECT_GT(taken, 0u);
    std::printf("slice %d: %zu decodes compared, %zu whole files taken by the fast path\n", slice, tried, taken);
}

INSTANTIATE_TEST_SUITE_P(Slices, PngDecodeCorpus, ::testing::Values(0, 1, 2, 3));

}  // namespace
