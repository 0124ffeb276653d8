// Character maps (CMaps) of composite PDF fonts: how many bytes make up each character code of a
// shown string, and which CID a code stands for.
//
// Only what bears on code lengths and CIDs is read from an embedded CMap stream: code-space ranges,
// CID ranges, single CID mappings, the writing mode and a `usecmap` of the identity maps. Unicode
// mappings (bfchar, bfrange) and notdef ranges are skipped. The parser is tolerant: a malformed
// entry ends its block, unknown tokens are skipped; only a `usecmap` it cannot honour fails.
// A `CMap` is plain immutable data once built; thread-safe to share.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "engine/src/error.h"

namespace pdf::cmap {

struct CodeRange {
  std::uint32_t low = 0;
  std::uint32_t high = 0;
  std::uint8_t bytes = 1;  // 1 to 4: codes of this many bytes, read big-endian, in [low, high]
};

struct CidRange {
  std::uint32_t low = 0;
  std::uint32_t high = 0;
  std::uint32_t first_cid = 0;  // code c in [low, high] maps to first_cid + (c - low)
};

enum class TokKind { Hex, Number, Name, Word };

// One token of a CMap stream.
struct Tok {
  TokKind kind = TokKind::Word;
  std::string bytes;  // Hex: the decoded bytes; Name (without "/") and Word: UTF-8 text
  double number = 0;  // Number
};

// The tokens of a CMap stream; strings, closing delimiters and "<<" produce none.
std::vector<Tok> tokenize(std::string_view data);

struct CMap {
  std::vector<CodeRange> codespace;
  std::vector<CidRange> cid_ranges;
  std::unordered_map<std::uint32_t, std::uint32_t> cid_chars;
  bool vertical = false;  // writing mode 1
  bool identity = false;  // codes without a mapping map to themselves

  // Reads a decoded CMap stream. Fails with "malformed usecmap" or "CMap uses the predefined parent
  // {name}" (a parent other than Identity-H/V).
  static error::Result<CMap> parse(std::string_view data);
  // Identity-H: two-byte codes, each its own CID.
  static CMap identity_map();
  // The predefined Unicode maps: UCS-2 (two-byte codes) or UTF-16 (surrogate pairs as four bytes).
  static CMap unicode(bool utf16);

  // The code at the front of `bytes` (non-empty) and its byte length (at least 1): the shortest
  // code-space match, else the shortest range length's worth of bytes.
  std::pair<std::uint32_t, std::size_t> next_code(std::string_view bytes) const;
  // The CID of a code: single mappings first, then ranges in order, then the code itself under
  // `identity`; nothing otherwise.
  std::optional<std::uint32_t> cid(std::uint32_t code) const;
};

}  // namespace pdf::cmap
