#include "engine/src/docx.h"

#include <array>

#include "engine/src/unicode.h"

namespace docx {

std::optional<Format> from_extension(std::string_view extension) {
  const std::string e = unicode::ascii_lower(extension);
  if (e == "docx") return Format::Docx;
  if (e == "xlsx") return Format::Xlsx;
  if (e == "pptx") return Format::Pptx;
  return std::nullopt;
}

bool is_text_part(std::string_view part) {
  if (part == "word/document.xml" || part == "word/footnotes.xml" || part == "word/endnotes.xml" ||
      part == "word/comments.xml")
    return true;
  return part.size() > 10 && (part.starts_with("word/header") || part.starts_with("word/footer")) &&
         part.ends_with(".xml");
}

std::optional<Format> embedded_format(std::string_view part) {
  const std::string lower = unicode::ascii_lower(part);
  if (lower.find("embeddings/") == std::string::npos) return std::nullopt;
  const auto dot = lower.rfind('.');
  if (dot == std::string::npos) return std::nullopt;
  const std::string_view ext = std::string_view(lower).substr(dot + 1);
  struct Ext {
    std::string_view ext;
    Format format;
  };
  static constexpr std::array<Ext, 14> EXTENSIONS = {{
      {"docx", Format::Docx},
      {"docm", Format::Docx},
      {"dotx", Format::Docx},
      {"dotm", Format::Docx},
      {"xlsx", Format::Xlsx},
      {"xlsm", Format::Xlsx},
      {"xltx", Format::Xlsx},
      {"xltm", Format::Xlsx},
      {"pptx", Format::Pptx},
      {"pptm", Format::Pptx},
      {"potx", Format::Pptx},
      {"potm", Format::Pptx},
      {"ppsx", Format::Pptx},
      {"ppsm", Format::Pptx},
  }};
  for (const auto& e : EXTENSIONS) {
    if (e.ext == ext) return e.format;
  }
  return std::nullopt;
}

}  // namespace docx
