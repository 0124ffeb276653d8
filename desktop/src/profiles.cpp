#include "desktop/src/profiles.h"

#include <array>

#include <nlohmann/json.hpp>

namespace profiles {
namespace {

// Labels left out by "upload" and "km_archive"; detection's own preset table must agree.
constexpr std::array<std::string_view, 3> MONEY_PERCENT_LOCATION = {"MONEY", "PERCENT", "LOCATION"};

struct Row {
  std::string_view id;
  bool excludes;  // leaves out MONEY_PERCENT_LOCATION
  bool tick_all;
  std::string_view date_shift;
};

constexpr Row ROWS[] = {
    {"upload", true, false, "matter"},
    {"share", false, false, "matter"},
    {"km_archive", true, false, "off"},
    {"red_team", false, true, "matter"},
};

}  // namespace

std::optional<Profile> builtin(std::string_view id) {
  for (const Row& r : ROWS) {
    if (r.id != id) continue;
    Profile p;
    p.id = r.id;
    if (r.excludes) p.excluded_labels.assign(MONEY_PERCENT_LOCATION.begin(), MONEY_PERCENT_LOCATION.end());
    p.tick_all = r.tick_all;
    p.date_shift = r.date_shift;
    p.placeholder_family = "matter";
    return p;
  }
  return std::nullopt;
}

std::vector<Profile> all() {
  std::vector<Profile> out;
  for (const Row& r : ROWS)
    if (std::optional<Profile> p = builtin(r.id)) out.push_back(std::move(*p));
  return out;
}

std::string export_json() {
  using nlohmann::ordered_json;
  try {
    ordered_json list = ordered_json::array();
    for (const Profile& p : all()) {
      ordered_json hidden = {
          {"accept_revisions", p.hidden.accept_revisions},
          {"remove_comments", p.hidden.remove_comments},
          {"clear_properties", p.hidden.clear_properties},
          {"remove_custom_properties", p.hidden.remove_custom_properties},
          {"remove_hidden_runs", p.hidden.remove_hidden_runs},
          {"remove_chart_data", p.hidden.remove_chart_data},
      };
      ordered_json o = ordered_json::object();
      o["id"] = p.id;
      o["excluded_labels"] = p.excluded_labels;
      o["tick_all"] = p.tick_all;
      o["hidden"] = std::move(hidden);
      o["date_shift"] = p.date_shift;
      o["placeholder_family"] = p.placeholder_family;
      list.push_back(std::move(o));
    }
    return list.dump(2);
  } catch (const nlohmann::json::exception&) {
    return {};
  }
}

}  // namespace profiles
