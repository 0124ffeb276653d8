// Reads one page image with the OCR engine and prints its lines, one a line: the whole-process
// counterpart of `tesseract PAGE stdout` for timing the two side by side on the same file.
//
//   zr_ocr_page PAGE.ppm [THREADS]
//
// PAGE is a binary PPM (P6, 8-bit), which tesseract reads as well; THREADS (default 2) sizes every
// inference session's intra-op pool. The models are the PP-OCRv4 folder under third_party.
#include <charconv>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <string>

#include "ner/src/ort.h"
#include "ocr/src/ocr.h"

namespace {

// The next header token of a PPM, skipping white space and comments.
bool ppm_token(std::istream& in, std::size_t& value) {
  std::string token;
  while (in >> token && token[0] == '#') in.ignore(1 << 20, '\n');
  if (token.empty()) return false;
  auto [end, ec] = std::from_chars(token.data(), token.data() + token.size(), value);
  return ec == std::errc{} && end == token.data() + token.size();
}

bool read_ppm(const char* path, image::Rgb& page) {
  std::ifstream in(path, std::ios::binary);
  std::string magic;
  std::size_t maxval = 0;
  if (!(in >> magic) || magic != "P6" || !ppm_token(in, page.width) || !ppm_token(in, page.height) ||
      !ppm_token(in, maxval) || maxval != 255)
    return false;
  in.get();  // the one white-space byte before the pixels
  page.data.resize(page.width * page.height * 3);
  in.read(reinterpret_cast<char*>(page.data.data()), static_cast<std::streamsize>(page.data.size()));
  return in.gcount() == static_cast<std::streamsize>(page.data.size());
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2 || argc > 3) {
    std::cerr << "usage: zr_ocr_page PAGE.ppm [THREADS]\n";
    return 2;
  }
  image::Rgb page;
  if (!read_ppm(argv[1], page)) {
    std::cerr << argv[1] << ": not a binary 8-bit PPM\n";
    return 1;
  }
  if (!ort::load(ZR_THIRD_PARTY_DIR "/onnxruntime/lib/libonnxruntime.so.1")) {
    std::cerr << "ONNX Runtime not found\n";
    return 1;
  }
  ocr::OcrConfig config = ocr::OcrConfig::from_model_dir(ZR_THIRD_PARTY_DIR "/models/ppocr");
  if (argc == 3) config.threads = std::stoul(argv[2]);
  auto engine = ocr::OcrEngine::load(config);
  if (!engine) {
    std::cerr << engine.error().text() << '\n';
    return 1;
  }
  auto lines = engine->recognize(page);
  if (!lines) {
    std::cerr << lines.error().text() << '\n';
    return 1;
  }
  for (const ocr::OcrLine& line : *lines) std::cout << line.text << '\n';
  return 0;
}
