#include "engine/src/overlay.h"

// Reading goes through the strict JSON reader with records that refuse unlisted keys; each add_rules
// entry is kept as its written text and read as a rule during validation. Merging first reads the base
// pack with the same reader (its syntax errors and its nesting cap), then builds a generic value with
// nlohmann-json, whose objects keep their keys sorted by bytes, and writes it compactly; the depth
// cap bounds the writer's recursion.

#include <set>

#include <nlohmann/json.hpp>

#include "engine/src/rules.h"
#include "engine/src/unicode.h"

namespace overlay {

static const json_read::Record<KnownOrg>& json_record(const KnownOrg*) {
  static const json_read::Record<KnownOrg> r("KnownOrg",
                                             {
                                                 json_read::field("name", &KnownOrg::name),
                                                 json_read::field("kind", &KnownOrg::kind),
                                                 json_read::field("short", &KnownOrg::short_form),
                                                 json_read::field("source", &KnownOrg::source),
                                             },
                                             json_read::UnknownKeys::Refuse);
  return r;
}

static const json_read::Record<DefinedTerm>& json_record(const DefinedTerm*) {
  static const json_read::Record<DefinedTerm> r("DefinedTerm",
                                                {
                                                    json_read::field("term", &DefinedTerm::term),
                                                    json_read::field("means", &DefinedTerm::means),
                                                    json_read::field("source", &DefinedTerm::source),
                                                },
                                                json_read::UnknownKeys::Refuse);
  return r;
}

namespace {

// The overlay as read, before its rules are kept as text.
struct OverlayFile {
  std::string id;
  std::string version;
  std::string base_version;
  std::optional<std::string> description;
  std::vector<json_read::RawObject> add_rules;
  std::vector<std::string> suppress_rule_ids;
  std::vector<std::string> allow_terms;
  std::vector<KnownOrg> known_orgs;
  std::vector<std::string> code_name_openers;
  std::vector<DefinedTerm> defined_terms;
};

const json_read::Record<OverlayFile>& json_record(const OverlayFile*) {
  static const json_read::Record<OverlayFile> r(
      "Overlay",
      {
          json_read::field("id", &OverlayFile::id),
          json_read::field("version", &OverlayFile::version),
          json_read::field("base_version", &OverlayFile::base_version),
          json_read::field("description", &OverlayFile::description),
          json_read::field_or_default("add_rules", &OverlayFile::add_rules),
          json_read::field_or_default("suppress_rule_ids", &OverlayFile::suppress_rule_ids),
          json_read::field_or_default("allow_terms", &OverlayFile::allow_terms),
          json_read::field_or_default("known_orgs", &OverlayFile::known_orgs),
          json_read::field_or_default("code_name_openers", &OverlayFile::code_name_openers),
          json_read::field_or_default("defined_terms", &OverlayFile::defined_terms),
      },
      json_read::UnknownKeys::Refuse);
  return r;
}

// A text between double quotes, with double quotes, backslashes and control characters escaped.
std::string escaped(std::string_view text) {
  std::string out = "\"";
  for (std::size_t at = 0; at < text.size();) {
    const unicode::Char c = unicode::decode_at(text, at);
    switch (c.cp) {
      case U'"':
        out += "\\\"";
        break;
      case U'\\':
        out += "\\\\";
        break;
      case U'\n':
        out += "\\n";
        break;
      case U'\r':
        out += "\\r";
        break;
      case U'\t':
        out += "\\t";
        break;
      case U'\0':
        out += "\\0";
        break;
      default:
        if (c.cp < 0x20 || (c.cp >= 0x7F && c.cp < 0xA0)) {
          static constexpr char HEX[] = "0123456789abcdef";
          out += "\\u{";
          if (c.cp >= 0x10) out += HEX[c.cp >> 4];
          out += HEX[c.cp & 0xF];
          out += '}';
        } else {
          out.append(text.substr(at, c.len));
        }
    }
    at += c.len;
  }
  return out + "\"";
}

bool blank(std::string_view text) { return unicode::trim(text).empty(); }

bool is_slug(std::string_view id) {
  if (id.empty() || id.size() > 64) return false;
  auto lower_or_digit = [](char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); };
  if (!lower_or_digit(id.front())) return false;
  for (char c : id) {
    if (!lower_or_digit(c) && c != '-' && c != '_' && c != '.') return false;
  }
  return true;
}

// The wanted version of a base_version and whether it is a minimum; none when it is neither form.
std::optional<std::pair<std::vector<std::uint64_t>, bool>> wanted_version(std::string_view base_version) {
  std::string_view v = unicode::trim(base_version);
  const bool minimum = v.starts_with(">=");
  if (minimum) v.remove_prefix(2);
  auto parts = version_parts(v);
  if (!parts) return std::nullopt;
  return std::make_pair(std::move(*parts), minimum);
}

bool is_opener_word(std::string_view opener) {
  const std::string_view word = unicode::trim(opener);
  if (word.empty()) return false;
  for (const auto c : unicode::chars(word)) {
    if (!unicode::is_alphabetic(c.cp)) return false;  // white space included
  }
  return true;
}

OverlayError invalid(std::string text) { return {OverlayError::Kind::Invalid, std::move(text), {}}; }

std::optional<OverlayError> validate(const Overlay& o) {
  if (!is_slug(o.id)) return invalid("id " + escaped(o.id) + " is not a slug (lower-case letters, digits, - _ .)");
  if (blank(o.version)) return invalid("version is empty");
  if (!wanted_version(o.base_version)) {
    return invalid("base_version " + escaped(o.base_version) + " is neither a version nor >=version");
  }
  for (const KnownOrg& org : o.known_orgs) {
    if (org.kind != "org") {
      return invalid("known_orgs " + escaped(org.name) + ": kind " + escaped(org.kind) + ", only \"org\"");
    }
    if (blank(org.name) || (org.short_form && blank(*org.short_form))) {
      return invalid("known_orgs: an empty name or short form");
    }
    if (blank(org.source)) return invalid("known_orgs " + escaped(org.name) + ": no source");
  }
  for (const DefinedTerm& t : o.defined_terms) {
    if (blank(t.term)) return invalid("defined_terms: an empty term");
  }
  for (const std::string& t : o.allow_terms) {
    if (blank(t)) return invalid("allow_terms: an empty term");
  }
  for (const std::string& opener : o.code_name_openers) {
    if (!is_opener_word(opener)) return invalid("code_name_openers " + escaped(opener) + ": one word of letters only");
  }
  for (const std::string& rule : o.add_rules) {
    auto read = json_read::read<rules::Rule>(rule);
    if (!read) return invalid("add_rules: " + read.error().text());
  }
  return std::nullopt;
}

// A rule's id as the merge sees it: its "id" when that is a string, else the empty text.
std::string id_of(const nlohmann::json& rule) {
  if (rule.is_object()) {
    const auto id = rule.find("id");
    if (id != rule.end() && id->is_string()) return id->get<std::string>();
  }
  return {};
}

}  // namespace

