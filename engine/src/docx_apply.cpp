#include "engine/src/docx.h"

// Applying replacements: character spans of paragraphs become new texts of the paragraph's nodes,
// node texts become byte splices of the part's own XML, and the package is written anew with only the
// changed parts compressed again (embedded packages first, then their cached previews).
//
// Design: one pass per paragraph with a character position and an index into the paragraph's sorted
// spans; a carry list holds texts of spans that start on synthetic characters (tabs, breaks) until the
// next node with real text. Splices of one part are sorted, de-duplicated and checked for overlap
// before the part is rebuilt in one pass. Nested packages recurse at most as deep as the document
// model opened them (two levels).

#include <algorithm>
#include <optional>

#include "engine/src/eml.h"
#include "engine/src/escapes.h"
#include "engine/src/ole_preview.h"
#include "engine/src/package.h"
#include "engine/src/unicode.h"
#include "engine/src/zipfile.h"

namespace docx {
namespace {

DocxError bad_span() { return DocxError{DocxError::Kind::BadSpan, {}, false}; }

struct Span {
  std::size_t start = 0, end = 0;
  std::string_view text;
};

struct Splice {
  std::string bytes;
  std::size_t start = 0, end = 0;
};

// Bytes of a character XML does not allow that starts at `at` (C0 controls but tab, line feed and
// carriage return; U+FFFE, U+FFFF), else 0. Bytewise: none of them can be part of another character,
// and a malformed byte is never one of them.
std::size_t forbidden_at(std::string_view text, std::size_t at) {
  const auto b = static_cast<unsigned char>(text[at]);
  if (b < 0x20) return b == '\t' || b == '\n' || b == '\r' ? 0 : 1;
  if (b == 0xEF && at + 2 < text.size() && static_cast<unsigned char>(text[at + 1]) == 0xBF &&
      (static_cast<unsigned char>(text[at + 2]) & 0xFE) == 0xBE)
    return 3;
  return 0;
}

// The byte `n` characters on from byte `at`.
std::size_t advance(std::string_view text, std::size_t at, std::size_t n) {
  for (; n > 0 && at < text.size(); --n) {
    at += static_cast<unsigned char>(text[at]) < 0x80 ? 1 : unicode::decode_at(text, at).len;
  }
  return at;
}

bool is_xml_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// Character spans of one paragraph to new node texts, into `node_map`.
Result<void> spans_to_nodes(const Part& part, std::span<const std::size_t> nodes, std::vector<Span>& spans,
                            std::map<std::size_t, std::string>& node_map) {
  std::stable_sort(spans.begin(), spans.end(),
                   [](const Span& a, const Span& b) { return a.start < b.start; });
  for (std::size_t i = 1; i < spans.size(); ++i) {
    if (spans[i].start < spans[i - 1].end) return std::unexpected(bad_span());
  }
  std::vector<std::size_t> counts;  // characters of each node
  counts.reserve(nodes.size());
  std::size_t length = 0;
  for (const std::size_t n : nodes) {
    counts.push_back(unicode::char_count(part.nodes[n].text));
    length += counts.back();
  }
  if (!spans.empty() && spans.back().end > length) return std::unexpected(bad_span());

  std::vector<std::string_view> carry;
  std::optional<std::size_t> last_real;
  std::size_t p = 0, next = 0;  // next: the first span not yet started
  for (std::size_t k = 0; k < nodes.size(); ++k) {
    const std::size_t n = nodes[k];
    const TextNode& node = part.nodes[n];
    // A real node that no span starts in or covers, with nothing carried, stays as it is.
    if (node.kind != NodeKind::Synthetic && carry.empty() &&
        (next == spans.size() || spans[next].start >= p + counts[k]) &&
        (next == 0 || spans[next - 1].end <= p)) {
      last_real = n;
      p += counts[k];
      continue;
    }
    if (node.kind == NodeKind::Synthetic) {
      for (auto c : unicode::chars(node.text)) {
        (void)c;
        if (next < spans.size() && spans[next].start == p) carry.push_back(spans[next++].text);
        ++p;
      }
      continue;
    }
    last_real = n;
    std::string candidate;
    bool changed = !carry.empty();
    for (const auto t : carry) candidate += t;
    carry.clear();
    // Runs of characters are copied whole: up to the next span's start, then past what it covers.
    const std::string_view text = node.text;
    const std::size_t node_end = p + counts[k];
    std::size_t at = 0;  // byte of the character at p
    while (p < node_end) {
      // Inside the span that started last (spans do not overlap, so no other can hold p).
      if (next > 0 && spans[next - 1].end > p) {
        const std::size_t skip = std::min(spans[next - 1].end, node_end) - p;
        at = advance(text, at, skip);
        p += skip;
        changed = true;
        continue;
      }
      const std::size_t stop = next < spans.size() ? std::min(spans[next].start, node_end) : node_end;
      const std::size_t from = at;
      at = advance(text, at, stop - p);
      candidate.append(text, from, at - from);
      p = stop;
      if (p < node_end) {
        candidate += spans[next++].text;
        changed = true;
      }
    }
    if (changed) node_map[n] = std::move(candidate);
  }
  if (!carry.empty()) {
    if (!last_real) return std::unexpected(bad_span());
    auto [it, fresh] = node_map.try_emplace(*last_real, part.nodes[*last_real].text);
    for (const auto t : carry) it->second += t;
  }
  // A field argument without quotes ends at its first space: a rewritten one is put in quotes.
  if (!nodes.empty() && part.nodes[nodes.front()].bare && part.nodes[nodes.front()].kind != NodeKind::Html &&
      std::ranges::any_of(nodes, [&](std::size_t n) { return node_map.contains(n); })) {
    node_map.try_emplace(nodes.front(), part.nodes[nodes.front()].text).first->second.insert(0, 1, '"');
    node_map.try_emplace(nodes.back(), part.nodes[nodes.back()].text).first->second += '"';
  }
  return {};
}

// The spans of a link target's paragraph (its text as `link_text` reads it) put into the target as
// written: each replacement percent-encoded where a link cannot hold it as it is (a value given back
// keeps its "://", "@" and "?"), every other byte of the target kept.
Result<void> spans_to_link(const Part& part, std::size_t node_index, std::vector<Span>& spans,
                           std::map<std::size_t, std::string>& node_map) {
  std::stable_sort(spans.begin(), spans.end(),
                   [](const Span& a, const Span& b) { return a.start < b.start; });
  const TextNode& node = part.nodes[node_index];
  const auto target =
      package::decode_attr(std::string_view(part.xml).substr(node.start, node.end - node.start));
  if (!target) return std::unexpected(bad_span());
  const package::PercentView view = package::percent_view(*target, false);
  const bool decoded = view.bytes == node.text;  // else the text is the target as written
  std::vector<std::size_t> char_at;              // byte offset of every character of the text, and its end
  for (const auto c : unicode::chars(node.text)) char_at.push_back(c.at);
  char_at.push_back(node.text.size());
  // A byte offset of the text as an offset of the target.
  const auto raw = [&](std::size_t at) {
    if (!decoded) return at;
    return at < view.spans.size() ? view.spans[at].first : target->size();
  };
  std::string out;
  std::size_t done = 0;
  for (const Span& s : spans) {
    if (s.start >= s.end || s.end >= char_at.size()) return std::unexpected(bad_span());
    const std::size_t from = raw(char_at[s.start]), to = raw(char_at[s.end]);
    if (from < done) return std::unexpected(bad_span());
    out.append(*target, done, from - done);
    out += package::percent_encode_link(s.text);
    done = to;
  }
  out.append(*target, done);
  node_map[node_index] = std::move(out);
  return {};
}

// The splice that makes a text element keep its leading or trailing white space: the value of an
// `xml:space` attribute the start tag already has, else a new attribute before its ">".
Splice preserve_splice(std::string_view xml, std::size_t anchor) {
  const auto open = xml.rfind('<', anchor);
  if (open != std::string_view::npos) {
    for (const auto& a : package::raw_attributes(xml, open, anchor + 1)) {
      if (a.name == "xml:space") return {"preserve", a.value_start, a.value_end};
    }
  }
  return {" xml:space=\"preserve\"", anchor, anchor};
}

std::string cdata_text(std::string_view text) {
  const std::string clean = xml_chars(text);
  std::string out;
  for (std::size_t i = 0; i < clean.size();) {
    if (clean.compare(i, 3, "]]>") == 0) {
      out += "]]]]><![CDATA[>";
      i += 3;
    } else {
      out += clean[i++];
    }
  }
  return out;
}

// A formula's string literal takes a quote as two.
std::string doubled_quotes(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    if (c == '"') out += '"';
    out += c;
  }
  return out;
}

// Node texts of one part to splices.
std::vector<Splice> node_splices(const Part& part, const std::map<std::size_t, std::string>& node_map) {
  std::vector<Splice> splices;
  const std::string_view xml = part.xml;
  std::optional<std::optional<text::SourceEncoding>> code_page;  // of an RTF file, once read
  for (const auto& [index, text] : node_map) {
    const TextNode& node = part.nodes[index];
    switch (node.kind) {
      case NodeKind::ElementText: {
        const std::string clean = xml_chars(text);
        const bool edge_space = !clean.empty() && (clean.front() == ' ' || clean.front() == '\t' ||
                                                   clean.back() == ' ' || clean.back() == '\t');
        if (!node.preserve && edge_space) splices.push_back(preserve_splice(xml, node.anchor));
        std::string escaped = escape_text(clean);
        if (node.quoted) escaped = doubled_quotes(escaped);
        splices.push_back({std::move(escaped), node.start, node.end});
        break;
      }
      case NodeKind::CellValue: {
        const std::string_view tag = xml.substr(node.cell_tag_start, node.cell_tag_end - node.cell_tag_start);
        if (node.preserve) {
          splices.push_back({retype_cell_tag(tag, "str"), node.cell_tag_start, node.cell_tag_end});
          splices.push_back({escape_text(text), node.start, node.end});
        } else {
          splices.push_back({retype_cell_tag(tag, "inlineStr"), node.cell_tag_start, node.cell_tag_end});
          splices.push_back({"<is><t xml:space=\"preserve\">" + escape_text(text) + "</t></is>", node.anchor,
                             node.value_end});
        }
        break;
      }
      case NodeKind::Attribute:
        splices.push_back({package::escape_attr(xml_chars(text)), node.start, node.end});
        break;
      case NodeKind::CData:
        splices.push_back({cdata_text(text), node.start, node.end});
        break;
      case NodeKind::Plain:
        splices.push_back({text, node.start, node.end});
        break;
      case NodeKind::Html:
        // Written whole with its references anew: no replacement lands inside one.
        splices.push_back(
            {eml::html_escape(text, node.bare ? eml::HtmlNode::Kind::Unquoted : eml::HtmlNode::Kind::Quoted),
             node.start, node.end});
        break;
      case NodeKind::Rtf:
        if (!code_page) code_page = escapes::rtf_code_page(xml);
        splices.push_back({escapes::rtf_escaped(xml, node.start, text, *code_page), node.start, node.end});
        break;
      case NodeKind::Symbol: {
        // The symbol element gives way to the text, in the same run.
        const std::string clean = xml_chars(text);
        splices.push_back(
            {clean.empty() ? "" : "<w:t xml:space=\"preserve\">" + escape_text(clean) + "</w:t>", node.start,
             node.end});
        break;
      }
      case NodeKind::Synthetic:
        break;
    }
  }
  return splices;
}

// The part's bytes with the splices applied; overlapping splices are a span error.
Result<std::string> splice_part(std::string_view xml, std::vector<Splice> splices) {
  std::stable_sort(splices.begin(), splices.end(), [](const Splice& a, const Splice& b) {
    return a.start != b.start ? a.start < b.start : a.end < b.end;
  });
  std::vector<Splice> kept;
  for (auto& s : splices) {
    if (!kept.empty() && kept.back().start == s.start && kept.back().end == s.end &&
        kept.back().bytes == s.bytes) {
      continue;
    }
    if (s.start > s.end || s.end > xml.size()) return std::unexpected(bad_span());
    if (!kept.empty() && s.start < kept.back().end) return std::unexpected(bad_span());
    kept.push_back(std::move(s));
  }
  std::size_t size = xml.size();
  for (const auto& s : kept) size = size - (s.end - s.start) + s.bytes.size();
  std::string out;
  out.reserve(size);
  std::size_t at = 0;
  for (const auto& s : kept) {
    out.append(xml, at, s.start - at);
    out += s.bytes;
    at = s.end;
  }
  out.append(xml, at);
  return out;
}

DocxError from_package(const package::HiddenError& e) {
  const auto kind = e.kind == package::HiddenError::Kind::Io ? DocxError::Kind::Io : DocxError::Kind::Zip;
  return DocxError{kind, e.detail, e.limit};
}

}  // namespace

