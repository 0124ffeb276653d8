#include "desktop/src/pipeline/names.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <map>
#include <set>
#include <system_error>
#include <tuple>
#include <unordered_set>

#include "desktop/src/host.h"
#include "engine/src/alias.h"
#include "engine/src/eml.h"
#include "engine/src/inflections.h"
#include "engine/src/report.h"
#include "engine/src/short_forms.h"
#include "engine/src/unicode.h"
#include "engine/src/zhconv.h"

namespace pipeline {

namespace fs = std::filesystem;

std::string_view name_change_code(NameChange change) {
  return change == NameChange::Replaced ? "replaced" : "neutral";
}

std::string name_change_json(const std::optional<NameChange>& change) {
  if (!change) return "null";
  return "\"" + std::string(name_change_code(*change)) + "\"";
}

const json_read::Variants<NameChange>& json_variants(const NameChange*) {
  static const json_read::Variants<NameChange> v(
      {{"replaced", NameChange::Replaced}, {"neutral", NameChange::Neutral}});
  return v;
}

namespace {

// The path's component as UTF-8 text, or none when it is not valid UTF-8.
std::optional<std::string> utf8_of(const fs::path& p) {
  std::string s = p.native();
  if (!unicode::is_valid_utf8(s)) return std::nullopt;
  return s;
}

bool is_separator(char32_t c) { return c == U' ' || c == U'-' || c == U'.' || c == U'_'; }

bool same_char(char32_t a, char32_t b) {
  if (a == b) return true;
  if (is_separator(a) && is_separator(b)) return true;
  return unicode::to_lower(unicode::to_utf8(a)) == unicode::to_lower(unicode::to_utf8(b));
}

struct Span {
  std::size_t start, end;
};

// Windows of the stem that equal the value character by character (case and separators folded).
std::vector<Span> loose_matches(std::string_view stem, std::string_view value) {
  std::vector<char32_t> want;
  for (std::size_t i = 0; i < value.size();) {
    const unicode::Char c = unicode::decode_at(value, i);
    want.push_back(c.cp);
    i += c.len;
  }
  std::vector<std::pair<std::size_t, char32_t>> chars;  // (byte start, char)
  for (std::size_t i = 0; i < stem.size();) {
    const unicode::Char c = unicode::decode_at(stem, i);
    chars.emplace_back(i, c.cp);
    i += c.len;
  }
  std::vector<Span> out;
  const std::size_t n = want.size();
  if (n == 0) return out;
  for (std::size_t i = 0; i + n <= chars.size();) {
    bool match = true;
    for (std::size_t k = 0; k < n && match; ++k) match = same_char(chars[i + k].second, want[k]);
    if (match) {
      const std::size_t end = i + n < chars.size() ? chars[i + n].first : stem.size();
      out.push_back({chars[i].first, end});
      i += n;
    } else {
      ++i;
    }
  }
  return out;
}

using inflections::ends_word;
using inflections::starts_word;

}  // namespace

fs::path output_folder(const fs::path& input) {
  const fs::path parent = input.parent_path();
  const std::optional<std::string> name = utf8_of(parent.filename());
  if (name && unicode::ascii_lower(*name) == "redacted") return parent;
  return parent / "Redacted";
}

std::string safe_file_stem(std::string_view stem) {
  std::string out;
  for (std::size_t i = 0; i < stem.size();) {
    const unicode::Char c = unicode::decode_at(stem, i);
    const std::string_view piece = stem.substr(i, c.len);
    i += c.len;
    if (c.cp <= 0x1F || (c.cp >= 0x7F && c.cp <= 0x9F)) continue;
    switch (c.cp) {
      case U'"':
      case U'*':
      case U'/':
      case U':':
      case U'<':
      case U'>':
      case U'?':
      case U'\\':
      case U'|':
        out += '_';
        break;
      default:
        out += piece;
    }
  }
  // Trim white space at both ends.
  std::size_t b = 0;
  while (b < out.size()) {
    const unicode::Char c = unicode::decode_at(out, b);
    if (!unicode::is_white_space(c.cp)) break;
    b += c.len;
  }
  std::size_t e = out.size();
  while (e > b) {
    const unicode::Char c = unicode::decode_before(out, e);
    if (!unicode::is_white_space(c.cp)) break;
    e -= c.len;
  }
  out = out.substr(b, e - b);
  while (!out.empty() && (out.back() == '.' || out.back() == ' ')) out.pop_back();
  return out;
}

ReportPaths report_paths(const fs::path& output) {
  const fs::path folder = output.parent_path() / "Reports";
  // The output's name as bytes: a report is found again from its output's name, UTF-8 or not.
  const std::string name = output.has_filename() ? output.filename().native() : std::string();
  return {folder / (name + ".report.json"), folder / (name + ".report.docx"),
          folder / (name + ".report.pdf")};
}

fs::path find_report(const fs::path& folder, const fs::path& name) {
  const fs::path fresh = folder / "Reports" / name;
  const fs::path old = folder / name;
  std::error_code ec;
  if (!fs::exists(fresh, ec) && fs::exists(old, ec)) return old;
  return fresh;
}

fs::path reported_output(const fs::path& report, std::string_view recorded_name) {
  fs::path folder = report.parent_path();
  if (report.has_parent_path() && folder.filename() == "Reports") folder = folder.parent_path();
  const std::string name = report.filename().native();
  for (std::string_view tail : {".report.json", ".report.docx", ".report.pdf"})
    if (name.size() > tail.size() && name.ends_with(tail))
      return folder / name.substr(0, name.size() - tail.size());
  return folder / std::string(recorded_name);
}

ReportedOutput check_reported_output(const fs::path& output, std::string_view sha256) {
  struct stat st {};
  if (output.filename().empty() || (::lstat(output.c_str(), &st) != 0 && errno == ENOENT))
    return ReportedOutput::Missing;
  return host::file_sha256(output) == sha256 ? ReportedOutput::Matches : ReportedOutput::Differs;
}

NameSurfaces file_name_surfaces(std::span<const PlanItem> items, std::span<const FlatDetection> detections,
                                std::span<const std::string> paragraphs, std::span<const ValuePair> needles) {
  using Key = std::tuple<std::uint64_t, std::size_t, std::size_t>;
  std::map<Key, const Piece*> pieces;
  std::map<Key, std::string> labels;
  for (const FlatDetection& d : detections) {
    const Key key{d.para, d.detection.start, d.detection.end};
    if (d.piece) pieces.emplace(key, &*d.piece);
    const detect::SourceCase s = d.detection.source.which;
    if (s != detect::SourceCase::CodeName && s != detect::SourceCase::RoleTerm)
      labels.emplace(key, d.detection.label);
  }
  NameSurfaces out;
  std::map<std::string, std::set<std::string>> parts;
  std::unordered_set<std::string> paired;  // the values of out.pairs
  auto add_pair = [&](const std::string& value, const std::string& placeholder) {
    if (paired.insert(value).second) out.pairs.emplace_back(value, placeholder);
  };
  for (const PlanItem& item : items) {
    const Key key{item.para, item.range.start, item.range.end};
    if (auto it = pieces.find(key); it != pieces.end()) {
      if (!item.text.empty()) add_pair(it->second->text, item.text);
      continue;
    }
    if (item.para >= paragraphs.size()) continue;
    const std::string& para = paragraphs[item.para];
    if (item.range.start > item.range.end || item.range.end > para.size() ||
        !unicode::is_char_boundary(para, item.range.start) ||
        !unicode::is_char_boundary(para, item.range.end))
      continue;
    const std::string value = para.substr(item.range.start, item.range.end - item.range.start);
    add_pair(value, item.text);
    const auto label = labels.find(key);
    if (label == labels.end()) continue;
    const alias::EntityClass cls = alias::label_class(label->second);
    std::vector<std::string> found;
    switch (cls.kind()) {
      case alias::EntityClass::Kind::Person:
        found = short_forms::person_name_parts(value);
        break;
      case alias::EntityClass::Kind::Org:
        found = short_forms::short_forms(value);
        break;
      case alias::EntityClass::Kind::Value:
        if (auto token = alias::id_token(label->second, value)) found.emplace_back(*token);
        break;
      case alias::EntityClass::Kind::Addr:
        break;
    }
    for (std::string& part : found) parts[std::move(part)].insert(item.text);
  }
  for (const ValuePair& n : needles) out.carried.push_back(n.first);
  for (const auto& [part, holders] : parts) {
    if (holders.size() == 1) add_pair(part, *holders.begin());
    out.carried.push_back(part);
  }
  return out;
}

std::string replace_in_file_name(std::string_view stem, std::span<const ValuePair> pairs) {
  std::vector<const ValuePair*> order;
  for (const ValuePair& p : pairs)
    if (unicode::char_count(p.first) > 1) order.push_back(&p);
  std::stable_sort(order.begin(), order.end(), [](const ValuePair* a, const ValuePair* b) {
    if (a->first.size() != b->first.size()) return a->first.size() > b->first.size();
    return a->first < b->first;
  });
  const zhconv::Simplified simple_stem = zhconv::t2s_normalize(stem);
  const std::string_view folded_stem = simple_stem.view();
  std::string spaced(stem);
  for (char& c : spaced)
    if (c == '-' || c == '.' || c == '_') c = ' ';

  std::vector<std::tuple<std::size_t, std::size_t, std::string>> accepted;
  for (const ValuePair* pair : order) {
    const std::string& value = pair->first;
    const bool word_start = starts_word(value);
    const bool word_end = ends_word(value);
    const zhconv::Simplified simple_value = zhconv::t2s_normalize(value);
    std::vector<Span> candidates = loose_matches(folded_stem, simple_value.view());
    for (const inflections::Range& r : inflections::inflected_occurrences(spaced, value))
      candidates.push_back({r.first, r.second});
    for (const Span& c : candidates) {
      if (word_start && c.start > 0 && inflections::word_char(unicode::decode_before(stem, c.start).cp))
        continue;
      if (word_end && c.end < stem.size() && inflections::word_char(unicode::decode_at(stem, c.end).cp))
        continue;
      const bool overlaps = std::any_of(accepted.begin(), accepted.end(), [&](const auto& a) {
        return c.start < std::get<1>(a) && std::get<0>(a) < c.end;
      });
      if (overlaps) continue;
      accepted.emplace_back(c.start, c.end, pair->second);
    }
  }
  std::sort(accepted.begin(), accepted.end());
  std::string out;
  std::size_t at = 0;
  for (const auto& [start, end, placeholder] : accepted) {
    out.append(stem.substr(at, start - at));
    out += placeholder;
    at = end;
  }
  out.append(stem.substr(at));
  return out;
}

namespace {

// `stem` when "{stem}{suffix}.redacted.{extension}" fits MAX_OUTPUT_NAME_BYTES; else the stem cut at a
// character boundary and closed by "-" and 8 hex digits of its SHA-256, so that two long stems cut
// alike still differ. An extension too long for any stem leaves the stem as it is (writing fails).
std::string fitted_stem(std::string stem, std::string_view suffix, std::string_view extension) {
  const std::size_t fixed = suffix.size() + std::string_view(".redacted.").size() + extension.size();
  if (stem.size() + fixed <= MAX_OUTPUT_NAME_BYTES) return stem;
  constexpr std::size_t DIGEST = 9;  // "-" and 8 hex digits
  if (fixed + DIGEST + 1 > MAX_OUTPUT_NAME_BYTES) return stem;
  std::size_t keep = MAX_OUTPUT_NAME_BYTES - fixed - DIGEST;
  while (keep > 0 && !unicode::is_char_boundary(stem, keep)) --keep;
  return stem.substr(0, keep) + "-" + report::sha256_hex(stem).substr(0, 8);
}

}  // namespace

OutputName output_name(const fs::path& input, const NameSurfaces& surfaces, std::string_view output_bytes) {
  // A stem that is not UTF-8 keeps its bytes: the output is named from them, the report shows them
  // escaped.
  const std::string input_stem = input.stem().native();
  std::string extension = "txt";
  if (input.has_extension()) {
    if (auto ext = utf8_of(input.extension())) extension = ext->substr(1);
  }
  const std::string replaced = replace_in_file_name(input_stem, surfaces.pairs);
  const std::string safe = safe_file_stem(replaced);
  OutputName out;
  std::string stem;
  if (eml::name_carries(safe, surfaces.carried) || safe.empty()) {
    stem = "document-" + report::sha256_hex(output_bytes).substr(0, 8);
    if (!safe.empty()) out.change = NameChange::Neutral;
  } else {
    stem = safe;
    if (replaced != input_stem) out.change = NameChange::Replaced;
  }
  stem = fitted_stem(std::move(stem), "", extension);
  out.input_name = host::display(fs::path(stem)) + "." + extension;
  out.path = output_folder(input) / (stem + ".redacted." + extension);
  out.stem = std::move(stem);
  out.extension = std::move(extension);
  return out;
}

OutputName numbered_name(const OutputName& name, std::uint64_t n) {
  OutputName out = name;
  const std::string suffix = "-" + std::to_string(n);
  out.stem = fitted_stem(name.stem, suffix, name.extension) + suffix;
  out.input_name = host::display(fs::path(out.stem)) + "." + name.extension;
  out.path = name.path.parent_path() / (out.stem + ".redacted." + name.extension);
  return out;
}

}  // namespace pipeline
