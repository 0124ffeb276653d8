#include "desktop/src/pipeline/outputs.h"

#include "engine/src/unicode.h"

namespace pipeline {

std::filesystem::path output_folder(const std::filesystem::path& input) {
  const std::filesystem::path folder = input.parent_path();
  if (unicode::ascii_lower(folder.filename().native()) == "redacted") return folder;
  return folder / "Redacted";
}

std::string_view name_change_text(NameChange change) {
  return change == NameChange::Replaced ? "replaced" : "neutral";
}

std::optional<NameChange> name_change_from(std::string_view text) {
  if (text == "replaced") return NameChange::Replaced;
  if (text == "neutral") return NameChange::Neutral;
  return std::nullopt;
}

}  // namespace pipeline
