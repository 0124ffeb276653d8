// Each line of the log is "[tid ]call(arguments) = result". strace splits a call that another thread's
// output interrupts into "call(arguments <unfinished ...>" and, later, "<... call resumed>rest": the
// two halves are joined per thread before a call is judged. An internet socket made by socket() is
// held until its descriptor is bound or connected, so that the harness's own loopback channel can
// excuse it; one never bound or connected is reported like any other.

#include "desktop/tests/support/network_log.h"

#include <array>
#include <map>
#include <utility>
#include <vector>

namespace network_log {

namespace {

// AF_INET also matches AF_INET6, in socket() and in the addresses of bind(), connect() and sendto().
// The two socket paths answer host-name lookups without an internet socket of the program's own.
constexpr std::array<std::string_view, 3> MARKS = {"AF_INET", "/nscd/", "/run/systemd/resolve/"};
constexpr std::string_view UNFINISHED = " <unfinished ...>";
constexpr std::string_view RESUMED = " resumed>";

struct Call {
  std::string tid;   // "" when the log has no thread ids
  std::string text;  // the call as strace writes it, joined
};

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Takes the thread id and the blank after it off the front of `line`.
std::string take_tid(std::string_view& line) {
  std::size_t n = 0;
  while (n < line.size() && is_digit(line[n])) ++n;
  if (n == 0 || n >= line.size() || line[n] != ' ') return {};
  std::string tid(line.substr(0, n));
  line.remove_prefix(n);
  while (!line.empty() && line.front() == ' ') line.remove_prefix(1);
  return tid;
}

std::vector<Call> joined_calls(std::string_view log) {
  std::vector<Call> calls;
  std::map<std::string, std::string> pending;  // tid -> the first half of a split call
  while (!log.empty()) {
    const std::size_t end = log.find('\n');
    std::string_view line = log.substr(0, end);
    log.remove_prefix(end == std::string_view::npos ? log.size() : end + 1);
    std::string tid = take_tid(line);
    if (line.ends_with(UNFINISHED)) {
      line.remove_suffix(UNFINISHED.size());
      pending[tid] = std::string(line);
      continue;
    }
    std::string text;
    if (line.starts_with("<... ")) {
      const std::size_t at = line.find(RESUMED);
      if (at != std::string_view::npos) {
        line.remove_prefix(at + RESUMED.size());
        if (const auto first = pending.find(tid); first != pending.end()) {
          text = std::move(first->second);
          pending.erase(first);
        }
      }
    }
    text.append(line);
    calls.push_back({std::move(tid), std::move(text)});
  }
  for (auto& [tid, text] : pending) calls.push_back({tid, std::move(text)});  // never resumed
  return calls;
}

bool has_mark(std::string_view text) {
  for (std::string_view mark : MARKS)
    if (text.find(mark) != std::string_view::npos) return true;
  return false;
}

// The descriptor a call works on (its first argument), or the one socket() answered.
std::string first_argument(std::string_view text) {
  const std::size_t open = text.find('(');
  if (open == std::string_view::npos) return {};
  std::size_t n = open + 1;
  while (n < text.size() && is_digit(text[n])) ++n;
  return std::string(text.substr(open + 1, n - open - 1));
}

std::string result(std::string_view text) {
  const std::size_t at = text.rfind(") = ");
  if (at == std::string_view::npos) return {};
  std::size_t n = at + 4;
  while (n < text.size() && is_digit(text[n])) ++n;
  return std::string(text.substr(at + 4, n - at - 4));
}

}  // namespace

std::string network_lines(std::string_view log, std::optional<std::uint16_t> loopback_port) {
  const std::vector<Call> calls = joined_calls(log);
  std::vector<bool> reported(calls.size(), false);
  std::map<std::pair<std::string, std::string>, std::size_t> held;  // (tid, descriptor) -> socket()
  const std::string channel = loopback_port ? "sin_port=htons(" + std::to_string(*loopback_port) +
                                                  "), sin_addr=inet_addr(\"127.0.0.1\")"
                                            : std::string();
  for (std::size_t i = 0; i < calls.size(); ++i) {
    const std::string_view text = calls[i].text;
    if (!has_mark(text)) continue;
    reported[i] = true;
    if (!loopback_port) continue;
    if (text.starts_with("socket(")) {
      if (const std::string fd = result(text); !fd.empty()) held[{calls[i].tid, fd}] = i;
    } else if ((text.starts_with("bind(") || text.starts_with("connect(")) &&
               text.find(channel) != std::string_view::npos) {
      reported[i] = false;
      if (const auto made = held.find({calls[i].tid, first_argument(text)}); made != held.end()) {
        reported[made->second] = false;
        held.erase(made);
      }
    }
  }
  std::string out;
  for (std::size_t i = 0; i < calls.size(); ++i) {
    if (!reported[i]) continue;
    if (!calls[i].tid.empty()) out.append(calls[i].tid).push_back(' ');
    out.append(calls[i].text).push_back('\n');
  }
  return out;
}

}  // namespace network_log