std::string OverlayError::message() const {
  switch (kind) {
    case Kind::Parse:
      return "overlay parse error: " + detail;
    case Kind::Invalid:
      return "overlay: " + detail;
    case Kind::BaseMismatch:
      return "overlay needs base rule pack " + detail + "; this one is " + pack_version;
    case Kind::SuppressesMissing:
      return "overlay suppresses rule " + detail + ", which the base rule pack does not have";
    case Kind::AddsExisting:
      return "overlay adds rule " + detail + ", which the base rule pack already has";
    case Kind::Compile:
      return "overlay rules do not compile: " + detail;
  }
  return detail;
}

std::optional<std::vector<std::uint64_t>> version_parts(std::string_view text) {
  std::string_view rest = unicode::trim(text);
  std::vector<std::uint64_t> parts;
  while (true) {
    const std::size_t dot = rest.find('.');
    std::string_view piece = rest.substr(0, dot);
    if (piece.starts_with('+')) piece.remove_prefix(1);
    if (piece.empty()) return std::nullopt;
    std::uint64_t n = 0;
    for (char c : piece) {
      if (c < '0' || c > '9') return std::nullopt;
      const auto digit = static_cast<std::uint64_t>(c - '0');
      if (n > (UINT64_MAX - digit) / 10) return std::nullopt;
      n = n * 10 + digit;
    }
    parts.push_back(n);
    if (dot == std::string_view::npos) break;
    rest.remove_prefix(dot + 1);
  }
  return parts;
}

Result<Overlay> Overlay::from_json(std::string_view text) {
  auto file = json_read::read<OverlayFile>(text);
  if (!file) return std::unexpected(OverlayError{OverlayError::Kind::Parse, file.error().text(), {}});
  Overlay o;
  o.id = std::move(file->id);
  o.version = std::move(file->version);
  o.base_version = std::move(file->base_version);
  o.description = std::move(file->description);
  for (const json_read::RawObject& rule : file->add_rules) o.add_rules.emplace_back(rule.in(text));
  o.suppress_rule_ids = std::move(file->suppress_rule_ids);
  o.allow_terms = std::move(file->allow_terms);
  o.known_orgs = std::move(file->known_orgs);
  o.code_name_openers = std::move(file->code_name_openers);
  o.defined_terms = std::move(file->defined_terms);
  if (auto fault = validate(o)) return std::unexpected(std::move(*fault));
  return o;
}

