#include "desktop/src/commands/json_out.h"

#include <charconv>
#include <cmath>

#include "engine/src/unicode.h"

namespace commands::json_out {
namespace {

constexpr char HEX[] = "0123456789abcdef";

// Escapes one valid UTF-8 text into out, quotes included.
void escape_valid(std::string& out, std::string_view text) {
  out += '"';
  std::size_t run = 0;  // start of the bytes not yet copied
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c >= 0x20 && c != '"' && c != '\\') continue;
    out.append(text.substr(run, i - run));
    run = i + 1;
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      default:
        out += "\\u00";
        out += HEX[c >> 4];
        out += HEX[c & 15];
    }
  }
  out.append(text.substr(run));
  out += '"';
}

// The length of the valid UTF-8 sequence at text[i], or 0 when the bytes there are not one.
std::size_t valid_sequence(std::string_view text, std::size_t i) {
  const auto b = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
  const unsigned char c = b(i);
  if (c < 0x80) return 1;
  std::size_t n = 0;
  unsigned char lo = 0x80, hi = 0xBF;
  if (c >= 0xC2 && c <= 0xDF) {
    n = 2;
  } else if (c >= 0xE0 && c <= 0xEF) {
    n = 3;
    if (c == 0xE0) lo = 0xA0;
    if (c == 0xED) hi = 0x9F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    n = 4;
    if (c == 0xF0) lo = 0x90;
    if (c == 0xF4) hi = 0x8F;
  } else {
    return 0;
  }
  if (i + n > text.size()) return 0;
  if (b(i + 1) < lo || b(i + 1) > hi) return 0;
  for (std::size_t k = 2; k < n; ++k)
    if (b(i + k) < 0x80 || b(i + k) > 0xBF) return 0;
  return n;
}

// The text with every invalid sequence (each maximal bad prefix) replaced by U+FFFD.
std::string repaired(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 8);
  for (std::size_t i = 0; i < text.size();) {
    const std::size_t n = valid_sequence(text, i);
    if (n == 0) {
      out += "\xEF\xBF\xBD";
      ++i;
      // Continuation bytes that belong to the same broken sequence go with it.
      while (i < text.size() && (static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) ++i;
      continue;
    }
    out.append(text.substr(i, n));
    i += n;
  }
  return out;
}

}  // namespace

void Writer::key(std::string_view name) {
  value_start();
  escape_valid(out_, name);
  out_ += ':';
  after_key_ = true;
}

void Writer::string(std::string_view text) {
  value_start();
  if (unicode::is_valid_utf8(text))
    escape_valid(out_, text);
  else
    escape_valid(out_, repaired(text));
}

void Writer::number(std::uint64_t value) {
  value_start();
  char buf[24];
  const auto r = std::to_chars(buf, buf + sizeof buf, value);
  out_.append(buf, r.ptr);
}

void Writer::number(std::int64_t value) {
  value_start();
  char buf[24];
  const auto r = std::to_chars(buf, buf + sizeof buf, value);
  out_.append(buf, r.ptr);
}

void Writer::number(float value) {
  if (!std::isfinite(value)) return null();
  value_start();
  char buf[32];
  const auto r = std::to_chars(buf, buf + sizeof buf, value);
  out_.append(buf, r.ptr);
  // Written as a floating-point number, as the engine gives it: 612 reads "612.0".
  if (std::string_view(buf, r.ptr - buf).find_first_of(".e") == std::string_view::npos) out_ += ".0";
}

void Writer::boolean(bool value) {
  value_start();
  out_ += value ? "true" : "false";
}

void Writer::null() {
  value_start();
  out_ += "null";
}

void Writer::raw(std::string_view json) {
  value_start();
  out_.append(json);
}

std::string quoted(std::string_view text) {
  Writer w;
  w.string(text);
  return w.take();
}

}  // namespace commands::json_out
