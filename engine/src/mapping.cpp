#include "engine/src/mapping.h"

// Rendering is table lookups and string building. The allocator keeps every map ordered by key bytes
// (std::map over std::string compares bytes as unsigned), so the legacy-key and identifier walks are
// range scans from a prefix. Fresh numbers are drawn until the rendered text is free in every style;
// a number once drawn is never drawn again. The JSON form is written entry by entry in field and key
// order (values escaped by nlohmann's writer) and read back through json_read.

#include <algorithm>
#include <charconv>
#include <limits>
#include <tuple>
#include <type_traits>
#include <unordered_map>
#include <utility>

#include <nlohmann/json.hpp>

#include "engine/src/doclang.h"
#include "engine/src/json_write.h"
#include "engine/src/unicode.h"
#include "engine/src/zhconv.h"

namespace mapping {
namespace {

struct StyleInfo {
  std::string_view code_name;
  std::string_view json_value;
  std::string_view language;  // "" for none
};

constexpr StyleInfo STYLES[] = {
    {"judgment", "Judgment", "zh"}, {"label", "Label", "en"}, {"label_es", "LabelEs", "es"},
    {"label_fr", "LabelFr", "fr"},  {"mask", "Mask", ""},
};

constexpr PlaceholderStyle::Value ALL_STYLES[] = {PlaceholderStyle::Judgment, PlaceholderStyle::Label,
                                                  PlaceholderStyle::LabelEs, PlaceholderStyle::LabelFr,
                                                  PlaceholderStyle::Mask};

const StyleInfo& info(PlaceholderStyle style) { return STYLES[static_cast<std::size_t>(style)]; }

// The nouns of value labels in the four languages that name them.
struct Nouns {
  std::string_view zh, en, es, fr;
};

struct NounRow {
  std::string_view labels;  // separated by single spaces
  Nouns nouns;
};

constexpr NounRow NOUN_ROWS[] = {
    {"IP", {"网络地址", "IP", "IP", "IP"}},
    {"SSN CN_ID IT_CF TW_ID MO_BIR FR_NIR HK_HKID SG_NRIC PASSPORT PL_PESEL ES_DNI_NIE PL_ID_CARD "
     "PL_PASSPORT "
     "SG_PASSPORT DE_STEUER_ID SG_NRIC_KEYWORD DRIVERS_LICENSE",
     {"证件号", "ID", "Doc", "Pièce"}},
    {"FAX PHONE CN_MOBILE", {"电话", "Phone", "Tel", "Tél"}},
    {"URL", {"网址", "URL", "Web", "Web"}},
    {"DOB", {"出生日期", "Date of birth", "Nacimiento", "Naissance"}},
    {"VIN", {"车架号", "VIN", "Bastidor", "Véhicule"}},
    {"MRN MEDICAL_LICENSE HEALTH_PLAN_NUMBER", {"医疗号", "Medical No.", "Sanitario", "Médical"}},
    {"IBAN PL_NRB SWIFT_BIC CREDIT_CARD MASKED_CARD ACCOUNT_NUMBER", {"账号", "Account", "Cuenta", "Compte"}},
    {"ECCN USML_CAT CLASSIFICATION_MARKING", {"管制编号", "Control No.", "Control", "Contrôle"}},
    {"EMAIL", {"电邮", "Email", "Correo", "Courriel"}},
    {"MONEY", {"金额", "Amount", "Importe", "Montant"}},
    {"TW_UBN PL_NIP PL_KRS SG_UEN PL_REGON GB_COMPANY_NUMBER",
     {"统一编号", "Company No.", "Empresa", "Entreprise"}},
    {"CN_USCC CN_USCC_KEYWORD", {"信用代码", "Company No.", "Empresa", "Entreprise"}},
    {"PERCENT", {"比率", "Rate", "Porcentaje", "Taux"}},
    {"LICENSE", {"许可证号", "Licence", "Licencia", "Licence"}},
    {"CODENAME", {"项目", "Project", "Proyecto", "Projet"}},
    {"LOCATION", {"地点", "Location", "Lugar", "Lieu"}},
    {"DEVICE_ID", {"设备号", "Device", "Equipo", "Appareil"}},
    {"ZIP_LT_3DIG", {"邮编", "ZIP", "CP", "CP"}},
    {"GB_POSTCODE SG_POSTCODE", {"邮编", "Postcode", "CP", "CP"}},
    {"SECRET_TOKEN", {"密钥", "Secret", "Clave", "Clé"}},
    {"CN_CASE_NUMBER TW_CASE_NUMBER HK_CASE_NUMBER FR_CASE_NUMBER ES_CASE_NUMBER EN_CASE_NUMBER "
     "SG_CASE_NUMBER",
     {"案号", "Case No.", "Autos", "Dossier"}},
    {"HEALTH_CONDITION", {"病情", "Health", "Salud", "Santé"}},
};

constexpr Nouns DEFAULT_NOUNS = {"编号", "Ref", "Ref", "Ref"};

const Nouns& nouns_of(std::string_view label) {
  static const std::unordered_map<std::string_view, const Nouns*> by_label = [] {
    std::unordered_map<std::string_view, const Nouns*> m;
    for (const auto& row : NOUN_ROWS) {
      std::string_view rest = row.labels;
      while (!rest.empty()) {
        const auto space = rest.find(' ');
        m.emplace(rest.substr(0, space), &row.nouns);
        rest = space == std::string_view::npos ? std::string_view() : rest.substr(space + 1);
      }
    }
    return m;
  }();
  const auto it = by_label.find(label);
  return it == by_label.end() ? DEFAULT_NOUNS : *it->second;
}

constexpr std::string_view COMPOUND_SURNAMES[] = {
    "司马", "欧阳", "上官", "诸葛", "东方", "皇甫", "尉迟", "公孙", "慕容", "长孙", "宇文", "司徒", "司空",
    "夏侯", "轩辕", "令狐", "钟离", "端木", "独孤", "南宫", "西门", "呼延", "澹台", "公冶", "宗政", "濮阳",
    "淳于", "申屠", "公羊", "闻人", "万俟", "赫连", "拓跋", "百里", "东郭", "左丘", "第五",
};

constexpr std::string_view STEMS[] = {"甲", "乙", "丙", "丁", "戊", "己", "庚", "辛", "壬", "癸"};
constexpr std::string_view DIGITS[] = {"", "一", "二", "三", "四", "五", "六", "七", "八", "九"};

// The characters that may follow 某 in a person placeholder numbered below 100.
constexpr std::u32string_view ORDINAL_CHARS = U"甲乙丙丁戊己庚辛壬癸一二三四五六七八九十";

constexpr std::string_view MARK = "■";

// Organisation suffixes of the judgment style, by the surface's ending; the first that matches wins.
constexpr std::pair<std::string_view, std::string_view> ORG_SUFFIXES[] = {
    {"律师事务所", "律师事务所"},
    {"会计师事务所", "会计师事务所"},
    {"人民检察院", "检察院"},
    {"人民法院", "法院"},
    {"检察院", "检察院"},
    {"法院", "法院"},
    {"银行", "银行"},
};

std::string_view org_suffix(std::string_view surface) {
  for (const auto& [ending, suffix] : ORG_SUFFIXES) {
    if (surface.ends_with(ending)) return suffix;
  }
  return "公司";
}

std::string marks(std::size_t count) {
  std::string out;
  out.reserve(count * MARK.size());
  for (std::size_t i = 0; i < count; ++i) out += MARK;
  return out;
}

std::string mask_marks(const alias::EntityClass& cls, std::string_view surface) {
  const std::size_t chars = unicode::char_count(surface);
  if (cls.kind() == alias::EntityClass::Kind::Person) {
    if (const auto surname = han_surname(surface)) {
      const std::size_t kept = unicode::char_count(*surname);
      return std::string(*surname) + marks(std::max<std::size_t>(1, chars > kept ? chars - kept : 0));
    }
  }
  return marks(std::clamp<std::size_t>(chars, 3, 8));
}

std::string bracketed(std::string_view noun, std::uint64_t n) {
  return "[" + std::string(noun) + " " + latin_ordinal(n) + "]";
}

std::string entity_key(const alias::EntityClass& cls, std::string_view identity) {
  return bucket(cls) + "|" + std::string(identity);
}

// The owner of placeholder `p`: the key its reverse entry names, else `key`.
std::string owner_of(const std::map<std::string, std::string>& reverse, const std::string& p,
                     std::string_view key) {
  const auto it = reverse.find(p);
  return it == reverse.end() ? std::string(key) : it->second;
}

// A label whose values are identifiers written in several ways (passport, company and case numbers):
// exactly the labels for which an identifier-shaped text yields its token.
bool is_identifier_label(std::string_view label) { return alias::id_token(label, "No. 12345").has_value(); }

// The entity class named by the part of `key` before its first "|".
std::optional<alias::EntityClass> class_of_key(std::string_view key) {
  const auto bar = key.find('|');
  if (bar == std::string_view::npos) return std::nullopt;
  return alias::EntityClass::from_bucket(key.substr(0, bar));
}

// The n >= 1 whose stem ordinal is `text`.
std::optional<std::uint64_t> stem_number(std::string_view text) {
  for (std::size_t i = 0; i < std::size(STEMS); ++i) {
    if (text == STEMS[i]) return i + 1;
  }
  const auto digit_at_front = [&]() -> std::optional<std::uint64_t> {
    for (std::size_t d = 1; d < std::size(DIGITS); ++d) {
      if (text.starts_with(DIGITS[d])) {
        text.remove_prefix(DIGITS[d].size());
        return d;
      }
    }
    return std::nullopt;
  };
  constexpr std::string_view TEN = "十";
  if (text.starts_with(TEN)) {
    text.remove_prefix(TEN.size());
    const auto ones = digit_at_front();
    return ones && text.empty() ? std::optional<std::uint64_t>(10 + *ones) : std::nullopt;
  }
  if (const auto tens = digit_at_front()) {
    if (!text.starts_with(TEN)) return std::nullopt;
    text.remove_prefix(TEN.size());
    if (text.empty()) return *tens * 10;
    const auto ones = digit_at_front();
    return ones && text.empty() ? std::optional<std::uint64_t>(*tens * 10 + *ones) : std::nullopt;
  }
  std::uint64_t n = 0;
  if (text.empty()) return std::nullopt;
  for (const char c : text) {
    if (c < '0' || c > '9' || n > (std::numeric_limits<std::uint64_t>::max() - 9) / 10) return std::nullopt;
    n = n * 10 + static_cast<std::uint64_t>(c - '0');
  }
  return n;
}

// The n >= 1 whose Latin ordinal is `text`.
std::optional<std::uint64_t> latin_number(std::string_view text) {
  if (text.empty()) return std::nullopt;
  std::uint64_t n = 0;
  for (const char c : text) {
    if (c < 'A' || c > 'Z' || n > (std::numeric_limits<std::uint64_t>::max() - 26) / 26) return std::nullopt;
    n = n * 26 + static_cast<std::uint64_t>(c - 'A' + 1);
  }
  return n;
}

// The number n with render(style, cls, surface, n) == placeholder, or none. A rendering is a text
// that does not depend on n around one ordinal that does, and each ordinal system gives every number
// its own text: the number is read back from where the first rendering holds its ordinal, and checked
// by rendering it again. Not for Mask, whose marks carry no number.
std::optional<std::uint64_t> number_of(PlaceholderStyle style, const alias::EntityClass& cls,
                                       std::string_view surface, std::string_view placeholder) {
  if (style == PlaceholderStyle::Mask) return std::nullopt;
  const std::string first = render(style, cls, surface, 1);
  std::optional<std::uint64_t> best;
  for (const bool latin : {false, true}) {
    const std::string one = latin ? latin_ordinal(1) : stem_ordinal(1);
    const auto at = first.rfind(one);
    if (at == std::string::npos) continue;
    const std::string_view prefix = std::string_view(first).substr(0, at);
    const std::string_view suffix = std::string_view(first).substr(at + one.size());
    if (placeholder.size() < prefix.size() + suffix.size() || !placeholder.starts_with(prefix) ||
        !placeholder.ends_with(suffix)) {
      continue;
    }
    const std::string_view middle =
        placeholder.substr(prefix.size(), placeholder.size() - prefix.size() - suffix.size());
    const auto n = latin ? latin_number(middle) : stem_number(middle);
    if (n && *n >= 1 && render(style, cls, surface, *n) == placeholder && (!best || *n < *best)) best = n;
  }
  return best;
}

using Json = nlohmann::ordered_json;

// Appends one string or integer as JSON (malformed UTF-8 written as U+FFFD).
template <typename T>
void append_value(std::string& out, const T& value) {
  if constexpr (std::is_convertible_v<const T&, std::string_view>) {
    json_write::append_string(out, value);
  } else if constexpr (std::is_integral_v<T>) {
    char digits[24];
    const auto done = std::to_chars(digits, digits + sizeof digits, value);
    out.append(digits, done.ptr);
  } else {
    out += Json(value).dump(-1, ' ', false, Json::error_handler_t::replace);
  }
}

// Appends a map as a JSON object in its key order. Written straight from the sorted entries: an
// ordered_json object searches its keys on every insertion, which makes a large map quadratic.
template <typename T>
void append_map(std::string& out, const std::map<std::string, T>& m) {
  out += '{';
  for (auto it = m.begin(); it != m.end(); ++it) {
    if (it != m.begin()) out += ',';
    append_value(out, it->first);
    out += ':';
    append_value(out, it->second);
  }
  out += '}';
}

}  // namespace

std::optional<PlaceholderStyle> PlaceholderStyle::parse(std::string_view code_name) {
  for (const auto style : ALL_STYLES) {
    if (info(style).code_name == code_name) return style;
  }
  return std::nullopt;
}

std::optional<PlaceholderStyle> PlaceholderStyle::for_language(std::string_view language) {
  if (language.empty()) return std::nullopt;
  for (const auto style : ALL_STYLES) {
    if (info(style).language == language) return style;
  }
  return std::nullopt;
}

std::string_view PlaceholderStyle::code_name() const { return info(*this).code_name; }
std::string_view PlaceholderStyle::json_value() const { return info(*this).json_value; }
std::optional<std::string_view> PlaceholderStyle::language() const {
  if (info(*this).language.empty()) return std::nullopt;
  return info(*this).language;
}

const json_read::Variants<PlaceholderStyle>& json_variants(const PlaceholderStyle*) {
  static const json_read::Variants<PlaceholderStyle> v({
      {"Judgment", PlaceholderStyle::Judgment},
      {"Label", PlaceholderStyle::Label},
      {"LabelEs", PlaceholderStyle::LabelEs},
      {"LabelFr", PlaceholderStyle::LabelFr},
      {"Mask", PlaceholderStyle::Mask},
  });
  return v;
}

std::string_view value_noun(std::string_view label) { return nouns_of(label).zh; }
std::string_view value_noun_en(std::string_view label) { return nouns_of(label).en; }

std::string stem_ordinal(std::uint64_t n) {
  if (n == 0) return {};
  if (n <= 10) return std::string(STEMS[n - 1]);
  if (n < 20) return "十" + std::string(DIGITS[n - 10]);
  if (n < 100) return std::string(DIGITS[n / 10]) + "十" + std::string(DIGITS[n % 10]);
  return std::to_string(n);
}

std::string latin_ordinal(std::uint64_t n) {
  std::string out;
  while (n > 0) {
    --n;
    out.insert(out.begin(), static_cast<char>('A' + n % 26));
    n /= 26;
  }
  return out;
}

std::optional<std::string_view> compound_surname_of(std::string_view text) {
  const zhconv::Simplified folded = zhconv::t2s_normalize(text);
  for (const auto surname : COMPOUND_SURNAMES) {
    if (folded.view().starts_with(surname)) return text.substr(0, surname.size());
  }
  return std::nullopt;
}

std::optional<std::string_view> han_surname(std::string_view text) {
  if (text.empty()) return std::nullopt;
  const unicode::Char first = unicode::decode_at(text, 0);
  if (!unicode::is_wide_han(first.cp)) return std::nullopt;
  if (const auto compound = compound_surname_of(text)) return compound;
  return text.substr(0, first.len);
}

std::string bucket(const alias::EntityClass& cls) { return cls.bucket(); }

std::string counter_key(PlaceholderStyle style, const alias::EntityClass& cls) {
  if (cls.kind() == alias::EntityClass::Kind::Value) {
    if (style == PlaceholderStyle::Judgment) return "noun:" + std::string(value_noun(cls.label()));
    if (style == PlaceholderStyle::Label) return "noun-en:" + std::string(value_noun_en(cls.label()));
  }
  return bucket(cls);
}

std::string render(PlaceholderStyle style, const alias::EntityClass& cls, std::string_view surface,
                   std::uint64_t n) {
  using Kind = alias::EntityClass::Kind;
  const Kind kind = cls.kind();
  switch (style) {
    case PlaceholderStyle::Judgment:
      switch (kind) {
        case Kind::Person:
          return std::string(han_surname(surface).value_or("")) + "某" + stem_ordinal(n);
        case Kind::Org:
          return latin_ordinal(n) + std::string(org_suffix(surface));
        case Kind::Addr:
          return "地址" + stem_ordinal(n);
        case Kind::Value:
          return std::string(value_noun(cls.label())) + stem_ordinal(n);
      }
      break;
    case PlaceholderStyle::Label:
      switch (kind) {
        case Kind::Person:
          return bracketed("Person", n);
        case Kind::Org:
          return bracketed("Company", n);
        case Kind::Addr:
          return bracketed("Address", n);
        case Kind::Value:
          return bracketed(nouns_of(cls.label()).en, n);
      }
      break;
    case PlaceholderStyle::LabelEs:
      switch (kind) {
        case Kind::Person:
          return bracketed("Persona", n);
        case Kind::Org:
          return bracketed("Entidad", n);
        case Kind::Addr:
          return bracketed("Domicilio", n);
        case Kind::Value:
          return bracketed(nouns_of(cls.label()).es, n);
      }
      break;
    case PlaceholderStyle::LabelFr:
      switch (kind) {
        case Kind::Person:
          return bracketed("Personne", n);
        case Kind::Org:
          return bracketed("Société", n);
        case Kind::Addr:
          return bracketed("Adresse", n);
        case Kind::Value:
          return bracketed(nouns_of(cls.label()).fr, n);
      }
      break;
    case PlaceholderStyle::Mask:
      return mask_marks(cls, surface);
  }
  return {};
}

bool shows_only_the_kept_surname(std::string_view placeholder, std::string_view original) {
  const std::string_view kept = unicode::trim(original);
  const auto surname = compound_surname_of(kept);
  if (!surname || surname->size() != kept.size()) return false;
  if (!placeholder.starts_with(kept)) return false;
  std::string_view rest = placeholder.substr(kept.size());
  constexpr std::string_view MOU = "某";
  if (rest.starts_with(MOU)) {
    rest.remove_prefix(MOU.size());
    if (rest.empty()) return false;
    for (const auto c : unicode::chars(rest)) {
      if (ORDINAL_CHARS.find(c.cp) == std::u32string_view::npos) return false;
    }
    return true;
  }
  if (rest.empty()) return false;
  while (rest.starts_with(MARK)) rest.remove_prefix(MARK.size());
  return rest.empty();
}

// ---------------------------------------------------------------------------------------------------
// The allocator.

std::optional<std::string> MappingAllocator::lookup(const alias::EntityClass& cls,
                                                    std::string_view identity) const {
  const auto it = assignments.find(entity_key(cls, identity));
  if (it == assignments.end()) return std::nullopt;
  return it->second;
}

std::optional<std::string> MappingAllocator::legacy_placeholder(const alias::EntityClass& cls,
                                                                std::string_view identity) const {
  const std::string class_key = bucket(cls);
  const std::string key = class_key + "|" + std::string(identity);
  // An older key is this one with other apostrophes, white space between Han ideographs or closing
  // marks: it holds the identity up to the first apostrophe or pair of ideographs.
  std::size_t same = identity.find('\'');
  bool after_han = false;
  for (const auto c : unicode::chars(identity.substr(0, same))) {
    const bool han = unicode::is_wide_han(c.cp);
    if (han && after_han) {
      same = c.at;
      break;
    }
    after_han = han;
  }
  const std::string prefix = class_key + "|" + std::string(identity.substr(0, same));
  for (auto it = assignments.lower_bound(prefix); it != assignments.end() && it->first.starts_with(prefix);
       ++it) {
    if (it->first == key) continue;
    const std::string_view part = std::string_view(it->first).substr(class_key.size() + 1);
    const alias::Key today = alias::todays_key(part);
    if (today.view() == identity) return it->second;
  }
  return std::nullopt;
}

bool MappingAllocator::holds(const alias::EntityClass& cls, std::string_view identity) const {
  return lookup(cls, identity) || legacy_placeholder(cls, identity);
}

bool MappingAllocator::taken(std::string_view candidate, std::string_view key) const {
  const auto other_owner = [&](const std::map<std::string, std::string>& reverse_map) {
    const auto it = reverse_map.find(std::string(candidate));
    return it != reverse_map.end() && it->second != key;
  };
  if (other_owner(reverse)) return true;
  return std::any_of(others.begin(), others.end(),
                     [&](const auto& entry) { return other_owner(entry.second.reverse); });
}

MappingAllocator::Assigned MappingAllocator::assign_own(const alias::EntityClass& cls,
                                                        std::string_view identity, std::string_view surface) {
  const std::string class_key = bucket(cls);
  const std::string key = class_key + "|" + std::string(identity);

  if (const auto known = assignments.find(key); known != assignments.end()) {
    return {known->second, owner_of(reverse, known->second, key)};
  }
  if (auto legacy = legacy_placeholder(cls, identity)) {
    assignments[key] = *legacy;
    return {*legacy, owner_of(reverse, *legacy, key)};
  }
  if (cls.kind() == alias::EntityClass::Kind::Value && is_identifier_label(cls.label())) {
    const std::string prefix = class_key + "|";
    for (auto it = assignments.lower_bound(prefix); it != assignments.end() && it->first.starts_with(prefix);
         ++it) {
      const std::string_view part = std::string_view(it->first).substr(prefix.size());
      if (part == identity) continue;
      if (alias::id_token(cls.label(), part) == identity) {
        const std::string placeholder = it->second;
        assignments[key] = placeholder;
        return {placeholder, owner_of(reverse, placeholder, key)};
      }
    }
  }

  const std::string counter = counter_key(style, cls);
  std::string candidate;
  while (true) {
    const std::uint64_t n = ++counters[counter];
    candidate = render(style, cls, surface, n);
    if (style == PlaceholderStyle::Mask || !taken(candidate, key)) break;
  }
  reverse[candidate] = key;
  surfaces[key] = std::string(surface);
  assignments[key] = candidate;

  std::vector<PlaceholderStyle> parallel;
  for (const auto& [name, rendering] : others) {
    if (const auto s = PlaceholderStyle::parse(name)) parallel.push_back(*s);
  }
  for (const auto s : parallel) rendered(s, key, cls);
  return {candidate, key};
}

std::string MappingAllocator::assign_in(PlaceholderStyle in, const alias::EntityClass& cls,
                                        std::string_view identity, std::string_view surface) {
  Assigned own = assign_own(cls, identity, surface);
  if (in == style) return std::move(own.placeholder);
  if (!others.contains(std::string(in.code_name()))) return std::move(own.placeholder);
  const alias::EntityClass owner_class = class_of_key(own.owner).value_or(cls);
  return rendered(in, own.owner, owner_class);
}

std::string MappingAllocator::rendered(PlaceholderStyle in, std::string_view key,
                                       const alias::EntityClass& cls) {
  const std::string owner(key);
  if (in == style || in == PlaceholderStyle::Mask) {
    const auto own = assignments.find(owner);
    return own == assignments.end() ? std::string() : own->second;
  }
  const std::string name(in.code_name());
  if (const auto r = others.find(name); r != others.end()) {
    if (const auto known = r->second.assignments.find(owner); known != r->second.assignments.end()) {
      return known->second;
    }
  }
  const auto surface_it = surfaces.find(owner);
  const std::string surface = surface_it == surfaces.end() ? std::string() : surface_it->second;
  const std::string counter = counter_key(in, cls);
  std::string candidate;
  while (true) {
    const std::uint64_t n = ++others[name].counters[counter];
    candidate = render(in, cls, surface, n);
    if (!taken(candidate, owner)) break;
  }
  Rendering& r = others[name];
  r.reverse[candidate] = owner;
  r.assignments[owner] = candidate;
  return candidate;
}

std::vector<RefillPair> MappingAllocator::refill_pairs() const {
  std::map<std::string_view, std::string_view> pairs;
  const auto visit = [&](const std::map<std::string, std::string>& assigned) {
    for (const auto& [key, placeholder] : assigned) {
      const auto surface = surfaces.find(key);
      if (surface != surfaces.end()) pairs[placeholder] = surface->second;
    }
  };
  visit(assignments);
  for (const auto& [name, rendering] : others) visit(rendering.assignments);
  std::vector<RefillPair> out;
  out.reserve(pairs.size());
  for (const auto& [placeholder, surface] : pairs)
    out.push_back({std::string(placeholder), std::string(surface)});
  return out;
}

bool MappingAllocator::follow_documents() {
  if (style == PlaceholderStyle::Mask) return false;
  if (!others.empty()) return true;
  std::vector<PlaceholderStyle> added;
  for (const auto s : {PlaceholderStyle::Judgment, PlaceholderStyle::Label, PlaceholderStyle::LabelEs,
                       PlaceholderStyle::LabelFr}) {
    if (s == style) continue;
    added.emplace_back(s);
    others.emplace(std::string(PlaceholderStyle(s).code_name()), Rendering{});
  }

  struct Entry {
    std::uint64_t number;
    std::string key;
    alias::EntityClass cls;
  };
  std::vector<Entry> entries;
  for (const auto& [key, surface] : surfaces) {
    const auto cls = class_of_key(key);
    if (!cls) continue;
    const auto own = assignments.find(key);
    if (own == assignments.end()) continue;
    const auto counter = counters.find(counter_key(style, *cls));
    const std::uint64_t drawn = counter == counters.end() ? 0 : counter->second;
    const auto number = number_of(style, *cls, surface, own->second);
    const bool drawn_here = number && *number <= drawn;
    entries.push_back({drawn_here ? *number : std::numeric_limits<std::uint64_t>::max(), key, *cls});
  }
  std::stable_sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) {
    return std::tie(a.number, a.key) < std::tie(b.number, b.key);
  });
  for (const auto& entry : entries) {
    for (const auto s : added) rendered(s, entry.key, entry.cls);
  }
  return true;
}

