#include "engine/src/png.h"

// Design: the libpng calls live in one function whose locals are plain pointers and integers, so
// that the library's longjmp on error skips no destructor. Output goes through a write callback into
// a std::string; an allocation failure there is turned into a libpng error, never an exception
// through C frames.

#include <png.h>

#include <cstring>
#include <vector>

namespace png {
namespace {

struct Sink {
  std::string* out = nullptr;
  char message[256] = {};
};

extern "C" void on_write(png_structp png, png_bytep data, png_size_t length) {
  auto* sink = static_cast<Sink*>(png_get_io_ptr(png));
  try {
    sink->out->append(reinterpret_cast<const char*>(data), length);
  } catch (...) {
    png_error(png, "out of memory");
  }
}

extern "C" void on_flush(png_structp) {}

extern "C" void on_error(png_structp png, png_const_charp message) {
  auto* sink = static_cast<Sink*>(png_get_error_ptr(png));
  std::strncpy(sink->message, message != nullptr ? message : "png error", sizeof sink->message - 1);
  png_longjmp(png, 1);
}

extern "C" void on_warning(png_structp, png_const_charp) {}

// Writes the picture; false with the library's text in `sink` on failure.
bool write_png(Sink& sink, std::uint32_t width, std::uint32_t height, int colour_type,
               const unsigned char* pixels, std::size_t row_bytes) {
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &sink, on_error, on_warning);
  if (png == nullptr) {
    std::strncpy(sink.message, "png_create_write_struct failed", sizeof sink.message - 1);
    return false;
  }
  png_infop info = png_create_info_struct(png);
  if (info == nullptr) {
    png_destroy_write_struct(&png, nullptr);
    std::strncpy(sink.message, "png_create_info_struct failed", sizeof sink.message - 1);
    return false;
  }
  if (setjmp(png_jmpbuf(png)) != 0) {
    png_destroy_write_struct(&png, &info);
    return false;
  }
  png_set_write_fn(png, &sink, on_write, on_flush);
  png_set_IHDR(png, info, width, height, 8, colour_type, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  for (std::uint32_t y = 0; y < height; ++y) png_write_row(png, pixels + y * row_bytes);
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return true;
}

}  // namespace

error::Result<std::string> encode_rgb(std::uint32_t width, std::uint32_t height, std::string_view rgb) {
  if (width == 0 || height == 0) return std::unexpected(error::Error::invalid("empty image"));
  const std::uint64_t pixels = std::uint64_t{width} * height;
  if (pixels > UINT64_MAX / 3 || rgb.size() != pixels * 3) {
    return std::unexpected(error::Error::invalid(std::to_string(rgb.size()) + " bytes for a " +
                                                 std::to_string(width) + "x" + std::to_string(height) +
                                                 " RGB image"));
  }
  bool grey = true;
  for (std::size_t i = 0; i < rgb.size() && grey; i += 3) grey = rgb[i] == rgb[i + 1] && rgb[i] == rgb[i + 2];
  std::string data;
  const unsigned char* rows = reinterpret_cast<const unsigned char*>(rgb.data());
  std::size_t row_bytes = std::size_t{width} * 3;
  if (grey) {
    data.resize(static_cast<std::size_t>(pixels));
    for (std::size_t i = 0; i < data.size(); ++i) data[i] = rgb[i * 3];
    rows = reinterpret_cast<const unsigned char*>(data.data());
    row_bytes = width;
  }
  std::string out;
  Sink sink;
  sink.out = &out;
  if (!write_png(sink, width, height, grey ? PNG_COLOR_TYPE_GRAY : PNG_COLOR_TYPE_RGB, rows, row_bytes)) {
    return std::unexpected(error::Error{error::ErrorCode::Internal, {}, 0, sink.message});
  }
  return out;
}

}  // namespace png
