// Bank-account shapes: a bank written by its abbreviation and followed by an account number, as in
// "HSBC account no. 123-456789-001" or "DBS 012-3-456789".
//
// Finds these shapes in one paragraph of UTF-8 text and reports the byte range of each bank
// abbreviation and, unless the number has the shape of a North American telephone number, of its
// account number. Ranges are half-open byte offsets into the text given. The pattern is compiled once
// and shared by all threads; every call is independent and thread-safe.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>
#include <vector>

#include "engine/src/error.h"

namespace bank_names {

struct ByteRange {
  std::size_t start = 0;
  std::size_t end = 0;
  bool operator==(const ByteRange&) const = default;
};

struct BankAccount {
  std::optional<ByteRange> account;  // absent when the number reads as a telephone number
  ByteRange bank;
  bool operator==(const BankAccount&) const = default;
};

// The bank-account shapes of `text`, left to right. A text without an ASCII lower-case letter yields
// none. Fails only when the matcher does (it matches in linear time), never as "nothing found".
error::Result<std::vector<BankAccount>> bank_accounts_in(std::string_view text);

}  // namespace bank_names
