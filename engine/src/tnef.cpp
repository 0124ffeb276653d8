#include "engine/src/tnef.h"

// Compressed RTF is read in one pass over its data: a control byte gives, lowest bit first, the kind
// of each of the next eight tokens (a literal byte, or a two-byte big-endian reference: 12 bits of
// dictionary offset, 4 bits of length less two). Every byte put out is also written into the circular
// dictionary, so a reference may copy bytes it is itself writing. A reference to the dictionary's
// write position ends the stream. Streams are found in a TNEF file by their type names rather than by
// walking its attributes and property lists, so that the bodies of messages attached inside it (held
// as object properties of its attachments) are read too, at any depth, without recursion.

#include <zlib.h>

#include <algorithm>
#include <array>
#include <cstdint>

namespace tnef {

namespace {

constexpr std::string_view SIGNATURE("\x78\x9F\x3E\x22", 4);
constexpr std::string_view COMPRESSED = "LZFu";
constexpr std::string_view STORED = "MELA";
constexpr std::size_t HEADER_BYTES = 16;
constexpr std::size_t DICTIONARY_BYTES = 4096;

// The dictionary's first bytes, before any data is read.
constexpr std::string_view PRELOAD =
    "{\\rtf1\\ansi\\mac\\deff0\\deftab720{\\fonttbl;}{\\f0\\fnil \\froman \\fswiss \\fmodern \\fscript "
    "\\fdecor MS Sans SerifSymbolArialTimes New RomanCourier{\\colortbl\\red0\\green0\\blue0\r\n\\par "
    "\\pard\\plain\\f0\\fs20\\b\\i\\u\\tab\\tx";
static_assert(PRELOAD.size() == 207);

std::uint32_t le32(std::string_view s, std::size_t at) {
  return static_cast<std::uint32_t>(static_cast<unsigned char>(s[at])) |
         static_cast<std::uint32_t>(static_cast<unsigned char>(s[at + 1])) << 8 |
         static_cast<std::uint32_t>(static_cast<unsigned char>(s[at + 2])) << 16 |
         static_cast<std::uint32_t>(static_cast<unsigned char>(s[at + 3])) << 24;
}

error::Error fail(error::ErrorCode code, std::size_t at, std::string message) {
  return {code, {}, at, std::move(message)};
}

// CRC-32 (the zip polynomial) started at 0 and not inverted at the end, as the format keeps it;
// zlib's start and end inversions are undone around it.
std::uint32_t stream_crc(std::string_view data) {
  uLong crc = 0xFFFFFFFFUL;
  while (!data.empty()) {
    const auto n = static_cast<uInt>(std::min<std::size_t>(data.size(), 1U << 30));
    crc = crc32(crc, reinterpret_cast<const Bytef*>(data.data()), n);
    data.remove_prefix(n);
  }
  return static_cast<std::uint32_t>(~crc);
}

}  // namespace

bool is_tnef(std::string_view bytes) { return bytes.starts_with(SIGNATURE); }

error::Result<std::string> decompress_rtf(std::string_view data) {
  if (data.size() < HEADER_BYTES)
    return std::unexpected(fail(error::ErrorCode::Invalid, data.size(), "compressed RTF header cut short"));
  // The compressed size counts the bytes after its own field.
  const std::uint32_t size = le32(data, 0);
  const std::uint32_t raw_size = le32(data, 4);
  const std::string_view type = data.substr(8, 4);
  if (type != COMPRESSED && type != STORED)
    return std::unexpected(fail(error::ErrorCode::Invalid, 8, "not a compressed RTF type"));
  if (size < HEADER_BYTES - 4 || size > data.size() - 4)
    return std::unexpected(fail(error::ErrorCode::Invalid, 0, "compressed RTF size past the data"));
  const std::string_view body = data.substr(HEADER_BYTES, size - (HEADER_BYTES - 4));
  if (type == STORED) {
    if (raw_size > body.size())
      return std::unexpected(fail(error::ErrorCode::Invalid, 4, "stored RTF size past the data"));
    if (raw_size > MAX_RTF_BYTES)
      return std::unexpected(fail(error::ErrorCode::Limit, 4, "RTF larger than MAX_RTF_BYTES"));
    return std::string(body.substr(0, raw_size));
  }
  if (stream_crc(body) != le32(data, 12))
    return std::unexpected(fail(error::ErrorCode::Invalid, 12, "compressed RTF CRC does not match"));

  std::array<char, DICTIONARY_BYTES> dictionary{};
  std::copy(PRELOAD.begin(), PRELOAD.end(), dictionary.begin());
  std::size_t write = PRELOAD.size();
  std::string out;
  out.reserve(std::min<std::size_t>(raw_size, MAX_RTF_BYTES));
  const auto put = [&](char c) {
    out += c;
    dictionary[write] = c;
    write = (write + 1) % DICTIONARY_BYTES;
  };
  std::size_t i = 0;
  while (i < body.size()) {
    const auto control = static_cast<unsigned char>(body[i++]);
    for (int bit = 0; bit < 8 && i < body.size(); ++bit) {
      if (out.size() + 17 > MAX_RTF_BYTES)
        return std::unexpected(
            fail(error::ErrorCode::Limit, HEADER_BYTES + i, "RTF larger than MAX_RTF_BYTES"));
      if ((control & (1U << bit)) == 0) {
        put(body[i++]);
        continue;
      }
      if (i + 2 > body.size())
        return std::unexpected(
            fail(error::ErrorCode::Invalid, HEADER_BYTES + i, "compressed RTF reference cut short"));
      const unsigned reference = static_cast<unsigned>(static_cast<unsigned char>(body[i])) << 8 |
                                 static_cast<unsigned char>(body[i + 1]);
      i += 2;
      const std::size_t from = reference >> 4;
      if (from == write) return out;
      const std::size_t length = (reference & 0xF) + 2;
      for (std::size_t k = 0; k < length; ++k) put(dictionary[(from + k) % DICTIONARY_BYTES]);
    }
  }
  return out;
}

error::Result<std::vector<std::string>> rtf_bodies(std::string_view bytes) {
  std::vector<std::string> out;
  if (!is_tnef(bytes)) return out;
  std::size_t total = 0, tried = 0;
  // A stream's type stands 8 bytes into its header.
  for (std::size_t at = 8; at + 4 <= bytes.size(); ++at) {
    const std::string_view type = bytes.substr(at, 4);
    if (type != COMPRESSED && type != STORED) continue;
    if (++tried > MAX_RTF_STREAMS)
      return std::unexpected(fail(error::ErrorCode::Limit, at - 8, "more streams than MAX_RTF_STREAMS"));
    auto rtf = decompress_rtf(bytes.substr(at - 8));
    if (!rtf) {
      if (rtf.error().code == error::ErrorCode::Limit) {
        rtf.error().offset += at - 8;
        return std::unexpected(rtf.error());
      }
      continue;
    }
    total += rtf->size();
    if (total > MAX_RTF_BYTES)
      return std::unexpected(fail(error::ErrorCode::Limit, at - 8, "RTF larger than MAX_RTF_BYTES"));
    out.push_back(std::move(*rtf));
  }
  return out;
}

}  // namespace tnef
