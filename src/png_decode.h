// The hosts' fast PNG decoder: private to the core (see png_decode.cpp).
#ifndef RANVIQUE_PNG_DECODE_H
#define RANVIQUE_PNG_DECODE_H

#include <cstddef>

namespace ranvique {
namespace png_fast {

// Decodes a whole PNG file held in memory into a packed RGBA buffer (rows
// top to bottom, 4 bytes a pixel), released with free(): the same bytes as
// the core's stb decoder gives for the same file with 4 channels asked for.
//
// Only a plain, well-formed file is decoded here: the signature, IHDR first,
// a colour type and bit depth that PNG allows, no interlacing, at most one
// PLTE and one tRNS before the image data, consecutive IDAT chunks holding
// exactly one zlib stream of exactly the image's size (checksum correct),
// every chunk's CRC correct, known critical chunks only, IEND with nothing
// after it, and no palette index past the palette. Anything else (and any
// allocation that fails) returns null, having written nothing: the caller
// then decodes the file with stb, which gives its pixels or its message.
//
// Returns null always where the core is built without libdeflate.
unsigned char *decode(const unsigned char *data, size_t size, int *width, int *height);

// True when the 8 bytes at `data` (size permitting) are the PNG signature.
bool has_signature(const unsigned char *data, size_t size);

// True when decode can decode anything (the core has libdeflate).
bool available();

}  // namespace png_fast
}  // namespace ranvique

#endif  // RANVIQUE_PNG_DECODE_H
