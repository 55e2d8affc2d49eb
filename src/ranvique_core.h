// The comparison core of quillmar-ranvique: private to this project, not
// installed. The seven exports in exports.cpp are thin layers over it; the
// command-line host, the folder comparison, the bindings, the tests, the fuzz
// targets and the benchmarks call it directly (target ranvique_core).
//
// Reentrant: the core keeps no state between calls and none shared between
// threads. Every result record and every message belongs to the call that
// fills it, so any number of threads may compare at once. Nothing throws.
//
// Conventions: functions return 1 on success and 0 on failure; on failure the
// caller's message text (RANVIQUE_MESSAGE_SIZE bytes) holds one line of
// English, cut at 1023 characters, and no out-parameter was written.
#ifndef RANVIQUE_CORE_H
#define RANVIQUE_CORE_H

#include <cstddef>
#include <cstdint>

namespace ranvique {

enum { RANVIQUE_MESSAGE_SIZE = 1024 };

// The kind of a failure, beside its message, for a caller that acts on it
// without reading the words. A call that takes a `failure_kind *kind`
// (optional, null: not told) sets it on failure and leaves it alone on success.
enum failure_kind {
    FAILURE_NONE = 0,
    FAILURE_ARGUMENT = 1,   // null pointers, options out of range, pixels in memory that do not fit
    FAILURE_OPEN = 2,       // a file cannot be opened or read
    FAILURE_DECODE = 3,     // the bytes are no image the decoder reads (or one without pixels to hash)
    FAILURE_TOO_LARGE = 4,  // beyond max_pixels (or the padded canvas beyond it)
    FAILURE_MASK_SIZE = 5,  // the mask is not of the canvas's size
    FAILURE_WRITE = 6,      // the difference image cannot be written
    FAILURE_MEMORY = 7      // out of memory
};

// An area of the primary's canvas, in pixels from its top-left corner. Parts
// outside the canvas are clipped away; an empty or wholly outside rectangle
// ignores nothing.
struct ignore_rect {
    int64_t x, y, width, height;
};

enum size_policy {
    SIZE_RESAMPLE = 0,  // another size is resampled onto the primary's canvas
    SIZE_FAIL = 1,      // another size is a result of its own (size_mismatch)
    // Two sizes share a canvas of the larger width and the larger height,
    // each image at its top-left corner; a position outside an image reads
    // as transparent black (0, 0, 0, 0). Nothing is resampled.
    SIZE_PAD = 2
};

enum diff_style {
    DIFF_STYLE_FADED = 0,  // faded grey copy of the primary, differing pixels in the diff colour
    DIFF_STYLE_MASK = 1    // differing pixels in the diff colour on a transparent canvas, nothing else
};

// The colours of the difference image, each declared here once as six
// hexadecimal digits RRGGBB: the texts that name one (an option's default,
// its help) are joined from these, and the bytes below are read from them.
// Differing pixels take the diff colour (compare_options::diff_colour, by
// default this one); the faded style draws ignored, anti-aliased and shifted
// pixels opaque in theirs, which the mask style leaves transparent.
#define RANVIQUE_DIFF_COLOUR_HEX "FF0000"
#define RANVIQUE_IGNORED_COLOUR_HEX "0000FF"
#define RANVIQUE_ANTIALIASED_COLOUR_HEX "FFFF00"
#define RANVIQUE_SHIFTED_COLOUR_HEX "00FFFF"

// One channel of a colour's RRGGBB text (channel 0 red, 1 green, 2 blue).
constexpr unsigned char hex_channel(const char *rrggbb, int channel)
{
    auto digit = [](char c) { return c <= '9' ? c - '0' : c - 'A' + 10; };
    return static_cast<unsigned char>(digit(rrggbb[2 * channel]) * 16 + digit(rrggbb[2 * channel + 1]));
}

// Six upper-case hexadecimal digits and nothing after them.
constexpr bool is_rrggbb(const char *text)
{
    for (int i = 0; i < 6; ++i)
        if (!((text[i] >= '0' && text[i] <= '9') || (text[i] >= 'A' && text[i] <= 'F'))) return false;
    return text[6] == '\0';
}
static_assert(is_rrggbb(RANVIQUE_DIFF_COLOUR_HEX) && is_rrggbb(RANVIQUE_IGNORED_COLOUR_HEX) &&
                  is_rrggbb(RANVIQUE_ANTIALIASED_COLOUR_HEX) && is_rrggbb(RANVIQUE_SHIFTED_COLOUR_HEX),
              "a colour is written RRGGBB");

#define RANVIQUE_RGB_OF_HEX(hex) {hex_channel(hex, 0), hex_channel(hex, 1), hex_channel(hex, 2)}
constexpr unsigned char k_default_diff_colour[3] = RANVIQUE_RGB_OF_HEX(RANVIQUE_DIFF_COLOUR_HEX);
constexpr unsigned char k_ignored_colour[3] = RANVIQUE_RGB_OF_HEX(RANVIQUE_IGNORED_COLOUR_HEX);
constexpr unsigned char k_antialiased_colour[3] = RANVIQUE_RGB_OF_HEX(RANVIQUE_ANTIALIASED_COLOUR_HEX);
constexpr unsigned char k_shifted_colour[3] = RANVIQUE_RGB_OF_HEX(RANVIQUE_SHIFTED_COLOUR_HEX);
#undef RANVIQUE_RGB_OF_HEX

// Bounds of the noise options.
constexpr int k_max_shift = 3;
constexpr size_t k_default_max_regions = 100;

// A changed region: 8-connected counted differing pixels, its bounding box
// on the canvas and how many pixels it has.
struct change_region {
    int32_t x, y, width, height;
    uint64_t pixels;
};

// Where a comparison lists its changed regions: up to `capacity` of them,
// the largest first (more pixels first; on a tie, the region whose first
// pixel in reading order - rows top to bottom, each left to right - comes
// first). Owned by the caller. `size` is how many were written, `total` how
// many regions there are in all.
struct region_list {
    change_region *items = nullptr;
    size_t capacity = 0;
    size_t size = 0;
    uint64_t total = 0;
};

// Options of one comparison. The defaults are exactly the exports' fixed
// behaviour.
struct compare_options {
    // Largest channel difference (0 to 255) that still counts as matching.
    int tolerance = 2;
    // Ignored areas: rectangles on the primary's canvas, and a mask image of
    // the primary's size whose pixels with any of red, green or blue not 0
    // ignore their position (alpha is not looked at).
    const ignore_rect *ignore = nullptr;
    size_t ignore_count = 0;
    const char *mask_path = nullptr;
    size_policy sizes = SIZE_RESAMPLE;
    diff_style style = DIFF_STYLE_FADED;
    unsigned char diff_colour[3] = {k_default_diff_colour[0], k_default_diff_colour[1], k_default_diff_colour[2]};
    // Largest pixel count an image header may claim; 0 means no budget.
    // Checked from the header, before any pixel memory is allocated.
    uint64_t max_pixels = 0;
    // Compute both perceptual hashes and the perceptual score.
    bool perceptual = true;
    // Decode the two files on two threads at once (where the platform has
    // them). Results are the same either way.
    bool parallel_decode = false;
    // Decode PNG files through the hosts' fast path (libdeflate's inflate,
    // SSE2 unfiltering) where the core is built with it; whatever that path
    // does not take is decoded by stb as before. The pixels and every message
    // are stb's, so results are the same either way; the seven exports turn
    // it off and decode with stb alone.
    bool fast_png = true;

