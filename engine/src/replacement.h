// One planned replacement of the reviewed text, shared by the format writers (Office documents,
// e-mail messages). Plain data; owns its text.
#pragma once

#include <cstddef>
#include <string>

namespace docx {

struct Replacement {
  std::string text;           // the replacement text (UTF-8)
  std::size_t paragraph = 0;  // paragraph number in the document's own paragraph order
  std::size_t start = 0;      // character offsets into that paragraph's text, end exclusive
  std::size_t end = 0;
};

}  // namespace docx
