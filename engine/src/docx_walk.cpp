// The walk of one part's XML into text nodes and paragraphs.
//
// One forward pass with the pull reader; no tree. The state is a handful of counters and flags plus
// two explicit stacks (container ids and table row counters), so input nesting never reaches the call
// stack. Paragraphs are not nested: the current paragraph stays current until the next paragraph or
// value element opens. A worksheet cell is at most one open `CellCtx`; its paragraph is opened at its
// first text. Skipping a subtree is a depth counter. Sheet header/footer texts are split into pieces at
// their field codes; each string literal of a worksheet formula is a paragraph. Word field
// instructions are gathered per field on a capped stack (fields nest) and split into arguments when
// the instruction ends; an argument becomes a paragraph whose nodes are its pieces in each
// instruction text. Nodes keep byte ranges into the given XML; only decoded texts are copied.

#include "engine/src/docx.h"

#include <algorithm>

#include "engine/src/columns.h"
#include "engine/src/package.h"
#include "engine/src/unicode.h"

namespace docx {

namespace {

bool contains(std::span<const std::string_view> list, std::string_view name) {
  return std::ranges::find(list, name) != list.end();
}

std::optional<char> break_char(std::span<const BreakTag> tags, std::string_view name) {
  for (const auto& t : tags) {
    if (t.name == name) return t.character;
  }
  return std::nullopt;
}

// Whether a cell value is what its type holds: a number, a boolean, an error code or an ISO date and
// time. Spreadsheet programs refuse any other value there, but a reader of the part sees it.
bool value_fits_type(std::string_view type, std::string_view value) {
  const auto only = [&](std::string_view allowed) {
    return !value.empty() && value.find_first_not_of(allowed) == std::string_view::npos;
  };
  if (type == "n") {
    const std::string_view digits = value.starts_with('-') ? value.substr(1) : value;
    return value.empty() || is_decimal_number(value) ||
           (!digits.empty() && digits.find_first_not_of("0123456789") == std::string_view::npos);
  }
  if (type == "b") return value == "0" || value == "1" || value == "true" || value == "false";
  if (type == "d") return only("0123456789-:.TZ+");
  if (type == "e") {
    constexpr std::string_view CODES[] = {"#NULL!",     "#DIV/0!", "#VALUE!",   "#REF!",         "#NAME?",
                                          "#NUM!",      "#N/A",    "#SPILL!",   "#CALC!",        "#FIELD!",
                                          "#BLOCKED!",  "#BUSY!",  "#CONNECT!", "#GETTING_DATA", "#UNKNOWN!",
                                          "#EXTERNAL!", "#PYTHON!"};
    return value.empty() || std::ranges::find(CODES, value) != std::end(CODES);
  }
  return false;
}

bool is_container(std::string_view local, bool sheet_cells) {
  static constexpr std::array<std::string_view, 10> NAMES = {
      "cm", "si", "sp", "tc", "rich", "comment", "endnote", "footnote", "txbxContent", "threadedComment"};
  if (std::ranges::find(NAMES, local) != NAMES.end()) return true;
  return sheet_cells && (local == "c" || is_header_footer(local));
}

DocxError xml_error(const error::Error& e) {
  return {DocxError::Kind::Xml, e.message + " at byte " + std::to_string(e.offset),
          e.code == error::ErrorCode::Limit};
}

DocxError text_error(std::string message) { return {DocxError::Kind::XmlText, std::move(message), false}; }

// The decoded value of the attribute with exactly this qualified name; none when absent or undecodable.
std::optional<std::string> attr_value(const xml::Event& e, std::string_view qualified) {
  for (const auto& a : e.attributes) {
    if (a.name == qualified) return package::decode_attr(a.raw_value);
  }
  return std::nullopt;
}

// An unsigned decimal, whitespace trimmed, one leading "+" allowed.
std::optional<std::uint64_t> read_index(std::string_view text) {
  text = unicode::trim(text);
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    const auto digit = static_cast<std::uint64_t>(c - '0');
    if (value > (UINT64_MAX - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

struct CellCtx {
  std::optional<std::string> type;
  std::optional<std::string> reference;
  std::optional<std::uint32_t> style;
  std::size_t tag_start = 0;
  std::size_t tag_end = 0;
  bool formula = false;
  std::optional<std::size_t> paragraph;
};

// One piece of a sheet header/footer text.
struct HfPiece {
  enum class Kind : std::uint8_t { Text, Code, Break };
  Kind kind = Kind::Text;
  std::string text;       // Text
  std::size_t start = 0;  // Text: raw range, relative to the text event
  std::size_t end = 0;
  char code = '\t';  // Code
};

bool is_hex(char32_t c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
bool is_digit(char32_t c) { return c >= '0' && c <= '9'; }

// Splits a header/footer text at its field codes and section breaks.
std::vector<HfPiece> hf_pieces(std::string_view raw) {
  const std::vector<RawChar> chars = raw_chars(raw);
  std::vector<HfPiece> pieces;
  HfPiece pending;
  bool has_pending = false;
  const auto flush = [&] {
    if (has_pending) pieces.push_back(std::move(pending));
    pending = HfPiece{};
    has_pending = false;
  };
  std::size_t i = 0;
  while (i < chars.size()) {
    const RawChar& c = chars[i];
    std::size_t consumed = 0;
    HfPiece::Kind kind = HfPiece::Kind::Code;
    char code = '\t';
    if (c.cp == '&' && i + 1 < chars.size()) {
      const char32_t n = chars[i + 1].cp;
      const char32_t upper = (n >= 'a' && n <= 'z') ? n - 32 : n;
      const auto at = [&](std::size_t k) { return i + k < chars.size() ? chars[i + k].cp : char32_t{0}; };
      if (n == '&') {
        consumed = 2;
        code = '&';
      } else if (upper == 'L' || upper == 'C' || upper == 'R') {
        consumed = 2;
        kind = HfPiece::Kind::Break;
      } else if (upper == 'K') {
        const bool colour = is_hex(at(2)) && is_hex(at(3)) && is_hex(at(4)) && is_hex(at(5)) &&
                            is_hex(at(6)) && is_hex(at(7));
        const bool theme = is_digit(at(2)) && is_digit(at(3)) && (at(4) == '+' || at(4) == '-') &&
                           is_digit(at(5)) && is_digit(at(6)) && is_digit(at(7));
        consumed = colour || theme ? 8 : 2;
      } else if (upper < 128 && std::string_view("ABDEFGHINOPSTUXYZ").find(static_cast<char>(upper)) !=
                                    std::string_view::npos) {
        consumed = 2;
      } else if (n == '"') {
        consumed = 2;
        while (i + consumed < chars.size() && chars[i + consumed].cp != '"') ++consumed;
        if (i + consumed < chars.size()) ++consumed;
      } else if (is_digit(n)) {
        consumed = 2;
        while (i + consumed < chars.size() && is_digit(chars[i + consumed].cp)) ++consumed;
      }
    }
    if (consumed == 0) {
      if (!has_pending) pending.start = c.start;
      has_pending = true;
      unicode::append_utf8(pending.text, c.cp);
      pending.end = c.end;
      ++i;
      continue;
    }
    flush();
    HfPiece piece;
    piece.kind = kind;
    piece.code = code;
    pieces.push_back(std::move(piece));
    i += consumed;
  }
  flush();
  return pieces;
}

// Word fields nested deeper are gathered into the innermost one kept.
constexpr std::size_t MAX_FIELD_DEPTH = 64;
// Stands between the instruction texts of a field around a nested field: ends a bare argument.
constexpr char32_t FIELD_GAP = 0;

// One character of a field instruction with its raw range in the part, and the text it came from.
struct FieldChar {
  char32_t cp = FIELD_GAP;
  std::size_t start = 0, end = 0;
  std::size_t piece = 0;
};

// One text a field instruction is written in: a `w:instrText` element or a `w:instr` attribute.
struct FieldPiece {
  NodeKind kind = NodeKind::ElementText;
  std::size_t anchor = 0;
  bool preserve = false;
};

// A field whose instruction is being gathered; `loose` for instruction text outside any field.
struct Field {
  std::vector<FieldChar> chars;
  std::vector<FieldPiece> pieces;
  bool done = false;
  bool loose = false;
};

// An argument of a field instruction: characters [begin, end) of it.
struct FieldArg {
  std::size_t begin = 0, end = 0;
  bool bare = false;
};

bool is_field_space(char32_t c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == FIELD_GAP; }

// The ASCII upper-case form of a bare word of an instruction.
std::string field_word(std::span<const FieldChar> chars) {
  std::string out;
  for (const auto& c : chars) {
    if (c.cp >= 0x80) return {};
    const char b = static_cast<char>(c.cp);
    out += (b >= 'a' && b <= 'z') ? static_cast<char>(b - 32) : b;
  }
  return out;
}

// The arguments detection reads: every quoted text, and the first bare argument (one that follows
// no switch) of a field naming a target. A quoted text runs to the next quote that no backslash
// escapes, or to the end.
std::vector<FieldArg> field_args(std::span<const FieldChar> chars) {
  static constexpr std::array<std::string_view, 5> TARGET_FIELDS = {"HYPERLINK", "INCLUDEPICTURE",
                                                                    "INCLUDETEXT", "LINK", "IMPORT"};
  std::vector<FieldArg> out;
  std::optional<std::string> keyword;
  bool target_field = false, after_switch = false, bare_taken = false;
  std::size_t i = 0;
  while (i < chars.size()) {
    const char32_t c = chars[i].cp;
    if (is_field_space(c)) {
      ++i;
      continue;
    }
    if (c == '"') {
      std::size_t j = i + 1;
      while (j < chars.size() && chars[j].cp != '"') j += chars[j].cp == '\\' && j + 1 < chars.size() ? 2 : 1;
      out.push_back({i + 1, std::min(j, chars.size()), false});
      i = j + 1;
      bare_taken = bare_taken || !after_switch;
      after_switch = false;
      continue;
    }
    std::size_t j = i;
    while (j < chars.size() && !is_field_space(chars[j].cp) && chars[j].cp != '"') ++j;
    if (c == '\\') {
      after_switch = true;
    } else if (!keyword) {
      keyword = field_word(chars.subspan(i, j - i));
      target_field = std::ranges::find(TARGET_FIELDS, *keyword) != TARGET_FIELDS.end();
    } else {
      if (target_field && !after_switch && !bare_taken) {
        out.push_back({i, j, true});
        bare_taken = true;
      }
      after_switch = false;
    }
    i = j;
  }
  return out;
}

// A string literal of a spreadsheet formula: characters [begin, end) inside its quotes, and its text
// with each doubled quote read as one.
struct FormulaLiteral {
  std::size_t begin = 0, end = 0;
  std::string text;
};

// The string literals of a formula; a quoted sheet name ('...') is passed over. An unclosed literal
// runs to the end.
std::vector<FormulaLiteral> formula_literals(std::span<const RawChar> chars) {
  std::vector<FormulaLiteral> out;
  std::size_t i = 0;
  while (i < chars.size()) {
    const char32_t q = chars[i].cp;
    if (q != '"' && q != '\'') {
      ++i;
      continue;
    }
    FormulaLiteral literal{i + 1, i + 1, {}};
    std::size_t j = i + 1;
    for (; j < chars.size(); ++j) {
      if (chars[j].cp != q) {
        unicode::append_utf8(literal.text, chars[j].cp);
        continue;
      }
      if (j + 1 < chars.size() && chars[j + 1].cp == q) {
        unicode::append_utf8(literal.text, q);
        ++j;
        continue;
      }
      break;
    }
    literal.end = std::min(j, chars.size());
    if (q == '"' && !literal.text.empty()) out.push_back(std::move(literal));
    i = j + 1;
  }
  return out;
}

// Elements of a worksheet that hold a formula besides a cell's "f": data validation lists and
// conditional formats ("xm:f" inside their extension forms).
bool is_formula_element(std::string_view qname) {
  return qname == "formula1" || qname == "formula2" || qname == "formula" || qname == "xm:f";
}

// A chart's reference to its data: some writers put a series or axis title there as a string literal
// instead of a cell reference, with no cached value beside it.
bool is_chart_formula(std::string_view qname) { return qname == "c:f" || qname == "cx:f"; }

// A defined name's formula, and a table column's calculated and totals formulas.
bool is_named_formula(std::string_view qname) {
  return qname == "definedName" || qname == "calculatedColumnFormula" || qname == "totalsRowFormula";
}

class Walk {
 public:
  Walk(std::string_view xml, const TagSchema& schema, std::span<const AttrRule> rules,
       const sheet_dates::BirthDateCells* birth_dates)
      : xml_(xml), schema_(schema), rules_(rules), birth_dates_(birth_dates) {}

  Result<Walked> run() {
    // Text parts hold a node every few dozen bytes; one reservation saves the regrowth copies.
    out_.nodes.reserve(xml_.size() / 128);
    xml::Reader reader(xml_);
    for (;;) {
      auto event = reader.next();
      if (!event) return std::unexpected(xml_error(event.error()));
      if (!*event) break;
      const xml::Event& e = **event;
      Result<void> done;
      switch (e.kind) {
        case xml::EventKind::StartTag:
          done = start(e);
          break;
        case xml::EventKind::EmptyTag:
          if (skip_ == 0) {
            empty(e);
          } else {
            collect_rule_attrs(xml_, e.start, e.end, xml::local_name(e.name), cached_format_rules(), attrs_);
          }
          break;
        case xml::EventKind::EndTag:
          end(e);
          break;
        case xml::EventKind::Text:
          if (skip_ == 0 || in_format_code_) done = text(e);
          break;
        default:
          break;
      }
      if (!done) return std::unexpected(done.error());
    }
    return finish();
  }

 private:
  std::size_t open_paragraph(std::optional<std::string> label) {
    const std::size_t index = out_.paragraph_count++;
    out_.labels.push_back(std::move(label));
    out_.sources.push_back({});
    out_.containers.push_back(containers_.empty() ? 0 : containers_.back());
    out_.header_rows.push_back(!tables_.empty() && tables_.back() == 1);
    if (!grid_.empty() && grid_.back().column && grid_.back().row > 0 && index <= UINT32_MAX)
      out_.table_cells.emplace_back(static_cast<std::uint32_t>(index),
                                    TableCell{grid_.back().id, grid_.back().row - 1, *grid_.back().column});
    return index;
  }

  void make_current(std::size_t index) {
    current_ = index;
    opened_ = true;
  }

  void synthetic(char c, std::size_t paragraph) {
    TextNode n;
    n.text.assign(1, c);
    n.kind = NodeKind::Synthetic;
    n.paragraph = paragraph;
    out_.nodes.push_back(std::move(n));
  }

  // A Word symbol run inside a run: the character it shows, a node of its own over the whole
  // element, so that a replacement can put text in its place. A symbol font's own code
  // (U+F000..U+F0FF) shows as the byte's letter in a text font and as a picture in a symbol font.
  void symbol(const xml::Event& e) {
    if (!schema_.word_text || !in_run_ || !opened_ || e.name != "w:sym") return;
    const auto code = attr_value(e, "w:char");
    if (!code || code->empty() || code->size() > 6) return;
    char32_t cp = 0;
    for (const char c : *code) {
      if (!is_hex(static_cast<unsigned char>(c))) return;  // also a sign or a blank
      cp = cp * 16 + static_cast<char32_t>(c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10);
    }
    if (cp >= 0xF000 && cp <= 0xF0FF) {
      const std::string font = unicode::ascii_lower(attr_value(e, "w:font").value_or(""));
      constexpr std::string_view SYMBOL_FONTS[] = {"symbol", "wingding", "webding", "dingbat", "marlett"};
      if (std::ranges::none_of(SYMBOL_FONTS, [&](std::string_view f) { return font.contains(f); }))
        cp -= 0xF000;
    }
    if (cp < 0x20 || (cp >= 0x7F && cp < 0xA0) || (cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF) return;
    TextNode n;
    unicode::append_utf8(n.text, cp);
    n.kind = NodeKind::Symbol;
    n.start = n.anchor = e.start;
    n.end = e.end;
    n.paragraph = current_;
    out_.nodes.push_back(std::move(n));
  }

  // Word's no-break and optional hyphens inside a run: U+2011 and U+00AD, each a node of its own over
  // the whole element as a symbol is, so that a name written with one is read whole.
  void hyphen(const xml::Event& e) {
    if (!schema_.word_text || !in_run_ || !opened_) return;
    const bool no_break = e.name == "w:noBreakHyphen";
    if (!no_break && e.name != "w:softHyphen") return;
    TextNode n;
    unicode::append_utf8(n.text, no_break ? 0x2011 : 0x00AD);
    n.kind = NodeKind::Symbol;
    n.start = n.anchor = e.start;
    n.end = e.end;
    n.paragraph = current_;
    out_.nodes.push_back(std::move(n));
  }

  std::size_t cell_paragraph() {
    if (!cell_->paragraph) cell_->paragraph = open_paragraph(cell_->reference);
    return *cell_->paragraph;
  }

  Result<void> start(const xml::Event& e) {
    const std::string_view qname = e.name;
    const std::string_view local = xml::local_name(qname);
    if (skip_ == 0) {
      collect_rule_attrs(xml_, e.start, e.end, local, rules_, attrs_);
      if (is_container(local, schema_.sheet_cells)) containers_.push_back(next_container_++);
    } else {
      // A chart's cached numbers are no text, but their number formats show quoted literals.
      collect_rule_attrs(xml_, e.start, e.end, local, cached_format_rules(), attrs_);
      if (local == "formatCode") in_format_code_ = true;
    }
    if (local == "tr" && !tables_.empty()) ++tables_.back();
    if (local == "tbl") tables_.push_back(0);
    grid_start(local);
    if (skip_ == 0 && schema_.skip_prompts) {
      if (local == "sp") {
        in_shape_ = true;
        prompt_shape_ = false;
      } else if (local == "ph" && in_shape_) {
        prompt_shape_ = is_prompt_placeholder(e);
      }
    }
    if (skip_ > 0) {
      ++skip_;
      return {};
    }
    if (schema_.word_text) {
      if (qname == "w:instrText" || qname == "w:delInstrText") return open_instruction(e);
      if (qname == "w:fldChar") field_char(e);
      if (qname == "w:fldSimple") simple_field(e);
    }
    if (contains(schema_.skipped_tags, qname) || (prompt_shape_ && local == "txBody")) {
      skip_ = 1;
    } else if (contains(schema_.paragraph_tags, qname)) {
      std::optional<std::string> label;
      if (qname == "comment" || qname == "threadedComment") label = attr_value(e, "ref");
      make_current(open_paragraph(std::move(label)));
    } else if (contains(schema_.value_tags, qname)) {
      const bool hf_name = qname.size() > 5 && (qname.ends_with("Header") || qname.ends_with("Footer"));
      make_current(open_paragraph(hf_name ? std::optional<std::string>("header") : std::nullopt));
      header_footer_ = schema_.sheet_cells && is_header_footer(local);
      anchor_ = e.end - 1;
      text_mode_ = 1;
    } else if (contains(schema_.run_tags, qname)) {
      in_run_ = true;
    } else if (contains(schema_.text_tags, qname)) {
      anchor_ = e.end - 1;
      text_mode_ = 1;
      if (qname == "t" || qname == "w:t" || qname == "w:delText") {
        text_mode_ = 0;
        for (const auto& a : e.attributes) {
          if (a.name != "xml:space") continue;
          auto value = xml::unescape(a.raw_value);
          if (!value) return std::unexpected(text_error(value.error().message));
          text_mode_ = *value == "preserve" ? 1 : 0;
          break;
        }
      }
    } else if (schema_.sheet_cells && qname == "c") {
      CellCtx c;
      c.type = attr_value(e, "t");
      c.reference = attr_value(e, "r");
      if (const auto s = attr_value(e, "s")) {
        if (const auto v = read_index(*s); v && *v <= UINT32_MAX) c.style = static_cast<std::uint32_t>(*v);
      }
      c.tag_start = e.start;
      c.tag_end = e.end;
      cell_ = std::move(c);
    } else if (schema_.sheet_cells && qname == "f") {
      if (cell_) cell_->formula = true;
      in_formula_ = true;
    } else if ((schema_.sheet_cells && is_formula_element(qname)) ||
               (schema_.name_formulas && is_named_formula(qname)) || is_chart_formula(qname)) {
      in_formula_ = true;
    } else if (schema_.sheet_cells && qname == "v") {
      if (cell_) {
        in_value_ = true;
        value_start_ = e.start;
        value_node_.reset();
      }
    } else if (!schema_.word_text && opened_) {
      if (const auto c = break_char(schema_.break_tags, qname)) synthetic(*c, current_);
    }
    return {};
  }

  void empty(const xml::Event& e) {
    const std::string_view qname = e.name;
    const std::string_view local = xml::local_name(qname);
    collect_rule_attrs(xml_, e.start, e.end, local, rules_, attrs_);
    if (schema_.skip_prompts && in_shape_ && local == "ph") prompt_shape_ = is_prompt_placeholder(e);
    if (schema_.word_text && qname == "w:fldChar") field_char(e);
    if (schema_.word_text && qname == "w:fldSimple") simple_field(e);
    if (schema_.sheet_cells && qname == "f") {
      if (cell_) cell_->formula = true;
      return;
    }
    if (opened_ && !schema_.break_tags.empty() && (!schema_.word_text || in_run_)) {
      if (const auto c = break_char(schema_.break_tags, qname)) synthetic(*c, current_);
    }
    symbol(e);
    hyphen(e);
    // A Word cell spanning columns, and grid columns a row leaves out before its first cell.
    if (!grid_.empty() && (qname == "w:gridSpan" || qname == "w:gridBefore")) {
      const auto value = read_index(attr_value(e, "w:val").value_or(""));
      const std::uint32_t n =
          value ? static_cast<std::uint32_t>(std::min<std::uint64_t>(*value, MAX_GRID_SPAN)) : 0;
      if (qname == "w:gridBefore") {
        grid_.back().next_column += n;
      } else if (n > 1) {
        grid_.back().next_column += n - 1;
      }
    }
  }

  // Table rows and grid columns, for the paragraphs of table cells.
  void grid_start(std::string_view local) {
    if (local == "tbl") {
      grid_.push_back({next_table_++, 0, 0, std::nullopt});
      return;
    }
    if (grid_.empty()) return;
    OpenTable& t = grid_.back();
    if (local == "tr") {
      ++t.row;
      t.next_column = 0;
      t.column.reset();
    } else if (local == "tc") {
      // A slide's merged cell is followed by a cell of its own for each column it spans; a Word cell
      // spanning columns stands alone (its w:gridSpan is read in `empty`).
      t.column = t.next_column++;
    }
  }

  void end(const xml::Event& e) {
    const std::string_view qname = e.name;
    const std::string_view local = xml::local_name(qname);
    if (schema_.skip_prompts && skip_ == 0 && local == "sp") {
      in_shape_ = false;
      prompt_shape_ = false;
    }
    if (skip_ == 0 && is_container(local, schema_.sheet_cells) && !containers_.empty())
      containers_.pop_back();
    if (local == "tbl" && !tables_.empty()) tables_.pop_back();
    if (local == "tbl" && !grid_.empty()) grid_.pop_back();
    if (local == "tc" && !grid_.empty()) grid_.back().column.reset();
    if (local == "formatCode") in_format_code_ = false;
    if (skip_ > 0) {
      --skip_;
      return;
    }
    if (qname == "w:instrText" || qname == "w:delInstrText") in_instr_ = false;
    if (contains(schema_.text_tags, qname) || contains(schema_.value_tags, qname)) {
      text_mode_ = 2;
      header_footer_ = false;
    }
    if (contains(schema_.run_tags, qname)) in_run_ = false;
    if (schema_.sheet_cells && qname == "c") cell_.reset();
    if ((schema_.sheet_cells && (qname == "f" || is_formula_element(qname))) ||
        (schema_.name_formulas && is_named_formula(qname)) || is_chart_formula(qname))
      in_formula_ = false;
    if (schema_.sheet_cells && qname == "v") {
      in_value_ = false;
      if (value_node_) out_.nodes[*value_node_].value_end = e.end;
      value_node_.reset();
    }
  }

  Result<void> text(const xml::Event& e) {
    if (in_format_code_) {
      collect_format_literals(xml_, e.start, e.end, std::nullopt, attrs_);
      return {};
    }
    if (in_instr_) return instruction_text(e);
    if (in_formula_) return formula_text(e);
    if (text_mode_ != 2) {
      if (header_footer_) return header_footer(e);
      auto decoded = xml::unescape(e.text);
      if (!decoded) return std::unexpected(text_error(decoded.error().message));
      std::size_t paragraph = current_;
      if (cell_) paragraph = cell_paragraph();
      TextNode n;
      n.text = std::move(*decoded);
      n.preserve = text_mode_ == 1;
      n.start = e.start;
      n.end = e.end;
      n.anchor = anchor_;
      n.paragraph = paragraph;
      out_.nodes.push_back(std::move(n));
      return {};
    }
    if (!cell_ || !in_value_) return {};
    auto decoded = xml::unescape(e.text);
    if (!decoded) return std::unexpected(text_error(decoded.error().message));
    const std::string_view type = cell_->type ? std::string_view(*cell_->type) : std::string_view("n");
    std::optional<std::string> shown;
    bool date_step = false;
    if (type == "str") {
      shown = *decoded;
    } else if (type != "s" && !value_fits_type(type, unicode::trim(*decoded))) {
      shown = *decoded;
    } else if (type == "n") {
      const auto digits = std::ranges::count_if(*decoded, [](char c) { return c >= '0' && c <= '9'; });
      if (!decoded->empty() && digits >= 6 && !is_decimal_number(unicode::trim(*decoded)))
        shown = *decoded;
      else
        date_step = true;
    } else if (type == "d") {
      date_step = true;
    } else if (type == "s") {
      const auto index = read_index(*decoded);
      if (index && cell_->reference) out_.shared_refs.push_back({*index, *cell_->reference});
      return {};
    } else {
      return {};
    }
    if (date_step && birth_dates_ != nullptr && cell_->reference)
      shown = birth_dates_->shown(*cell_->reference, cell_->style, type, *decoded);
    if (!shown) return {};
    TextNode n;
    n.text = std::move(*shown);
    n.kind = NodeKind::CellValue;
    n.preserve = type == "str" || cell_->formula;
    n.start = e.start;
    n.end = e.end;
    n.anchor = value_start_;
    n.value_end = e.end;
    n.cell_tag_start = cell_->tag_start;
    n.cell_tag_end = cell_->tag_end;
    n.paragraph = cell_paragraph();
    value_node_ = out_.nodes.size();
    out_.nodes.push_back(std::move(n));
    return {};
  }

  Result<void> header_footer(const xml::Event& e) {
    if (!unicode::is_valid_utf8(e.text)) return std::unexpected(text_error("invalid UTF-8"));
    for (auto& piece : hf_pieces(e.text)) {
      switch (piece.kind) {
        case HfPiece::Kind::Text: {
          TextNode n;
          n.text = std::move(piece.text);
          n.preserve = text_mode_ == 1;
          n.start = e.start + piece.start;
          n.end = e.start + piece.end;
          n.anchor = anchor_;
          n.paragraph = current_;
          out_.nodes.push_back(std::move(n));
          break;
        }
        case HfPiece::Kind::Code:
          synthetic(piece.code, current_);
          break;
        case HfPiece::Kind::Break:
          if (!out_.nodes.empty() && out_.nodes.back().paragraph == current_) {
            const std::size_t index = out_.paragraph_count++;
            out_.labels.emplace_back("header");
            out_.sources.push_back({});
            out_.containers.push_back(next_container_++);
            out_.header_rows.push_back(false);
            make_current(index);
          }
          break;
      }
    }
    return {};
  }

  // A paragraph of code text (a field instruction's argument, a formula's literal) in a container of
  // its own. Text before any paragraph belongs to paragraph 0, which code text must not take.
  std::size_t open_code_paragraph() {
    if (out_.paragraph_count == 0) open_paragraph(std::nullopt);
    const std::size_t paragraph = out_.paragraph_count++;
    out_.labels.emplace_back();
    out_.sources.push_back({ParagraphSource::Kind::AttributeText, FIELD_CODE_KIND});
    out_.containers.push_back(next_container_++);
    out_.header_rows.push_back(false);
    return paragraph;
  }

  // Each string literal of a formula is a paragraph of its own, written back inside its quotes.
  Result<void> formula_text(const xml::Event& e) {
    if (!unicode::is_valid_utf8(e.text)) return std::unexpected(text_error("invalid UTF-8"));
    const std::vector<RawChar> chars = raw_chars(e.text);
    for (auto& literal : formula_literals(chars)) {
      if (is_data_noise(literal.text)) continue;
      // Listed and re-scanned like a field instruction's argument: the formula is read whole.
      const std::size_t paragraph = open_code_paragraph();
      TextNode n;
      n.text = std::move(literal.text);
      n.preserve = true;
      n.quoted = true;
      n.start = e.start + chars[literal.begin].start;
      n.end = e.start + (literal.end < chars.size() ? chars[literal.end].start : e.text.size());
      n.anchor = e.start;
      n.paragraph = paragraph;
      out_.nodes.push_back(std::move(n));
    }
    return {};
  }

  // ---- Word fields

  Result<void> open_instruction(const xml::Event& e) {
    bool preserve = false;
    for (const auto& a : e.attributes) {
      if (a.name != "xml:space") continue;
      auto value = xml::unescape(a.raw_value);
      if (!value) return std::unexpected(text_error(value.error().message));
      preserve = *value == "preserve";
      break;
    }
    instr_ = {NodeKind::ElementText, e.end - 1, preserve};
    in_instr_ = true;
    return {};
  }

  Result<void> instruction_text(const xml::Event& e) {
    if (!unicode::is_valid_utf8(e.text)) return std::unexpected(text_error("invalid UTF-8"));
    if (fields_.empty() || fields_.back().done) {
      Field loose;
      loose.loose = true;
      fields_.push_back(std::move(loose));
    }
    gather(fields_.back(), instr_, e.start, e.text);
    return {};
  }

  static void gather(Field& field, const FieldPiece& piece, std::size_t base, std::string_view raw) {
    const std::size_t index = field.pieces.size();
    field.pieces.push_back(piece);
    for (const auto& c : raw_chars(raw)) field.chars.push_back({c.cp, base + c.start, base + c.end, index});
  }

  // Instruction text met outside a field ends at the next field mark.
  void close_loose() {
    while (!fields_.empty() && fields_.back().loose) {
      emit(fields_.back());
      fields_.pop_back();
    }
  }

  void field_char(const xml::Event& e) {
    close_loose();
    const auto type = attr_value(e, "w:fldCharType");
    if (!type) return;
    const auto gap = [&] {
      if (!fields_.empty() && !fields_.back().done) fields_.back().chars.push_back({});
    };
    if (*type == "begin") {
      if (fields_.size() >= MAX_FIELD_DEPTH) {
        ++fields_over_;
        return;
      }
      gap();
      fields_.emplace_back();
    } else if (*type == "separate") {
      if (fields_over_ == 0 && !fields_.empty()) emit(fields_.back());
    } else if (*type == "end") {
      if (fields_over_ > 0) {
        --fields_over_;
      } else if (!fields_.empty()) {
        emit(fields_.back());
        fields_.pop_back();
        gap();
      }
    }
  }

  void simple_field(const xml::Event& e) {
    close_loose();
    for (const auto& a : e.attributes) {
      if (a.name != "w:instr" || !unicode::is_valid_utf8(a.raw_value)) continue;
      Field field;
      gather(field, {NodeKind::Attribute, a.value_start, false}, a.value_start, a.raw_value);
      emit(field);
      return;
    }
  }

  // The arguments of a field's instruction become paragraphs, once.
  void emit(Field& field) {
    if (field.done) return;
    field.done = true;
    const auto& chars = field.chars;
    for (const FieldArg& arg : field_args(chars)) {
      std::string text;
      for (std::size_t k = arg.begin; k < arg.end; ++k) {
        if (chars[k].cp != FIELD_GAP) unicode::append_utf8(text, chars[k].cp);
      }
      if (is_data_noise(text)) continue;
      const std::size_t paragraph = open_code_paragraph();
      // One node per instruction text the argument runs through.
      for (std::size_t k = arg.begin; k < arg.end;) {
        if (chars[k].cp == FIELD_GAP) {
          ++k;
          continue;
        }
        const FieldPiece& piece = field.pieces[chars[k].piece];
        TextNode n;
        std::size_t last = k;
        while (last < arg.end && chars[last].cp != FIELD_GAP && chars[last].piece == chars[k].piece)
          unicode::append_utf8(n.text, chars[last++].cp);
        n.kind = piece.kind;
        n.preserve = piece.preserve;
        n.start = chars[k].start;
        n.end = chars[last - 1].end;
        n.anchor = piece.anchor;
        n.paragraph = paragraph;
        n.bare = arg.bare;
        out_.nodes.push_back(std::move(n));
        k = last;
      }
    }
    field.chars = {};
    field.pieces = {};
  }

  Walked finish() {
    while (!fields_.empty()) {
      emit(fields_.back());
      fields_.pop_back();
    }
    if (out_.paragraph_count == 0 && !out_.nodes.empty()) out_.paragraph_count = 1;
    out_.labels.resize(out_.paragraph_count);
    out_.sources.resize(out_.paragraph_count);
    out_.containers.resize(out_.paragraph_count, 0);
    out_.header_rows.resize(out_.paragraph_count, false);
    for (auto& a : attrs_) {
      TextNode n;
      n.text = std::move(a.text);
      n.kind = NodeKind::Attribute;
      n.start = a.start;
      n.end = a.end;
      n.anchor = a.start;
      n.paragraph = out_.paragraph_count++;
      out_.nodes.push_back(std::move(n));
      out_.labels.emplace_back();
      out_.sources.push_back({ParagraphSource::Kind::AttributeText, a.kind});
      out_.containers.push_back(next_container_++);
      out_.header_rows.push_back(false);
    }
    return std::move(out_);
  }

  std::string_view xml_;
  const TagSchema& schema_;
  std::span<const AttrRule> rules_;
  const sheet_dates::BirthDateCells* birth_dates_;

  Walked out_;
  std::size_t current_ = 0;
  bool opened_ = false;
  std::vector<std::uint64_t> containers_;
  std::uint64_t next_container_ = 1;
  std::vector<std::uint32_t> tables_;
  struct OpenTable {
    std::uint32_t id = 0;
    std::uint32_t row = 0;  // rows begun so far
    std::uint32_t next_column = 0;
    std::optional<std::uint32_t> column;  // of the cell open, if any
  };
  // A cell spans at most this many grid columns as this walk counts them.
  static constexpr std::uint64_t MAX_GRID_SPAN = 1024;
  std::vector<OpenTable> grid_;
  std::uint32_t next_table_ = 1;
  std::size_t skip_ = 0;
  int text_mode_ = 2;  // 2 no text element open, 1 open keeping whitespace, 0 open without preserve
  bool in_run_ = false;
  bool header_footer_ = false;
  bool in_shape_ = false;
  bool prompt_shape_ = false;
  std::optional<CellCtx> cell_;
  bool in_value_ = false;
  std::size_t value_start_ = 0;
  std::optional<std::size_t> value_node_;
  std::size_t anchor_ = 0;
  std::vector<AttrText> attrs_;
  std::vector<Field> fields_;    // open Word fields, innermost last
  std::size_t fields_over_ = 0;  // fields begun past MAX_FIELD_DEPTH and not yet ended
  bool in_instr_ = false;
  FieldPiece instr_;             // the instruction text element open
  bool in_formula_ = false;      // a formula's text element (worksheet, name, chart) is open
  bool in_format_code_ = false;  // a chart cache's number format is open
};

}  // namespace

Result<Walked> index_cells(std::string_view xml, const TagSchema& schema, std::span<const AttrRule> rules,
                           const sheet_dates::BirthDateCells* birth_dates) {
  return Walk(xml, schema, rules, birth_dates).run();
}

std::map<std::string, std::set<std::string, std::less<>>> birth_date_columns(
    std::span<const Part> parts, std::span<const SheetRefs> refs) {
  std::set<std::uint64_t> heading_indexes;
  for (const auto& sheet : refs) {
    for (const auto& r : sheet.refs) {
      if (in_first_row(r.cell)) heading_indexes.insert(r.index);
    }
  }
  std::map<std::uint64_t, std::string> heading_texts;
  if (!heading_indexes.empty()) {
    for (const auto& part : parts) {
      if (part.name != "xl/sharedStrings.xml") continue;
      for (const auto& n : part.nodes) {
        if (heading_indexes.contains(n.paragraph)) heading_texts[n.paragraph] += n.text;
      }
    }
  }
  std::map<std::string, std::set<std::string, std::less<>>> out;
  const auto add_heading = [&](const std::string& part, std::string_view reference, std::string_view text) {
    if (columns::heading_kind(text) != columns::ColumnKind::BirthDate) return;
    std::size_t letters = 0;
    while (letters < reference.size() && ((reference[letters] >= 'a' && reference[letters] <= 'z') ||
                                          (reference[letters] >= 'A' && reference[letters] <= 'Z')))
      ++letters;
    out[part].insert(std::string(reference.substr(0, letters)));
  };
  for (const auto& part : parts) {
    if (part.part_class != "sheet" || part.name == "xl/sharedStrings.xml") continue;
    std::vector<std::string> texts(part.labels.size());
    for (const auto& n : part.nodes) {
      if (n.paragraph < texts.size()) texts[n.paragraph] += n.text;
    }
    for (std::size_t p = 0; p < part.labels.size(); ++p) {
      const auto& label = part.labels[p];
      if (label && *label != "header" && in_first_row(*label)) add_heading(part.name, *label, texts[p]);
    }
    for (const auto& sheet : refs) {
      if (sheet.part != part.name) continue;
      for (const auto& r : sheet.refs) {
        if (!in_first_row(r.cell)) continue;
        if (const auto it = heading_texts.find(r.index); it != heading_texts.end())
          add_heading(part.name, r.cell, it->second);
      }
    }
  }
  return out;
}

RawChar raw_char_at(std::string_view raw, std::size_t i) {
  if (raw[i] == '&') {
    // A reference is at most 10 bytes long: look no further, or a text of many "&" reads in quadratic time.
    const auto near = raw.substr(i + 1, 10).find(';');
    const auto semi = near == std::string_view::npos ? near : i + 1 + near;
    if (semi != std::string_view::npos) {
      const std::string_view name = raw.substr(i + 1, semi - i - 1);
      std::optional<char32_t> cp;
      if (name == "lt")
        cp = '<';
      else if (name == "gt")
        cp = '>';
      else if (name == "amp")
        cp = '&';
      else if (name == "quot")
        cp = '"';
      else if (name == "apos")
        cp = '\'';
      else if (name.size() > 1 && name[0] == '#') {
        const bool hex = name[1] == 'x' || name[1] == 'X';
        const std::string_view digits = name.substr(hex ? 2 : 1);
        std::uint32_t v = 0;
        bool ok = !digits.empty();
        for (const char c : digits) {
          int d = -1;
          if (c >= '0' && c <= '9')
            d = c - '0';
          else if (hex && c >= 'a' && c <= 'f')
            d = c - 'a' + 10;
          else if (hex && c >= 'A' && c <= 'F')
            d = c - 'A' + 10;
          if (d < 0 || v > 0x10FFFF) {
            ok = false;
            break;
          }
          v = v * (hex ? 16 : 10) + static_cast<std::uint32_t>(d);
        }
        if (ok && v <= 0x10FFFF && (v < 0xD800 || v > 0xDFFF)) cp = static_cast<char32_t>(v);
      }
      if (cp) return {*cp, i, semi + 1};
    }
  }
  const unicode::Char c = unicode::decode_at(raw, i);
  return {c.cp, i, i + c.len};
}

std::vector<RawChar> raw_chars(std::string_view raw) {
  std::vector<RawChar> out;
  for (std::size_t i = 0; i < raw.size(); i = out.back().end) out.push_back(raw_char_at(raw, i));
  return out;
}

}  // namespace docx
