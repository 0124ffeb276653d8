// extract_ttc_face COLLECTION INDEX OUTPUT
//
// Copies face INDEX of a TrueType collection (.ttc) into a bare TrueType file: the face's offset
// table and table records with every table's bytes copied unchanged, the offsets rebased to the new
// file and each table padded with zero bytes to a multiple of 4. The build runs it on the CJK
// collection so the program can embed one face and read it in place.
//
// The output is written to OUTPUT.tmp and renamed, so a failed run never leaves a torn file.
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

std::uint32_t be32(const std::string& d, std::size_t at) {
  if (at + 4 > d.size()) return 0;
  return (std::uint32_t(std::uint8_t(d[at])) << 24) | (std::uint32_t(std::uint8_t(d[at + 1])) << 16) |
         (std::uint32_t(std::uint8_t(d[at + 2])) << 8) | std::uint32_t(std::uint8_t(d[at + 3]));
}

std::uint16_t be16(const std::string& d, std::size_t at) {
  if (at + 2 > d.size()) return 0;
  return std::uint16_t((std::uint8_t(d[at]) << 8) | std::uint8_t(d[at + 1]));
}

void put32(std::string& out, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out[at + i] = char((v >> (24 - 8 * i)) & 0xFF);
}

int fail(const std::string& message) {
  std::fprintf(stderr, "extract_ttc_face: %s\n", message.c_str());
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) return fail("usage: extract_ttc_face COLLECTION INDEX OUTPUT");
  std::ifstream in(argv[1], std::ios::binary);
  if (!in) return fail(std::string("cannot read ") + argv[1]);
  const std::string ttc{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  const unsigned long index = std::stoul(argv[2]);

  if (ttc.compare(0, 4, "ttcf") != 0) return fail("not a TrueType collection");
  if (index >= be32(ttc, 8)) return fail("no face " + std::to_string(index));
  const std::size_t face = be32(ttc, 12 + 4 * index);
  if (be32(ttc, face) != 0x00010000) return fail("face is not TrueType outlines");
  const std::size_t count = be16(ttc, face + 4);
  const std::size_t directory = 12 + 16 * count;
  if (face + directory > ttc.size()) return fail("truncated table directory");

  std::string out = ttc.substr(face, directory);
  for (std::size_t i = 0; i < count; ++i) {
    const std::size_t record = face + 12 + 16 * i;
    const std::size_t offset = be32(ttc, record + 8), length = be32(ttc, record + 12);
    if (offset > ttc.size() || length > ttc.size() - offset) return fail("table out of range");
    put32(out, 12 + 16 * i + 8, static_cast<std::uint32_t>(out.size()));
    out.append(ttc, offset, length);
    out.append((4 - out.size() % 4) % 4, '\0');
  }

  const std::string tmp = std::string(argv[3]) + ".tmp";
  {
    std::ofstream o(tmp, std::ios::binary | std::ios::trunc);
    o.write(out.data(), static_cast<std::streamsize>(out.size()));
    if (!o.flush()) return fail("cannot write " + tmp);
  }
  if (std::rename(tmp.c_str(), argv[3]) != 0) return fail(std::string("cannot rename to ") + argv[3]);
  return 0;
}
