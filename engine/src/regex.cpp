#include "engine/src/regex.h"

#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <string>

#include "engine/src/unicode.h"

namespace regex {

struct Regex::Code {
  pcre2_code* re = nullptr;
  ~Code() { pcre2_code_free(re); }
};

namespace {

std::string pcre2_message(int code) {
  PCRE2_UCHAR buffer[256];
  const int n = pcre2_get_error_message(code, buffer, sizeof buffer);
  if (n < 0) return "regular-expression error " + std::to_string(code);
  return std::string(reinterpret_cast<const char*>(buffer), static_cast<std::size_t>(n));
}

struct MatchDataFree {
  void operator()(pcre2_match_data* md) const { pcre2_match_data_free(md); }
};
using MatchData = std::unique_ptr<pcre2_match_data, MatchDataFree>;

error::Error search_error(int rc) {
  switch (rc) {
    case PCRE2_ERROR_MATCHLIMIT:
    case PCRE2_ERROR_DEPTHLIMIT:
    case PCRE2_ERROR_HEAPLIMIT:
    case PCRE2_ERROR_JIT_STACKLIMIT:
    case PCRE2_ERROR_NOMEMORY:
      return {
          error::ErrorCode::Limit, {}, 0, "regular-expression search budget exceeded: " + pcre2_message(rc)};
    default:
      return {error::ErrorCode::Internal, {}, 0, "regular-expression search failed: " + pcre2_message(rc)};
  }
}

// One search from `from` with the caller's match data; text already checked as UTF-8.
error::Result<std::optional<Match>> search(const pcre2_code* re, pcre2_match_data* md, std::string_view text,
                                           std::size_t from) {
  const int rc = pcre2_match(re, reinterpret_cast<PCRE2_SPTR>(text.data()), text.size(), from,
                             PCRE2_NO_UTF_CHECK, md, nullptr);
  if (rc == PCRE2_ERROR_NOMATCH) return std::nullopt;
  if (rc < 0) return std::unexpected(search_error(rc));
  const PCRE2_SIZE* ov = pcre2_get_ovector_pointer(md);
  const std::uint32_t pairs = pcre2_get_ovector_count(md);
  Match m;
  m.groups.resize(pairs);
  for (std::uint32_t i = 0; i < pairs; ++i) {
    if (ov[2 * i] == PCRE2_UNSET || ov[2 * i + 1] == PCRE2_UNSET) continue;
    m.groups[i] = Span{ov[2 * i], ov[2 * i + 1]};
  }
  return m;
}

error::Error not_utf8() { return error::Error::invalid("text to search is not valid UTF-8"); }

}  // namespace

Regex::Regex(std::unique_ptr<Code> code) : code_(std::move(code)) {}
Regex::Regex(Regex&&) noexcept = default;
Regex& Regex::operator=(Regex&&) noexcept = default;
Regex::~Regex() = default;

error::Result<Regex> Regex::compile(std::string_view pattern) {
  int code = 0;
  PCRE2_SIZE at = 0;
  pcre2_code* re = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern.data()), pattern.size(),
                                 PCRE2_UTF | PCRE2_UCP, &code, &at, nullptr);
  if (re == nullptr) {
    return std::unexpected(error::Error{
        error::ErrorCode::Invalid, "pattern", at,
        "pattern does not compile at offset " + std::to_string(at) + ": " + pcre2_message(code)});
  }
  auto owned = std::make_unique<Code>();
  owned->re = re;
  // Without JIT support the interpreter runs the same pattern.
  pcre2_jit_compile(re, PCRE2_JIT_COMPLETE);
  return Regex(std::move(owned));
}

error::Result<std::optional<Match>> Regex::find(std::string_view text, std::size_t from) const {
  if (from > text.size()) return std::nullopt;
  if (!unicode::is_valid_utf8(text)) return std::unexpected(not_utf8());
  MatchData md(pcre2_match_data_create_from_pattern(code_->re, nullptr));
  if (!md) return std::unexpected(search_error(PCRE2_ERROR_NOMEMORY));
  return search(code_->re, md.get(), text, from);
}

error::Result<CheckedText> CheckedText::check(std::string_view text) {
  if (!unicode::is_valid_utf8(text)) return std::unexpected(not_utf8());
  return CheckedText(text);
}

error::Result<std::vector<Match>> Regex::find_all(std::string_view text) const {
  auto checked = CheckedText::check(text);
  if (!checked) return std::unexpected(checked.error());
  return find_all(*checked);
}

error::Result<std::vector<Match>> Regex::find_all(CheckedText checked) const {
  const std::string_view text = checked.view();
  MatchData md(pcre2_match_data_create_from_pattern(code_->re, nullptr));
  if (!md) return std::unexpected(search_error(PCRE2_ERROR_NOMEMORY));
  std::vector<Match> out;
  std::size_t from = 0;
  while (from <= text.size()) {
    auto m = search(code_->re, md.get(), text, from);
    if (!m) return std::unexpected(m.error());
    if (!*m) break;
    const std::size_t end = (*m)->end();
    const bool empty = (*m)->start() == end;
    out.push_back(std::move(**m));
    if (!empty) {
      from = end;
    } else {
      if (end >= text.size()) break;
      from = end + unicode::decode_at(text, end).len;
    }
  }
  return out;
}

std::optional<std::size_t> Regex::group_number(std::string_view name) const {
  const std::string z(name);
  const int n = pcre2_substring_number_from_name(code_->re, reinterpret_cast<PCRE2_SPTR>(z.c_str()));
  if (n < 0) return std::nullopt;
  return static_cast<std::size_t>(n);
}

}  // namespace regex
