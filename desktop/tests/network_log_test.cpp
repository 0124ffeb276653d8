// The reading of strace logs that the offline tests of both programs rely on: what counts as a way
// out of the machine, and the harness's loopback channel that does not.

#include "desktop/tests/support/network_log.h"

#include <algorithm>
#include <string>

#include <gtest/gtest.h>

namespace {

struct Case {
  const char* name;
  const char* log;
  const char* network;  // the lines reported
};

// Lines as strace 6 writes them with -f.
const Case CASES[] = {
    {"local sockets only",
     "10 socket(AF_UNIX, SOCK_STREAM|SOCK_CLOEXEC, 0) = 5\n"
     "10 connect(5, {sa_family=AF_UNIX, sun_path=\"/tmp/.X11-unix/X99\"}, 20) = 0\n"
     "11 socket(AF_NETLINK, SOCK_RAW|SOCK_CLOEXEC, NETLINK_ROUTE) = 6\n"
     "11 sendto(5, \"BEGIN\\r\\n\", 7, MSG_NOSIGNAL, NULL, 0) = 7\n",
     ""},
    {"an internet socket of either family",
     "10 socket(AF_INET6, SOCK_DGRAM|SOCK_CLOEXEC, IPPROTO_IP) = 7\n"
     "12 socket(AF_INET, SOCK_STREAM, IPPROTO_TCP) = 8\n",
     "10 socket(AF_INET6, SOCK_DGRAM|SOCK_CLOEXEC, IPPROTO_IP) = 7\n"
     "12 socket(AF_INET, SOCK_STREAM, IPPROTO_TCP) = 8\n"},
    {"a name-server query",
     "10 sendto(7, \"\\x12\\x34\", 2, MSG_NOSIGNAL, {sa_family=AF_INET, sin_port=htons(53), "
     "sin_addr=inet_addr(\"10.0.0.1\")}, 16) = 2\n",
     "10 sendto(7, \"\\x12\\x34\", 2, MSG_NOSIGNAL, {sa_family=AF_INET, sin_port=htons(53), "
     "sin_addr=inet_addr(\"10.0.0.1\")}, 16) = 2\n"},
    {"the name-service cache daemon and systemd-resolved",
     "10 connect(5, {sa_family=AF_UNIX, sun_path=\"/var/run/nscd/socket\"}, 110) = -1 ENOENT\n"
     "10 connect(6, {sa_family=AF_UNIX, sun_path=\"/run/systemd/resolve/io.systemd.Resolve\"}, 42) = 0\n",
     "10 connect(5, {sa_family=AF_UNIX, sun_path=\"/var/run/nscd/socket\"}, 110) = -1 ENOENT\n"
     "10 connect(6, {sa_family=AF_UNIX, sun_path=\"/run/systemd/resolve/io.systemd.Resolve\"}, 42) = 0\n"},
    {"a call split by another thread's is judged whole",
     "10 connect(7, {sa_family=AF_INET6, sin6_port=htons(443) <unfinished ...>\n"
     "11 socket(AF_UNIX, SOCK_STREAM, 0) = 8\n"
     "10 <... connect resumed>, ...}, 28) = -1 ENETUNREACH\n",
     "10 connect(7, {sa_family=AF_INET6, sin6_port=htons(443), ...}, 28) = -1 ENETUNREACH\n"},
};

TEST(NetworkLog, ReportsEveryWayOut) {
  for (const Case& c : CASES) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(network_log::network_lines(c.log), c.network);
  }
}

// The WebDriver channel: the program listens on the driver's loopback port and its processes connect
// to it. Those calls are excused; any other internet socket, loopback or not, is still reported.
TEST(NetworkLog, ExcusesOnlyTheHarnessChannel) {
  const std::string log =
      "20 socket(AF_INET, SOCK_STREAM|SOCK_CLOEXEC, IPPROTO_TCP) = 9\n"
      "20 bind(9, {sa_family=AF_INET, sin_port=htons(53599), sin_addr=inet_addr(\"127.0.0.1\")}, 16) = 0\n"
      "21 socket(AF_INET, SOCK_STREAM|SOCK_CLOEXEC, IPPROTO_IP <unfinished ...>\n"
      "20 socket(AF_INET, SOCK_STREAM|SOCK_CLOEXEC, IPPROTO_IP) = 24\n"
      "21 <... socket resumed>) = 26\n"
      "20 connect(24, {sa_family=AF_INET, sin_port=htons(53599), sin_addr=inet_addr(\"127.0.0.1\")}, 16) = "
      "0\n"
      "21 connect(26, {sa_family=AF_INET, sin_port=htons(80), sin_addr=inet_addr(\"127.0.0.1\")}, 16) = 0\n"
      "22 socket(AF_INET, SOCK_DGRAM, IPPROTO_IP) = 9\n";
  EXPECT_EQ(
      network_log::network_lines(log, 53599),
      "21 socket(AF_INET, SOCK_STREAM|SOCK_CLOEXEC, IPPROTO_IP) = 26\n"
      "21 connect(26, {sa_family=AF_INET, sin_port=htons(80), sin_addr=inet_addr(\"127.0.0.1\")}, 16) = 0\n"
      "22 socket(AF_INET, SOCK_DGRAM, IPPROTO_IP) = 9\n");
  // Without the port nothing is excused: all seven calls (eight lines, one call split in two).
  const std::string all = network_log::network_lines(log);
  EXPECT_EQ(std::count(all.begin(), all.end(), '\n'), 7) << all;
}

}  // namespace
