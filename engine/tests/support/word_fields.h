// Test-only Word markup for fields: runs holding a field mark or an instruction text, as Word writes
// a complex field split over several runs.
#pragma once

#include <string>
#include <string_view>

namespace word_fields {

inline std::string run(std::string_view inner) { return "<w:r>" + std::string(inner) + "</w:r>"; }

// A run with the field mark of `type`: "begin", "separate" or "end".
inline std::string mark(std::string_view type) {
  return run("<w:fldChar w:fldCharType=\"" + std::string(type) + "\"/>");
}

// A run with an instruction text that keeps its white space.
inline std::string instr(std::string_view text) {
  return run("<w:instrText xml:space=\"preserve\">" + std::string(text) + "</w:instrText>");
}

}  // namespace word_fields
