#include "engine/src/package.h"

// Design: small helpers over byte slices. Names are lower-cased (ASCII only) where a rule says so;
// tags are read either with the shared pull reader (content types) or byte by byte from a known tag
// range (`raw_attributes`), which never leaves the range it is given.

#include <algorithm>
#include <array>

#include "engine/src/docx.h"
#include "engine/src/rescan.h"
#include "engine/src/unicode.h"
#include "engine/src/xml.h"

namespace package {
namespace {

bool is_ws(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// "{part}: {message}", or the message alone.
std::string with_part(std::string_view part, std::string_view message) {
  if (part.empty()) return std::string(message);
  std::string out(part);
  out += ": ";
  out += message;
  return out;
}

// UTF-16 code units to UTF-8; none for an odd length or an unpaired surrogate.
std::optional<std::string> utf16_to_utf8(std::string_view b, bool little) {
  if (b.size() % 2 != 0) return std::nullopt;
  std::string out;
  out.reserve(b.size());
  const auto unit = [&](std::size_t i) {
    const auto lo = static_cast<unsigned char>(b[i]), hi = static_cast<unsigned char>(b[i + 1]);
    return static_cast<char32_t>(little ? (hi << 8 | lo) : (lo << 8 | hi));
  };
  for (std::size_t i = 0; i < b.size(); i += 2) {
    char32_t u = unit(i);
    if (u >= 0xDC00 && u <= 0xDFFF) return std::nullopt;
    if (u >= 0xD800 && u <= 0xDBFF) {
      if (i + 2 >= b.size()) return std::nullopt;
      const char32_t low = unit(i + 2);
      if (low < 0xDC00 || low > 0xDFFF) return std::nullopt;
      u = 0x10000 + ((u - 0xD800) << 10) + (low - 0xDC00);
      i += 2;
    }
    unicode::append_utf8(out, u);
  }
  return out;
}

// Points the declaration's encoding at UTF-8 when the text begins with one.
void declare_utf8(std::string& text) {
  if (!text.starts_with("<?xml")) return;
  const auto close = text.find("?>");
  if (close == std::string::npos) return;
  const auto enc = text.find("encoding");
  if (enc == std::string::npos || enc >= close) return;
  const auto open = text.find_first_of("\"'", enc);
  if (open == std::string::npos || open >= close) return;
  const auto end = text.find(text[open], open + 1);
  if (end == std::string::npos || end >= close) return;
  text.replace(open + 1, end - open - 1, "UTF-8");
}

}  // namespace

std::string HiddenError::message() const {
  switch (kind) {
    case Kind::Zip:
      return "zip error: " + detail;
    case Kind::Io:
      return "io error: " + detail;
    case Kind::Xml:
      break;
  }
  return "xml error: " + detail;
}

HiddenError HiddenError::zip(const error::Error& e) {
  return {e.code == error::ErrorCode::Io ? Kind::Io : Kind::Zip, with_part(e.part, e.message),
          e.code == error::ErrorCode::Limit};
}

HiddenError HiddenError::in(std::string_view part) const {
  HiddenError out = *this;
  out.detail = with_part(part, detail);
  return out;
}

HiddenError HiddenError::xml(const error::Error& e, std::string_view part) {
  return {Kind::Xml, with_part(part, e.message + " at byte " + std::to_string(e.offset)), false};
}

Result<std::optional<std::string>> read_entry(const zipfile::Archive& archive, std::string_view name) {
  const auto index = archive.find(name);
  if (!index) return std::nullopt;
  auto bytes = archive.read(*index);
  if (bytes) return std::optional<std::string>(std::move(*bytes));
  if (bytes.error().code == error::ErrorCode::Limit) return std::unexpected(HiddenError::zip(bytes.error()));
  return std::nullopt;
}

std::vector<std::string> entry_names(const zipfile::Archive& archive) {
  std::vector<std::string> names;
  names.reserve(archive.size());
  for (std::size_t i = 0; i < archive.size(); ++i) {
    if (const auto n = archive.name(i)) names.emplace_back(*n);
  }
  return names;
}

ContentTypes ContentTypes::parse(std::string_view bytes) {
  ContentTypes types;
  xml::Reader reader(bytes);
  for (;;) {
    auto e = reader.next();
    if (!e || !*e) break;
    const xml::Event& ev = **e;
    if (ev.kind != xml::EventKind::StartTag && ev.kind != xml::EventKind::EmptyTag) continue;
    const std::string_view local = xml::local_name(ev.name);
    const bool is_default = local == "Default";
    if (!is_default && local != "Override") continue;
    const std::string_view key_name = is_default ? "Extension" : "PartName";
    const xml::Attribute* key = nullptr;
    const xml::Attribute* type = nullptr;
    for (const auto& a : ev.attributes) {
      if (a.name == key_name && key == nullptr) key = &a;
      if (a.name == "ContentType" && type == nullptr) type = &a;
    }
    if (key == nullptr || type == nullptr) continue;
    auto k = xml::unescape(key->raw_value);
    auto t = xml::unescape(type->raw_value);
    if (!k || !t) continue;
    if (is_default) {
      types.defaults[unicode::ascii_lower(*k)] = std::move(*t);
    } else {
      std::string_view name = *k;
      while (name.starts_with('/')) name.remove_prefix(1);
      types.overrides[unicode::ascii_lower(name)] = std::move(*t);
    }
  }
  return types;
}

std::optional<std::string_view> ContentTypes::of(std::string_view part) const {
  const std::string lower = unicode::ascii_lower(part);
  if (const auto it = overrides.find(lower); it != overrides.end()) return std::string_view(it->second);
  const auto dot = lower.rfind('.');
  if (dot == std::string::npos) return std::nullopt;
  if (const auto it = defaults.find(lower.substr(dot + 1)); it != defaults.end())
    return std::string_view(it->second);
  return std::nullopt;
}

bool is_xml_part(std::string_view part, const ContentTypes& types) {
  if (part.ends_with('/')) return false;
  const std::string lower = unicode::ascii_lower(part);
  if (!lower.empty() && (lower.ends_with(".xml") || lower.ends_with(".rels") || lower.ends_with(".vml")))
    return true;
  const auto type = types.of(part);
  if (!type || part.empty()) return false;
  const std::string t = unicode::ascii_lower(*type);
  return t.ends_with("+xml") || t.ends_with("/xml");
}

std::string strip_utf8_bom(std::string bytes) {
  if (bytes.starts_with("\xEF\xBB\xBF")) bytes.erase(0, 3);
  return bytes;
}

std::optional<Utf8Xml> utf8_xml(std::string_view bytes) {
  if (bytes.starts_with("\xEF\xBB\xBF")) {
    const std::string_view rest = bytes.substr(3);
    if (!unicode::is_valid_utf8(rest)) return std::nullopt;
    return Utf8Xml(rest);
  }
  const bool le = bytes.starts_with("\xFF\xFE"), be = bytes.starts_with("\xFE\xFF");
  if (le || be) {
    auto text = utf16_to_utf8(bytes.substr(2), le);
    if (!text) return std::nullopt;
    declare_utf8(*text);
    return Utf8Xml(std::move(*text));
  }
  if (!unicode::is_valid_utf8(bytes)) return std::nullopt;
  return Utf8Xml(bytes);
}

std::optional<std::string> decode_attr(std::string_view raw) {
  if (!unicode::is_valid_utf8(raw)) return std::nullopt;
  std::string folded(raw);
  for (char& c : folded) {
    if (c == '\t' || c == '\n' || c == '\r') c = ' ';
  }
  auto value = xml::unescape(folded);
  if (!value) return std::nullopt;
  return std::move(*value);
}

std::string escape_attr(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '\'':
        out += "&apos;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\t':
        out += "&#x9;";
        break;
      case '\n':
        out += "&#xA;";
        break;
      case '\r':
        out += "&#xD;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

std::vector<RawAttribute> raw_attributes(std::string_view bytes, std::size_t start, std::size_t end) {
  std::vector<RawAttribute> out;
  end = std::min(end, bytes.size());
  std::size_t i = start + 1;
  while (i < end && !is_ws(bytes[i]) && bytes[i] != '/' && bytes[i] != '>') ++i;
  if (i >= end) return out;
  for (;;) {
    while (i < end && is_ws(bytes[i])) ++i;
    if (i >= end || bytes[i] == '/' || bytes[i] == '>') break;
    const std::size_t name_start = i;
    while (i < end && !is_ws(bytes[i]) && bytes[i] != '=' && bytes[i] != '/' && bytes[i] != '>') ++i;
    if (i >= end) break;
    const std::string_view name = bytes.substr(name_start, i - name_start);
    while (i < end && is_ws(bytes[i])) ++i;
    if (i >= end || bytes[i] != '=' || i + 1 >= end) break;
    ++i;
    while (i < end && is_ws(bytes[i])) ++i;
    if (i >= end || (bytes[i] != '"' && bytes[i] != '\'')) break;
    const char quote = bytes[i];
    const std::size_t value_start = i + 1;
    std::size_t close = value_start;
    while (close < end && bytes[close] != quote) ++close;
    if (close >= end) break;
    out.push_back({name, value_start, close});
    i = close + 1;
    if (i >= end) break;
  }
  return out;
}

std::optional<std::string> rels_owner(std::string_view rels) {
  const auto owned = [](std::string_view rest) -> std::optional<std::string_view> {
    if (rest.size() <= 5 || !rest.ends_with(".rels")) return std::nullopt;
    return rest.substr(0, rest.size() - 5);
  };
  if (const auto at = rels.rfind("/_rels/"); at != std::string_view::npos) {
    const auto file = owned(rels.substr(at + 7));
    if (!file) return std::nullopt;
    std::string out(rels.substr(0, at));
    out += '/';
    out += *file;
    return out;
  }
  if (rels.starts_with("_rels/")) {
    const auto file = owned(rels.substr(6));
    if (!file) return std::nullopt;
    return std::string(*file);
  }
  return std::nullopt;
}

std::string rels_base_dir(std::string_view rels) {
  const auto owner = rels_owner(rels);
  if (!owner) return {};
  const auto slash = owner->rfind('/');
  if (slash == std::string::npos) return {};
  return owner->substr(0, slash + 1);
}

std::string resolve_target(std::string_view base, std::string_view target) {
  if (target.starts_with('/')) return std::string(target.substr(1));
  std::vector<std::string_view> stack;
  const auto split = [](std::string_view s, auto&& each) {
    std::size_t from = 0;
    for (;;) {
      const auto slash = s.find('/', from);
      each(s.substr(from, slash == std::string_view::npos ? std::string_view::npos : slash - from));
      if (slash == std::string_view::npos) break;
      from = slash + 1;
    }
  };
  while (base.ends_with('/')) base.remove_suffix(1);
  split(base, [&](std::string_view seg) {
    if (!seg.empty()) stack.push_back(seg);
  });
  split(target, [&](std::string_view seg) {
    if (seg.empty() || seg == ".") return;
    if (seg == "..") {
      if (!stack.empty()) stack.pop_back();
      return;
    }
    stack.push_back(seg);
  });
  std::string out;
  for (std::size_t i = 0; i < stack.size(); ++i) {
    if (i > 0) out += '/';
    out += stack[i];
  }
  return out;
}

std::uint32_t part_number(std::string_view part) {
  std::string_view file = part.substr(part.rfind('/') == std::string_view::npos ? 0 : part.rfind('/') + 1);
  file = file.substr(0, file.find('.'));
  std::size_t digits = file.size();
  while (digits > 0 && file[digits - 1] >= '0' && file[digits - 1] <= '9') --digits;
  std::uint64_t n = 0;
  for (std::size_t i = digits; i < file.size(); ++i) {
    n = n * 10 + static_cast<std::uint64_t>(file[i] - '0');
    if (n > 0xFFFFFFFFull) return 0;
  }
  return static_cast<std::uint32_t>(n);
}

Place part_place(std::string_view part) {
  if (part.size() > 4 && part.ends_with(".rels")) {
    const auto owner = rels_owner(part);
    if (!owner) return {"package", std::nullopt};
    return part_place(*owner);
  }
  const std::string n = unicode::ascii_lower(part);
  const auto begins = [&](std::initializer_list<std::string_view> prefixes) {
    for (const auto p : prefixes) {
      if (n.starts_with(p)) return true;
    }
    return false;
  };
  const auto contains = [&](std::string_view s) { return n.find(s) != std::string::npos; };
  struct Rule {
    bool hit;
    std::string_view label;
    bool numbered;
  };
  const Rule rules[] = {
      {begins({"docprops/"}), "properties", false},
      {begins({"customxml/"}), "customxml", false},
      {begins({"ppt/slides/"}), "slide", true},
      {begins({"ppt/notesslides/"}), "notes", true},
      {begins({"ppt/slidelayouts/"}), "layout", true},
      {begins({"ppt/slidemasters/", "ppt/notesmasters/", "ppt/handoutmasters/"}), "master", true},
      {contains("/charts/"), "chart", true},
      {contains("/diagrams/"), "diagram", true},
      {contains("/drawings/"), "drawing", true},
      {contains("/theme/"), "theme", true},
      {contains("/media/"), "media", false},
      {begins({"ppt/tags/"}), "tags", true},
      {begins({"ppt/comments/", "ppt/commentauthors", "ppt/authors", "xl/comments", "xl/threadedcomments/",
               "xl/persons/", "word/comments", "word/people"}),
       "comment", false},
      {begins({"ppt/"}), "presentation", false},
      {n == "word/document.xml", "body", false},
      {begins({"word/header"}), "header", true},
      {begins({"word/footer"}), "footer", true},
      {n == "word/endnotes.xml", "endnote", false},
      {n == "word/footnotes.xml", "footnote", false},
      {begins({"word/settings", "word/websettings"}), "settings", false},
      {begins({"word/styles", "word/numbering", "word/fonttable"}) || n == "xl/styles.xml", "styles", false},
      {begins({"xl/worksheets/", "xl/chartsheets/"}) || n == "xl/sharedstrings.xml", "sheet", true},
      {begins({"xl/tables/"}), "table", true},
      {begins({"xl/pivottables/", "xl/pivotcache/"}), "pivot", true},
      {begins({"xl/externallinks/"}), "link", true},
      {begins({"xl/"}), "workbook", false},
  };
  for (const auto& r : rules) {
    if (!r.hit) continue;
    Place p{r.label, std::nullopt};
    if (r.numbered) {
      const auto number = part_number(part);
      if (number != 0) p.number = number;
    }
    return p;
  }
  return {"other", std::nullopt};
}

namespace {

// Calls `take(byte, start, end)` for every byte of the decoded text, with the source range it came from.
template <typename Take>
void each_percent_byte(std::string_view text, bool plus_is_space, Take&& take) {
  const auto hex = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  for (std::size_t i = 0; i < text.size();) {
    if (text[i] == '%' && i + 2 < text.size() && hex(text[i + 1]) >= 0 && hex(text[i + 2]) >= 0) {
      take(static_cast<char>(hex(text[i + 1]) * 16 + hex(text[i + 2])), i, i + 3);
      i += 3;
      continue;
    }
    take(plus_is_space && text[i] == '+' ? ' ' : text[i], i, i + 1);
    ++i;
  }
}

}  // namespace

PercentView percent_view(std::string_view text, bool plus_is_space) {
  PercentView v;
  v.bytes.reserve(text.size());
  v.spans.reserve(text.size());
  each_percent_byte(text, plus_is_space, [&](char b, std::size_t start, std::size_t end) {
    v.bytes += b;
    v.spans.emplace_back(start, end);
  });
  return v;
}

std::string percent_decoded(std::string_view text, bool plus_is_space) {
  std::string out;
  out.reserve(text.size());
  each_percent_byte(text, plus_is_space, [&](char b, std::size_t, std::size_t) { out += b; });
  return out;
}

namespace {

// `bytes` with every byte outside the unreserved ones and `marks` written as "%XX".
std::string percent_encode_except(std::string_view bytes, std::string_view marks) {
  static constexpr char HEX[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(bytes.size());
  for (const char c : bytes) {
    const bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                      c == '-' || c == '.' || c == '_' || c == '~' || marks.find(c) != std::string_view::npos;
    if (keep) {
      out += c;
    } else {
      const auto b = static_cast<unsigned char>(c);
      out += '%';
      out += HEX[b >> 4];
      out += HEX[b & 0xF];
    }
  }
  return out;
}

}  // namespace

std::string percent_encode(std::string_view bytes) { return percent_encode_except(bytes, ""); }

std::string percent_encode_link(std::string_view bytes) {
  return percent_encode_except(bytes, ":/?#@!$&'()*+,;=");
}

bool link_contains(std::string_view target, std::string_view needle) {
  if (needle.empty()) return false;
  const std::string n = unicode::ascii_lower(needle);
  return unicode::ascii_lower(target).find(n) != std::string::npos ||
         unicode::ascii_lower(percent_view(target, false).bytes).find(n) != std::string::npos ||
         unicode::ascii_lower(percent_view(target, true).bytes).find(n) != std::string::npos;
}

namespace {

// The pairs of a link rewrite, longest original first, each with its spellings and percent-encoded
// replacement; built once for all the targets of a package.
class LinkPairs {
 public:
  explicit LinkPairs(std::span<const std::pair<std::string, std::string>> pairs) {
    std::vector<const std::pair<std::string, std::string>*> order;
    for (const auto& p : pairs) {
      if (!p.first.empty()) order.push_back(&p);
    }
    std::sort(order.begin(), order.end(), [](const auto* a, const auto* b) {
      return a->first.size() != b->first.size() ? a->first.size() > b->first.size() : a->first < b->first;
    });
    pairs_.reserve(order.size());
    for (const auto* p : order) {
      pairs_.push_back(
          {rescan::Spellings(std::span<const std::string>(&p->first, 1)), percent_encode(p->second)});
    }
  }

  MarkedTarget rewrite(std::string_view target) const {
    constexpr int MAX_ROUNDS = 64;  // replacements per pair
    MarkedTarget out{std::string(target), {}};
    auto& marks = out.marks;
    for (const Pair& pair : pairs_) {
      const std::string& insert = pair.insert;
      for (int round = 0; round < MAX_ROUNDS; ++round) {
        std::optional<std::pair<std::size_t, std::size_t>> found;
        for (const rescan::Spelled& hit : pair.spellings.in(out.text)) {
          const std::size_t start = hit.start, end = hit.end;
          const bool overlaps = std::any_of(marks.begin(), marks.end(),
                                            [&](const auto& m) { return m.first < end && m.second > start; });
          if (overlaps || !unicode::is_char_boundary(out.text, start) ||
              !unicode::is_char_boundary(out.text, end))
            continue;
          found.emplace(start, end);
          break;
        }
        if (!found) break;
        const auto [start, end] = *found;
        out.text.replace(start, end - start, insert);
        const auto delta =
            static_cast<std::ptrdiff_t>(insert.size()) - static_cast<std::ptrdiff_t>(end - start);
        for (auto& m : marks) {
          if (m.first >= end) {
            m.first = static_cast<std::size_t>(static_cast<std::ptrdiff_t>(m.first) + delta);
            m.second = static_cast<std::size_t>(static_cast<std::ptrdiff_t>(m.second) + delta);
          }
        }
        marks.emplace_back(start, start + insert.size());
      }
    }
    std::sort(marks.begin(), marks.end());
    return out;
  }

 private:
  struct Pair {
    rescan::Spellings spellings;
    std::string insert;
  };
  std::vector<Pair> pairs_;
};

}  // namespace

MarkedTarget rewrite_link_target_marked(std::string_view target,
                                        std::span<const std::pair<std::string, std::string>> pairs) {
  return LinkPairs(pairs).rewrite(target);
}

namespace {

Result<std::string> write_anew(std::string_view bytes, const std::map<std::string, std::string>& replaced,
                               const std::set<std::string>& removed,
                               std::span<const std::pair<std::string, std::string>> added,
                               const std::map<std::string, std::string>& renamed = {}) {
  auto archive = zipfile::Archive::open(bytes);
  if (!archive) return std::unexpected(HiddenError::zip(archive.error()));
  zipfile::Writer writer;
  for (std::size_t i = 0; i < archive->size(); ++i) {
    const auto name = archive->name(i);
    if (!name) {
      return std::unexpected(
          HiddenError{HiddenError::Kind::Zip, "entry " + std::to_string(i) + " cannot be located", false});
    }
    const std::string key(*name);
    if (removed.contains(key)) continue;
    const auto to = renamed.find(key);
    const std::string_view written =
        to == renamed.end() ? std::string_view(key) : std::string_view(to->second);
    error::Result<void> done;
    if (const auto it = replaced.find(key); it != replaced.end()) {
      done = writer.add_deflated(written, it->second);
    } else {
      done = writer.copy_raw(*archive, i, to == renamed.end() ? std::string_view() : written);
    }
    if (!done) return std::unexpected(HiddenError::zip(done.error()));
  }
  for (const auto& [name, text] : added) {
    if (auto done = writer.add_deflated(name, text); !done)
      return std::unexpected(HiddenError::zip(done.error()));
  }
  auto out = writer.finish();
  if (!out) return std::unexpected(HiddenError::zip(out.error()));
  return std::move(*out);
}

}  // namespace

Result<std::string> rebuild(std::string_view bytes, const std::map<std::string, std::string>& replaced,
                            const std::set<std::string>& removed) {
  return write_anew(bytes, replaced, removed, {});
}

Result<std::string> rebuild(std::string_view bytes, const Edits& edits) {
  return write_anew(bytes, edits.replaced, edits.removed, edits.added, edits.renamed);
}

namespace {

// The entry as the edits leave it: its replacement, else its stored bytes; none when it cannot be
// inflated.
Result<std::optional<std::string>> current_entry(const zipfile::Archive& archive,
                                                 const std::map<std::string, std::string>& replaced,
                                                 const std::string& name) {
  if (const auto it = replaced.find(name); it != replaced.end()) return it->second;
  return read_entry(archive, name);
}

// One change of a part's bytes: [start, end) replaced by `bytes`.
struct Splice {
  std::size_t start, end;
  std::string bytes;
};

// `text` with the splices (sorted, not overlapping) made.
std::string spliced(std::string_view text, std::span<const Splice> splices) {
  std::string out;
  std::size_t at = 0;
  for (const Splice& s : splices) {
    out.append(text, at, s.start - at);
    out += s.bytes;
    at = s.end;
  }
  out.append(text, at);
  return out;
}

// The attribute values of the `element` start tags of an XML part, each handed to `edit` with its
// decoded text; `edit` answers the new text or none. Fails with Xml when the part does not read.
template <typename Edit>
Result<std::vector<Splice>> attribute_splices(std::string_view part, std::string_view part_name,
                                              std::string_view element, std::string_view attribute,
                                              Edit&& edit) {
  std::vector<Splice> out;
  xml::Reader reader(part);
  for (;;) {
    auto event = reader.next();
    if (!event) return std::unexpected(HiddenError::xml(event.error(), part_name));
    if (!*event) break;
    const xml::Event& e = **event;
    if ((e.kind != xml::EventKind::StartTag && e.kind != xml::EventKind::EmptyTag) ||
        xml::local_name(e.name) != element)
      continue;
    const auto attributes = raw_attributes(part, e.start, e.end);
    for (const RawAttribute& a : attributes) {
      if (xml::local_name(a.name) != attribute) continue;
      const auto text = decode_attr(part.substr(a.value_start, a.value_end - a.value_start));
      if (!text) break;
      if (auto changed = edit(*text, attributes))
        out.push_back({a.value_start, a.value_end, escape_attr(*changed)});
      break;
    }
  }
  return out;
}

// Whether a relationship element's "TargetMode" is "External" (ASCII case ignored).
bool is_external(std::string_view part, std::span<const RawAttribute> attributes) {
  return std::any_of(attributes.begin(), attributes.end(), [&](const RawAttribute& a) {
    if (xml::local_name(a.name) != "TargetMode") return false;
    const auto mode = decode_attr(part.substr(a.value_start, a.value_end - a.value_start));
    return mode && unicode::ascii_lower(*mode) == "external";
  });
}

// The link rewrite of one archive over the replacements already in `replaced`, into it.
Result<LinkMarks> links_into(std::string_view bytes, std::map<std::string, std::string>& replaced,
                             std::span<const std::pair<std::string, std::string>> pairs, unsigned depth) {
  auto archive = zipfile::Archive::open(bytes);
  if (!archive) return std::unexpected(HiddenError::zip(archive.error()));
  std::optional<LinkPairs> prepared;  // built at the first external target
  LinkMarks marks;
  for (const auto& name : entry_names(*archive)) {
    if (name.size() >= 5 && name.ends_with(".rels")) {
      auto read = current_entry(*archive, replaced, name);
      if (!read) return std::unexpected(read.error());
      if (!*read) continue;
      const std::string part = strip_utf8_bom(std::move(**read));
      std::vector<MarkedTarget> targets;
      auto edits =
          attribute_splices(part, name, "Relationship", "Target",
                            [&](const std::string& target,
                                std::span<const RawAttribute> attributes) -> std::optional<std::string> {
                              if (!is_external(part, attributes)) return std::nullopt;
                              if (!prepared) prepared.emplace(pairs);
                              MarkedTarget rewritten = prepared->rewrite(target);
                              if (rewritten.text == target) return std::nullopt;
                              std::string text = rewritten.text;
                              targets.push_back(std::move(rewritten));
                              return text;
                            });
      if (!edits) return std::unexpected(edits.error());
      if (edits->empty()) continue;
      replaced[name] = spliced(part, *edits);
      marks[name] = std::move(targets);
    } else if (depth < 2 && docx::embedded_format(name)) {
      auto read = current_entry(*archive, replaced, name);
      if (!read || !*read) continue;
      auto inner = rewrite_links_nested(**read, pairs, depth + 1);
      if (!inner || inner->marks.empty()) continue;
      replaced[name] = std::move(inner->bytes);
      for (auto& [key, list] : inner->marks) marks[name + "!" + key] = std::move(list);
    }
  }
  return marks;
}

}  // namespace

Result<RewrittenLinks> rewrite_links_nested(std::string_view bytes,
                                            std::span<const std::pair<std::string, std::string>> pairs,
                                            unsigned depth) {
  std::map<std::string, std::string> replaced;
  auto marks = links_into(bytes, replaced, pairs, depth);
  if (!marks) return std::unexpected(marks.error());
  if (replaced.empty()) return RewrittenLinks{std::string(bytes), std::move(*marks)};
  auto out = rebuild(bytes, replaced, {});
  if (!out) return std::unexpected(out.error());
  return RewrittenLinks{std::move(*out), std::move(*marks)};
}

Result<LinkMarks> rewrite_external_links_into(std::string_view bytes, Edits& edits,
                                              std::span<const std::pair<std::string, std::string>> pairs) {
  if (std::all_of(pairs.begin(), pairs.end(), [](const auto& p) { return p.first.empty(); }))
    return LinkMarks{};
  return links_into(bytes, edits.replaced, pairs, 0);
}

Result<RewrittenLinks> rewrite_external_links_marked(
    std::string_view bytes, std::span<const std::pair<std::string, std::string>> pairs) {
  if (std::all_of(pairs.begin(), pairs.end(), [](const auto& p) { return p.first.empty(); })) {
    return RewrittenLinks{std::string(bytes), {}};
  }
  return rewrite_links_nested(bytes, pairs, 0);
}

namespace {

bool is_rels_part(std::string_view name) {
  return name.ends_with(".rels") &&
         (name.starts_with("_rels/") || name.find("/_rels/") != std::string_view::npos);
}

// The text from the last "." of a file name on (empty when none, or when the dot begins the name).
std::string_view extension_of(std::string_view file) {
  const auto dot = file.rfind('.');
  return dot == std::string_view::npos || dot == 0 ? std::string_view() : file.substr(dot);
}

// A stem a namer gave that may stand in a part name: not empty, "." or "..", no "/", backslash or
// control character, UTF-8.
bool usable_stem(std::string_view stem) {
  if (stem.empty() || stem == "." || stem == ".." || !unicode::is_valid_utf8(stem)) return false;
  return std::none_of(stem.begin(), stem.end(), [](char c) {
    const auto b = static_cast<unsigned char>(c);
    return c == '/' || c == '\\' || b < 0x20 || b == 0x7F;
  });
}

// The relationships part of `part` ("folder/_rels/file.rels").
std::string rels_of(std::string_view part) {
  const auto slash = part.rfind('/');
  const std::size_t cut = slash == std::string_view::npos ? 0 : slash + 1;
  std::string out(part.substr(0, cut));
  out += "_rels/";
  out += part.substr(cut);
  out += ".rels";
  return out;
}

// The renames of one package level (embedded packages first), into `edits`; renames are appended
// to `out` with their keys under `prefix`.
Result<void> rename_level(std::string_view bytes, Edits& edits, const FileNamer& namer, unsigned depth,
                          const std::string& prefix, std::vector<Renamed>& out) {
  auto archive = zipfile::Archive::open(bytes);
  if (!archive) return std::unexpected(HiddenError::zip(archive.error()));
  const std::vector<std::string> names = entry_names(*archive);
  if (depth < 2) {
    for (const std::string& name : names) {
      if (edits.removed.contains(name) || !docx::embedded_format(name)) continue;
      auto read = current_entry(*archive, edits.replaced, name);
      if (!read) return std::unexpected(read.error());
      if (!*read) continue;
      Edits inner;
      if (auto done = rename_level(**read, inner, namer, depth + 1, prefix + name + "!", out); !done)
        return done;
      if (inner.renamed.empty()) continue;
      auto rebuilt = rebuild(**read, inner);
      if (!rebuilt) return std::unexpected(rebuilt.error());
      edits.replaced[name] = std::move(*rebuilt);
    }
  }

  ContentTypes types;
  auto ct = current_entry(*archive, edits.replaced, "[Content_Types].xml");
  if (!ct) return std::unexpected(ct.error());
  if (*ct) types = ContentTypes::parse(**ct);
  std::set<std::string> taken;  // lower-cased names in use at this level
  for (const std::string& name : names) taken.insert(unicode::ascii_lower(name));
  for (const auto& [name, text] : edits.added) taken.insert(unicode::ascii_lower(name));
  const auto free = [&](const std::string& name) {
    return !taken.contains(unicode::ascii_lower(name)) &&
           !taken.contains(unicode::ascii_lower(rels_of(name)));
  };
  std::map<std::string, std::string> renames;        // stored name -> new name, this level
  std::map<std::string, std::string> lower_renames;  // the same, keys lower-cased
  const std::set<std::string> stored(names.begin(), names.end());
  for (const std::string& name : names) {
    if (name.empty() || name.ends_with('/') || name == "[Content_Types].xml" || is_rels_part(name) ||
        edits.removed.contains(name) || is_xml_part(name, types))
      continue;
    const auto slash = name.rfind('/');
    const std::string folder = slash == std::string::npos ? std::string() : name.substr(0, slash + 1);
    const std::string_view file = std::string_view(name).substr(folder.size());
    const std::string_view extension = extension_of(file);
    const auto stem = namer(percent_decoded(file, false));
    if (!stem || !usable_stem(*stem) || *stem == file.substr(0, file.size() - extension.size())) continue;
    std::string to = folder + *stem + std::string(extension);
    for (std::uint64_t n = 2; !free(to); ++n)
      to = folder + *stem + "-" + std::to_string(n) + std::string(extension);
    taken.insert(unicode::ascii_lower(to));
    taken.insert(unicode::ascii_lower(rels_of(to)));
    renames[name] = to;
    lower_renames[unicode::ascii_lower(name)] = to;
    if (const std::string rels = rels_of(name); stored.contains(rels) && !edits.removed.contains(rels)) {
      renames[rels] = rels_of(to);
      lower_renames[unicode::ascii_lower(rels)] = rels_of(to);
    }
  }
  if (renames.empty()) return {};

  // The new target of a relationship or a content-type name that resolves to a renamed part: the
  // same folder as written, the new file name percent-encoded.
  const auto retarget = [&](std::string_view written, std::string_view base) -> std::optional<std::string> {
    const auto hash = written.find('#');
    const std::string_view path = written.substr(0, hash);
    const std::string_view fragment =
        hash == std::string_view::npos ? std::string_view() : written.substr(hash);
    const auto it =
        lower_renames.find(unicode::ascii_lower(resolve_target(base, percent_decoded(path, false))));
    if (it == lower_renames.end()) return std::nullopt;
    const auto slash = path.rfind('/');
    std::string out(path.substr(0, slash == std::string_view::npos ? 0 : slash + 1));
    const auto new_slash = it->second.rfind('/');
    out += percent_encode(
        std::string_view(it->second).substr(new_slash == std::string::npos ? 0 : new_slash + 1));
    out += fragment;
    return out;
  };
  for (const std::string& name : names) {
    if (!is_rels_part(name) || edits.removed.contains(name)) continue;
    auto read = current_entry(*archive, edits.replaced, name);
    if (!read) return std::unexpected(read.error());
    if (!*read) continue;
    const std::string part = strip_utf8_bom(std::move(**read));
    const std::string base = rels_base_dir(name);
    auto splices =
        attribute_splices(part, name, "Relationship", "Target",
                          [&](const std::string& target,
                              std::span<const RawAttribute> attributes) -> std::optional<std::string> {
                            return is_external(part, attributes) ? std::nullopt : retarget(target, base);
                          });
    if (!splices) return std::unexpected(splices.error());
    if (!splices->empty()) edits.replaced[name] = spliced(part, *splices);
  }
  if (stored.contains("[Content_Types].xml") && !edits.removed.contains("[Content_Types].xml")) {
    auto read = current_entry(*archive, edits.replaced, "[Content_Types].xml");
    if (!read) return std::unexpected(read.error());
    if (*read) {
      const std::string part = strip_utf8_bom(std::move(**read));
      auto splices = attribute_splices(part, "[Content_Types].xml", "Override", "PartName",
                                       [&](const std::string& value, std::span<const RawAttribute>) {
                                         return value.starts_with('/') ? retarget(value, "") : std::nullopt;
                                       });
      if (!splices) return std::unexpected(splices.error());
      if (!splices->empty()) edits.replaced["[Content_Types].xml"] = spliced(part, *splices);
    }
  }
  for (const auto& [from, to] : renames) {
    out.push_back({prefix + from, prefix + to});
    edits.renamed[from] = to;
  }
  return {};
}

}  // namespace

Result<std::vector<Renamed>> rename_parts_into(std::string_view bytes, Edits& edits, const FileNamer& namer) {
  std::vector<Renamed> out;
  if (auto done = rename_level(bytes, edits, namer, 0, "", out); !done) return std::unexpected(done.error());
  return out;
}

std::string renamed_key(std::string_view key, std::span<const Renamed> renamed) {
  std::string out(key);
  for (const Renamed& r : renamed) {
    if (out == r.from) {
      out = r.to;
    } else if (out.size() > r.from.size() && out.starts_with(r.from) && out[r.from.size()] == '!') {
      out = r.to + out.substr(r.from.size());
    }
  }
  return out;
}

}  // namespace package