    // ---- rendering noise: every one off by default ----
    // A perceptual colour threshold from 0 to 1 in place of the tolerance;
    // below 0: off (the tolerance decides). Each pixel with an alpha below 255
    // is first blended over white per channel, c' = 255 + (c - 255) * a / 255,
    // then taken to YIQ:
    //   Y = 0.29889531 R + 0.58662247 G + 0.11448223 B
    //   I = 0.59597799 R - 0.27417610 G - 0.32180189 B
    //   Q = 0.21147017 R - 0.52261711 G + 0.31114694 B
    // and the pair's difference is
    //   d = 0.5053 dY^2 + 0.299 dI^2 + 0.1957 dQ^2   (all in double).
    // A pixel differs when d > 35215 * T^2; 35215 is the largest d there is.
    // Pixels equal in all four bytes never differ; T = 0 counts every other.
    double threshold = -1.0;
    // A differing pixel that looks anti-aliased in either image is not
    // counted (see antialiased_pixels).
    bool antialiasing = false;
    // 0 to k_max_shift: a differing pixel (not anti-aliased) is not counted
    // when the primary's pixel matches some secondary pixel within `shift`
    // pixels (in both directions and diagonally) and the secondary's pixel
    // matches some primary pixel within `shift`, "matches" by the same rule
    // (see shifted_pixels).
    int shift = 0;
};

// Everything one comparison answers. Filled completely on success.
struct compare_result {
    // Same size, not resampled, and every pixel that is not ignored equal
    // byte for byte (a wholly ignored canvas of the same size is identical).
    int32_t identical;
    // 100 * (1 - mean over the pixels that are not ignored of
    // (|dR|+|dG|+|dB|+|dA|) / 1020), as a float; 100 when every pixel is
    // ignored. Does not depend on the tolerance.
    float similarity;
    // Not ignored and differing: largest channel difference > tolerance, or
    // the threshold's rule; anti-aliased and shifted pixels not counted.
    uint64_t different_pixels;
    uint64_t total_pixels;      // the canvas: primary width * height (padded: larger of each)
    uint64_t ignored_pixels;    // ignored by a rectangle or the mask, each once
    // Perceptual hashes of the whole images (bit k worth 2^k) and the score
    // from their Hamming distance. has_perceptual is 0 when not asked for or
    // when an image has no pixels to sample (perceptual_message then says why).
    int32_t has_perceptual;
    float perceptual;
    uint64_t primary_hash, secondary_hash;
    char perceptual_message[RANVIQUE_MESSAGE_SIZE];
    // Sizes of both decoded images.
    int32_t primary_width, primary_height, secondary_width, secondary_height;
    int32_t resampled;
    // Counted apart from different_pixels (0 unless the options ask):
    // differing pixels that are anti-aliased, and pixels found shifted.
    uint64_t antialiased_pixels;
    uint64_t shifted_pixels;
    // SIZE_PAD with two sizes: 1; the canvas (total_pixels) is the larger
    // width by the larger height.
    int32_t padded;
    // SIZE_FAIL with two sizes: 1, and size_message says
    // "Sizes differ: 1280x800 against 1280x720"; the pixel fields then are
    // identical 0, similarity 0, different_pixels 0, ignored_pixels 0.
    int32_t size_mismatch;
    char size_message[RANVIQUE_MESSAGE_SIZE];
};

// The two images of a pair on the primary's canvas, kept after the
// comparison so that the caller can decide whether to draw the difference
// image without decoding again. Owned by the caller: release_canvas frees it.
struct pair_canvas {
    unsigned char *primary = nullptr;    // RGBA, width * height
    unsigned char *secondary = nullptr;  // RGBA on the primary's canvas
    // 1 byte a pixel, or null when nothing is ignored and nothing classified.
    // Without `classified`: not 0 where ignored. With it: a pixel_class each.
    unsigned char *ignored = nullptr;
    int width = 0, height = 0;
    bool classified = false;
};

// What a classified canvas says of each pixel.
enum pixel_class : unsigned char {
    PIXEL_MATCHING = 0,
    PIXEL_IGNORED = 1,
    PIXEL_DIFFERENT = 2,    // counted in different_pixels
    PIXEL_ANTIALIASED = 3,
    PIXEL_SHIFTED = 4
};

// Compares two image files from one decode of each. With `keep` non-null the
// canvases are handed to the caller (not on size_mismatch: keep stays empty).
// A failure message names the first file that failed, as the exports do
// ("Failed to load '<path>': <reason>", "Null image path or metrics pointer",
// "Failed to resize secondary image to match primary canvas",
// "Failed to load '<path>': Image too large: W x H exceeds the limit of N pixels").
// With `regions` non-null the counted differing pixels are grouped into
// 8-connected regions and listed there (see region_list); a size_mismatch
// lists none.
// *kind (optional) tells the kind of a failure, as every call below that takes one.
int compare_images(const char *primary_path, const char *secondary_path, const compare_options &options,
                   compare_result *result, pair_canvas *keep, char *message, region_list *regions = nullptr,
                   failure_kind *kind = nullptr);

// An image in memory: `name` is what messages give for it (the path of the
// file it stands for, or a name such as "<memory>"). The bytes belong to the
// caller and are only read during the call.
//
// channels 0 (the default): `data` holds `size` bytes of an encoded image
// file, read by the decoder as the file would be.
//
// channels 4, 3 or 1: `data` holds decoded pixels, `height` rows of `width`
// pixels, top row first, each row `stride` bytes after the one before
// (0: rows packed, width * channels); the last row needs only
// width * channels bytes. 4: RGBA; 3: RGB, every pixel opaque; 1: grey,
// R = G = B = the byte, opaque. Such a source is expanded into the RGBA
// buffer the comparison owns (one copy, no decoder). Its failures:
//   "Failed to load '<name>': Pixels in memory have 2 channels (1, 3 or 4 are read)"
//   "Failed to load '<name>': Pixels in memory are 0 x 5 (width and height must be at least 1)"
//   "Failed to load '<name>': Row stride 10 is less than a row of 4 x 3 bytes"
//   "Failed to load '<name>': 40 bytes of pixels, fewer than the 44 that 4 x 3 with 3 channels and stride 16 needs"
//   "Failed to load '<name>': Row stride 18446744073709551615 over 3 rows is beyond any buffer"
//   "Failed to load '<name>': Image too large: W x H exceeds the limit of N pixels" (max_pixels, as a header's claim)
//   "Failed to load '<name>': Out of memory"
struct image_source {
    const char *name;
    const unsigned char *data;
    size_t size;
    int width = 0, height = 0, channels = 0;
    size_t stride = 0;
};

// compare_images over two images in memory: the same decoder reading the
// same bytes, so the same pixels, results and messages as the files they were
// read from ("Failed to load '<name>': <reason>", the max_pixels check from
// the header before any pixel memory). A source without a name, or with a
// size but no bytes: "Null image source or metrics pointer". The mask is
// still read from options.mask_path.
int compare_sources(const image_source &primary, const image_source &secondary, const compare_options &options,
                    compare_result *result, pair_canvas *keep, char *message, region_list *regions = nullptr,
                    failure_kind *kind = nullptr);

// The RGBA pixels (width * height * 4 bytes, rows packed) of one source as
// compare_sources reads it: decoded, or expanded from pixels in memory, with
// its messages and max_pixels. *pixels is freed with release_pixels.
// fast_png as in compare_options (false: stb alone, as the exports decode).
int decode_source(const image_source &source, uint64_t max_pixels, unsigned char **pixels, int *width, int *height,
                  char *message, failure_kind *kind = nullptr, bool fast_png = true);
void release_pixels(unsigned char *pixels);

// The 64-bit perceptual hash of one source, as hash_image gives it for the
// file ("Failed to hash '<name>': Image has zero width or height").
int hash_source(const image_source &source, uint64_t max_pixels, uint64_t *hash, char *message,
                failure_kind *kind = nullptr);

// The answer of compare_sources for two sources holding the same bytes,
// from the image's header alone: the format recognised, the size read, the
// BMP size check and max_pixels applied with the decoder's messages; then
// identical, similarity 100, 0 differing, total_pixels and both sizes from
// the header, ignored_pixels counted as the comparison counts them (the mask
// read and checked as always). With options.perceptual the perceptual score
// is 100; with `hashes` the source is decoded once and both hashes are its
// hash (a decoding failure is then the answer), without them both hashes are
// 0. *decoded is 0 for such an answer. A header the decoder cannot read (or
// one claiming no pixels), or pixels in memory, is decoded in full instead,
// so that the answer or the message is the comparison's own: *decoded is
// then 1.
int compare_identical(const image_source &source, const compare_options &options, bool hashes,
                      compare_result *result, int *decoded, char *message, failure_kind *kind = nullptr);

// A whole file read into memory, for compare_sources.
struct file_bytes {
    unsigned char *data = nullptr;
    size_t size = 0;
};

// Reads a file whole, opened as the decoder opens an image: only a regular
// file is read, and a FIFO never blocks ("Failed to load '<path>': Unable to
// open file" otherwise, also for a folder). Other failures: "Failed to load
// '<path>': Unable to read file" or "...: Out of memory". release_file_bytes
// frees the bytes.
int read_image_file(const char *path, file_bytes *bytes, char *message, failure_kind *kind = nullptr);
void release_file_bytes(file_bytes *bytes);

// Draws the difference image of a kept pair in the options' style and writes
// it to output_path (PNG, or BMP/JPEG by the path's last extension). The
// canvas's primary buffer is drawn over in place; the canvas is released
// either way. Failure: "Failed to write diff output file '<path>'".
int write_difference(pair_canvas *canvas, const compare_options &options, const char *output_path, char *message);

// Draws the difference image of a kept pair over its primary buffer in the
// options' style, for a host that writes it with a writer of its own: the
// secondary and ignored buffers are freed, the drawn primary stays (w x h
// RGBA) until release_canvas. On failure ("Null canvas", or the options'
// message) the canvas is released.
int draw_difference(pair_canvas *canvas, const compare_options &options, char *message);

// The writers of a drawn canvas (w x h RGBA, rows packed), for a host that
// draws with draw_difference and writes the image itself; the hosts' PNG
// writer (png/) falls back to them in builds without libdeflate.
//
// write_canvas writes it as the difference image is written: JPEG or BMP by
// the path's last extension, else PNG. Failure: "Failed to write diff output
// file '<path>'".
int write_canvas(const char *output_path, const unsigned char *pixels, int w, int h, char *message);

// encode_canvas_png puts the bytes write_canvas writes to a .png path into
// *png (*size bytes; freed with release_pixels). 0 when the canvas has no
// pixels, is too large for the writer, or memory runs out.
int encode_canvas_png(const unsigned char *pixels, int w, int h, unsigned char **png, size_t *size);

// True when write_difference writes output_path as PNG: its last extension
// is not .bmp, .jpg or .jpeg (any case), or it has none.
bool writes_png(const char *output_path);

// A separator of a path's folders: '/', and on Windows '\\' as well
// (elsewhere a backslash is an ordinary character of a file name).
constexpr bool is_path_separator(char c)
{
#if defined(_WIN32)
    return c == '/' || c == '\\';
#else
    return c == '/';
#endif
}

// Where the extension of the file name that ends path[0, size) begins: the
// position of the name's last dot, or size when it has none. A dot that
// begins the file name (".profile", "shots/.jpg") begins no extension. The
// one reading of an extension: the writers' choice of format, the refusal of
// a difference image's name and the folder comparison's image names.
size_t extension_offset(const char *path, size_t size);

// The extension (".png", ".jpg", ".bmp", ".gif", ".psd", ".hdr", ".pic",
// ".pgm", ".ppm") of the image format whose signature the first bytes of
// data carry, for a file written from encoded bytes in memory; "" when they
// carry none (TGA has no signature, and anything else is no image the
// decoder reads). Every host names received bytes with this one answer.
const char *format_extension(const unsigned char *data, size_t size);

// The extension of the i-th signature format_extension knows (from 0), or
// nullptr past the last: every name a host may give received bytes (an
// extension may come more than once).
const char *signature_extension(size_t i);

// Frees a kept canvas; safe on an empty or already released one.
void release_canvas(pair_canvas *canvas);

// compare_images, then write_difference to diff_path: the exports' diff.
int compare_and_write(const char *primary_path, const char *secondary_path, const compare_options &options,
                      const char *diff_path, compare_result *result, char *message);

// The 64-bit perceptual hash of one file (bit k worth 2^k). max_pixels as
// in compare_options. Failure: a load failure, or
// "Failed to hash '<path>': Image has zero width or height".
// fast_png as in compare_options (false: stb alone, as the exports decode).
int hash_image(const char *path, uint64_t max_pixels, uint64_t *hash, char *message,
               failure_kind *kind = nullptr, bool fast_png = true);

// Number of bits in which two hashes differ, 0 to 64.
int hash_distance(uint64_t a, uint64_t b);

// Perceptual score of two hashes: 100 - 1.5625 * hash_distance, as a float.
float perceptual_score(uint64_t a, uint64_t b);

// The library's statistics text of a comparison, one line of JSON:
// {"identical":false,"similarity":97.50,"different_pixels":7,"total_pixels":200}
// (similarity with two decimals), into text of `size` bytes (cut to fit,
// always terminated). Returns the length snprintf gives.
int format_stats(const compare_result &result, char *text, size_t size);

// ---- look-alike search over perceptual hashes ----
// Largest Hamming radius the search takes, and the radius the hosts use
// when none is given.
constexpr int k_max_similar_distance = 16;
constexpr int k_default_similar_distance = 4;

// One pair of look-alikes: indices into the searched hashes, a < b (or, for a
// search against a reference set, a into the inputs and b into the reference).
struct similar_pair {
    uint64_t a;
    uint64_t b;
    int distance;
};
// How a search ran: multi-index hashing over max_distance + 1 bands, or a scan
// of every pair of distinct values (when the bands would test as many).
enum similar_method { SIMILAR_BANDS = 0, SIMILAR_SCAN = 1 };
struct similar_result {
    similar_pair *pairs;  // malloc'ed, sorted by (a, b); free with free_similar
    size_t count;
    int method;  // similar_method actually used
};
// Every pair i < j with hash_distance(h[i], h[j]) <= max_distance (0 to
// k_max_similar_distance), exactly once, sorted by (a, b). Work is spread over
// `threads` threads of the call's own (0: one per processor); the answer does
// not depend on it. Returns 0 and fills *out; or -1, *out untouched, with the
// message "Maximum distance 17 is out of range (0 to 16)", "Null hashes or
// result pointer" or "Out of memory". Note: 0 is success here, unlike the
// comparison calls above.
int find_similar(const uint64_t *hashes, size_t n, int max_distance, similar_result *out, char *message,
                 int threads = 0);
// Every pair (i in hashes, j in reference) within max_distance, sorted by
// (a, b); otherwise as find_similar.
int find_similar_against(const uint64_t *hashes, size_t n, const uint64_t *reference, size_t m, int max_distance,
                         similar_result *out, char *message, int threads = 0);
// Frees the pairs of a result filled by either search; safe on an emptied one.
void free_similar(similar_result *r);
// Band k (0 to max_distance) of the search's cut of the 64 bits for radius
// max_distance: its lowest bit in *offset, its width in *width, so that a
// search spread over other machines cuts the same bands. Returns 1; 0 when
// max_distance or k is out of range (outputs untouched).
int similar_band(int max_distance, int k, int *offset, int *width);

// ---- steps of the library, for tests, fuzzing and benchmarks only ----
// The white-box hash test, the fuzz targets and the benchmarks reach these
// single steps of the core's files; hosts and bindings use the functions above.
// Same conventions; nothing here checks its arguments beyond what is said.
namespace detail {

// The size an image in memory claims in its header, as the decoder reads it
// (no pixels decoded). 0 when no decoder knows the data.
int image_info(const unsigned char *data, size_t size, int *width, int *height);

// (write_canvas is part of the core's API above; named here too for the
// callers that reach it as a step.)
using ranvique::write_canvas;

// The pixel pass over two canvases of n RGBA pixels: how many pixels have a
// channel difference above `tolerance`, and the sum over all pixels of
// (|dR|+|dG|+|dB|+|dA|) / 1020 in pixel order.
void compare_pixels(const unsigned char *p, const unsigned char *q, uint64_t n, int tolerance, uint64_t *different,
                    double *sum);

// Draws the difference image of n pixels over `primary` in the options'
// style; `ignored` (1 byte a pixel) may be null. With `classified` it is a
// pair_canvas's class map and decides each pixel's colour.
void render_difference(unsigned char *primary, const unsigned char *secondary, const unsigned char *ignored,
                       uint64_t n, const compare_options &options, bool classified = false);

// The perceptual hash's 32 x 32 luminance grid of an RGBA image (width and
// height above 0), and the 64 low-frequency DCT coefficients of a grid.
void sample_luminance(const unsigned char *pixels, int width, int height, double grid[32][32]);
void compute_coefficients(const double grid[32][32], double coeff[64]);

}  // namespace detail

}  // namespace ranvique

#endif  // RANVIQUE_CORE_H
