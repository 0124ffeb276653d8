// Reads an strace log (strace -f -e trace=socket,connect,sendto, other calls allowed) for ways out of
// the machine: the offline tests of both programs run them under strace and require none.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace network_log {

// The calls in `log` that show an internet socket (AF_INET or AF_INET6: made, bound, connected or sent
// on, a name-server query on port 53 among them) or a name lookup by another route: a connection to
// the name-service cache daemon's socket or to systemd-resolved's. A call strace split around another
// thread's is joined first. Each call is one line with its newline, in the log's order; "" when there
// is none. AF_UNIX sockets to anything else (the display, D-Bus, a program's own helpers) and
// AF_NETLINK are not network calls.
//
// `loopback_port`, when given, is a test harness's own channel: a socket bound or connected to
// 127.0.0.1 on that port, and the socket() call that made it (the same thread, the same descriptor),
// are not network calls.
std::string network_lines(std::string_view log, std::optional<std::uint16_t> loopback_port = std::nullopt);

}  // namespace network_log
