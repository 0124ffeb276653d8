// zr_network_lines: prints the network calls of an strace log (network_log::network_lines), for the
// window tests, which are driven from Node.
//
// usage: zr_network_lines LOG [LOOPBACK_PORT]   exit 0 (the calls, none when clean), 2 on a bad use

#include <charconv>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>

#include "desktop/tests/support/network_log.h"

int main(int argc, char** argv) {
  if (argc < 2 || argc > 3) {
    std::fprintf(stderr, "usage: zr_network_lines LOG [LOOPBACK_PORT]\n");
    return 2;
  }
  std::optional<std::uint16_t> port;
  if (argc == 3) {
    const std::string_view text = argv[2];
    std::uint16_t value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size() || value == 0) {
      std::fprintf(stderr, "zr_network_lines: not a port: %s\n", argv[2]);
      return 2;
    }
    port = value;
  }
  std::ifstream in(argv[1], std::ios::binary);
  std::ostringstream log;
  log << in.rdbuf();
  if (!in) {
    std::fprintf(stderr, "zr_network_lines: cannot read %s\n", argv[1]);
    return 2;
  }
  const std::string lines = network_log::network_lines(log.str(), port);
  std::fwrite(lines.data(), 1, lines.size(), stdout);
  return 0;
}