std::string xml_chars(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t len = forbidden_at(text, at);
    if (len == 0) out += text[at++];
    at += len;
  }
  return out;
}

std::string escape_text(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t at = 0; at < text.size();) {
    if (const std::size_t len = forbidden_at(text, at); len != 0) {
      at += len;
      continue;
    }
    switch (const char c = text[at++]) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

std::string retype_cell_tag(std::string_view tag, std::string_view type) {
  std::string out(tag);
  // XML allows white space around "=": ` t = "n"` is the same attribute.
  const auto skip_space = [&](std::size_t at) {
    while (at < out.size() && is_xml_space(out[at])) ++at;
    return at;
  };
  for (std::size_t i = 0; i + 3 < out.size();) {
    if (is_xml_space(out[i]) && out[i + 1] == 't') {
      const std::size_t eq = skip_space(i + 2);
      const std::size_t q = eq < out.size() && out[eq] == '=' ? skip_space(eq + 1) : out.size();
      if (q < out.size() && (out[q] == '"' || out[q] == '\'')) {
        const auto close = out.find(out[q], q + 1);
        if (close != std::string::npos) {
          out.erase(i, close + 1 - i);
          continue;
        }
      }
    }
    ++i;
  }
  const std::size_t at = out.empty() ? 0 : out.size() - 1;
  out.insert(at, " t=\"" + std::string(type) + "\"");
  return out;
}

Result<std::map<std::string, std::string>> package_changes(std::string_view bytes,
                                                           std::map<std::string, std::string> changed,
                                                           std::vector<PreviewSwap>& swaps) {
  auto archive = zipfile::Archive::open(bytes);
  if (!archive) return std::unexpected(DocxError{DocxError::Kind::Zip, archive.error().message, false});
  // An entry name may itself hold "!": split at the first "!" whose prefix is an embedded package of
  // this archive, else at the first one (a part left under its full name would never be written).
  const auto split_at = [&](std::string_view name) {
    for (auto bang = name.find('!'); bang != std::string_view::npos; bang = name.find('!', bang + 1)) {
      const auto outer = name.substr(0, bang);
      if (embedded_format(outer) && archive->find(outer)) return bang;
    }
    return name.find('!');
  };
  std::map<std::string, std::map<std::string, std::string>> nested;
  for (auto it = changed.begin(); it != changed.end();) {
    const auto bang = split_at(it->first);
    if (bang != std::string::npos && embedded_format(std::string_view(it->first).substr(0, bang))) {
      nested[it->first.substr(0, bang)][it->first.substr(bang + 1)] = std::move(it->second);
      it = changed.erase(it);
    } else {
      ++it;
    }
  }
  if (!nested.empty()) {
    const auto names = package::entry_names(*archive);
    std::set<std::string> drawn_previews;
    for (auto& [outer, inner] : nested) {
      auto outer_bytes = package::read_entry(*archive, outer);
      if (!outer_bytes) return std::unexpected(from_package(outer_bytes.error()));
      if (!*outer_bytes) return std::unexpected(DocxError{DocxError::Kind::MissingMainPart, {}, false});
      std::vector<PreviewSwap> inner_swaps;
      auto rebuilt = rebuild_package(**outer_bytes, std::move(inner), inner_swaps);
      if (!rebuilt) return std::unexpected(rebuilt.error());
      changed[outer] = std::move(*rebuilt);
      for (auto& s : inner_swaps)
        swaps.push_back({outer + "!" + s.object_part, outer + "!" + s.preview_part});
      ole_preview::replace_previews(*archive, names, outer, changed, drawn_previews, swaps);
    }
  }
  return changed;
}

Result<std::string> rebuild_package(std::string_view bytes, std::map<std::string, std::string> changed,
                                    std::vector<PreviewSwap>& swaps) {
  auto entries = package_changes(bytes, std::move(changed), swaps);
  if (!entries) return std::unexpected(entries.error());
  auto out = package::rebuild(bytes, *entries, {});
  if (!out) return std::unexpected(from_package(out.error()));
  return std::move(*out);
}

Result<DocxDocument::Changes> DocxDocument::changes(std::span<const Replacement> replacements,
                                                    std::span<const std::string> terms) const {
  for (const auto& r : replacements)
    if (r.start >= r.end || r.paragraph >= paragraph_index.size()) return std::unexpected(bad_span());
  // The replacements part by part (ascending, each part's in their order), and the spans of one part
  // at a time grouped by local paragraph: a workbook's sheets hold a replacement in most cells.
  std::vector<std::size_t> order(replacements.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::ranges::stable_sort(order, {},
                           [&](std::size_t i) { return paragraph_index[replacements[i].paragraph].first; });
  std::map<std::string, std::string> changed;
  for (std::size_t next = 0; next < order.size();) {
    const std::size_t part_index = paragraph_index[replacements[order[next]].paragraph].first;
    std::map<std::size_t, std::vector<Span>> paragraphs;  // local paragraph -> spans
    for (; next < order.size(); ++next) {
      const Replacement& r = replacements[order[next]];
      const auto [part_of, local] = paragraph_index[r.paragraph];
      if (part_of != part_index) break;
      paragraphs[local].push_back({r.start, r.end, r.text});
    }
    const Part& part = parts[part_index];
    std::vector<bool> wanted;
    for (const auto& [local, spans] : paragraphs) {
      if (local >= wanted.size()) wanted.resize(local + 1);
      wanted[local] = true;
    }
    std::map<std::size_t, std::vector<std::size_t>> nodes_of;
    for (std::size_t n = 0; n < part.nodes.size(); ++n) {
      const std::size_t local = part.nodes[n].paragraph;
      if (local < wanted.size() && wanted[local]) nodes_of[local].push_back(n);
    }
    std::map<std::size_t, std::string> node_map;
    for (auto& [local, spans] : paragraphs) {
      const bool link = part.part_class == LINK_CLASS && nodes_of[local].size() == 1;
      if (auto done = link ? spans_to_link(part, nodes_of[local][0], spans, node_map)
                           : spans_to_nodes(part, nodes_of[local], spans, node_map);
          !done) {
        return std::unexpected(done.error());
      }
    }
    auto spliced = splice_part(part.xml, node_splices(part, node_map));
    if (!spliced) return std::unexpected(spliced.error());
    if (part.text_kind == TextFileKind::Html) {
      if (auto kept = eml::html_without_carrying(*spliced, terms)) spliced = std::move(*kept);
    }
    changed[part.name] = part.encoding ? text::encode(*spliced, *part.encoding) : std::move(*spliced);
  }
  // Embedded HTML files no replacement changed may still carry a term outside their paragraphs.
  for (const Part& part : parts) {
    if (part.text_kind != TextFileKind::Html || changed.contains(part.name)) continue;
    if (auto kept = eml::html_without_carrying(part.xml, terms))
      changed[part.name] = part.encoding ? text::encode(*kept, *part.encoding) : std::move(*kept);
  }
  Changes out;
  auto entries = package_changes(bytes, std::move(changed), out.swaps);
  if (!entries) return std::unexpected(entries.error());
  out.entries = std::move(*entries);
  return out;
}

Result<DocxDocument::Applied> DocxDocument::apply_with_previews(
    std::span<const Replacement> replacements) const {
  auto found = changes(replacements);
  if (!found) return std::unexpected(found.error());
  auto out = package::rebuild(bytes, found->entries, {});
  if (!out) return std::unexpected(from_package(out.error()));
  return Applied{std::move(*out), std::move(found->swaps)};
}

Result<std::string> DocxDocument::apply(std::span<const Replacement> replacements) const {
  auto applied = apply_with_previews(replacements);
  if (!applied) return std::unexpected(applied.error());
  return std::move(applied->bytes);
}

}  // namespace docx
