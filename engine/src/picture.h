// Text a picture file carries beside its pixels: PNG, JPEG and GIF read as a sequence of segments
// (chunks, marker segments, blocks), without decoding any pixel.
//
// `strip_metadata` drops the segments that hold text a viewer or a property dialog shows (PNG tEXt,
// zTXt, iTXt and eXIf chunks; JPEG comments and every application segment but JFIF, ICC profile and
// Adobe ones, which decoders read; GIF comment, plain-text and application extensions other than the
// looping ones) and whatever follows the picture's end marker;
// every other byte is kept as it stands, so the pixels and their colour data are unchanged.
// `text_ranges` gives the byte ranges of a picture that are not compressed pixel data, where a value
// written into the file could still be read.
//
// Positions are byte offsets into the given bytes. Pure functions; thread-safe.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/src/error.h"

namespace picture {

enum class Kind : unsigned char { Png, Jpeg, Gif };

// The kind a picture's signature names; none for any other bytes.
std::optional<Kind> kind_of(std::string_view bytes);

// The picture without its text metadata (see above). Errors (Invalid, offset of the fault): no PNG,
// JPEG or GIF signature, a segment that runs past the end, a missing end marker or, for JPEG, a byte
// where a marker must stand.
error::Result<std::string> strip_metadata(std::string_view bytes);

// A JPEG 2000 picture (a JP2 file or a bare codestream) without its text: the JP2 boxes that hold
// XML, UUIDs (XMP among them), UUID info, rights, labels, associations or free space, the comments of
// the codestream's headers (tile-part lengths adjusted) and whatever follows its end marker. Errors
// (Invalid, offset of the fault): neither signature, a box or marker segment that runs past the end,
// a byte where a marker must stand, no end marker.
error::Result<std::string> strip_jpeg2000_metadata(std::string_view bytes);

// A JBIG2 segment sequence as a PDF holds it (no file header) without its extension segments that a
// decoder may skip (comments among them). Errors (Invalid, offset of the segment): a header or
// segment that runs past the end, an invalid referred-to count, a segment of unknown length.
error::Result<std::string> strip_jbig2_metadata(std::string_view bytes);

// The byte ranges [start, end) of the picture outside its compressed pixel data (PNG IDAT and fdAT
// chunk data, JPEG entropy-coded scans, GIF image data), in order, trailing bytes after the end
// marker included. Errors as `strip_metadata`.
error::Result<std::vector<std::pair<std::size_t, std::size_t>>> text_ranges(std::string_view bytes);

}  // namespace picture