Result<void> Overlay::check_base(std::string_view pack_version) const {
  const auto wanted = wanted_version(base_version);
  const auto have = version_parts(pack_version);
  const auto mismatch = [&] {
    return std::unexpected(OverlayError{OverlayError::Kind::BaseMismatch, base_version, std::string(pack_version)});
  };
  if (!wanted || !have) return mismatch();
  const auto& [want, minimum] = *wanted;
  for (std::size_t i = 0; i < std::max(want.size(), have->size()); ++i) {
    const std::uint64_t w = i < want.size() ? want[i] : 0;
    const std::uint64_t h = i < have->size() ? (*have)[i] : 0;
    if (h < w) return mismatch();
    if (h > w) {
      if (minimum) return {};
      return mismatch();
    }
  }
  return {};
}

Result<std::string> Overlay::apply_to_pack(std::string_view base_pack_json) const {
  // The reader's pass gives the syntax errors their wording and caps the nesting for the writer.
  if (auto fault = json_read::detail::run(base_pack_json, std::make_unique<json_read::detail::SkipFrame>())) {
    return std::unexpected(OverlayError{OverlayError::Kind::Parse, fault->text(), {}});
  }
  nlohmann::json pack;
  std::vector<nlohmann::json> added;
  try {
    pack = nlohmann::json::parse(base_pack_json.begin(), base_pack_json.end());
    for (const std::string& rule : add_rules) added.push_back(nlohmann::json::parse(rule));
  } catch (const nlohmann::json::exception& e) {  // the reader accepted it; kept for safety
    return std::unexpected(OverlayError{OverlayError::Kind::Parse, e.what(), {}});
  }

  std::string pack_version;
  if (pack.is_object()) {
    const auto v = pack.find("version");
    if (v != pack.end() && v->is_string()) pack_version = v->get<std::string>();
  }
  if (auto base = check_base(pack_version); !base) return std::unexpected(std::move(base.error()));

  const auto found = pack.is_object() ? pack.find("rules") : pack.end();
  if (found == pack.end() || !found->is_array()) {
    return std::unexpected(OverlayError{OverlayError::Kind::Compile, "the base pack has no rules", {}});
  }
  nlohmann::json& rule_list = *found;

  std::set<std::string> ids;
  for (const auto& rule : rule_list) ids.insert(id_of(rule));
  const std::set<std::string> suppressed(suppress_rule_ids.begin(), suppress_rule_ids.end());
  for (const std::string& id : suppressed) {
    if (!ids.contains(id)) return std::unexpected(OverlayError{OverlayError::Kind::SuppressesMissing, id, {}});
  }

  nlohmann::json kept = nlohmann::json::array();
  std::set<std::string> kept_ids;
  for (auto& rule : rule_list) {
    std::string id = id_of(rule);
    if (suppressed.contains(id)) continue;
    kept_ids.insert(std::move(id));
    kept.push_back(std::move(rule));
  }
  for (auto& rule : added) {
    std::string id = id_of(rule);
    if (!kept_ids.insert(id).second) {
      return std::unexpected(OverlayError{OverlayError::Kind::AddsExisting, std::move(id), {}});
    }
    kept.push_back(std::move(rule));
  }
  rule_list = std::move(kept);

  std::string merged;
  try {
    merged = pack.dump();
  } catch (const nlohmann::json::exception& e) {  // parsed text is valid UTF-8; kept for safety
    return std::unexpected(OverlayError{OverlayError::Kind::Compile, e.what(), {}});
  }
  if (auto compiled = rules::CompiledPack::from_json(merged); !compiled) {
    return std::unexpected(OverlayError{OverlayError::Kind::Compile, compiled.error().message(), {}});
  }
  return merged;
}

lexicon::Lexicon Overlay::lexicon() const {
  const std::string kind = "organization";
  std::vector<lexicon::DenyEntry> deny;
  for (const KnownOrg& org : known_orgs) {
    deny.emplace_back(std::string(unicode::trim(org.name)), kind);
    if (org.short_form) deny.emplace_back(std::string(unicode::trim(*org.short_form)), kind);
  }
  for (const DefinedTerm& d : defined_terms) deny.emplace_back(std::string(unicode::trim(d.term)), kind);
  std::vector<std::string> allow;
  allow.reserve(allow_terms.size());
  for (const std::string& t : allow_terms) allow.emplace_back(unicode::trim(t));
  return lexicon::Lexicon::overlay(deny, allow);
}

std::vector<std::string> code_name_openers(const Overlay& overlay) {
  std::vector<std::string> out;
  for (const std::string& opener : overlay.code_name_openers) out.push_back(unicode::to_lower(unicode::trim(opener)));
  return out;
}

}  // namespace overlay
