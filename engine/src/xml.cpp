#include "engine/src/xml.h"

// Design: a cursor over the input bytes. `next` looks at the byte under the cursor: "<" starts
// markup, read by one short function per kind (tag, end tag, comment, CDATA, instruction, document
// type); anything else is a text run up to the next "<". Open elements live on an explicit stack of
// names (capped), never on the call stack, so hostile nesting cannot exhaust it. Nothing is copied:
// events hold views of the input, and decoding is left to `unescape`.

#include <string>
#include <unordered_set>

#include "engine/src/unicode.h"

namespace xml {
namespace {

constexpr std::size_t FEW_ATTRIBUTES = 16;

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// Bytes that end a name.
bool ends_name(char c) {
  return is_space(c) || c == '/' || c == '>' || c == '=' || c == '<' || c == '"' || c == '\'' || c == '?' ||
         c == '&';
}

// Takes a name (possibly empty) from `at` on; `at` ends past it.
std::string_view take_name(std::string_view in, std::size_t& at) {
  const std::size_t start = at;
  while (at < in.size() && !ends_name(in[at])) ++at;
  return in.substr(start, at - start);
}

void skip_space(std::string_view in, std::size_t& at) {
  while (at < in.size() && is_space(in[at])) ++at;
}

}  // namespace

const Attribute* Event::attribute(std::string_view local) const {
  for (const auto& a : attributes) {
    if (local_name(a.name) == local) return &a;
  }
  return nullptr;
}

std::string_view local_name(std::string_view qualified) {
  const auto colon = qualified.find(':');
  return colon == std::string_view::npos ? qualified : qualified.substr(colon + 1);
}

error::Error Reader::fail(error::ErrorCode code, std::size_t at, std::string message) {
  failed_ = error::Error{code, {}, at, std::move(message)};
  return *failed_;
}

error::Result<std::optional<Event>> Reader::next() {
  if (failed_) return std::unexpected(*failed_);
  if (pos_ >= in_.size()) {
    if (!open_.empty()) {
      return std::unexpected(
          fail(error::ErrorCode::Invalid, in_.size(), "element is not closed at end of input"));
    }
    return std::nullopt;
  }
  if (in_[pos_] != '<') {
    Event e;
    e.kind = EventKind::Text;
    e.start = pos_;
    const auto lt = in_.find('<', pos_);
    e.end = lt == std::string_view::npos ? in_.size() : lt;
    e.text = in_.substr(e.start, e.end - e.start);
    if (e.text.size() > MAX_TEXT_BYTES)
      return std::unexpected(fail(error::ErrorCode::Limit, e.start, "text node past MAX_TEXT_BYTES"));
    pos_ = e.end;
    return e;
  }
  auto e = read_markup();
  if (!e) return std::unexpected(e.error());
  return std::move(*e);
}

error::Result<Event> Reader::read_markup() {
  const std::string_view rest = in_.substr(pos_);
  if (rest.starts_with("<?")) {
    auto e = read_until(EventKind::Instruction, pos_ + 2, "?>");
    if (!e) return e;
    // Split "target rest" of the instruction.
    std::size_t n = 0;
    while (n < e->text.size() && !is_space(e->text[n])) ++n;
    if (n == 0)
      return std::unexpected(
          fail(error::ErrorCode::Invalid, e->start, "processing instruction without target"));
    e->name = e->text.substr(0, n);
    while (n < e->text.size() && is_space(e->text[n])) ++n;
    e->text = e->text.substr(n);
    return e;
  }
  if (rest.starts_with("<!--")) return read_until(EventKind::Comment, pos_ + 4, "-->");
  if (rest.starts_with("<![CDATA[")) return read_until(EventKind::CData, pos_ + 9, "]]>");
  if (rest.starts_with("<!DOCTYPE")) return read_doctype();
  if (rest.starts_with("<!"))
    return std::unexpected(fail(error::ErrorCode::Invalid, pos_, "unknown markup declaration"));
  if (rest.starts_with("</")) return read_end_tag();
  return read_tag();
}

error::Result<Event> Reader::read_until(EventKind kind, std::size_t body, std::string_view close) {
  const auto at = in_.find(close, body);
  if (at == std::string_view::npos) {
    return std::unexpected(fail(error::ErrorCode::Invalid, pos_, "markup is not closed"));
  }
  Event e;
  e.kind = kind;
  e.start = pos_;
  e.end = at + close.size();
  e.text = in_.substr(body, at - body);
  if (kind == EventKind::CData && e.text.size() > MAX_TEXT_BYTES)
    return std::unexpected(fail(error::ErrorCode::Limit, e.start, "text node past MAX_TEXT_BYTES"));
  pos_ = e.end;
  return e;
}

error::Result<Event> Reader::read_doctype() {
  // Quoted literals and the bracketed internal subset may hold ">"; declarations inside are skipped,
  // never acted on.
  const std::size_t body = pos_ + 9;
  std::size_t i = body;
  char quote = 0;
  int brackets = 0;
  for (; i < in_.size(); ++i) {
    const char c = in_[i];
    if (quote != 0) {
      if (c == quote) quote = 0;
    } else if (c == '"' || c == '\'') {
      quote = c;
    } else if (c == '[') {
      ++brackets;
    } else if (c == ']') {
      if (brackets > 0) --brackets;
    } else if (c == '>' && brackets == 0) {
      break;
    }
  }
  if (i >= in_.size())
    return std::unexpected(fail(error::ErrorCode::Invalid, pos_, "document type is not closed"));
  Event e;
  e.kind = EventKind::DocumentType;
  e.start = pos_;
  e.end = i + 1;
  e.text = in_.substr(body, i - body);
  pos_ = e.end;
  return e;
}

error::Result<Event> Reader::read_end_tag() {
  Event e;
  e.kind = EventKind::EndTag;
  e.start = pos_;
  std::size_t i = pos_ + 2;
  e.name = take_name(in_, i);
  skip_space(in_, i);
  if (e.name.empty() || i >= in_.size() || in_[i] != '>') {
    return std::unexpected(fail(error::ErrorCode::Invalid, pos_, "malformed end tag"));
  }
  if (open_.empty() || open_.back() != e.name) {
    return std::unexpected(fail(error::ErrorCode::Invalid, pos_, "end tag does not match the open element"));
  }
  open_.pop_back();
  e.end = i + 1;
  pos_ = e.end;
  return e;
}

error::Result<Event> Reader::read_tag() {
  Event e;
  e.start = pos_;
  std::size_t i = pos_ + 1;
  e.name = take_name(in_, i);
  if (e.name.empty()) return std::unexpected(fail(error::ErrorCode::Invalid, pos_, "tag without a name"));
  std::unordered_set<std::string_view> names;  // filled once the tag has FEW_ATTRIBUTES
  for (;;) {
    const std::size_t before_space = i;
    skip_space(in_, i);
    if (i >= in_.size()) return std::unexpected(fail(error::ErrorCode::Invalid, pos_, "tag is not closed"));
    if (in_[i] == '>') {
      e.kind = EventKind::StartTag;
      e.end = i + 1;
      break;
    }
    if (in_[i] == '/') {
      if (i + 1 >= in_.size() || in_[i + 1] != '>') {
        return std::unexpected(fail(error::ErrorCode::Invalid, i, "malformed empty-element tag"));
      }
      e.kind = EventKind::EmptyTag;
      e.end = i + 2;
      break;
    }
    if (i == before_space)
      return std::unexpected(fail(error::ErrorCode::Invalid, i, "attribute without space before it"));
    Attribute a;
    const std::size_t attr_start = i;
    a.name = take_name(in_, i);
    skip_space(in_, i);
    if (a.name.empty() || i >= in_.size() || in_[i] != '=') {
      return std::unexpected(fail(error::ErrorCode::Invalid, attr_start, "malformed attribute"));
    }
    ++i;
    skip_space(in_, i);
    if (i >= in_.size() || (in_[i] != '"' && in_[i] != '\'')) {
      return std::unexpected(fail(error::ErrorCode::Invalid, attr_start, "attribute value is not quoted"));
    }
    const char quote = in_[i++];
    const auto close = in_.find(quote, i);
    if (close == std::string_view::npos) {
      return std::unexpected(fail(error::ErrorCode::Invalid, attr_start, "attribute value is not closed"));
    }
    a.raw_value = in_.substr(i, close - i);
    a.value_start = i;
    if (a.raw_value.find('<') != std::string_view::npos) {
      return std::unexpected(fail(error::ErrorCode::Invalid, i, "\"<\" in attribute value"));
    }
    i = close + 1;
    if (e.attributes.size() >= MAX_ATTRIBUTES) {
      return std::unexpected(
          fail(error::ErrorCode::Limit, attr_start, "too many attributes (MAX_ATTRIBUTES)"));
    }
    // A few attributes are compared in turn; past that a set keeps a tag of many attributes from
    // costing their square.
    bool duplicate = false;
    if (e.attributes.size() < FEW_ATTRIBUTES) {
      for (const auto& other : e.attributes) duplicate = duplicate || other.name == a.name;
    } else {
      if (names.empty()) {
        for (const auto& other : e.attributes) names.insert(other.name);
      }
      duplicate = !names.insert(a.name).second;
    }
    if (duplicate) return std::unexpected(fail(error::ErrorCode::Invalid, attr_start, "duplicate attribute"));
    e.attributes.push_back(a);
  }
  if (e.kind == EventKind::StartTag) {
    if (open_.size() >= MAX_DEPTH) {
      return std::unexpected(fail(error::ErrorCode::Limit, pos_, "elements nested too deeply (MAX_DEPTH)"));
    }
    open_.push_back(e.name);
  }
  pos_ = e.end;
  return e;
}

error::Result<std::string> unescape(std::string_view raw) {
  std::string out;
  out.reserve(raw.size());
  std::size_t i = 0;
  while (i < raw.size()) {
    const auto amp = raw.find('&', i);
    if (amp == std::string_view::npos) {
      out.append(raw.substr(i));
      break;
    }
    out.append(raw.substr(i, amp - i));
    const auto semi = raw.find(';', amp);
    if (semi == std::string_view::npos || semi - amp > 12) {
      return std::unexpected(error::Error{error::ErrorCode::Invalid, {}, amp, "unterminated reference"});
    }
    const std::string_view ref = raw.substr(amp + 1, semi - amp - 1);
    if (ref == "lt") {
      out += '<';
    } else if (ref == "gt") {
      out += '>';
    } else if (ref == "amp") {
      out += '&';
    } else if (ref == "quot") {
      out += '"';
    } else if (ref == "apos") {
      out += '\'';
    } else if (ref.size() >= 2 && ref[0] == '#') {
      const bool hex = ref[1] == 'x';
      const std::string_view digits = ref.substr(hex ? 2 : 1);
      std::uint32_t cp = 0;
      bool ok = !digits.empty() && digits.size() <= 8;
      for (const char c : digits) {
        if (!ok) break;
        std::uint32_t d = 0;
        if (c >= '0' && c <= '9') {
          d = static_cast<std::uint32_t>(c - '0');
        } else if (hex && c >= 'a' && c <= 'f') {
          d = static_cast<std::uint32_t>(c - 'a' + 10);
        } else if (hex && c >= 'A' && c <= 'F') {
          d = static_cast<std::uint32_t>(c - 'A' + 10);
        } else {
          ok = false;
          break;
        }
        cp = cp * (hex ? 16 : 10) + d;
      }
      if (!ok || cp == 0 || (cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF) {
        return std::unexpected(error::Error{error::ErrorCode::Invalid, {}, amp, "bad character reference"});
      }
      unicode::append_utf8(out, static_cast<char32_t>(cp));
    } else {
      return std::unexpected(error::Error{error::ErrorCode::Invalid, {}, amp, "unknown entity reference"});
    }
    i = semi + 1;
  }
  return out;
}

}  // namespace xml
