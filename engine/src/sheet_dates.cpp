#include "engine/src/sheet_dates.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <map>
#include <vector>

#include "engine/src/columns.h"
#include "engine/src/dates.h"
#include "engine/src/unicode.h"
#include "engine/src/xml.h"

namespace sheet_dates {
namespace {

constexpr std::uint32_t BUILT_IN_DATE_FORMATS[] = {14, 15, 16, 17, 22, 27, 28, 29, 30,
                                                   31, 36, 50, 51, 52, 53, 54, 57, 58};
constexpr double LAST_SERIAL = 2958465;     // 9999-12-31 in the 1900 system
constexpr double FIRST_1900_SERIAL = 61;    // 1900-03-01; 60 is the 29 February 1900 that never was
constexpr std::int64_t EPOCH_1900 = 25569;  // serial of 1970-01-01, 1900 system
constexpr std::int64_t EPOCH_1904 = 24107;  // serial of 1970-01-01, 1904 system

bool is_start(const xml::Event& e) {
  return e.kind == xml::EventKind::StartTag || e.kind == xml::EventKind::EmptyTag;
}

std::optional<std::string> attribute_text(const xml::Event& e, std::string_view local) {
  const xml::Attribute* a = e.attribute(local);
  if (a == nullptr) return std::nullopt;
  auto text = xml::unescape(a->raw_value);
  if (!text) return std::nullopt;
  return std::move(*text);
}

std::optional<std::uint32_t> attribute_number(const xml::Event& e, std::string_view local) {
  const xml::Attribute* a = e.attribute(local);
  if (a == nullptr) return std::nullopt;
  return columns::read_unsigned(a->raw_value);
}

bool four_digits(std::string_view s) {
  if (s.size() != 4) return false;
  for (const char c : s) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

std::string iso(const dates::Civil& c) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%04d-%02u-%02u", static_cast<int>(c.year), c.month, c.day);
  return buf;
}

}  // namespace

bool uses_1904(std::string_view workbook_part) {
  xml::Reader reader(workbook_part);
  for (;;) {
    auto e = reader.next();
    if (!e || !*e) return false;
    if (!is_start(**e) || xml::local_name((*e)->name) != "workbookPr") continue;
    const xml::Attribute* a = (*e)->attribute("date1904");
    return a != nullptr && (a->raw_value == "1" || a->raw_value == "true");
  }
}

std::set<std::uint32_t> date_styles(std::string_view styles_part) {
  std::vector<std::uint32_t> style_formats;
  std::map<std::uint32_t, std::string> custom;
  bool in_cell_xfs = false, in_num_fmts = false;
  std::size_t depth = 0;
  xml::Reader reader(styles_part);
  for (;;) {
    auto e = reader.next();
    if (!e || !*e) break;
    const xml::Event& ev = **e;
    const std::string_view name = xml::local_name(ev.name);
    if (is_start(ev)) {
      if (!in_cell_xfs) {
        if (ev.kind == xml::EventKind::StartTag && name == "cellXfs") {
          in_cell_xfs = true;
          depth = 1;
        } else if (ev.kind == xml::EventKind::StartTag && name == "numFmts") {
          in_num_fmts = true;
        } else if (name == "numFmt" && in_num_fmts) {
          const auto id = attribute_number(ev, "numFmtId");
          auto code = attribute_text(ev, "formatCode");
          if (id && code) custom[*id] = std::move(*code);
        }
      } else {
        if (name == "xf" && depth == 1) style_formats.push_back(attribute_number(ev, "numFmtId").value_or(0));
        if (ev.kind == xml::EventKind::StartTag) ++depth;
      }
    } else if (ev.kind == xml::EventKind::EndTag) {
      if (name == "numFmts") in_num_fmts = false;
      if (in_cell_xfs) {
        if (depth == 1 && name == "cellXfs") {
          in_cell_xfs = false;
          depth = 0;
        } else if (depth > 0) {
          --depth;
        }
      }
    }
  }
  std::set<std::uint32_t> out;
  for (std::uint32_t i = 0; i < style_formats.size(); ++i) {
    const std::uint32_t id = style_formats[i];
    const auto c = custom.find(id);
    const bool date = c != custom.end()
                          ? is_date_format(c->second)
                          : std::find(std::begin(BUILT_IN_DATE_FORMATS), std::end(BUILT_IN_DATE_FORMATS),
                                      id) != std::end(BUILT_IN_DATE_FORMATS);
    if (date) out.insert(i);
  }
  return out;
}

bool is_date_format(std::string_view code) {
  for (std::size_t i = 0; i < code.size(); ++i) {
    const char c = code[i];
    if (c == '"' || c == '[') {
      const auto close = code.find(c == '"' ? '"' : ']', i + 1);
      if (close == std::string_view::npos) return false;
      i = close;
    } else if (c == '\\' || c == '_' || c == '*') {
      ++i;
    } else if (c == 'd' || c == 'D' || c == 'y' || c == 'Y') {
      return true;
    }
  }
  return false;
}

std::optional<std::string> day_count_date(std::string_view value, bool uses_1904) {
  std::string_view v = unicode::trim(value);
  if (v.starts_with('+')) v.remove_prefix(1);
  if (v.empty() || v.starts_with('+')) return std::nullopt;
  double x = 0;
  const auto [ptr, ec] = std::from_chars(v.data(), v.data() + v.size(), x, std::chars_format::general);
  if (ec != std::errc() || ptr != v.data() + v.size() || !std::isfinite(x)) return std::nullopt;
  if (x < (uses_1904 ? 0.0 : FIRST_1900_SERIAL) || x > LAST_SERIAL) return std::nullopt;
  const auto days = static_cast<std::int64_t>(std::floor(x)) - (uses_1904 ? EPOCH_1904 : EPOCH_1900);
  const dates::Civil c = dates::civil_from_days(days);
  if (c.year >= 10000) return std::nullopt;
  return iso(c);
}

std::optional<std::string> iso_date(std::string_view value) {
  const std::string_view v = unicode::trim(value);
  if (v.size() < 10 || (v.size() > 10 && v[10] != 'T')) return std::nullopt;
  for (std::size_t i = 0; i < 10; ++i) {
    const bool dash = i == 4 || i == 7;
    if (dash ? v[i] != '-' : (v[i] < '0' || v[i] > '9')) return std::nullopt;
  }
  return std::string(v.substr(0, 10));
}

std::optional<std::string> BirthDateCells::shown(std::string_view reference,
                                                 std::optional<std::uint32_t> style, std::string_view type,
                                                 std::string_view value) const {
  std::size_t n = 0;
  while (n < reference.size() && unicode::is_ascii_alpha(static_cast<unsigned char>(reference[n]))) ++n;
  const auto row = columns::read_unsigned(reference.substr(n));
  if (!row || *row <= 1) return std::nullopt;
  if (!columns.contains(reference.substr(0, n))) return std::nullopt;
  if (type == "d") return iso_date(value);
  if (type != "n") return std::nullopt;
  if (style && date_styles.contains(*style)) return day_count_date(value, uses_1904);
  const std::string_view v = unicode::trim(value);
  if (four_digits(v)) {
    const auto year = columns::read_unsigned(v);
    if (*year >= 1900 && *year <= 2099) return std::string(v);
  }
  return std::nullopt;
}

}  // namespace sheet_dates
