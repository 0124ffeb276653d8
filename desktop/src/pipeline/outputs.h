// Where a redacted output goes, and how its file name treats the names found in it. Pure and
// thread-safe.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>

namespace pipeline {

// The folder that receives an input's redacted output: the input's own folder when that folder's name
// is "Redacted" (ASCII case ignored), else that folder joined with "Redacted". Cannot fail.
std::filesystem::path output_folder(const std::filesystem::path& input);

// How an output's file name treats names found in it.
enum class NameChange : std::uint8_t { Replaced, Neutral };

// "replaced" or "neutral".
std::string_view name_change_text(NameChange change);
// The value of one of those texts; none for any other.
std::optional<NameChange> name_change_from(std::string_view text);

}  // namespace pipeline
