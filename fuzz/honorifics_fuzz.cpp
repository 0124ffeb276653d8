// The Chinese name tests over arbitrary bytes: every test at every character boundary (and every
// candidate of up to eight characters) stays inside the text, and a case type's ends are ordered.
#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "engine/src/honorifics.h"
#include "engine/src/stoplist.h"
#include "engine/src/unicode.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > 512) return 0;  // the tests look a few characters around a position
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  static const honorifics::HonorificEngine engine;
  std::vector<std::size_t> bounds;
  for (auto c : unicode::chars(text)) bounds.push_back(c.at);
  bounds.push_back(text.size());

  for (std::size_t i = 0; i < bounds.size(); ++i) {
    const std::size_t p = bounds[i];
    const std::string_view rest = text.substr(p);
    if (const auto ct = honorifics::case_type_closed_at(text, p)) {
      if (ct->type_end <= p || ct->type_end > ct->closer_end || ct->closer_end > text.size()) std::abort();
    }
    if (const auto len = engine.role_len_at(text, p); len && p + *len > text.size()) std::abort();
    if (const auto e = honorifics::tibetan_element_at(text, p); e && p + e->len > text.size()) std::abort();
    if (honorifics::leading_role_len(rest) > rest.size()) std::abort();
    if (const auto k = stoplist::chinese_kin_word_len(rest); k && *k > rest.size()) std::abort();
    (void)engine.identity_follows(text, p);
    (void)engine.object_follows(text, p);
    (void)engine.follows_a_name(text, p);
    (void)honorifics::verb_and_object_at(text, p);
    (void)stoplist::is_chinese_judgment_word(rest);
    (void)stoplist::is_chinese_role_term(rest);
    (void)stoplist::is_chinese_kin_word(rest);
    for (std::size_t j = i + 1; j < bounds.size() && j <= i + 8; ++j) {
      const std::size_t end = bounds[j];
      (void)honorifics::judge(text, p, end);
      (void)honorifics::heads_a_company(text, p, end);
      (void)honorifics::unknown_name_shape(text, p, end);
      (void)honorifics::opens_prose(text, p, end);
      (void)honorifics::given_a_word(text, p, end);
    }
  }
  (void)engine.find_role(text, 0);
  return 0;
}
