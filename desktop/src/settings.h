// The installation's user settings: the record stored in "settings.json", its exact text form and the
// strict rules by which that text is read back. The desktop application and the command-line tool
// share the file; where it lives and how it is written is host.h's concern.
//
// The text form is two-space indented JSON with the thirteen keys always present in declaration
// order and no line break after the closing brace. Reading takes one JSON object; a missing key keeps
// its default, an unknown key is skipped (and so dropped at the next save), a key given twice fails.
// Nothing is normalised: a stored depth or type list is read as it stands.
//
// Plain copyable records; the functions are pure and thread-safe.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace settings {

// Which attachments of e-mail messages are processed, and how deep.
struct EmlPolicy {
  // 0 none, 1 the message's own attachments, 2 also those of an attached message.
  std::uint64_t max_depth = 2;
  // Lower-case extensions without a dot.
  std::vector<std::string> types = {"docx", "xlsx", "pptx", "pdf", "txt", "md", "eml"};

  bool operator==(const EmlPolicy&) const = default;
};

struct AppSettings {
  std::optional<std::string> ner_model_dir;
  std::optional<std::string> ner_ort_dylib;
  bool ner_disabled = false;
  std::optional<std::string> pdfium_path;
  bool pdf_raster_only = false;
  std::optional<std::string> ocr_model_dir;
  bool ocr_disabled = false;
  std::optional<std::string> update_endpoint;
  bool update_auto_check = false;
  EmlPolicy eml_policy;
  std::optional<std::string> handoff_endpoint;
  bool keep_embedded_chart_data = false;
  bool usage_stats = false;

  bool operator==(const AppSettings&) const = default;
};

// The text written to "settings.json". Invalid UTF-8 in a text (which no reader produces) is written
// as U+FFFD. Cannot fail.
std::string to_text(const AppSettings& settings);

// Reads a settings text; on failure the reader's description with its place, "EOF while parsing a
// value at line 1 column 0" for the empty text.
std::expected<AppSettings, std::string> from_text(std::string_view text);

}  // namespace settings
