// PNG encoding of 8-bit RGB pictures held in memory, over libpng.
//
// The file holds the image header, the image data and the end chunk only: bit depth 8, not
// interlaced, compression and row filters left to the library's defaults. A picture whose every
// pixel has red = green = blue is written as greyscale (one byte per pixel), any other as truecolour.
// Pure and thread-safe: no files, no shared state.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "engine/src/error.h"

namespace png {

// The PNG bytes of a `width` x `height` picture given as rows top to bottom of R, G, B bytes (no row
// padding). Errors: "empty image" when a side is 0 (checked first), "{} bytes for a {}x{} RGB image"
// when the byte count is not width * height * 3 (both Invalid), or libpng's own text (Internal).
error::Result<std::string> encode_rgb(std::uint32_t width, std::uint32_t height, std::string_view rgb);

}  // namespace png