namespace {

template <typename Text>
PlaceholderStyle style_by_language(const MappingAllocator& a, std::span<const Text> paragraphs) {
  if (a.others.empty()) return a.style;
  const auto language = doclang::document_language(paragraphs);
  if (!language) return a.style;
  return PlaceholderStyle::for_language(*language).value_or(a.style);
}

}  // namespace

PlaceholderStyle MappingAllocator::style_for_document(std::span<const std::string> paragraphs) const {
  return style_by_language(*this, paragraphs);
}

PlaceholderStyle MappingAllocator::style_for_document(std::span<const std::string_view> paragraphs) const {
  return style_by_language(*this, paragraphs);
}

// ---------------------------------------------------------------------------------------------------
// JSON.

std::string to_json(const MappingAllocator& allocator) {
  std::string out = "{\"style\":";
  append_value(out, allocator.style.json_value());
  out += ",\"assignments\":";
  append_map(out, allocator.assignments);
  out += ",\"counters\":";
  append_map(out, allocator.counters);
  out += ",\"reverse\":";
  append_map(out, allocator.reverse);
  out += ",\"surfaces\":";
  append_map(out, allocator.surfaces);
  if (!allocator.others.empty()) {
    out += ",\"others\":{";
    for (auto it = allocator.others.begin(); it != allocator.others.end(); ++it) {
      if (it != allocator.others.begin()) out += ',';
      append_value(out, it->first);
      out += ":{\"assignments\":";
      append_map(out, it->second.assignments);
      out += ",\"counters\":";
      append_map(out, it->second.counters);
      out += ",\"reverse\":";
      append_map(out, it->second.reverse);
      out += '}';
    }
    out += '}';
  }
  out += '}';
  return out;
}

json_read::Read<MappingAllocator> allocator_from_json(std::string_view text) {
  return json_read::read<MappingAllocator>(text);
}

const json_read::Record<Rendering>& json_record(const Rendering*) {
  static const json_read::Record<Rendering> r("Rendering",
                                              {
                                                  json_read::field("assignments", &Rendering::assignments),
                                                  json_read::field("counters", &Rendering::counters),
                                                  json_read::field("reverse", &Rendering::reverse),
                                              });
  return r;
}

const json_read::Record<MappingAllocator>& json_record(const MappingAllocator*) {
  using A = MappingAllocator;
  static const json_read::Record<A> r("MappingAllocator",
                                      {
                                          json_read::field("style", &A::style),
                                          json_read::field("assignments", &A::assignments),
                                          json_read::field("counters", &A::counters),
                                          json_read::field("reverse", &A::reverse),
                                          json_read::field_or_default("surfaces", &A::surfaces),
                                          json_read::field_or_default("others", &A::others),
                                      });
  return r;
}

}  // namespace mapping
