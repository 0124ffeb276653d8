#include "engine/src/docx.h"

#include <algorithm>
#include <array>

#include "engine/src/package.h"
#include "engine/src/unicode.h"

namespace docx {

std::optional<Format> from_extension(std::string_view extension) {
  const std::string e = unicode::ascii_lower(extension);
  if (e == "docx") return Format::Docx;
  if (e == "xlsx") return Format::Xlsx;
  if (e == "pptx") return Format::Pptx;
  return std::nullopt;
}

bool is_text_part(std::string_view part) {
  constexpr std::string_view GLOSSARY = "word/glossary/";
  std::string glossary_part;
  if (part.starts_with(GLOSSARY)) {
    glossary_part = "word/" + std::string(part.substr(GLOSSARY.size()));
    part = glossary_part;
  }
  if (part == "word/document.xml" || part == "word/footnotes.xml" || part == "word/endnotes.xml" ||
      part == "word/comments.xml")
    return true;
  return part.size() > 10 && (part.starts_with("word/header") || part.starts_with("word/footer")) &&
         part.ends_with(".xml");
}

std::string_view main_part(Format format) {
  switch (format) {
    case Format::Docx:
      return "word/document.xml";
    case Format::Xlsx:
      return "xl/workbook.xml";
    case Format::Pptx:
      return "ppt/presentation.xml";
  }
  return {};
}

std::optional<Format> embedded_format(std::string_view part) {
  const std::string lower = unicode::ascii_lower(part);
  if (lower.find("embeddings/") == std::string::npos) return std::nullopt;
  const auto dot = lower.rfind('.');
  if (dot == std::string::npos) return std::nullopt;
  const std::string_view ext = std::string_view(lower).substr(dot + 1);
  struct Ext {
    std::string_view ext;
    Format format;
  };
  static constexpr std::array<Ext, 14> EXTENSIONS = {{
      {"docx", Format::Docx},
      {"docm", Format::Docx},
      {"dotx", Format::Docx},
      {"dotm", Format::Docx},
      {"xlsx", Format::Xlsx},
      {"xlsm", Format::Xlsx},
      {"xltx", Format::Xlsx},
      {"xltm", Format::Xlsx},
      {"pptx", Format::Pptx},
      {"pptm", Format::Pptx},
      {"potx", Format::Pptx},
      {"potm", Format::Pptx},
      {"ppsx", Format::Pptx},
      {"ppsm", Format::Pptx},
  }};
  for (const auto& e : EXTENSIONS) {
    if (e.ext == ext) return e.format;
  }
  return std::nullopt;
}

// ---- cell references and value noise

namespace {

bool ascii_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool ascii_digit(char c) { return c >= '0' && c <= '9'; }
bool ascii_hex(char c) { return ascii_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
bool all_digits(std::string_view s) { return !s.empty() && std::ranges::all_of(s, ascii_digit); }

bool iequals_ascii(std::string_view a, std::string_view b) {
  return a.size() == b.size() && unicode::ascii_lower(a) == b;
}

bool contains(std::span<const std::string_view> list, std::string_view name) {
  return std::ranges::find(list, name) != list.end();
}

bool starts_with_any(std::string_view part, std::initializer_list<std::string_view> prefixes) {
  return std::ranges::any_of(prefixes, [&](std::string_view p) { return part.starts_with(p); });
}

}  // namespace

bool in_first_row(std::string_view reference) {
  if (const auto bang = reference.rfind('!'); bang != std::string_view::npos)
    reference.remove_prefix(bang + 1);
  while (!reference.empty() && (ascii_alpha(reference.front()) || reference.front() == '$'))
    reference.remove_prefix(1);
  return reference == "1";
}

bool is_guid(std::string_view text) {
  if (text.size() >= 2 && text.front() == '{' && text.back() == '}') text = text.substr(1, text.size() - 2);
  static constexpr std::array<std::size_t, 5> LENGTHS = {8, 4, 4, 4, 12};
  std::size_t piece = 0;
  for (;;) {
    const auto dash = text.find('-');
    const std::string_view p = text.substr(0, dash);
    if (piece >= LENGTHS.size() || p.size() != LENGTHS[piece] || !std::ranges::all_of(p, ascii_hex))
      return false;
    ++piece;
    if (dash == std::string_view::npos) break;
    text.remove_prefix(dash + 1);
  }
  return piece == LENGTHS.size();
}

bool is_decimal_number(std::string_view text) {
  if (text.starts_with('-')) text.remove_prefix(1);
  std::string_view mantissa = text;
  std::optional<std::string_view> exponent;
  if (const auto e = text.find_first_of("eE"); e != std::string_view::npos) {
    mantissa = text.substr(0, e);
    exponent = text.substr(e + 1);
  }
  std::string_view integer = mantissa;
  std::optional<std::string_view> fraction;
  if (const auto dot = mantissa.find('.'); dot != std::string_view::npos) {
    integer = mantissa.substr(0, dot);
    fraction = mantissa.substr(dot + 1);
  }
  if (!all_digits(integer)) return false;
  if (fraction && !all_digits(*fraction)) return false;
  if (exponent) {
    std::string_view digits = *exponent;
    if (digits.starts_with('+') || digits.starts_with('-')) digits.remove_prefix(1);
    if (!all_digits(digits)) return false;
  }
  return fraction || exponent;
}

bool is_data_noise(std::string_view text) {
  const std::string_view t =
      unicode::trim_by(text, [](char32_t c) { return c == 0xFEFF || unicode::is_white_space(c); });
  if (t.empty()) return true;
  if (iequals_ascii(t, "true") || iequals_ascii(t, "false")) return true;
  if (is_guid(t)) return true;
  if (t.size() >= 40 &&
      std::ranges::all_of(
          t, [](char c) { return ascii_alpha(c) || ascii_digit(c) || c == '+' || c == '/' || c == '='; }) &&
      std::ranges::any_of(t, ascii_digit) && std::ranges::any_of(t, ascii_alpha))
    return true;
  if (!std::ranges::all_of(t, [](char c) { return ascii_digit(c) || c == '+' || c == '-' || c == '.'; }))
    return false;
  return std::ranges::count_if(t, ascii_digit) < 6;
}

// ---- formats and part classes

bool is_custom_xml_item(std::string_view part) {
  const std::string lower = unicode::ascii_lower(part);
  return lower.starts_with("customxml/item") && !lower.starts_with("customxml/itemprops") &&
         lower.ends_with(".xml");
}

std::string_view part_class(Format format, std::string_view part) {
  if (is_custom_xml_item(part)) return "customxml";
  switch (format) {
    case Format::Docx:
      if (part.starts_with("word/header")) return "header";
      if (part.starts_with("word/footer")) return "footer";
      if (part == "word/endnotes.xml") return "endnote";
      if (part == "word/comments.xml") return "comment";
      if (part == "word/footnotes.xml") return "footnote";
      if (part.starts_with("word/charts/")) return "chart";
      if (part.starts_with("word/diagrams/")) return "diagram";
      if (part.starts_with("word/drawings/")) return "drawing";
      if (part == "word/settings.xml") return "settings";
      return "body";
    case Format::Xlsx:
      if (part.starts_with("xl/comments") || part.starts_with("xl/threadedComments/")) return "comment";
      if (part.starts_with("xl/drawings/")) return "drawing";
      if (part.starts_with("xl/charts/")) return "chart";
      if (part.starts_with("xl/diagrams/")) return "diagram";
      return "sheet";
    case Format::Pptx:
      if (part.starts_with("ppt/notesSlides/")) return "notes";
      if (part.starts_with("ppt/comments/")) return "comment";
      if (part.starts_with("ppt/slideLayouts/")) return "layout";
      if (starts_with_any(part, {"ppt/slideMasters/", "ppt/notesMasters/", "ppt/handoutMasters/"}))
        return "master";
      if (part.starts_with("ppt/charts/")) return "chart";
      if (part.starts_with("ppt/diagrams/")) return "diagram";
      if (part.starts_with("ppt/drawings/")) return "drawing";
      if (part.starts_with("ppt/tags/")) return "tags";
      if (part == "ppt/presentation.xml") return "presentation";
      return "slide";
  }
  return "body";
}

namespace {

bool is_word_drawing_part(std::string_view part) {
  return part.ends_with(".xml") && starts_with_any(part, {"word/charts/chart", "word/drawings/drawing",
                                                          "word/diagrams/data", "word/diagrams/drawing"});
}

}  // namespace

bool is_text_part(Format format, std::string_view part) {
  switch (format) {
    case Format::Docx:
      return is_text_part(part) || is_word_drawing_part(part);
    case Format::Xlsx:
      return part == "xl/sharedStrings.xml" ||
             (part.ends_with(".xml") &&
              starts_with_any(part, {"xl/worksheets/sheet", "xl/macrosheets/", "xl/dialogsheets/",
                                     "xl/comments", "xl/threadedComments/", "xl/drawings/drawing",
                                     "xl/charts/chart", "xl/diagrams/data", "xl/diagrams/drawing"}));
    case Format::Pptx:
      return part.ends_with(".xml") &&
             starts_with_any(part, {"ppt/slides/slide", "ppt/notesSlides/notesSlide", "ppt/comments/",
                                    "ppt/slideLayouts/slideLayout", "ppt/slideMasters/slideMaster",
                                    "ppt/notesMasters/notesMaster", "ppt/handoutMasters/handoutMaster",
                                    "ppt/charts/chart", "ppt/drawings/drawing", "ppt/diagrams/data",
                                    "ppt/diagrams/drawing"});
  }
  return false;
}

std::optional<DataKind> data_kind(Format format, std::string_view part) {
  if (format == Format::Pptx && part.starts_with("ppt/tags/") && part.ends_with(".xml"))
    return DataKind::DeckTags;
  if (format == Format::Docx && part == "word/settings.xml") return DataKind::WordSettings;
  if (format == Format::Pptx && part == "ppt/presentation.xml") return DataKind::Presentation;
  if (is_custom_xml_item(part)) return DataKind::CustomXmlItem;
  // A pivot table's cache keeps the source's texts, also after the source is gone.
  if (format == Format::Xlsx && part.starts_with("xl/pivotCache/pivotCache") && part.ends_with(".xml"))
    return DataKind::PivotCache;
  // Beside the cells, a workbook shows texts in its tables' columns and totals, pivot tables' captions,
  // slicers' items, the lists of its form controls, the display strings of linked data, and keeps the
  // names its data sources, add-ins and OLAP members were given.
  if (format == Format::Xlsx &&
      (part == "xl/workbook.xml" || part == "xl/connections.xml" || part == "xl/styles.xml" ||
       part == "xl/metadata.xml" ||
       (part.ends_with(".xml") &&
        starts_with_any(
            part, {"xl/queryTables/queryTable", "xl/slicers/slicer", "xl/slicerCaches/", "xl/tables/table",
                   "xl/pivotTables/pivotTable", "xl/timelines/", "xl/ctrlProps/",
                   "xl/webextensions/webextension", "xl/richData/rdrichvalue", "xl/richData/rdarray"}))))
    return DataKind::NamedTexts;
  if (format == Format::Pptx && part.ends_with(".xml") &&
      (part == "ppt/presProps.xml" ||
       starts_with_any(part, {"ppt/theme/theme", "ppt/webextensions/webextension"})))
    return DataKind::NamedTexts;
  if ((format == Format::Xlsx && part.starts_with("xl/drawings/")) ||
      (format == Format::Pptx && part.starts_with("ppt/drawings/"))) {
    if (unicode::ascii_lower(part).ends_with(".vml")) return DataKind::VmlDrawing;
  }
  return std::nullopt;
}

OrderKey order_key(Format format, std::string_view part) {
  const auto number = [&]() -> std::uint8_t {
    if (is_custom_xml_item(part)) return 9;
    const std::string_view cls = part_class(format, part);
    switch (format) {
      case Format::Docx:
        if (part == "word/document.xml") return 0;
        if (part.starts_with("word/header")) return 1;
        if (part.starts_with("word/footer")) return 2;
        if (part == "word/footnotes.xml") return 3;
        if (part == "word/endnotes.xml") return 4;
        if (starts_with_any(part, {"word/charts/chart", "word/diagrams/data", "word/drawings/drawing",
                                   "word/diagrams/drawing"}))
          return 6;
        if (part == "word/settings.xml") return 7;
        return 5;
      case Format::Xlsx:
        if (cls == "sheet") return part == "xl/sharedStrings.xml" ? 0 : 1;
        if (cls == "comment") return part.starts_with("xl/threadedComments/") ? 5 : 2;
        if (cls == "drawing") return 3;
        if (cls == "diagram") return 6;
        return 4;
      case Format::Pptx:
        if (cls == "slide") return 0;
        if (cls == "notes") return 1;
        if (cls == "comment") return 2;
        if (cls == "chart") return 3;
        if (cls == "diagram") return part.starts_with("ppt/diagrams/drawing") ? 7 : 4;
        if (cls == "layout") return 5;
        if (cls == "master") return part.starts_with("ppt/slideMasters/") ? 6 : 7;
        if (cls == "drawing") return 7;
        if (cls == "tags" || cls == "presentation") return 8;
        return 6;
    }
    return 0;
  }();
  return {number, package::part_number(part), std::string(part)};
}

namespace {

using Names = std::span<const std::string_view>;
constexpr std::array<std::string_view, 1> A_P = {"a:p"};
constexpr std::array<std::string_view, 4> CHART_VALUES = {"c:v", "c:name", "cx:pt", "cx:v"};
// A chart's numeric caches hold numbers only: a placeholder put there makes the chart unreadable.
constexpr std::array<std::string_view, 3> CHART_NUMBERS = {"c:numCache", "c:numLit", "cx:numDim"};
constexpr std::array<std::string_view, 2> A_RUNS = {"a:r", "a:fld"};
constexpr std::array<std::string_view, 1> A_T = {"a:t"};
constexpr std::array<BreakTag, 1> A_BR = {{{"a:br", '\n'}}};
constexpr std::array<std::string_view, 1> W_P = {"w:p"};
constexpr std::array<std::string_view, 1> W_R = {"w:r"};
// Equations ("m:oMath") keep their text in "m:t", shown like any run's.
constexpr std::array<std::string_view, 3> W_T = {"w:t", "w:delText", "m:t"};
constexpr std::array<BreakTag, 3> W_BREAKS = {{{"w:tab", '\t'}, {"w:br", '\n'}, {"w:cr", '\n'}}};
constexpr std::array<std::string_view, 3> SHEET_P = {"si", "comment", "a:p"};
constexpr std::array<std::string_view, 10> SHEET_VALUES = {
    "oddHeader",   "evenHeader", "firstHeader", "oddFooter", "evenFooter",
    "firstFooter", "c:v",        "c:name",      "cx:pt",     "cx:v"};
constexpr std::array<std::string_view, 2> SHEET_RUNS = {"r", "a:r"};
constexpr std::array<std::string_view, 2> SHEET_T = {"t", "a:t"};
constexpr std::array<std::string_view, 4> SHEET_SKIP = {"rPh", "c:numCache", "c:numLit", "cx:numDim"};
constexpr std::array<std::string_view, 1> THREAD_P = {"threadedComment"};
constexpr std::array<std::string_view, 1> THREAD_T = {"text"};
constexpr std::array<std::string_view, 1> THREAD_SKIP = {"mentions"};
constexpr std::array<std::string_view, 5> DECK_VALUES = {"p:text", "c:v", "c:name", "cx:pt", "cx:v"};

const TagSchema DRAWINGML{A_P, CHART_VALUES, A_RUNS, A_T, CHART_NUMBERS, A_BR, false, false, false};
const TagSchema WORD{W_P, {}, W_R, W_T, {}, W_BREAKS, true, false, false};
const TagSchema SPREADSHEET{SHEET_P, SHEET_VALUES, SHEET_RUNS, SHEET_T, SHEET_SKIP, A_BR, false, true, false};
const TagSchema THREADED{THREAD_P, {}, {}, THREAD_T, THREAD_SKIP, {}, false, false, false};
const TagSchema PRESENTATION{A_P, DECK_VALUES, A_RUNS, A_T, CHART_NUMBERS, A_BR, false, false, false};
const TagSchema LAYOUT{A_P, DECK_VALUES, A_RUNS, A_T, CHART_NUMBERS, A_BR, false, false, true};
// A legacy text box: each "div" a paragraph, its text in any element inside.
constexpr std::array<std::string_view, 1> VML_DIV = {"div"};
constexpr std::array<BreakTag, 1> VML_BR = {{{"br", '\n'}}};
const TagSchema VML_TEXT{{}, VML_DIV, {}, {}, {}, VML_BR, false, false, false};
// A workbook's defined names: a name that stands for a formula shows its literals where it is used.
// A linked data type's values ("v" of a rich value or an array of them) are shown as the cell's text.
constexpr std::array<std::string_view, 1> RICH_VALUES = {"v"};
const TagSchema NAME_FORMULAS{{}, RICH_VALUES, {}, {}, {}, {}, false, false, false, true};
const TagSchema EMPTY{};

constexpr std::array<std::string_view, 2> PIC_ELEMENTS = {"cNvPr", "docPr"};
constexpr std::array<std::string_view, 2> PIC_ATTRS = {"descr", "title"};
constexpr std::array<std::string_view, 2> TABLE_ELEMENTS = {"tblCaption", "tblDescription"};
constexpr std::array<std::string_view, 1> VAL = {"val"};
constexpr std::array<std::string_view, 10> VML_ELEMENTS = {"shape",    "rect", "roundrect", "oval",  "line",
                                                           "polyline", "arc",  "curve",     "image", "group"};
// A legacy shape's alternative text, and the object name some writers keep in its "ID".
constexpr std::array<std::string_view, 2> VML_TEXTS = {"alt", "ID"};
constexpr std::array<std::string_view, 1> IMAGEDATA = {"imagedata"};
constexpr std::array<std::string_view, 1> TITLE = {"title"};
constexpr std::array<std::string_view, 4> LINK_ELEMENTS = {"hlinkClick", "hlinkHover", "hlinkMouseOver",
                                                           "hyperlink"};
// A link's action may carry a target of its own ("ppaction://program?..."), as its tooltip carries text
// and its "invalidUrl" the address as it was typed. A sheet's link shows its "display" text in the cell
// when the cell is empty.
constexpr std::array<std::string_view, 4> TOOLTIP = {"tooltip", "action", "display", "invalidUrl"};
// Names of drawn objects, embedded objects and form controls: shown in the selection pane and the
// object's menus.
constexpr std::array<std::string_view, 4> NAMED_OBJECTS = {"cNvPr", "docPr", "oleObj", "control"};
// A slide's, layout's or master's name (shown in the layout gallery and the outline), a sound's name
// and a media clip's bookmark names: texts of the deck that no text body holds.
constexpr std::array<std::string_view, 3> NAMED_DECK_ITEMS = {"cSld", "snd", "bmk"};
// A worksheet form control's alternative text.
constexpr std::array<std::string_view, 1> CONTROL_PROPERTIES = {"controlPr"};
constexpr std::array<std::string_view, 1> ALT_TEXT = {"altText"};
constexpr std::array<std::string_view, 2> FORM_FIELD_ELEMENTS = {"default", "listEntry"};
// A content control's title, shown on its frame, and its tag; a form field's help and status texts.
constexpr std::array<std::string_view, 4> CONTROL_LABELS = {"alias", "tag", "helpText", "statusText"};
// The choices of a content control's list, shown when it opens.
constexpr std::array<std::string_view, 1> LIST_ITEM = {"listItem"};
constexpr std::array<std::string_view, 2> LIST_ITEM_TEXTS = {"displayText", "value"};
// A date control's date, written apart from the text it shows.
constexpr std::array<std::string_view, 1> DATE_CONTROL = {"date"};
constexpr std::array<std::string_view, 1> FULL_DATE = {"fullDate"};
// The text of a drawn text path: a header's watermark, shown on every page.
constexpr std::array<std::string_view, 1> TEXT_PATH = {"textpath"};
constexpr std::array<std::string_view, 1> STRING = {"string"};
constexpr std::array<std::string_view, 1> VALIDATION = {"dataValidation"};
constexpr std::array<std::string_view, 4> VALIDATION_TEXTS = {"promptTitle", "prompt", "errorTitle", "error"};
constexpr std::array<std::string_view, 1> CF_RULE = {"cfRule"};
constexpr std::array<std::string_view, 1> TEXT = {"text"};
constexpr std::array<std::string_view, 1> TAG = {"tag"};
constexpr std::array<std::string_view, 1> DOC_VAR = {"docVar"};
constexpr std::array<std::string_view, 2> SECTIONS = {"section", "custShow"};
constexpr std::array<std::string_view, 1> NAME = {"name"};
constexpr std::array<std::string_view, 1> CACHED_TEXT = {"s"};
constexpr std::array<std::string_view, 1> V = {"v"};

// A worksheet's filter criteria and the names of its protected ranges.
constexpr std::array<std::string_view, 2> FILTERS = {"filter", "customFilter"};
constexpr std::array<std::string_view, 1> PROTECTED_RANGE = {"protectedRange"};
// Number formats of a workbook's styles and of charts: `"Due to " 0.00` shows its quoted text.
constexpr std::array<std::string_view, 1> NUM_FMT = {"numFmt"};
constexpr std::array<std::string_view, 1> FORMAT_CODE = {"formatCode"};
// Where a workbook or sheet was published as a web page ("C:\Users\<name>\..."), and its title.
constexpr std::array<std::string_view, 2> WEB_PUBLISHED = {"webPublishObject", "webPublishItem"};
constexpr std::array<std::string_view, 2> WEB_PUBLISHED_TEXTS = {"destinationFile", "title"};
// A worksheet's smart tag keeps the text it recognised in a property of its own.
constexpr std::array<std::string_view, 1> SMART_TAG_PROPERTY = {"cellSmartTagPr"};
const std::array<AttrRule, 20> ORDINARY_RULES = {{
    {PIC_ELEMENTS, PIC_ATTRS, "alt"},
    {NAMED_OBJECTS, NAME, "alt"},
    {NAMED_DECK_ITEMS, NAME, "alt"},
    {CONTROL_PROPERTIES, ALT_TEXT, "alt"},
    {TABLE_ELEMENTS, VAL, "alt"},
    {VML_ELEMENTS, VML_TEXTS, "alt"},
    {IMAGEDATA, TITLE, "alt"},
    {LINK_ELEMENTS, TOOLTIP, "tooltip"},
    {FORM_FIELD_ELEMENTS, VAL, "field"},
    {CONTROL_LABELS, VAL, "field"},
    {LIST_ITEM, LIST_ITEM_TEXTS, "field"},
    {TEXT_PATH, STRING, "alt"},
    {DATE_CONTROL, FULL_DATE, "field"},
    {VALIDATION, VALIDATION_TEXTS, std::nullopt},
    {CF_RULE, TEXT, std::nullopt},
    {FILTERS, VAL, std::nullopt},
    {PROTECTED_RANGE, NAME, std::nullopt},
    {NUM_FMT, FORMAT_CODE, std::nullopt, true},
    {SMART_TAG_PROPERTY, VAL, std::nullopt},
    {WEB_PUBLISHED, WEB_PUBLISHED_TEXTS, std::nullopt},
}};
// A tag's name is free text as much as its value.
constexpr std::array<std::string_view, 2> TAG_TEXTS = {"name", "val"};
const std::array<AttrRule, 1> TAG_RULE = {{{TAG, TAG_TEXTS, std::nullopt}}};
// A mail merge's connection and query name its data source: a file, a user, the values selected.
constexpr std::array<std::string_view, 3> MAIL_MERGE = {"connectString", "query", "udl"};
const std::array<AttrRule, 2> SETTINGS_RULE = {{{DOC_VAR, VAL, "tags"}, {MAIL_MERGE, VAL, std::nullopt}}};
const std::array<AttrRule, 1> SECTION_RULE = {{{SECTIONS, NAME, "section"}}};
// A cache's field names are its source's column headings; an OLAP field's and hierarchy's captions.
constexpr std::array<std::string_view, 1> CACHE_FIELD = {"cacheField"};
constexpr std::array<std::string_view, 2> CACHE_FIELD_TEXTS = {"name", "caption"};
constexpr std::array<std::string_view, 1> CACHE_HIERARCHY = {"cacheHierarchy"};
constexpr std::array<std::string_view, 1> HIERARCHY_CAPTION = {"caption"};
// An OLAP item's unique name ("[Clients].[Name].&[...]"), kept beside its caption.
constexpr std::array<std::string_view, 1> CACHED_UNIQUE_NAME = {"cachedUniqueName"};
const std::array<AttrRule, 4> PIVOT_RULE = {{{CACHED_TEXT, V, std::nullopt},
                                             {CACHE_FIELD, CACHE_FIELD_TEXTS, std::nullopt},
                                             {CACHE_HIERARCHY, HIERARCHY_CAPTION, std::nullopt},
                                             {CACHED_UNIQUE_NAME, NAME, std::nullopt}}};
constexpr std::array<std::string_view, 1> POINT = {"pt"};
const std::array<AttrRule, 1> CACHED_FORMAT_RULE = {{{POINT, FORMAT_CODE, std::nullopt, true}}};
// A defined name itself must stay a valid name: only its notes are read. A connection's string and
// command name its source (a server, a user, a file); a theme's name is shown in the design gallery.
constexpr std::array<std::string_view, 1> DEFINED_NAME = {"definedName"};
constexpr std::array<std::string_view, 4> NAME_NOTES = {"comment", "description", "help", "statusBar"};
constexpr std::array<std::string_view, 1> CONNECTION = {"connection"};
// A connection's files and single sign-on name: a user's folder, a user.
constexpr std::array<std::string_view, 5> CONNECTION_TEXTS = {"name", "description", "odcFile", "sourceFile",
                                                              "singleSignOnId"};
constexpr std::array<std::string_view, 1> DB_SOURCE = {"dbPr"};
constexpr std::array<std::string_view, 2> DB_TEXTS = {"connection", "command"};
constexpr std::array<std::string_view, 1> WEB_SOURCE = {"webPr"};
constexpr std::array<std::string_view, 1> URL = {"url"};
constexpr std::array<std::string_view, 1> TEXT_SOURCE = {"textPr"};
constexpr std::array<std::string_view, 1> SOURCE_FILE = {"sourceFile"};
// A theme's colour, font and effect schemes are named in the design gallery like the theme itself.
constexpr std::array<std::string_view, 5> NAMED_FIELDS = {"queryTableField", "theme", "clrScheme",
                                                          "fontScheme", "fmtScheme"};
constexpr std::array<std::string_view, 2> SLICER = {"slicer", "timeline"};
constexpr std::array<std::string_view, 1> CAPTION = {"caption"};
// The folder the workbook was last saved in ("C:\Users\<name>\...").
constexpr std::array<std::string_view, 1> ABS_PATH = {"absPath"};
// A table's column names and totals label (the texts of its header and totals cells).
constexpr std::array<std::string_view, 1> TABLE_COLUMN = {"tableColumn"};
constexpr std::array<std::string_view, 2> TABLE_COLUMN_TEXTS = {"name", "totalsRowLabel"};
// A pivot table's captions, its fields' and data fields' names, and the names its items were given.
constexpr std::array<std::string_view, 1> PIVOT_TABLE = {"pivotTableDefinition"};
constexpr std::array<std::string_view, 6> PIVOT_CAPTIONS = {"dataCaption",      "grandTotalCaption",
                                                            "rowHeaderCaption", "colHeaderCaption",
                                                            "errorCaption",     "missingCaption"};
constexpr std::array<std::string_view, 2> PIVOT_FIELDS = {"pivotField", "dataField"};
// A pivot item's name; a form control list's entries.
constexpr std::array<std::string_view, 1> ITEM = {"item"};
constexpr std::array<std::string_view, 2> ITEM_TEXTS = {"n", "val"};
// A slicer's OLAP items (member name and caption) and its selections.
constexpr std::array<std::string_view, 2> SLICER_ITEMS = {"i", "selection"};
constexpr std::array<std::string_view, 2> SLICER_ITEM_TEXTS = {"n", "c"};
// An OLAP metadata string (a member's name).
constexpr std::array<std::string_view, 1> METADATA_STRING = {"s"};
// A styled cell's style name, shown in the styles gallery.
constexpr std::array<std::string_view, 1> CELL_STYLE = {"cellStyle"};
// An add-in's stored settings.
constexpr std::array<std::string_view, 1> ADDIN_PROPERTY = {"property"};
constexpr std::array<std::string_view, 1> VALUE = {"value"};
// A query parameter's fixed value and the prompt that asks for it.
constexpr std::array<std::string_view, 1> QUERY_PARAMETER = {"parameter"};
constexpr std::array<std::string_view, 2> PARAMETER_TEXTS = {"string", "prompt"};
// A deck's web page title.
constexpr std::array<std::string_view, 1> WEB_PUBLISH = {"htmlPubPr"};
const std::array<AttrRule, 21> NAMED_TEXT_RULES = {{
    {DEFINED_NAME, NAME_NOTES, std::nullopt},
    {CONNECTION, CONNECTION_TEXTS, std::nullopt},
    {DB_SOURCE, DB_TEXTS, std::nullopt},
    {WEB_SOURCE, URL, std::nullopt},
    {TEXT_SOURCE, SOURCE_FILE, std::nullopt},
    {NAMED_FIELDS, NAME, std::nullopt},
    {SLICER, CAPTION, std::nullopt},
    {NUM_FMT, FORMAT_CODE, std::nullopt, true},
    {ABS_PATH, URL, std::nullopt},
    {TABLE_COLUMN, TABLE_COLUMN_TEXTS, std::nullopt},
    {PIVOT_TABLE, PIVOT_CAPTIONS, std::nullopt},
    {PIVOT_FIELDS, NAME, std::nullopt},
    {ITEM, ITEM_TEXTS, std::nullopt},
    {SLICER_ITEMS, SLICER_ITEM_TEXTS, std::nullopt},
    {METADATA_STRING, V, std::nullopt},
    {CELL_STYLE, NAME, std::nullopt},
    {ADDIN_PROPERTY, VALUE, std::nullopt},
    {QUERY_PARAMETER, PARAMETER_TEXTS, std::nullopt},
    {WEB_PUBLISHED, WEB_PUBLISHED_TEXTS, std::nullopt},
    {WEB_PUBLISH, TITLE, std::nullopt},
}};

}  // namespace

const TagSchema& schema_for(Format format, std::string_view part) {
  if (const auto kind = data_kind(format, part); kind && *kind != DataKind::CustomXmlItem) return EMPTY;
  switch (format) {
    case Format::Docx:
      return is_text_part(part) ? WORD : DRAWINGML;
    case Format::Xlsx:
      if (part.starts_with("xl/threadedComments/")) return THREADED;
      if (part.starts_with("xl/diagrams/")) return DRAWINGML;
      return SPREADSHEET;
    case Format::Pptx:
      return starts_with_any(
                 part, {"ppt/slideLayouts/", "ppt/slideMasters/", "ppt/notesMasters/", "ppt/handoutMasters/"})
                 ? LAYOUT
                 : PRESENTATION;
  }
  return EMPTY;
}

const TagSchema& empty_schema() { return EMPTY; }

const TagSchema& data_schema(DataKind kind) {
  if (kind == DataKind::VmlDrawing) return VML_TEXT;
  return kind == DataKind::NamedTexts ? NAME_FORMULAS : EMPTY;
}

std::span<const AttrRule> ordinary_attr_rules() { return ORDINARY_RULES; }

std::span<const AttrRule> cached_format_rules() { return CACHED_FORMAT_RULE; }

std::span<const AttrRule> data_attr_rules(DataKind kind) {
  switch (kind) {
    case DataKind::DeckTags:
      return TAG_RULE;
    case DataKind::WordSettings:
      return SETTINGS_RULE;
    case DataKind::Presentation:
      return SECTION_RULE;
    case DataKind::PivotCache:
      return PIVOT_RULE;
    case DataKind::NamedTexts:
      return NAMED_TEXT_RULES;
    case DataKind::VmlDrawing:
      return ORDINARY_RULES;
    case DataKind::CustomXmlItem:
      break;
  }
  return {};
}

namespace {

// The length of the quote mark at `raw[i]` of a raw attribute value (a '"' or its character
// reference), or 0.
std::size_t quote_mark(std::string_view raw, std::size_t i) {
  if (raw[i] == '"') return 1;
  if (raw[i] != '&') return 0;
  for (std::string_view ref : {"&quot;", "&#34;", "&#x22;", "&#X22;"}) {
    if (raw.substr(i, ref.size()) == ref) return ref.size();
  }
  return 0;
}

// The length of the raw character at `raw[i]`: a character reference whole, else one byte.
std::size_t raw_char(std::string_view raw, std::size_t i) {
  if (raw[i] != '&') return 1;
  const std::size_t semi = raw.find(';', i);
  return semi == std::string_view::npos ? 1 : semi + 1 - i;
}

}  // namespace

// Each quoted literal of the number format at [start, end) of `xml`, as its own text. A backslash
// escapes the next character, so `\"` opens nothing; an unclosed literal runs to the end.
void collect_format_literals(std::string_view xml, std::size_t start, std::size_t end,
                             std::optional<std::string_view> kind, std::vector<AttrText>& out) {
  const std::string_view raw = xml.substr(start, end - start);
  const auto take = [&](std::size_t from, std::size_t to) {
    auto text = package::decode_attr(raw.substr(from, to - from));
    if (text && !text->empty() && !is_data_noise(*text))
      out.push_back({std::move(*text), start + from, start + to, kind});
  };
  std::optional<std::size_t> open;
  for (std::size_t i = 0; i < raw.size();) {
    if (const std::size_t q = quote_mark(raw, i); q > 0) {
      if (open) {
        take(*open, i);
        open.reset();
      } else {
        open = i + q;
      }
      i += q;
    } else if (!open && raw[i] == '\\') {
      i += 1;
      if (i < raw.size()) i += raw_char(raw, i);
    } else {
      i += raw_char(raw, i);
    }
  }
  if (open) take(*open, raw.size());
}

void collect_rule_attrs(std::string_view xml, std::size_t tag_start, std::size_t tag_end,
                        std::string_view local, std::span<const AttrRule> rules, std::vector<AttrText>& out) {
  if (std::ranges::none_of(rules, [&](const AttrRule& r) { return contains(r.elements, local); })) return;
  for (const auto& attr : package::raw_attributes(xml, tag_start, tag_end)) {
    const std::string_view name = xml::local_name(attr.name);
    const AttrRule* claimed = nullptr;
    for (const auto& rule : rules) {
      if (contains(rule.elements, local) && contains(rule.attributes, name)) {
        claimed = &rule;
        break;
      }
    }
    if (claimed == nullptr) continue;
    if (claimed->format_literals) {
      collect_format_literals(xml, attr.value_start, attr.value_end, claimed->kind, out);
      continue;
    }
    auto text = package::decode_attr(xml.substr(attr.value_start, attr.value_end - attr.value_start));
    if (!text || is_data_noise(*text)) continue;
    out.push_back({std::move(*text), attr.value_start, attr.value_end, claimed->kind});
  }
}

bool is_header_footer(std::string_view local) {
  static constexpr std::array<std::string_view, 6> NAMES = {"oddHeader", "evenHeader", "firstHeader",
                                                            "oddFooter", "evenFooter", "firstFooter"};
  return std::ranges::find(NAMES, local) != NAMES.end();
}

bool is_prompt_placeholder(const xml::Event& ph) {
  const xml::Attribute* type = nullptr;
  for (const auto& a : ph.attributes) {
    if (a.name == "type") type = &a;
  }
  if (type == nullptr) return true;
  const auto value = package::decode_attr(type->raw_value);
  if (!value) return true;
  return !(*value == "sldNum" || *value == "dt" || *value == "ftr" || *value == "hdr");
}

std::string_view stem_of(std::string_view part) {
  if (const auto slash = part.rfind('/'); slash != std::string_view::npos) part.remove_prefix(slash + 1);
  if (part.size() > 3 && part.ends_with(".xml")) part.remove_suffix(4);
  return part;
}

}  // namespace docx
