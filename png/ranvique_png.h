// The PNG writer of the hosts' difference images (the command line, the
// folder comparison and the bindings); the seven exports keep the core's
// stb_image_write.
//
// A difference image has few colours: the faded style's 103 grey levels
// (130 to 232) with the diff colour and the ignored areas' blue, the mask
// style's transparent pixel and the diff colour. Such a picture is written
// as indexed colour (PLTE, with tRNS for transparent entries) at 1, 2, 4 or 8
// bits a pixel with no row filter; any other picture as RGB (every pixel
// opaque) or RGBA with the Up filter. The zlib stream comes from libdeflate
// at a fast level. Every decoder reads back exactly the RGBA pixels given,
// the colour of transparent pixels included.
//
// Builds without libdeflate (RANVIQUE_PNG_COMPRESSOR=stb, the Windows cross
// build) write with the core's stb_image_write instead: the same pixels,
// at the old speed; encode_png then gives the bytes that writer writes
// (has_png_encoder false).
#ifndef RANVIQUE_PNG_H
#define RANVIQUE_PNG_H

#include <cstddef>
#include <vector>

namespace ranvique {
namespace png {

// Choices of the encoder; the defaults are what write_png uses.
struct png_settings {
    // libdeflate's compression level, 1 (fastest) to 12.
    int level = 1;
    // Indexed colour when the picture has at most 256 colours.
    bool indexed = true;
};

// True when this build has the encoder (libdeflate); false when write_png
// falls back to the core's stb_image_write.
bool has_png_encoder();

// Encodes w x h RGBA pixels (rows of 4 * w bytes, top row first) as a PNG
// file image into *out (replaced): the bytes write_png writes. Returns 1, or
// 0 when w or h is not above 0 or the image is too large for memory or PNG;
// *out is then empty.
int encode_png(const unsigned char *rgba, int w, int h, const png_settings &settings, std::vector<unsigned char> *out);

// Writes w x h RGBA pixels as a PNG file at path (UTF-8), with the default
// settings. Returns 1, or 0 with "Failed to write diff output file '<path>'"
// in message (RANVIQUE_MESSAGE_SIZE bytes) and errno as the failing file
// operation left it; a file that could not be written completely is removed.
// Reentrant.
int write_png(const char *path, const unsigned char *rgba, int w, int h, char *message);

}  // namespace png
}  // namespace ranvique

#endif  // RANVIQUE_PNG_H
