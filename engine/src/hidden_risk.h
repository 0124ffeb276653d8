// One hidden-content finding of a document, shared by the format scans that make it (Office packages,
// e-mail headers, PDF extraction), the desktop records that show it and the report that counts it.
// Plain data; owns its texts.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace hidden_risk {

// Kind codes; no other value is made.
enum HiddenCategory : std::uint8_t {
  METADATA = 0,
  CUSTOM_PROPERTIES = 1,
  COMMENTS = 2,
  TRACKED_CHANGES = 3,
  HIDDEN_TEXT = 4,
  FIELD_CODE = 5,
  EMBEDDED_OBJECT = 6,
  HIDDEN_SHEET = 7,
};

struct HiddenRisk {
  std::string detail;  // what was found, in the fixed Chinese wording of the scan; may repeat content
  std::string
      part;  // where: package part ("word/document.xml", "a.xlsx!xl/workbook.xml"), "eml:headers", ...
  bool fixed = false;  // true when the content was taken out of the written document
  std::uint8_t kind = METADATA;
};

// The serialised name of a kind: "metadata", "custom_properties", "comments", "tracked_changes",
// "hidden_text", "field_code", "embedded_object", "hidden_sheet"; "metadata" for a value above 7.
std::string_view kind_name(std::uint8_t kind);

}  // namespace hidden_risk
