#include "engine/src/tnef.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace {

using namespace std::string_literals;

std::string le32(std::uint32_t v) {
  std::string out;
  for (int k = 0; k < 4; ++k) out += static_cast<char>((v >> (8 * k)) & 0xFF);
  return out;
}

// A stream of the given type over `body`, with a right CRC unless `crc` is given.
std::string stream(std::string_view type, const std::string& body, std::uint32_t raw_size,
                   std::optional<std::uint32_t> crc = std::nullopt) {
  const std::uint32_t sum = ~static_cast<std::uint32_t>(
      crc32(0xFFFFFFFFUL, reinterpret_cast<const Bytef*>(body.data()), static_cast<uInt>(body.size())));
  return le32(static_cast<std::uint32_t>(body.size() + 12)) + le32(raw_size) + std::string(type) +
         le32(crc.value_or(type == "MELA" ? 0 : sum)) + body;
}

// A big-endian reference token: dictionary offset and length.
std::string ref(unsigned offset, unsigned length) {
  const unsigned v = offset << 4 | (length - 2);
  return {static_cast<char>(v >> 8), static_cast<char>(v & 0xFF)};
}

TEST(DecompressRtf, ReadsLiteralsReferencesAndStoredStreams) {
  const struct {
    const char* name;
    std::string data;
    std::string rtf;
  } CASES[] = {
      // Eight literals to a control byte; the ninth and the end reference under the next.
      {"literals, then the end reference", stream("LZFu", "\0{\\rtf1 H"s + "\x02}" + ref(216, 2), 9),
       "{\\rtf1 H}"},
      // "{\rtf1" from the preloaded dictionary, then literals.
      {"reference into the preload", stream("LZFu", "\x21" + ref(0, 6) + " Hi}" + ref(217, 2) + "xyz", 10),
       "{\\rtf1 Hi}"},
      // A reference that copies the byte it has just written: a run.
      {"overlapping copy", stream("LZFu", "\006a" + ref(207, 5) + ref(213, 2), 6), "aaaaaa"},
      {"data ends without an end reference", stream("LZFu", "\0ab"s, 2), "ab"},
      {"stored, padding after it", stream("MELA", "{\\rtf1 plain}\0\0\0"s, 13), "{\\rtf1 plain}"},
  };
  for (const auto& c : CASES) {
    SCOPED_TRACE(c.name);
    const auto rtf = tnef::decompress_rtf(c.data);
    ASSERT_TRUE(rtf) << rtf.error().message;
    EXPECT_EQ(*rtf, c.rtf);
  }
}

TEST(DecompressRtf, RefusesDamagedStreams) {
  const std::string good = stream("LZFu", "\0ab"s, 2);
  const struct {
    const char* name;
    std::string data;
    error::ErrorCode code;
    std::uint64_t offset;
  } CASES[] = {
      {"header cut short", good.substr(0, 15), error::ErrorCode::Invalid, 15},
      {"another type", stream("LZFv", "ab", 2), error::ErrorCode::Invalid, 8},
      {"size past the data", good.substr(0, good.size() - 1), error::ErrorCode::Invalid, 0},
      {"size below the header", le32(4) + good.substr(4), error::ErrorCode::Invalid, 0},
      {"wrong CRC", stream("LZFu", "\0ab"s, 2, 7), error::ErrorCode::Invalid, 12},
      {"reference cut short", stream("LZFu", "\001\020", 2), error::ErrorCode::Invalid, 17},
      {"stored size past the data", stream("MELA", "abc", 4), error::ErrorCode::Invalid, 4},
  };
  for (const auto& c : CASES) {
    SCOPED_TRACE(c.name);
    const auto rtf = tnef::decompress_rtf(c.data);
    ASSERT_FALSE(rtf);
    EXPECT_EQ(rtf.error().code, c.code);
    EXPECT_EQ(rtf.error().offset, c.offset);
  }
}

TEST(DecompressRtf, StopsAtTheSizeBudget) {
  // Each group of eight 17-byte copies of the bytes just written takes 17 bytes of data: about 8
  // bytes out for each byte in.
  std::string body;
  const std::size_t groups = tnef::MAX_RTF_BYTES / (8 * 17) + 1;
  body.reserve(groups * 17);
  unsigned write = 207;
  for (std::size_t g = 0; g < groups; ++g) {
    body += '\xFF';
    for (int k = 0; k < 8; ++k) {
      body += ref((write + 4096 - 17) % 4096, 17);
      write = (write + 17) % 4096;
    }
  }
  const auto rtf = tnef::decompress_rtf(stream("LZFu", body, 0));
  ASSERT_FALSE(rtf);
  EXPECT_EQ(rtf.error().code, error::ErrorCode::Limit);
}

TEST(RtfBodies, FindsEveryStreamOfATnefFile) {
  const std::string first = stream("LZFu", "\x11" + ref(0, 6) + " A}" + ref(216, 2), 9);
  const std::string second = stream("MELA", "{\\rtf1 B}", 9);
  // A stray type name whose header does not read is passed over.
  const std::string file =
      std::string("\x78\x9F\x3E\x22\x01\x01", 6) + "xxLZFuxxxx" + first + "attachment" + second + "tail";
  const auto bodies = tnef::rtf_bodies(file);
  ASSERT_TRUE(bodies) << bodies.error().message;
  EXPECT_EQ(*bodies, (std::vector<std::string>{"{\\rtf1 A}", "{\\rtf1 B}"}));
  // The same streams outside a TNEF file are not read.
  const auto other = tnef::rtf_bodies("PK\x03\x04" + first);
  ASSERT_TRUE(other);
  EXPECT_TRUE(other->empty());
}

}  // namespace
