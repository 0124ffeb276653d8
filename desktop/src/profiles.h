// Presets: the four fixed purposes a document is redacted for ("upload", "share", "km_archive",
// "red_team"), each with the entity labels detection leaves out, whether every detection starts
// selected, whether the matter's date shift applies, and the hidden-content clean-ups it names.
//
// The presets are compiled in; every look-up builds a fresh record the caller owns. Pure and
// thread-safe.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace profiles {

// The hidden-content clean-ups a preset names (listed only: the loader applies its own choice).
struct Hidden {
  bool accept_revisions = true;
  bool remove_comments = true;
  bool clear_properties = true;
  bool remove_custom_properties = true;
  bool remove_hidden_runs = true;
  bool remove_chart_data = true;

  bool operator==(const Hidden&) const = default;
};

struct Profile {
  std::string id;
  std::vector<std::string> excluded_labels;  // labels detection leaves out, in listing order
  bool tick_all = false;                     // every detection starts selected for replacement
  Hidden hidden;
  std::string date_shift;          // "matter": as the matter's switch says; "off": never shifted
  std::string placeholder_family;  // "matter" in every preset

  bool operator==(const Profile&) const = default;
};

// The preset with this identifier (compared byte for byte: "Upload" and " upload" find nothing).
std::optional<Profile> builtin(std::string_view id);
// The four presets in listing order: upload, share, km_archive, red_team.
std::vector<Profile> all();
// all() as a JSON array with two-space indentation, each preset's keys in field order; the empty
// text should writing fail.
std::string export_json();

}  // namespace profiles
