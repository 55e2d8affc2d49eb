// Writes the seed corpora of the fuzz targets: small files of every format
// the library reads, made here from code. usage: make_seeds OUTPUT_DIR
// Gives OUTPUT_DIR/{similarity,perceptual,diff,pair,core,batch_list,report}/seed-*.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "images.h"

#define STB_IMAGE_WRITE_STATIC
#define STB_IMAGE_WRITE_IMPLEMENTATION
#include <stb_image_write.h>

using fx::image;

// Builds a w x h RGBA image whose red channel ramps from 0 to 255 across and green from 0 to 255
// down. Blue mixes both coordinates, and alpha is 128 on every third column (x % 3 == 0) and 255
// elsewhere. The w > 1 and h > 1 guards avoid dividing by zero for one-pixel sides. For example,
// with w = 9 and x = 4, red is 4 * 255 / 8 = 127.
static image gradient(int w, int h)
{
    image img(w, h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            img.set(x, y, {static_cast<uint8_t>(x * 255 / (w > 1 ? w - 1 : 1)), static_cast<uint8_t>(y * 255 / (h > 1 ? h - 1 : 1)),
                           static_cast<uint8_t>((x * 31 + y * 17) & 0xFF), static_cast<uint8_t>(x % 3 ? 255 : 128)});
    return img;
}

// stb_image_write calls this with every chunk it emits. ctx must point to the fx::bytes that
// collects the output.
static void append_to(void *ctx, void *data, int size)
{
    static_cast<fx::bytes *>(ctx)->append(static_cast<const char *>(data), static_cast<size_t>(size));
}

// Drops alpha and divides each channel by 64, so 255 becomes about 3.98 and the seed holds values
// above 1.0. stb's HDR writer run-length encodes scanlines as wide as this 16-pixel block.
static fx::bytes hdr_rle(const image &img)
{
    std::vector<float> rgb;
    for (size_t i = 0; i < img.px.size(); i += 4)
        for (int c = 0; c < 3; ++c) rgb.push_back(img.px[i + c] / 64.0f);
    fx::bytes out;
    stbi_write_hdr_to_func(append_to, &out, img.w, img.h, 3, rgb.data());
    return out;
}

// Keeps the first comp channels of each RGBA pixel, so 3 drops alpha, and passes a row stride of w
// * comp. stb's PNG writer then deflates and filters the rows.
static fx::bytes png_compressed(const image &img, int comp)
{
    std::vector<uint8_t> data;
    for (size_t i = 0; i < img.px.size(); i += 4) data.insert(data.end(), &img.px[i], &img.px[i] + comp);
    fx::bytes out;
    stbi_write_png_to_func(append_to, &out, img.w, img.h, comp, data.data(), img.w * comp);
    return out;
}

// The order matters: main pairs each entry with the next one and the one after, wrapping at the
// end.
static std::vector<std::pair<std::string, fx::bytes>> seeds()
{
    image small = gradient(9, 7);
    image block = gradient(16, 16);
    std::vector<uint8_t> grey, rgb8, rgb16, planar3, planar16;
    // 63 grey samples, i * 4, running 0 to 248.
    for (int i = 0; i < 9 * 7; ++i) grey.push_back(static_cast<uint8_t>(i * 4));
    // rgb16 stores each channel as two bytes: the 8-bit value, then (i + c) truncated to a byte.
    for (size_t i = 0; i < small.px.size(); i += 4)
        for (int c = 0; c < 3; ++c) {
            rgb8.push_back(small.px[i + c]);
            rgb16.push_back(small.px[i + c]);
            rgb16.push_back(static_cast<uint8_t>(i + c));
        }
    // Planar layout: the whole red plane, then green, then blue, as the PSD seeds take it.
    for (int c = 0; c < 3; ++c)
        for (size_t i = 0; i < small.px.size(); i += 4) planar3.push_back(small.px[i + c]);
    // The same planes at 16 bits, each sample followed by the constant byte 0x5A.
    for (int c = 0; c < 3; ++c)
        for (size_t i = 0; i < small.px.size(); i += 4) {
            planar16.push_back(small.px[i + c]);
            planar16.push_back(0x5A);
        }
    std::vector<uint8_t> rgbe;
    for (int i = 0; i < 4 * 3; ++i) rgbe.push_back(static_cast<uint8_t>(i * 20 + 1));
    return {
        {"png-rgba", fx::png(small)},
        {"png-rgb-filtered", png_compressed(block, 3)},
        {"png-grey-stored", fx::png_raw(9, 7, 8, 0, grey)},
        {"png-palette-trns", fx::png_raw(3, 1, 8, 3, {2, 0, 1}, {{1, 2, 3, 255}, {40, 50, 60, 7}, {255, 0, 255, 128}}, true)},
        {"png-16bit-rgba", fx::png_raw(1, 1, 16, 6, {0x12, 0x34, 0xAB, 0xCD, 0x01, 0xFF, 0xFE, 0x01})},
        {"png-1bit-grey", fx::png_raw(9, 2, 1, 0, {0xA5, 0x80, 0x5A, 0x00})},
        {"bmp-32bit", fx::bmp(small)},
        {"bmp-24bit", fx::bmp24(small)},
        {"tga-rle", fx::tga(small)},
        {"jpeg-q95", fx::jpg(block, 95)},
        {"jpeg-q50-odd-size", fx::jpg(small, 50)},
        {"psd-rgb8", fx::psd(9, 7, 3, 8, planar3)},
        {"psd-rgb16", fx::psd(9, 7, 3, 16, planar16)},
        {"gif-one-frame", fx::gif(2, 2, {{0, 0, 0, 255}, {255, 0, 0, 255}, {0, 255, 0, 255}, {1, 2, 3, 255}}, {{0, 1, 2, 3}})},
        {"gif-two-frames", fx::gif(2, 1, {{0, 0, 0, 255}, {255, 255, 255, 255}, {9, 9, 9, 255}}, {{1, 0}, {2, 2}})},
        {"hdr-flat", fx::hdr(4, 1, rgbe)},
        {"hdr-rle", hdr_rle(block)},
        {"pic-rgb", fx::pic(small, false)},
        {"pic-rgba", fx::pic(small, true)},
        {"pgm-8bit", fx::pnm(9, 7, 1, 255, grey)},
        {"ppm-8bit", fx::pnm(9, 7, 3, 255, rgb8)},
        {"ppm-16bit", fx::pnm(9, 7, 3, 65535, rgb16)},
    };
}

// Creates the target's folder before writing, so each subfolder of OUTPUT_DIR appears on its first
// seed.
static void put(const std::filesystem::path &file, const fx::bytes &data)
{
    std::filesystem::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary).write(data.data(), static_cast<std::streamsize>(data.size()));
}

