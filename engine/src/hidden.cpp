#include "engine/src/hidden.h"

// Design: every part is walked once by the shared pull reader; a walk notes byte ranges (cuts) or
// (range, text) pairs (replacements) and one splice at the end builds the new text. Nesting that a
// rule must match (deletions, property changes, external-data elements) lives on explicit stacks or
// counters, never on the call stack. Embedded packages recurse through `strip_nested` at most two
// levels deep, all inflation charged to one budget.

#include <algorithm>
#include <array>
#include <map>
#include <string>
#include <unordered_set>

#include "engine/src/picture.h"
#include "engine/src/unicode.h"

namespace hidden {
namespace {

using docx::Format;
using xml::EventKind;

// Walks `text`, handing each event to `each`; a reader error is Xml.
template <typename Each>
Result<void> walk(std::string_view text, Each&& each) {
  xml::Reader reader(text);
  for (;;) {
    auto e = reader.next();
    if (!e) return std::unexpected(HiddenError::xml(e.error(), {}));
    if (!*e) return {};
    each(**e);
  }
}

bool is_open(const xml::Event& e) { return e.kind == EventKind::StartTag || e.kind == EventKind::EmptyTag; }

// The part's relationship part: "{folder}/_rels/{file}.rels", or "_rels/{name}.rels" at the root.
std::string rels_of(std::string_view name) {
  const auto slash = name.rfind('/');
  if (slash == std::string_view::npos) return "_rels/" + std::string(name) + ".rels";
  return std::string(name.substr(0, slash)) + "/_rels/" + std::string(name.substr(slash + 1)) + ".rels";
}

// "Author " followed by one or more ASCII digits and nothing else.
bool is_neutral_author(std::string_view v) {
  if (!v.starts_with("Author ") || v.size() == 7) return false;
  return std::all_of(v.begin() + 7, v.end(), [](char c) { return c >= '0' && c <= '9'; });
}

std::string lower_extension(std::string_view name) {
  const auto dot = name.rfind('.');
  if (dot == std::string_view::npos) return {};
  return unicode::ascii_lower(name.substr(dot + 1));
}

HiddenRisk risk(std::string detail, std::string part, std::uint8_t kind) {
  return HiddenRisk{std::move(detail), std::move(part), false, kind};
}

constexpr std::array<std::string_view, 8> CORE_NAMES = {"dc:creator",  "cp:lastModifiedBy", "dc:title",
                                                        "dc:subject",  "dc:description",    "cp:keywords",
                                                        "cp:category", "cp:contentStatus"};
// The template's name is the file or title its writer chose ("Kowalska lease.dotx").
constexpr std::array<std::string_view, 4> APP_NAMES = {"Company", "Manager", "HyperlinkBase", "Template"};

constexpr AttributeRule WORD_PERSON[] = {{"author", Neutral::Name}};
// An account behind a comment author (Word's people, a deck's legacy comment authors).
constexpr AttributeRule PRESENCE[] = {{"providerId", Neutral::Identity}, {"userId", Neutral::Identity}};
constexpr AttributeRule PPT_AUTHOR[] = {{"name", Neutral::Name},
                                        {"initials", Neutral::Initials},
                                        {"userId", Neutral::Identity},
                                        {"providerId", Neutral::Identity}};
constexpr AttributeRule PPT_CM_AUTHOR[] = {{"name", Neutral::Name}, {"initials", Neutral::Initials}};
constexpr AttributeRule XL_PERSON[] = {
    {"displayName", Neutral::Name}, {"userId", Neutral::Identity}, {"providerId", Neutral::Identity}};

constexpr PeopleRow WORD_PEOPLE[] = {{"person", WORD_PERSON}, {"presenceInfo", PRESENCE}};
constexpr PeopleRow PPT_AUTHORS[] = {{"author", PPT_AUTHOR}};
constexpr PeopleRow PPT_COMMENT_AUTHORS[] = {{"cmAuthor", PPT_CM_AUTHOR}, {"presenceInfo", PRESENCE}};
constexpr PeopleRow XL_PERSONS[] = {{"person", XL_PERSON}};
// The user a shared workbook was last saved by, and the views named after their users.
constexpr AttributeRule XL_SHARING_USER[] = {{"userName", Neutral::Name}};
constexpr AttributeRule XL_VIEW_NAME[] = {{"name", Neutral::Name}};
constexpr PeopleRow XL_WORKBOOK_PEOPLE[] = {{"fileSharing", XL_SHARING_USER},
                                            {"customWorkbookView", XL_VIEW_NAME}};
// A what-if scenario keeps who made it, and its comment says so again ("Created by ... on ...").
constexpr AttributeRule XL_SCENARIO_AUTHOR[] = {{"user", Neutral::Name}, {"comment", Neutral::Identity}};
constexpr PeopleRow XL_SCENARIOS[] = {{"scenario", XL_SCENARIO_AUTHOR}};

// Whether the text names an element of the rows at all; a sheet without one is neither walked nor
// rewritten.
bool mentions_rows(std::string_view text, std::span<const PeopleRow> rows) {
  return std::ranges::any_of(rows, [&](const PeopleRow& r) { return text.find(r.element) != text.npos; });
}

bool is_excel_comments(std::string_view name) {
  return name.size() > 10 && name.starts_with("xl/comments") && name.ends_with(".xml");
}

// Elements whose start tag goes on the deletion stack under the tracked-changes flag: deletions, and
// moved-away text, which is a deletion of its own.
bool is_deletion(std::string_view n) { return n == "w:del" || n == "w:moveFrom"; }
// Wrappers whose content stays: insertions and moved-here text.
bool is_insertion(std::string_view n) { return n == "w:ins" || n == "w:moveTo"; }
// Records of earlier properties (each with its author and date): cut whole, which accepts the change.
bool is_property_change(std::string_view n) {
  return n == "w:pPrChange" || n == "w:rPrChange" || n == "w:sectPrChange" || n == "w:tblPrChange" ||
         n == "w:tblPrExChange" || n == "w:trPrChange" || n == "w:tcPrChange" || n == "w:tblGridChange" ||
         n == "w:numberingChange";
}
// Marks without content of their own that bound or flag a change: cut.
bool is_move_range(std::string_view n) {
  return n == "w:moveFromRangeStart" || n == "w:moveFromRangeEnd" || n == "w:moveToRangeStart" ||
         n == "w:moveToRangeEnd" || n == "w:customXmlInsRangeStart" || n == "w:customXmlInsRangeEnd" ||
         n == "w:customXmlDelRangeStart" || n == "w:customXmlDelRangeEnd" ||
         n == "w:customXmlMoveFromRangeStart" || n == "w:customXmlMoveFromRangeEnd" ||
         n == "w:customXmlMoveToRangeStart" || n == "w:customXmlMoveToRangeEnd" || n == "w:cellIns" ||
         n == "w:cellMerge";
}
// The revisions the scan counts: one per change, however many marks it has.
bool is_counted_revision(std::string_view n) {
  return n == "w:ins" || n == "w:del" || n == "w:moveFrom" || n == "w:moveTo" || is_property_change(n) ||
         n == "w:cellIns" || n == "w:cellDel" || n == "w:cellMerge" || n == "w:customXmlInsRangeStart" ||
         n == "w:customXmlDelRangeStart" || n == "w:customXmlMoveFromRangeStart" ||
         n == "w:customXmlMoveToRangeStart";
}
// Word parts whose tracked changes are cleaned: the text parts, and the style and numbering
// definitions, whose property changes name their authors too.
bool has_revisions(std::string_view n) {
  return docx::is_text_part(n) || n == "word/styles.xml" || n == "word/numbering.xml";
}
// Whether a custom XML item is a "DataMashup" element, in UTF-8 or UTF-16 (as it is written).
bool holds_data_mashup(std::string_view bytes) {
  static const std::string wide = [] {
    std::string w;
    for (const char c : std::string_view("<DataMashup")) w += {c, '\0'};
    return w;
  }();
  return bytes.find("<DataMashup") != std::string_view::npos || bytes.find(wide) != std::string_view::npos;
}
bool is_excel_revision_log(std::string_view n) {
  return n.starts_with("xl/revisions/revisionLog") && n.ends_with(".xml");
}
bool is_comment_anchor(std::string_view n) {
  return n == "w:commentRangeStart" || n == "w:commentRangeEnd" || n == "w:commentReference";
}

// The value of an element's "w:val" attribute, decoded; empty when it has none.
std::string val_of(const xml::Event& e) {
  for (const auto& a : e.attributes)
    if (a.name == "w:val") return package::decode_attr(a.raw_value).value_or("");
  return {};
}

// Steps followed along "w:basedOn" before a chain is taken for a loop.
constexpr std::size_t MAX_STYLE_CHAIN = 32;

// The character styles of a Word package whose runs Word hides: a style whose run properties hold a
// "w:vanish" that is not switched off, or one based on such a style that does not switch it off.
Result<std::set<std::string>> hidden_character_styles(std::string_view styles) {
  struct Style {
    std::optional<bool> vanish;
    std::string based_on;
  };
  std::map<std::string, Style> character;
  std::optional<std::string> id;  // the character style being read
  Style style;
  std::size_t props = 0;  // depth of "w:rPr" inside it
  auto done = walk(styles, [&](const xml::Event& e) {
    const std::string_view n = e.name;
    if (e.kind == EventKind::StartTag && n == "w:style") {
      id.reset();
      style = {};
      bool is_character = false;
      std::string sid;
      for (const auto& a : e.attributes) {
        if (a.name == "w:type") is_character = a.raw_value == "character";
        if (a.name == "w:styleId") sid = package::decode_attr(a.raw_value).value_or("");
      }
      if (is_character) id = std::move(sid);
    } else if (e.kind == EventKind::EndTag && n == "w:style") {
      if (id) character.emplace(std::move(*id), std::move(style));
      id.reset();
    } else if (id && n == "w:rPr") {
      if (e.kind == EventKind::StartTag) ++props;
      if (e.kind == EventKind::EndTag && props > 0) --props;
    } else if (id && e.kind == EventKind::EmptyTag && n == "w:basedOn") {
      style.based_on = val_of(e);
    } else if (id && props > 0 && e.kind == EventKind::EmptyTag && n == "w:vanish") {
      style.vanish = !vanish_is_off(e);
    }
  });
  if (!done) return std::unexpected(done.error().in("word/styles.xml"));
  std::set<std::string> out;
  for (const auto& [name, first] : character) {
    const Style* at = &first;
    for (std::size_t step = 0; step < MAX_STYLE_CHAIN && at != nullptr && !at->vanish; ++step) {
      const auto next = character.find(at->based_on);
      at = next == character.end() ? nullptr : &next->second;
    }
    if (at != nullptr && at->vanish.value_or(false)) out.insert(name);
  }
  return out;
}

// The hidden character styles of the package's "word/styles.xml"; none without one.
Result<std::set<std::string>> package_hidden_styles(const zipfile::Archive& archive) {
  auto styles = read_entry(archive, "word/styles.xml");
  if (!styles) return std::unexpected(styles.error());
  if (!*styles) return std::set<std::string>{};
  return hidden_character_styles(package::strip_utf8_bom(std::move(**styles)));
}

// The cut list of a Word text part: tracked changes, hidden runs and comment anchors by the flags.
// A run is hidden by its own "w:vanish" or by a character style in `hidden_styles` that its own
// properties do not switch off.
// Accepting a deleted row or cell ("w:del" in "w:trPr", "w:cellDel" in "w:tcPr") cuts the row or cell;
// a row left without cells goes whole, and so does a table left without rows.
Result<std::string> clean_word_text(std::string_view text, const StripOptions& o,
                                    const std::set<std::string>& hidden_styles) {
  // An open table, row or cell: where it starts, whether it is cut, its rows or cells seen and kept.
  struct Open {
    std::size_t start = 0;
    bool cut = false;
    std::size_t seen = 0;
    std::size_t kept = 0;
  };
  std::vector<Range> cuts;
  std::vector<std::size_t> runs, deletions, changes;
  std::vector<Open> tables, rows, cells;
  bool hidden = false, in_row_props = false, in_cell_props = false;
  bool styled = false, shown = false;  // the run's style hides it; its own "w:vanish" is off
  const bool tracked = o.tracked_changes != 0;
  // Closes a table, row or cell: cut when marked so, or when it had rows or cells and all were cut.
  const auto close = [&](std::vector<Open>& stack, std::size_t end, std::vector<Open>* parent) {
    if (stack.empty()) return;
    const Open top = stack.back();
    stack.pop_back();
    const bool cut = top.cut || (top.seen > 0 && top.kept == 0);
    if (cut) cuts.push_back({top.start, end});
    if (parent != nullptr && !parent->empty()) {
      ++parent->back().seen;
      if (!cut) ++parent->back().kept;
    }
  };
  auto done = walk(text, [&](const xml::Event& e) {
    const std::string_view n = e.name;
    switch (e.kind) {
      case EventKind::StartTag:
        if (n == "w:r") {
          runs.push_back(e.start);
          hidden = styled = shown = false;
        } else if (n == "w:tbl") {
          tables.push_back({e.start});
        } else if (n == "w:tr") {
          rows.push_back({e.start});
        } else if (n == "w:tc") {
          cells.push_back({e.start});
        } else if (n == "w:trPr") {
          in_row_props = true;
        } else if (n == "w:tcPr") {
          in_cell_props = true;
        } else if (tracked) {
          if (is_insertion(n) || is_move_range(n))
            cuts.push_back({e.start, e.end});
          else if (is_deletion(n))
            deletions.push_back(e.start);
          else if (is_property_change(n))
            changes.push_back(e.start);
        }
        break;
      case EventKind::EndTag:
        if (n == "w:r") {
          if (!runs.empty()) {
            const std::size_t start = runs.back();
            runs.pop_back();
            if (o.hidden_text != 0 && (hidden || (styled && !shown))) cuts.push_back({start, e.end});
          }
          hidden = styled = shown = false;
        } else if (n == "w:tc") {
          close(cells, e.end, &rows);
        } else if (n == "w:tr") {
          close(rows, e.end, &tables);
        } else if (n == "w:tbl") {
          close(tables, e.end, nullptr);
        } else if (n == "w:trPr") {
          in_row_props = false;
        } else if (n == "w:tcPr") {
          in_cell_props = false;
        } else if (tracked) {
          if (is_insertion(n) || is_move_range(n)) {
            cuts.push_back({e.start, e.end});
          } else if (is_deletion(n) && !deletions.empty()) {
            cuts.push_back({deletions.back(), e.end});
            deletions.pop_back();
          } else if (is_property_change(n) && !changes.empty()) {
            cuts.push_back({changes.back(), e.end});
            changes.pop_back();
          }
        }
        break;
      case EventKind::EmptyTag:
        if (tracked && changes.empty() && n == "w:del" && in_row_props && !rows.empty()) {
          rows.back().cut = true;
        } else if (tracked && changes.empty() && n == "w:cellDel" && in_cell_props && !cells.empty()) {
          cells.back().cut = true;
        } else if (tracked && (is_insertion(n) || is_deletion(n) || is_move_range(n) || n == "w:cellDel" ||
                               is_property_change(n))) {
          cuts.push_back({e.start, e.end});
        } else if (o.hidden_text != 0 && n == "w:vanish") {
          if (vanish_is_off(e))
            shown = true;
          else
            hidden = true;
        } else if (o.hidden_text != 0 && n == "w:rStyle" && !runs.empty() &&
                   hidden_styles.contains(val_of(e))) {
          styled = true;
        } else if (o.comments != 0 && is_comment_anchor(n)) {
          cuts.push_back({e.start, e.end});
        }
        break;
      default:
        break;
    }
  });
  if (!done) return std::unexpected(done.error());
  return splice_out(text, std::move(cuts));
}

// The elements of one local name, each with its content, and the characters of their texts.
struct ElementCuts {
  std::vector<Range> ranges;
  std::size_t chars = 0;
};

Result<ElementCuts> element_cuts(std::string_view text, std::string_view local) {
  ElementCuts out;
  std::size_t depth = 0, start = 0;
  auto done = walk(text, [&](const xml::Event& e) {
    const bool named = xml::local_name(e.name) == local;
    if (depth > 0) {
      if (e.kind == EventKind::StartTag && named) ++depth;
      if (e.kind == EventKind::EndTag && named && --depth == 0) out.ranges.push_back({start, e.end});
      if (e.kind == EventKind::Text) {
        if (const auto t = xml::unescape(e.text)) out.chars += unicode::char_count(*t);
      }
      return;
    }
    if (!named) return;
    if (e.kind == EventKind::EmptyTag) out.ranges.push_back({e.start, e.end});
    if (e.kind == EventKind::StartTag) {
      depth = 1;
      start = e.start;
    }
  });
  if (!done) return std::unexpected(done.error());
  return out;
}

// Cuts every element whose local name is "externalData", with its content.
Result<std::string> cut_external_data(std::string_view text) {
  auto cuts = element_cuts(text, "externalData");
  if (!cuts) return std::unexpected(cuts.error());
  return splice_out(text, std::move(cuts->ranges));
}

// Excel parts whose strings may carry phonetic readings ("rPh": the reading of a name, shown only when
// phonetic guides are switched on): the shared strings and the sheets' inline strings.
bool may_hold_readings(std::string_view name) {
  return name == "xl/sharedStrings.xml" || (name.starts_with("xl/worksheets/") && name.ends_with(".xml") &&
                                            name.find("/_rels/") == std::string_view::npos);
}
bool mentions_readings(std::string_view text) { return text.find("rPh") != std::string_view::npos; }

// Findings of one Word text part: revisions with their authors, hidden runs, field instructions.
Result<void> scan_word_text(std::string_view name, std::string_view text,
                            const std::set<std::string>& hidden_styles, std::vector<HiddenRisk>& out) {
  std::size_t revisions = 0, hidden_runs = 0, hidden_chars = 0, fields = 0;
  std::set<std::string> authors;
  bool in_text = false, in_run = false, counted = false, hidden = false;
  bool styled = false, shown = false;  // the run's style hides it; its own "w:vanish" is off
  auto done = walk(text, [&](const xml::Event& e) {
    const std::string_view n = e.name;
    const bool counted_revision = is_counted_revision(n);
    if (is_open(e) && (counted_revision || is_move_range(n))) {
      if (counted_revision) ++revisions;
      for (const auto& a : e.attributes) {
        if (a.name == "w:author") {
          authors.emplace(a.raw_value);
          break;
        }
      }
    }
    switch (e.kind) {
      case EventKind::StartTag:
        if (n == "w:t" || n == "w:delText") in_text = true;
        if (n == "w:r") {
          in_run = true;
          counted = styled = shown = false;
        }
        if (n == "w:instrText") ++fields;
        break;
      case EventKind::EndTag:
        if (n == "w:t" || n == "w:delText") in_text = false;
        if (n == "w:r") {
          in_run = false;
          hidden = false;
        }
        // A run hidden by its style is counted once its own properties are read.
        if (n == "w:rPr" && in_run && styled && !shown && !counted) {
          ++hidden_runs;
          counted = true;
          hidden = true;
        }
        break;
      case EventKind::EmptyTag:
        if (n == "w:vanish" && in_run && vanish_is_off(e)) shown = true;
        if (n == "w:rStyle" && in_run && hidden_styles.contains(val_of(e))) styled = true;
        if (n == "w:vanish" && in_run && !vanish_is_off(e) && !counted) {
          ++hidden_runs;
          counted = true;
          hidden = true;
        }
        break;
      case EventKind::Text:
        if (in_text && hidden) {
          if (auto t = xml::unescape(e.text)) hidden_chars += unicode::char_count(*t);
        }
        break;
      default:
        break;
    }
  });
  if (!done) return std::unexpected(done.error().in(name));
  if (revisions > 0) {
    std::string detail = std::to_string(revisions) + " 处修订";
    if (!authors.empty()) {
      detail += " (作者: ";
      bool first = true;
      for (const auto& a : authors) {
        if (!first) detail += "、";
        detail += a;
        first = false;
      }
      detail += ")";
    }
    out.push_back(risk(std::move(detail), std::string(name), hidden_risk::TRACKED_CHANGES));
  }
  if (hidden_runs > 0) {
    out.push_back(
        risk(std::to_string(hidden_runs) + " 处隐藏文字 (共 " + std::to_string(hidden_chars) + " 字)",
             std::string(name), hidden_risk::HIDDEN_TEXT));
  }
  if (fields > 0)
    out.push_back(risk(std::to_string(fields) + " 处域代码", std::string(name), hidden_risk::FIELD_CODE));
  return {};
}

// Reads a part that must be scanned: none when absent; a cap hit is an error.
Result<std::optional<std::string>> read_part(const zipfile::Archive& archive, std::string_view name) {
  return read_entry(archive, name);
}

// The finding of the phonetic readings of an Excel part, none when it holds none.
Result<std::optional<HiddenRisk>> readings_risk(std::string_view name, std::string_view text) {
  if (!mentions_readings(text)) return std::nullopt;
  auto cuts = element_cuts(text, "rPh");
  if (!cuts) return std::unexpected(cuts.error().in(name));
  if (cuts->ranges.empty()) return std::nullopt;
  return risk(std::to_string(cuts->ranges.size()) + " 处隐藏文字 (共 " + std::to_string(cuts->chars) + " 字)",
              std::string(name), hidden_risk::HIDDEN_TEXT);
}

// Whether a part's name ends in the extension of a picture format.
bool is_picture_name(std::string_view name) {
  const std::string lower = unicode::ascii_lower(name);
  const auto dot = lower.rfind('.');
  if (dot == std::string::npos || lower.find('/', dot) != std::string::npos) return false;
  static const std::set<std::string, std::less<>> EXTENSIONS = {
      "bmp", "dib", "emf",  "emz", "gif", "heic", "heif", "ico",  "jfif", "jpe",  "jpeg", "jpg",
      "jxr", "pcx", "pict", "png", "svg", "svgz", "tif",  "tiff", "wdp",  "webp", "wmf",  "wmz"};
  return EXTENSIONS.contains(std::string_view(lower).substr(dot + 1));
}

// The findings of the package. `rewrites`, when given, receives the parts a removal must rewrite for
// their people or phonetic readings; the others of those kinds are copied as they are. Each part is
// read once for both.
Result<std::vector<HiddenRisk>> scan_archive(const zipfile::Archive& archive,
                                             std::span<const std::string> names, Format format,
                                             std::set<std::string>* rewrites = nullptr) {
  std::vector<HiddenRisk> out;
  // Readings of the parts read for their people, reported in their own step below.
  std::map<std::string_view, Result<std::optional<HiddenRisk>>> readings_of;
  const auto readings_in = [&](std::string_view n, std::string_view text) {
    auto found = readings_risk(n, text);
    if (rewrites && found && *found) rewrites->insert(std::string(n));
    return found;
  };
  const auto has = [&](std::string_view n) { return archive.find(n).has_value(); };

  // 1, 2: core and app properties.
  for (const auto& [part, list] :
       {std::pair<std::string_view, std::span<const std::string_view>>{"docProps/core.xml", CORE_NAMES},
        {"docProps/app.xml", APP_NAMES}}) {
    auto bytes = read_part(archive, part);
    if (!bytes) return std::unexpected(bytes.error());
    if (!*bytes) continue;
    auto texts = element_texts(**bytes, list);
    if (!texts) return std::unexpected(texts.error().in(part));
    for (auto& [element, text] : *texts)
      out.push_back(risk(element + ": " + text, std::string(part), hidden_risk::METADATA));
    if (part == "docProps/app.xml") {
      auto titles = titles_of_parts(**bytes);
      if (!titles) return std::unexpected(titles.error().in(part));
      if (!titles->empty()) {
        out.push_back(risk("TitlesOfParts (" + std::to_string(titles->size()) + ")", std::string(part),
                           hidden_risk::METADATA));
      }
    }
  }
  // 3: custom properties.
  if (has("docProps/custom.xml"))
    out.push_back(risk("自定义文档属性", "docProps/custom.xml", hidden_risk::CUSTOM_PROPERTIES));
  // 4: thumbnails.
  for (const auto& n : names) {
    if (unicode::ascii_lower(n).starts_with("docprops/thumbnail"))
      out.push_back(risk("thumbnail", n, hidden_risk::METADATA));
  }
  // 5: PowerPoint revision information.
  if (format == Format::Pptx) {
    for (const auto& n : names) {
      if (n.size() > 16 && n.starts_with("ppt/changesInfos/"))
        out.push_back(risk("changesInfo", n, hidden_risk::METADATA));
      else if (n == "ppt/revisionInfo.xml")
        out.push_back(risk("revisionInfo", n, hidden_risk::METADATA));
    }
  }
  // A shared workbook's change history: who changed which cell, and the values it held before.
  if (format == Format::Xlsx) {
    const auto logs = std::ranges::count_if(names, is_excel_revision_log);
    const auto first = std::ranges::find_if(names, is_excel_revision_log);
    if (logs > 0) out.push_back(risk(std::to_string(logs) + " 处修订", *first, hidden_risk::TRACKED_CHANGES));
  }
  // 6: people tables and Excel comment authors.
  for (const auto& n : names) {
    if (const auto rows = people_spec(n)) {
      auto bytes = read_part(archive, n);
      if (!bytes) return std::unexpected(bytes.error());
      if (*bytes && format == Format::Xlsx && may_hold_readings(n))
        readings_of.emplace(n, readings_in(n, **bytes));
      if (!*bytes || !mentions_rows(**bytes, *rows)) continue;
      if (rewrites) rewrites->insert(n);
      auto tags = people_tags(**bytes, *rows);
      if (!tags) return std::unexpected(tags.error().in(n));
      for (const auto& tag : *tags) {
        for (const auto& v : tag.values) {
          if (v.neutral != Neutral::Name) continue;
          const std::string value =
              package::decode_attr(std::string_view(**bytes).substr(v.start, v.end - v.start)).value_or("");
          if (unicode::trim(value).empty() || is_neutral_author(value)) continue;
          out.push_back(risk(std::string(tag.element) + ": " + value, n, hidden_risk::METADATA));
        }
      }
    } else if (format == Format::Xlsx && is_excel_comments(n)) {
      auto bytes = read_part(archive, n);
      if (!bytes) return std::unexpected(bytes.error());
      if (!*bytes) continue;
      constexpr std::string_view AUTHOR[] = {"author"};
      auto texts = element_texts(**bytes, AUTHOR);
      if (!texts) return std::unexpected(texts.error().in(n));
      for (const auto& [element, text] : *texts) {
        if (!is_neutral_author(text)) out.push_back(risk("author: " + text, n, hidden_risk::METADATA));
      }
    }
  }
  if (format == Format::Docx) {
    // 7: comments.
    auto comments = read_part(archive, "word/comments.xml");
    if (!comments) return std::unexpected(comments.error());
    if (*comments && (*comments)->size() > 10) {
      std::size_t count = 0;
      for (auto at = (*comments)->find("<w:comment "); at != std::string::npos;
           at = (*comments)->find("<w:comment ", at + 1))
        ++count;
      if (count > 0)
        out.push_back(risk(std::to_string(count) + " 条批注", "word/comments.xml", hidden_risk::COMMENTS));
    }
    // 8: Word text parts.
    const auto hidden_styles = package_hidden_styles(archive);
    if (!hidden_styles) return std::unexpected(hidden_styles.error());
    for (const auto& n : names) {
      if (!has_revisions(n)) continue;
      auto bytes = read_part(archive, n);
      if (!bytes) return std::unexpected(bytes.error());
      if (!*bytes) continue;
      if (auto done = scan_word_text(n, **bytes, *hidden_styles, out); !done)
        return std::unexpected(done.error());
    }
  }
  // 9: embedded objects, media and external links.
  auto charts = chart_data(archive, names);
  if (!charts) return std::unexpected(charts.error());
  std::set<std::string_view> workbooks;
  for (const auto& c : *charts) workbooks.insert(c.workbook);
  std::vector<std::string_view> folders;
  // ActiveX controls keep their values (a text box's text, a caption) in binary parts.
  std::string_view controls;
  switch (format) {
    case Format::Docx:
      folders = {"word/embeddings/", "word/media/"};
      controls = "word/activeX/";
      break;
    case Format::Xlsx:
      // A data model keeps whole tables in a compressed binary part.
      folders = {"xl/embeddings/", "xl/media/", "xl/externalLinks/", "xl/model/"};
      controls = "xl/activeX/";
      break;
    case Format::Pptx:
      folders = {"ppt/embeddings/", "ppt/media/"};
      controls = "ppt/activeX/";
      break;
  }
  for (const auto& n : names) {
    const bool control = n.starts_with(controls) && unicode::ascii_lower(n).ends_with(".bin");
    // A picture outside the media folder is shown all the same (a relationship may point anywhere);
    // the package thumbnail has its own finding.
    const bool picture = is_picture_name(n) && !unicode::ascii_lower(n).starts_with("docprops/thumbnail");
    if (n.ends_with('/') ||
        (!control && !picture &&
         std::none_of(folders.begin(), folders.end(), [&](std::string_view f) { return n.starts_with(f); })))
      continue;
    const char* detail = n.size() > 16 && n.starts_with("xl/externalLinks/") ? "外部链接"
                         : workbooks.contains(n)                             ? "chart data"
                                                                             : "嵌入对象/媒体文件";
    out.push_back(risk(detail, n, hidden_risk::EMBEDDED_OBJECT));
  }
  // A workbook's data queries are kept as a compressed package in base64 inside a custom XML item; what
  // they name (files, folders, users) is not read, so the item is reported.
  if (format == Format::Xlsx) {
    for (const auto& n : names) {
      if (!docx::is_custom_xml_item(n)) continue;
      auto bytes = read_part(archive, n);
      if (!bytes) return std::unexpected(bytes.error());
      if (*bytes && holds_data_mashup(**bytes))
        out.push_back(risk("数据查询", n, hidden_risk::EMBEDDED_OBJECT));
    }
  }
  // Phonetic readings of Excel strings, hidden text unless guides are switched on.
  if (format == Format::Xlsx) {
    for (const auto& n : names) {
      if (!may_hold_readings(n)) continue;
      Result<std::optional<HiddenRisk>> found = std::nullopt;
      if (const auto it = readings_of.find(n); it != readings_of.end()) {
        found = std::move(it->second);
      } else {
        auto bytes = read_part(archive, n);
        if (!bytes) return std::unexpected(bytes.error());
        if (!*bytes) continue;
        found = readings_in(n, **bytes);
      }
      if (!found) return std::unexpected(found.error());
      if (*found) out.push_back(std::move(**found));
    }
  }
  // 10: hidden sheets.
  if (format == Format::Xlsx) {
    auto bytes = read_part(archive, "xl/workbook.xml");
    if (!bytes) return std::unexpected(bytes.error());
    if (*bytes) {
      for (const auto& [state, sheet] : attr_pairs_of(**bytes)) {
        if (state == "hidden" || state == "veryHidden")
          out.push_back(risk("隐藏工作表: " + sheet, "xl/workbook.xml", hidden_risk::HIDDEN_SHEET));
      }
    }
  }
  // 11: hidden slides.
  if (format == Format::Pptx) {
    for (const auto& n : names) {
      if (n.size() <= 15 || !n.starts_with("ppt/slides/slide") || !n.ends_with(".xml")) continue;
      auto bytes = read_part(archive, n);
      if (!bytes) return std::unexpected(bytes.error());
      if (!*bytes) continue;
      xml::Reader reader(**bytes);
      bool shown = true;
      for (;;) {
        auto e = reader.next();
        if (!e || !*e) break;
        if (!is_open(**e)) continue;
        for (const auto& a : (*e)->attributes) {
          if (a.name != "show") continue;
          const auto v = xml::unescape(a.raw_value);
          shown = !(v && *v == "0");
          break;
        }
        break;
      }
      if (shown) continue;
      std::string_view number = n;
      while (number.starts_with("ppt/slides/slide")) number.remove_prefix(16);
      while (number.ends_with(".xml")) number.remove_suffix(4);
      out.push_back(risk("隐藏幻灯片: " + std::string(number), n, hidden_risk::HIDDEN_SHEET));
    }
  }
  return out;
}

// The relationships of every relationship part of the package, with the folder they resolve against.
struct RelationshipPart {
  std::string folder;
  std::vector<Relationship> relationships;
};

Result<std::vector<RelationshipPart>> relationship_parts(const zipfile::Archive& archive,
                                                         std::span<const std::string> names) {
  std::vector<RelationshipPart> out;
  for (const auto& n : names) {
    if (!n.ends_with(".rels")) continue;
    auto bytes = read_part(archive, n);
    if (!bytes) return std::unexpected(bytes.error());
    if (!*bytes) continue;
    auto rels = relationships(**bytes);
    if (!rels) return std::unexpected(rels.error().in(n));
    out.push_back({package::rels_base_dir(n), std::move(*rels)});
  }
  return out;
}

struct RemovalPlan {
  std::set<std::string> removal;
  std::set<std::string> workbooks;
  std::set<std::string> charts;
  std::vector<std::pair<std::string, std::string_view>> notes;  // removed part, the finding's detail
};

// VBA projects, their signatures and Word's macro data: macro code holds texts no page shows and
// detection cannot read.
bool is_macro_part(std::string_view name) {
  const auto slash = name.rfind('/');
  const std::string file =
      unicode::ascii_lower(slash == std::string_view::npos ? name : name.substr(slash + 1));
  return (file.starts_with("vbaproject") && file.ends_with(".bin")) || file == "vbadata.xml";
}

// Whether the document's reader takes the part's text by its name (text and data parts, embedded
// packages and files), wherever it is referenced from.
bool read_by_name(Format format, std::string_view name) {
  return docx::is_text_part(format, name) || docx::data_kind(format, name) || docx::embedded_format(name) ||
         unicode::ascii_lower(name).contains("embeddings/");
}

// The parts no chain of internal relationships reaches from the package's root relationships
// (targets matched ignoring ASCII case, as written and percent-decoded) and that the document's
// reader does not take by name: no program shows them, yet every ZIP reader lists them. None when the
// root does not reach the main part or a reached relationship part is malformed: then what the
// package reaches cannot be told.
Result<std::vector<std::string>> unreached_parts(const zipfile::Archive& archive,
                                                 std::span<const std::string> names, Format format) {
  std::map<std::string, std::string_view> by_key;
  for (const auto& n : names) by_key.emplace(unicode::ascii_lower(n), n);
  const auto find = [&](std::string_view n) -> std::optional<std::string_view> {
    const auto it = by_key.find(unicode::ascii_lower(n));
    if (it == by_key.end()) return std::nullopt;
    return it->second;
  };
  std::set<std::string_view> reached;
  std::vector<std::string_view> pending;  // reached parts whose own relationships are still to follow
  // Reaches the internal targets of the relationship part; false when it is malformed.
  const auto follow = [&](std::string_view rels_name) -> Result<bool> {
    auto bytes = read_part(archive, rels_name);
    if (!bytes) return std::unexpected(bytes.error());
    if (!*bytes) return true;
    auto rels = relationships(package::strip_utf8_bom(std::move(**bytes)));
    if (!rels) return false;
    const std::string base = package::rels_base_dir(rels_name);
    for (const auto& r : *rels) {
      if (r.external) continue;
      const std::string_view target = std::string_view(r.target).substr(0, r.target.find('#'));
      for (const auto& t : {std::string(target), package::percent_decoded(target, false)}) {
        const auto part = find(package::resolve_target(base, t));
        if (part && reached.insert(*part).second) pending.push_back(*part);
      }
    }
    return true;
  };
  const auto root = find("_rels/.rels");
  if (!root) return std::vector<std::string>{};
  reached.insert(*root);
  for (std::optional<std::string_view> rels_name = root; rels_name;) {
    auto followed = follow(*rels_name);
    if (!followed) return std::unexpected(followed.error());
    if (!*followed) return std::vector<std::string>{};
    rels_name.reset();
    while (!rels_name && !pending.empty()) {
      const auto own = find(rels_of(pending.back()));
      pending.pop_back();
      if (own && reached.insert(*own).second) rels_name = own;
    }
  }
  const auto main = find(docx::main_part(format));
  if (!main || !reached.contains(*main)) return std::vector<std::string>{};
  std::vector<std::string> out;
  for (const auto& n : names) {
    if (!reached.contains(n) && n != "[Content_Types].xml" && !n.ends_with('/') && !read_by_name(format, n))
      out.push_back(n);
  }
  return out;
}

Result<RemovalPlan> plan_removal(const zipfile::Archive& archive, std::span<const std::string> names,
                                 const StripOptions& o, Format format) {
  RemovalPlan plan;
  const std::set<std::string_view> listed(names.begin(), names.end());
  const auto add = [&](const std::string& n) {
    if (listed.contains(n)) plan.removal.insert(n);
  };
  if (format == Format::Docx && o.comments != 0) {
    for (const char* n : {"word/people.xml", "word/comments.xml", "word/commentsIds.xml",
                          "word/commentsExtended.xml", "word/commentsExtensible.xml"})
      add(n);
  }
  if (o.custom_properties != 0) add("docProps/custom.xml");
  // A shared workbook's change history goes whole: its logs, their headers and the users' names.
  if (format == Format::Xlsx && o.tracked_changes != 0) {
    for (const auto& n : names) {
      if (n.starts_with("xl/revisions/") && !n.ends_with('/')) add(n);
    }
  }
  if (o.metadata != 0) {
    for (const auto& n : names) {
      if (unicode::ascii_lower(n).starts_with("docprops/thumbnail")) add(n);
      if (format == Format::Pptx &&
          ((n.size() > 16 && n.starts_with("ppt/changesInfos/")) || n == "ppt/revisionInfo.xml"))
        add(n);
    }
  }
  if (o.chart_data != 0) {
    auto links = chart_data(archive, names);
    if (!links) return std::unexpected(links.error());
    if (!links->empty()) {
      auto parts = relationship_parts(archive, names);
      if (!parts) return std::unexpected(parts.error());
      for (const auto& link : *links) {
        const auto same = std::count_if(links->begin(), links->end(),
                                        [&](const ChartData& c) { return c.workbook == link.workbook; });
        std::size_t named = 0;
        for (const auto& part : *parts)
          named += internal_references(part.relationships, part.folder, link.workbook);
        if (static_cast<std::size_t>(same) == named) {
          plan.workbooks.insert(link.workbook);
          plan.charts.insert(link.chart);
        }
      }
      for (const auto& w : plan.workbooks) add(w);
    }
  }
  if (o.metadata != 0) {
    auto unreached = unreached_parts(archive, names, format);
    if (!unreached) return std::unexpected(unreached.error());
    for (auto& n : *unreached) {
      if (plan.removal.insert(n).second) plan.notes.emplace_back(std::move(n), UNREACHED_PART);
    }
    for (const auto& n : names) {
      if (is_macro_part(n) && plan.removal.insert(n).second) plan.notes.emplace_back(n, MACRO_PART);
    }
  }
  const std::set<std::string> named(plan.removal);
  for (const auto& n : named) add(rels_of(n));
  return plan;
}

// The bytes of entry `index`, which is rewritten, without its byte-order mark. An entry whose data
// cannot be read is an error: taken as empty, its rewrite would silently drop the part's content.
constexpr std::string_view UTF8_BOM = "\xEF\xBB\xBF";

Result<std::string> rewritten_text(const zipfile::Archive& archive, std::size_t index) {
  auto bytes = archive.read(index);
  if (!bytes) return std::unexpected(HiddenError::zip(bytes.error()));
  return package::strip_utf8_bom(std::move(*bytes));
}

void set_fixed(std::vector<HiddenRisk>& risks, const StripOptions& o, const std::set<std::string>& workbooks,
               const std::set<std::string>& removed) {
  for (auto& r : risks) {
    switch (r.kind) {
      case hidden_risk::METADATA:
        r.fixed = o.metadata != 0;
        break;
      case hidden_risk::CUSTOM_PROPERTIES:
        r.fixed = o.custom_properties != 0;
        break;
      case hidden_risk::COMMENTS:
        r.fixed = o.comments != 0;
        break;
      case hidden_risk::TRACKED_CHANGES:
        r.fixed = o.tracked_changes != 0;
        break;
      case hidden_risk::HIDDEN_TEXT:
        r.fixed = o.hidden_text != 0;
        break;
      case hidden_risk::EMBEDDED_OBJECT:
        r.fixed = workbooks.contains(r.part) || removed.contains(r.part);
        break;
      default:
        r.fixed = false;
    }
  }
}

}  // namespace

// ---- span operations

Result<std::optional<std::string>> read_entry(const zipfile::Archive& archive, std::string_view name) {
  return package::read_entry(archive, name);
}

std::string splice_out(std::string_view text, std::vector<Range> ranges) {
  if (ranges.empty()) return std::string(text);
  std::sort(ranges.begin(), ranges.end(), [](const Range& a, const Range& b) {
    return a.start != b.start ? a.start < b.start : a.end < b.end;
  });
  std::string out;
  out.reserve(text.size());
  std::size_t pos = 0;
  std::size_t i = 0;
  while (i < ranges.size()) {
    Range r = ranges[i++];
    while (i < ranges.size() && ranges[i].start <= r.end) r.end = std::max(r.end, ranges[i++].end);
    out.append(text.substr(pos, r.start - pos));
    pos = r.end;
  }
  out.append(text.substr(pos));
  return out;
}

std::string splice_in(std::string_view text, std::vector<Splice> splices) {
  std::stable_sort(splices.begin(), splices.end(), [](const Splice& a, const Splice& b) {
    return a.start != b.start ? a.start < b.start : a.end < b.end;
  });
  std::string out;
  out.reserve(text.size());
  std::size_t pos = 0;
  for (const auto& s : splices) {
    if (s.start < pos) continue;
    out.append(text.substr(pos, s.start - pos));
    out.append(s.text);
    pos = s.end;
  }
  out.append(text.substr(pos));
  return out;
}

Result<std::vector<std::pair<std::string, std::string>>> element_texts(
    std::string_view text, std::span<const std::string_view> names) {
  std::vector<std::pair<std::string, std::string>> out;
  std::optional<std::string_view> current;
  const auto named = [&](std::string_view n) {
    return std::find(names.begin(), names.end(), n) != names.end();
  };
  auto done = walk(text, [&](const xml::Event& e) {
    if (e.kind == EventKind::StartTag && named(e.name))
      current = e.name;
    else if (e.kind == EventKind::EndTag && named(e.name))
      current.reset();
    else if (e.kind == EventKind::Text && current) {
      auto t = xml::unescape(e.text);
      if (!t) return;
      const std::string_view trimmed = unicode::trim(*t);
      if (!trimmed.empty()) out.emplace_back(std::string(*current), std::string(trimmed));
    }
  });
  if (!done) return std::unexpected(done.error());
  return out;
}

Result<std::string> clear_element_texts(std::string_view text, std::span<const std::string_view> names) {
  std::vector<Range> cuts;
  bool inside = false;
  const auto named = [&](std::string_view n) {
    return std::find(names.begin(), names.end(), n) != names.end();
  };
  auto done = walk(text, [&](const xml::Event& e) {
    if (e.kind == EventKind::StartTag && named(e.name))
      inside = true;
    else if (e.kind == EventKind::EndTag && named(e.name))
      inside = false;
    else if (e.kind == EventKind::Text && inside)
      cuts.push_back({e.start, e.end});
  });
  if (!done) return std::unexpected(done.error());
  return splice_out(text, std::move(cuts));
}

Result<std::vector<Range>> titles_of_parts(std::string_view text) {
  std::vector<Range> out;
  std::size_t depth = 0;
  bool in_title = false;
  const auto is_title = [](std::string_view local) {
    return local == "bstr" || local == "lpstr" || local == "lpwstr";
  };
  auto done = walk(text, [&](const xml::Event& e) {
    const std::string_view local = xml::local_name(e.name);
    if (e.kind == EventKind::StartTag) {
      if (local == "TitlesOfParts")
        ++depth;
      else if (is_title(local) && depth > 0)
        in_title = true;
    } else if (e.kind == EventKind::EndTag) {
      if (local == "TitlesOfParts" && depth > 0)
        --depth;
      else if (is_title(local))
        in_title = false;
    } else if (e.kind == EventKind::Text && in_title) {
      if (e.text.find_first_not_of(" \t\r\n") != std::string_view::npos) out.push_back({e.start, e.end});
    }
  });
  if (!done) return std::unexpected(done.error());
  return out;
}

Result<std::string> remove_empty_elements_by_attr(std::string_view text, std::string_view element,
                                                  std::string_view attribute,
                                                  const std::function<bool(std::string_view)>& remove) {
  std::vector<Range> cuts;
  auto done = walk(text, [&](const xml::Event& e) {
    if (e.kind != EventKind::EmptyTag || e.name != element) return;
    for (const auto& a : e.attributes) {
      if (a.name != attribute) continue;
      if (remove(a.raw_value)) cuts.push_back({e.start, e.end});
      break;
    }
  });
  if (!done) return std::unexpected(done.error());
  return splice_out(text, std::move(cuts));
}

bool remove_ct_overrides(const std::set<std::string>& removal, std::string_view part_name) {
  while (part_name.starts_with('/')) part_name.remove_prefix(1);
  return removal.contains(std::string(part_name));
}

Result<std::string> remove_rels_targets(std::string_view text, std::string_view rels_name,
                                        const std::set<std::string>& removal) {
  const std::string base = package::rels_base_dir(rels_name);
  return remove_empty_elements_by_attr(text, "Relationship", "Target", [&](std::string_view target) {
    return removal.contains(package::resolve_target(base, target)) || removal.contains(std::string(target));
  });
}

Result<std::string> remove_unused_defaults(std::string_view text, const std::set<std::string>& removal,
                                           std::span<const std::string> names) {
  std::set<std::string> gone, kept;
  for (const auto& n : removal) {
    if (n.find('.') != std::string::npos) gone.insert(lower_extension(n));
  }
  for (const auto& n : names) {
    if (!removal.contains(n) && !n.ends_with('/') && n.find('.') != std::string::npos)
      kept.insert(lower_extension(n));
  }
  std::set<std::string> unused;
  std::set_difference(gone.begin(), gone.end(), kept.begin(), kept.end(),
                      std::inserter(unused, unused.end()));
  if (unused.empty()) return std::string(text);
  return remove_empty_elements_by_attr(text, "Default", "Extension", [&](std::string_view ext) {
    return unused.contains(unicode::ascii_lower(ext));
  });
}

std::vector<std::pair<std::string, std::string>> attr_pairs_of(std::string_view text) {
  std::vector<std::pair<std::string, std::string>> out;
  xml::Reader reader(text);
  for (;;) {
    auto e = reader.next();
    if (!e || !*e) break;
    const xml::Event& ev = **e;
    if (!is_open(ev) || ev.name != "sheet") continue;
    std::string name, state;
    for (const auto& a : ev.attributes) {
      if (a.name == "name" && name.empty()) name = package::decode_attr(a.raw_value).value_or("");
      if (a.name == "state" && state.empty()) state = package::decode_attr(a.raw_value).value_or("");
    }
    out.emplace_back(std::move(state), std::move(name));
  }
  return out;
}

bool vanish_is_off(const xml::Event& vanish) {
  for (const auto& a : vanish.attributes) {
    if (a.name == "w:val") return a.raw_value == "0" || a.raw_value == "false";
  }
  return false;
}

// ---- chart data links

Result<std::vector<Relationship>> relationships(std::string_view text) {
  std::vector<Relationship> out;
  auto done = walk(text, [&](const xml::Event& e) {
    if (!is_open(e) || xml::local_name(e.name) != "Relationship") return;
    Relationship r;
    for (const auto& a : e.attributes) {
      if (a.name == "Id")
        r.id = package::decode_attr(a.raw_value).value_or("");
      else if (a.name == "Target")
        r.target = package::decode_attr(a.raw_value).value_or("");
      else if (a.name == "TargetMode")
        r.external = unicode::ascii_lower(package::decode_attr(a.raw_value).value_or("")) == "external";
    }
    out.push_back(std::move(r));
  });
  if (!done) return std::unexpected(done.error());
  return out;
}

Result<std::vector<ChartData>> chart_data(const zipfile::Archive& archive,
                                          std::span<const std::string> names) {
  std::vector<ChartData> out;
  std::set<std::string_view> listed(names.begin(), names.end());
  for (const auto& n : names) {
    if (n.find("/charts/") == std::string::npos || n.find("/_rels/") != std::string::npos ||
        !n.ends_with(".xml"))
      continue;
    auto bytes = read_part(archive, n);
    if (!bytes) return std::unexpected(bytes.error());
    if (!*bytes) continue;
    const std::string chart = package::strip_utf8_bom(std::move(**bytes));
    std::optional<std::string> ref;
    xml::Reader reader(chart);
    for (;;) {
      auto e = reader.next();
      if (!e) return std::unexpected(HiddenError::xml(e.error(), n));
      if (!*e) break;
      if (!is_open(**e) || xml::local_name((*e)->name) != "externalData") continue;
      for (const auto& a : (*e)->attributes) {
        if (a.name.size() > 2 && a.name.ends_with(":id")) {
          ref = package::decode_attr(a.raw_value);
          break;
        }
      }
      break;
    }
    if (!ref) continue;
    const std::string rels_name = rels_of(n);
    auto rels_bytes = read_part(archive, rels_name);
    if (!rels_bytes) return std::unexpected(rels_bytes.error());
    if (!*rels_bytes) continue;
    auto rels = relationships(package::strip_utf8_bom(std::move(**rels_bytes)));
    if (!rels) return std::unexpected(rels.error().in(rels_name));
    const std::string base = package::rels_base_dir(rels_name);
    for (const auto& r : *rels) {
      if (r.id != *ref || r.external) continue;
      std::string target = package::resolve_target(base, r.target);
      if (listed.contains(target)) out.push_back({n, std::move(target)});
    }
  }
  return out;
}

std::size_t internal_references(std::span<const Relationship> relationships, std::string_view folder,
                                std::string_view part) {
  return static_cast<std::size_t>(
      std::count_if(relationships.begin(), relationships.end(), [&](const Relationship& r) {
        return !r.external && package::resolve_target(folder, r.target) == part;
      }));
}

// ---- people tables

std::optional<std::span<const PeopleRow>> people_spec(std::string_view part) {
  if (part == "word/people.xml") return WORD_PEOPLE;
  if (part == "ppt/authors.xml") return PPT_AUTHORS;
  if (part == "ppt/commentAuthors.xml") return PPT_COMMENT_AUTHORS;
  if (part.size() >= 11 && part.starts_with("xl/persons/") && part.ends_with(".xml")) return XL_PERSONS;
  if (part == "xl/workbook.xml") return XL_WORKBOOK_PEOPLE;
  if (part.starts_with("xl/worksheets/sheet") && part.ends_with(".xml")) return XL_SCENARIOS;
  return std::nullopt;
}

Result<std::vector<PeopleTag>> people_tags(std::string_view text, std::span<const PeopleRow> rows) {
  std::vector<PeopleTag> out;
  auto done = walk(text, [&](const xml::Event& e) {
    if (!is_open(e)) return;
    const std::string_view local = xml::local_name(e.name);
    const auto row =
        std::find_if(rows.begin(), rows.end(), [&](const PeopleRow& r) { return r.element == local; });
    if (row == rows.end()) return;
    PeopleTag tag;
    tag.element = row->element;
    tag.numbered = std::any_of(row->rules.begin(), row->rules.end(),
                               [](const AttributeRule& r) { return r.neutral == Neutral::Name; });
    for (const auto& a : package::raw_attributes(text, e.start, e.end)) {
      const std::string_view attr = xml::local_name(a.name);
      for (const auto& rule : row->rules) {
        if (rule.attribute == attr) {
          tag.values.push_back({a.value_start, a.value_end, rule.neutral});
          break;
        }
      }
    }
    out.push_back(std::move(tag));
  });
  if (!done) return std::unexpected(done.error());
  return out;
}

Result<std::string> rename_people(std::string_view text, std::span<const PeopleRow> rows) {
  auto tags = people_tags(text, rows);
  if (!tags) return std::unexpected(tags.error());
  std::vector<Splice> splices;
  std::size_t person = 0;
  for (const auto& tag : *tags) {
    if (tag.numbered) ++person;
    for (const auto& v : tag.values) {
      std::string with;
      if (v.neutral == Neutral::Name)
        with = "Author " + std::to_string(person);
      else if (v.neutral == Neutral::Initials)
        with = "A" + std::to_string(person);
      splices.push_back({v.start, v.end, std::move(with)});
    }
  }
  return splice_in(text, std::move(splices));
}

Result<std::string> neutralize_author_texts(std::string_view text) {
  std::vector<Splice> splices;
  std::size_t count = 0;
  bool open = false;
  auto done = walk(text, [&](const xml::Event& e) {
    const bool author = xml::local_name(e.name) == "author";
    if (e.kind == EventKind::StartTag && author) {
      ++count;
      open = true;
    } else if (e.kind == EventKind::EmptyTag && author) {
      ++count;
    } else if (e.kind == EventKind::EndTag && author) {
      open = false;
    } else if (e.kind == EventKind::Text && open) {
      splices.push_back({e.start, e.end, "Author " + std::to_string(count)});
    }
  });
  if (!done) return std::unexpected(done.error());
  return splice_in(text, std::move(splices));
}

// ---- scan and removal

Result<std::vector<HiddenRisk>> scan_own(std::string_view bytes, docx::Format format,
                                         const zipfile::Limits& limits) {
  zipfile::Budget budget(limits);
  auto archive = zipfile::Archive::open(bytes, &budget);
  if (!archive) return std::unexpected(HiddenError::zip(archive.error()));
  const auto names = package::entry_names(*archive);
  return scan_archive(*archive, names, format);
}

void mark_previews_replaced(std::vector<HiddenRisk>& risks, std::span<const docx::PreviewSwap> swaps) {
  if (swaps.empty()) return;
  for (auto& r : risks) {
    if (r.kind != hidden_risk::EMBEDDED_OBJECT) continue;
    for (const auto& s : swaps) {
      if (r.part == s.object_part || r.part == s.preview_part) {
        r.detail = "预览图已替换";
        r.fixed = true;
        break;
      }
    }
  }
}

Result<Stripped> strip_nested(std::string_view bytes, const StripOptions& o, docx::Format format,
                              unsigned depth, zipfile::Budget& budget) {
  auto archive = zipfile::Archive::open(bytes, &budget);
  if (!archive) return std::unexpected(HiddenError::zip(archive.error()));
  const auto names = package::entry_names(*archive);
  std::set<std::string> rewrites;  // people parts that mention their rows, parts holding readings
  auto own = scan_archive(*archive, names, format, &rewrites);
  if (!own) return std::unexpected(own.error());
  auto plan = plan_removal(*archive, names, o, format);
  if (!plan) return std::unexpected(plan.error());

  std::vector<HiddenRisk> nested;
  // Removed parts. A picture whose text metadata was taken out is not among them: nobody read its
  // pixels, so its finding stays open.
  std::set<std::string> removed;
  zipfile::Writer writer;
  const bool word_text = format == Format::Docx && (o.tracked_changes || o.comments || o.hidden_text);
  std::set<std::string> hidden_styles;
  if (word_text && o.hidden_text) {
    auto styles = package_hidden_styles(*archive);
    if (!styles) return std::unexpected(styles.error());
    hidden_styles = std::move(*styles);
  }
  const auto readings = [&](std::string_view n) {
    return o.hidden_text != 0 && format == Format::Xlsx && may_hold_readings(n);
  };
  for (std::size_t i = 0; i < archive->size(); ++i) {
    const auto entry = archive->name(i);
    if (!entry) {
      return std::unexpected(
          HiddenError{HiddenError::Kind::Zip, "entry " + std::to_string(i) + " cannot be located", false});
    }
    const std::string name(*entry);
    if (plan->removal.contains(name)) continue;

    // A rewrite: the part's text through `edit`, written as a new entry; a part that `edit` leaves
    // byte for byte as it was is copied as stored.
    const auto rewrite = [&](auto&& edit) -> Result<void> {
      auto bytes = archive->read(i);
      if (!bytes) return std::unexpected(HiddenError::zip(bytes.error()));
      const bool had_bom = bytes->starts_with(UTF8_BOM);
      const std::string text = package::strip_utf8_bom(std::move(*bytes));
      auto edited = edit(std::string_view(text));
      if (!edited) return std::unexpected(edited.error().in(name));
      if (!had_bom && *edited == text) {
        auto copied = writer.copy_raw(*archive, i);
        if (!copied) return std::unexpected(HiddenError::zip(copied.error()));
        return {};
      }
      auto added = writer.add_deflated(name, std::move(*edited));
      if (!added) return std::unexpected(HiddenError::zip(added.error()));
      return {};
    };
    const auto embedded = docx::embedded_format(name);
    Result<void> done;
    if (word_text && (docx::is_text_part(name) || (o.tracked_changes != 0 && has_revisions(name)))) {
      done = rewrite([&](std::string_view t) { return clean_word_text(t, o, hidden_styles); });
    } else if (name == "docProps/core.xml" && o.metadata) {
      done = rewrite([&](std::string_view t) { return clear_element_texts(t, CORE_NAMES); });
    } else if (name == "docProps/app.xml" && o.metadata) {
      done = rewrite([&](std::string_view t) -> Result<std::string> {
        auto cleared = clear_element_texts(t, APP_NAMES);
        if (!cleared) return cleared;
        auto titles = titles_of_parts(*cleared);
        if (!titles) return std::unexpected(titles.error());
        return splice_out(*cleared, std::move(*titles));
      });
    } else if (const auto rows = o.metadata ? people_spec(name) : std::nullopt; rows || readings(name)) {
      // People renamed and phonetic readings cut; a part that needs neither is copied as it is.
      if (!rewrites.contains(name)) {
        auto copied = writer.copy_raw(*archive, i);
        if (!copied) return std::unexpected(HiddenError::zip(copied.error()));
        continue;
      }
      auto text = rewritten_text(*archive, i);
      if (!text) return std::unexpected(text.error());
      std::optional<std::string> changed;
      if (rows && mentions_rows(*text, *rows)) {
        auto renamed = rename_people(*text, *rows);
        if (!renamed) return std::unexpected(renamed.error().in(name));
        changed = std::move(*renamed);
      }
      if (readings(name) && mentions_readings(changed ? *changed : *text)) {
        auto cuts = element_cuts(changed ? *changed : *text, "rPh");
        if (!cuts) return std::unexpected(cuts.error().in(name));
        if (!cuts->ranges.empty()) changed = splice_out(changed ? *changed : *text, std::move(cuts->ranges));
      }
      if (changed) {
        auto added = writer.add_deflated(name, std::move(*changed));
        if (!added) return std::unexpected(HiddenError::zip(added.error()));
      } else {
        auto copied = writer.copy_raw(*archive, i);
        if (!copied) return std::unexpected(HiddenError::zip(copied.error()));
      }
    } else if (o.metadata && format == Format::Xlsx && is_excel_comments(name)) {
      done = rewrite([&](std::string_view t) { return neutralize_author_texts(t); });
    } else if (plan->charts.contains(name)) {
      done = rewrite([&](std::string_view t) { return cut_external_data(t); });
    } else if (embedded && depth <= 1) {
      auto inner = read_part(*archive, name);
      if (!inner) return std::unexpected(inner.error());
      std::optional<Result<Stripped>> cleaned;
      if (*inner) cleaned = strip_nested(**inner, o, *embedded, depth + 1, budget);
      if (cleaned && !*cleaned && (*cleaned).error().limit)
        return std::unexpected((*cleaned).error().in(name));
      if (cleaned && *cleaned) {
        auto added = writer.add_deflated(name, std::move((*cleaned)->bytes));
        if (!added) return std::unexpected(HiddenError::zip(added.error()));
        for (auto& r : (*cleaned)->risks) {
          r.part = name + "!" + r.part;
          nested.push_back(std::move(r));
        }
      } else {
        // Left as it was; the finding says so, so that the package is not taken for clean.
        nested.push_back(risk(std::string(NOT_CLEANED), name, hidden_risk::EMBEDDED_OBJECT));
        auto copied = writer.copy_raw(*archive, i);
        if (!copied) return std::unexpected(HiddenError::zip(copied.error()));
      }
    } else if (name == "[Content_Types].xml" && !plan->removal.empty()) {
      done = rewrite([&](std::string_view t) -> Result<std::string> {
        auto kept = remove_empty_elements_by_attr(t, "Override", "PartName", [&](std::string_view v) {
          return remove_ct_overrides(plan->removal, v);
        });
        if (!kept) return kept;
        return remove_unused_defaults(*kept, plan->removal, names);
      });
    } else if (name.ends_with(".rels") && !plan->removal.empty()) {
      done = rewrite([&](std::string_view t) { return remove_rels_targets(t, name, plan->removal); });
    } else if (o.metadata && !name.ends_with(".xml") && !name.ends_with(".rels") && !name.ends_with("/")) {
      // A picture keeps its pixels; the texts it carries for viewers and property dialogs go. One that
      // cannot be read as a picture is copied as it is (the leak re-scan reads it whole). Text drawn
      // in the pixels is not read here: the picture's finding stays open for a manual check.
      auto body = read_part(*archive, name);
      if (!body) return std::unexpected(body.error());
      std::optional<std::string> stripped;
      if (*body && picture::kind_of(**body)) {
        if (auto s = picture::strip_metadata(**body)) stripped = std::move(*s);
      }
      if (stripped && *stripped != **body) {
        auto added = writer.add_deflated(name, std::move(*stripped));
        if (!added) return std::unexpected(HiddenError::zip(added.error()));
      } else {
        auto copied = writer.copy_raw(*archive, i);
        if (!copied) return std::unexpected(HiddenError::zip(copied.error()));
      }
    } else {
      auto copied = writer.copy_raw(*archive, i);
      if (!copied) return std::unexpected(HiddenError::zip(copied.error()));
    }
    if (!done) return std::unexpected(done.error());
  }
  auto out = writer.finish();
  if (!out) return std::unexpected(HiddenError::zip(out.error()));

  // A removed part's own finding (an embedded object, say) is fixed; one without gets a note. The
  // parts with findings are looked up by hash: a package may remove a great many parts.
  for (const auto& [part, detail] : plan->notes) removed.insert(part);
  set_fixed(*own, o, plan->workbooks, removed);
  std::unordered_set<std::string> found;
  found.reserve(own->size() + plan->notes.size());
  for (const HiddenRisk& r : *own) found.insert(r.part);
  for (const auto& [part, detail] : plan->notes) {
    if (!found.insert(part).second) continue;
    own->push_back(HiddenRisk{std::string(detail), part, true, hidden_risk::EMBEDDED_OBJECT});
  }
  Stripped result{std::move(*out), std::move(*own)};
  for (auto& r : nested) result.risks.push_back(std::move(r));
  return result;
}

Result<Stripped> strip_nested(std::string_view bytes, const StripOptions& options, docx::Format format,
                              unsigned depth) {
  zipfile::Budget budget;
  return strip_nested(bytes, options, format, depth, budget);
}

Result<Stripped> strip(std::string_view bytes, const StripOptions& options, const zipfile::Limits& limits) {
  return strip_as(bytes, options, Format::Docx, limits);
}

Result<Stripped> strip_as(std::string_view bytes, const StripOptions& options, docx::Format format,
                          const zipfile::Limits& limits) {
  zipfile::Budget budget(limits);
  return strip_nested(bytes, options, format, 0, budget);
}

}  // namespace hidden
