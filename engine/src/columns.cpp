#include "engine/src/columns.h"

#include <algorithm>
#include <array>
#include <limits>
#include <string>

#include "engine/src/dates.h"
#include "engine/src/unicode.h"

namespace columns {
namespace {

constexpr std::size_t MAX_KEY_CHARS = 40;

constexpr std::array<std::string_view, 15> BIRTH_DATE_KEYS = {"dob",
                                                              "birthday",
                                                              "birthdate",
                                                              "dateofbirth",
                                                              "datesofbirth",
                                                              "dateofbirthdob",
                                                              "dataurodzenia",
                                                              "datedenaissance",
                                                              "fechadenacimiento",
                                                              "出生日期",
                                                              "出生年月",
                                                              "出生年月日",
                                                              "出生日",
                                                              "生日",
                                                              "出生日期dob"};
constexpr std::array<std::string_view, 3> BARE_ID_KEYS = {"id", "编号", "編號"};
constexpr std::array<std::string_view, 18> HOLDER_CODE_KEYS = {
    "客户编号", "客户号",   "客户代码", "客户id", "客戶編號", "客戶號", "会员编号", "会员号", "会员卡号",
    "會員編號", "员工编号", "员工号",   "工号",   "員工編號", "学号",   "用户编号", "用户id", "患者编号"};
constexpr std::array<std::string_view, 15> HOLDER_WORDS = {
    "customer",   "client",     "member",       "patient",   "employee",  "staff",  "student", "user",
    "subscriber", "cardholder", "policyholder", "passenger", "applicant", "tenant", "guest"};
constexpr std::array<std::string_view, 8> CODE_WORDS = {"id",  "no",   "nr",     "num",
                                                        "ref", "code", "number", "reference"};

constexpr std::array<std::string_view, 14> SURNAME_KEYS = {
    "surname",   "surnames",       "lastname", "lastnames",    "familyname", "familynames", "apellido",
    "apellidos", "primerapellido", "nom",      "nomdefamille", "nomdusage",  "姓",          "姓氏"};
constexpr std::array<std::string_view, 16> GIVEN_NAME_KEYS = {
    "firstname",     "firstnames",     "forename", "forenames", "givenname", "givennames",
    "christianname", "christiannames", "nombre",   "nombres",   "prénom",    "prénoms",
    "prenom",        "prenoms",        "名",       "名字"};
constexpr std::array<std::string_view, 13> FULL_NAME_KEYS = {"name",
                                                             "names",
                                                             "fullname",
                                                             "nameandsurname",
                                                             "nombrecompleto",
                                                             "nombreyapellidos",
                                                             "nombresyapellidos",
                                                             "nomcomplet",
                                                             "nometprénom",
                                                             "nometprenom",
                                                             "nomprénom",
                                                             "姓名",
                                                             "全名"};

template <std::size_t N>
bool listed(const std::array<std::string_view, N>& list, std::string_view key) {
  return std::find(list.begin(), list.end(), key) != list.end();
}

// One or two code words, and nothing else.
bool is_code_words(std::string_view rest) {
  for (const auto first : CODE_WORDS) {
    if (!rest.starts_with(first)) continue;
    const std::string_view after = rest.substr(first.size());
    if (after.empty() || listed(CODE_WORDS, after)) return true;
  }
  return false;
}

// The heading reduced to lower-case letters and digits outside brackets, "#" as "no".
std::string heading_key(std::string_view heading) {
  const std::string lower = unicode::to_lower(unicode::trim(heading));
  std::string key;
  std::size_t depth = 0;
  for (auto c : unicode::chars(lower)) {
    if (c.cp == U'(' || c.cp == U'[' || c.cp == U'（') {
      ++depth;
    } else if (c.cp == U')' || c.cp == U']' || c.cp == U'）') {
      if (depth > 0) --depth;
    } else if (depth > 0) {
      continue;
    } else if (c.cp == U'#' || c.cp == U'＃') {
      key += "no";
    } else if (unicode::is_alphanumeric(c.cp)) {
      key.append(lower, c.at, c.len);
    }
  }
  return key;
}

Range trimmed_range(std::string_view cell, std::string_view trimmed) {
  const auto start = static_cast<std::size_t>(trimmed.data() - cell.data());
  return {start, start + trimmed.size()};
}

}  // namespace

std::optional<std::uint32_t> read_unsigned(std::string_view text) {
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint64_t v = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + static_cast<std::uint64_t>(c - '0');
    if (v > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
  }
  return static_cast<std::uint32_t>(v);
}

std::optional<CellPlace> split_cell(std::string_view place) {
  const auto bang = place.rfind('!');
  if (bang == std::string_view::npos) return std::nullopt;
  std::string_view rest = place.substr(bang + 1);
  while (rest.starts_with('$')) rest.remove_prefix(1);
  std::size_t n = 0;
  while (n < rest.size() && unicode::is_ascii_alpha(static_cast<unsigned char>(rest[n]))) ++n;
  if (n == 0) return std::nullopt;
  const std::string_view column = rest.substr(0, n);
  rest.remove_prefix(n);
  while (rest.starts_with('$')) rest.remove_prefix(1);
  const auto row = read_unsigned(rest);
  if (!row) return std::nullopt;
  return CellPlace{place.substr(0, bang), column, *row};
}

std::optional<ColumnKind> heading_kind(std::string_view heading) {
  const std::string key = heading_key(heading);
  if (key.empty() || unicode::char_count(key) > MAX_KEY_CHARS) return std::nullopt;
  if (listed(BIRTH_DATE_KEYS, key)) return ColumnKind::BirthDate;
  if (listed(BARE_ID_KEYS, key)) return ColumnKind::BareId;
  if (listed(HOLDER_CODE_KEYS, key)) return ColumnKind::HolderCode;
  for (const auto holder : HOLDER_WORDS) {
    if (std::string_view(key).starts_with(holder) &&
        is_code_words(std::string_view(key).substr(holder.size()))) {
      return ColumnKind::HolderCode;
    }
  }
  return std::nullopt;
}

std::optional<NameColumn> name_column(std::string_view heading) {
  const std::string key = heading_key(heading);
  if (key.empty() || unicode::char_count(key) > MAX_KEY_CHARS) return std::nullopt;
  if (listed(SURNAME_KEYS, key)) return NameColumn::Surname;
  if (listed(GIVEN_NAME_KEYS, key)) return NameColumn::GivenName;
  if (listed(FULL_NAME_KEYS, key)) return NameColumn::FullName;
  return std::nullopt;
}

error::Result<std::optional<Range>> birth_date_in(std::string_view cell, bool day_first) {
  const std::string_view trimmed = unicode::trim(cell);
  const Range range = trimmed_range(cell, trimmed);
  const bool four_digits = trimmed.size() == 4 && std::all_of(trimmed.begin(), trimmed.end(),
                                                              [](char c) { return c >= '0' && c <= '9'; });
  if (four_digits) {
    const auto year = read_unsigned(trimmed);
    if (*year >= 1900 && *year <= 2099) return range;
    return std::nullopt;
  }
  auto hits = dates::find_dates(trimmed, day_first);
  if (!hits) return std::unexpected(hits.error());
  if (hits->size() == 1 && (*hits)[0].start == 0 && (*hits)[0].end == trimmed.size()) return range;
  return std::nullopt;
}

std::optional<Range> code_in(std::string_view cell) {
  const std::string_view trimmed = unicode::trim(cell);
  if (trimmed.size() < 2 || trimmed.size() > 32) return std::nullopt;
  std::size_t digits = 0, letters = 0;
  for (const char c : trimmed) {
    const auto u = static_cast<unsigned char>(c);
    if (unicode::is_ascii_digit(u)) {
      ++digits;
    } else if (unicode::is_ascii_alpha(u)) {
      ++letters;
    } else if (c != '-' && c != '.' && c != '/' && c != '_') {
      return std::nullopt;
    }
  }
  if (digits == 0 || (digits < 5 && letters == 0)) return std::nullopt;
  return trimmed_range(cell, trimmed);
}

}  // namespace columns