int main(int argc, char **argv)
{
    // Any argument count but one path prints usage and exits with 2.
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s OUTPUT_DIR\n", argv[0]);
        return 2;
    }
    const std::filesystem::path root(argv[1]);
    auto all = seeds();
    for (size_t i = 0; i < all.size(); ++i) {
        const auto &[name, data] = all[i];
        put(root / "similarity" / ("seed-" + name), data);
        put(root / "perceptual" / ("seed-" + name), data);
        // The diff target's seeds get one leading byte that cycles through 0, 1 and 2 with the
        // seed index.
        put(root / "diff" / ("seed-" + name), std::string(1, static_cast<char>(i % 3)) + data);
        // Pairs: each file with the next one, so sizes and formats differ.
        const fx::bytes &next = all[(i + 1) % all.size()].second;
        // A two-byte little-endian length of the first file, so the pair can be split; only the
        // low 16 bits of the size are kept. For example, 300 bytes gives 0x2C then 0x01.
        std::string len;
        len.push_back(static_cast<char>(data.size() & 0xFF));
        len.push_back(static_cast<char>(data.size() >> 8));
        put(root / "pair" / ("seed-" + name), len + data + next);
    }
    // The core with options: an option block (see fuzz_core.cpp), then the
    // primary, the secondary and the mask. Each file with the next and the
    // one after, the option bits walking through their combinations.
    for (size_t i = 0; i < all.size(); ++i) {
        const fx::bytes &first = all[i].second, &second = all[(i + 1) % all.size()].second;
        // On odd indices the mask is the primary file itself; on even ones it is the file two
        // places on.
        const fx::bytes &third = i % 2 ? first : all[(i + 2) % all.size()].second;
        // 34 bytes: six option bytes, twelve 16-bit values at 6..29, and two 16-bit sizes at
        // 30..33.
        std::string block(34, '\0');
        block[0] = static_cast<char>(i * 11 % 256);                          // tolerance
        block[1] = static_cast<char>((i * 0x25) & 0x7F);                     // policies, mask, reference
        // Bits 0-1 take i % 4, bits 2-3 take (i / 4) % 4, and bit 4 is set on multiples of 5. For
        // example, i = 5 gives 1 | 4 | 16 = 21.
        block[2] = static_cast<char>((i % 4) | ((i / 4) % 4) << 2 | (i % 5 == 0 ? 16 : 0));
        block[3] = static_cast<char>(255 - i);
        block[4] = static_cast<char>(i * 40);
        block[5] = static_cast<char>(i);
        // Signed values that include negatives and 32767, each stored low byte first.
        const int16_t rect_values[12] = {1, 2, 3, 2, -5, -5, 8, 8, 4, 0, 32767, 32767};
        for (int k = 0; k < 12; ++k) {
            block[6 + 2 * k] = static_cast<char>(rect_values[k] & 0xFF);
            block[7 + 2 * k] = static_cast<char>((rect_values[k] >> 8) & 0xFF);
        }
        // The primary's and secondary's sizes, low byte first. The mask takes whatever follows
        // them.
        block[30] = static_cast<char>(first.size() & 0xFF);
        block[31] = static_cast<char>(first.size() >> 8);
        block[32] = static_cast<char>(second.size() & 0xFF);
        block[33] = static_cast<char>(second.size() >> 8);
        put(root / "core" / ("seed-" + all[i].first), block + first + second + third);
    }
    // The batch list: every shape of line.
    const std::pair<const char *, fx::bytes> lists[] = {
        {"two-fields", "a.png\tb.png\n"},
        {"four-fields-crlf", "a.png\tb.png\tdiff.png\tmask.png\r\nc.bmp\td.bmp\r\n"},
        {"empty-lines-and-diff-field-empty", "\n\na.png\tb.png\t\tmask.png\n\r\n"},
        {"wrong-field-counts", "one\nfive\tfields\tin\tthis\tline\nlast-without-newline\tb"},
        {"nul-byte", fx::bytes("a.png\tb\0.png\n", 13)},
    };
    for (const auto &[name, text] : lists) put(root / "batch_list" / ("seed-" + std::string(name)), text);
    // Reports: a report of made-up items (mode byte even) and a walk of real
    // folders (odd), names full of markup, quotes, controls and bytes that
    // are not UTF-8; each item's first byte gives its state.
    const std::string names[] = {"\x01<b>&amp;\"x\"</b>", "\x02" "a/b\\c'd", "\x03]]><!--", "\x04\xff\xfe\xc3(",
                                 "\x05\t\r\n\x1f", "\x06\xe2\x80\xa8</script>", "\x07\xed\xa0\x80", "\x08" "caf\xc3\xa9"};
    // The low bit of the first byte picks the mode: 'r' is even (report of made-up items) and 's'
    // is odd (walk). Then come the two roots, each after a NUL.
    for (const char mode : {'r', 's'}) {
        std::string fields(1, mode);
        fields += '\0';
        fields += "/base<line>";
        fields += '\0';
        fields += "/act&ual\xff";
        // Each name goes after a NUL; its first byte is the item's state byte.
        for (const std::string &n : names) fields += '\0' + n;
        put(root / "report" / (std::string("seed-") + (mode == 'r' ? "report" : "walk")), fields);
    }
    std::printf("%zu seeds per target in %s\n", all.size(), argv[1]);
    return 0;
}
