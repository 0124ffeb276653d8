#include "engine/src/report_pdf.h"

#include <algorithm>
#include <array>
#include <concepts>
#include <cstdio>
#include <utility>

#include "engine/src/dates.h"
#include "engine/src/pdf/afm.h"
#include "engine/src/pdf/cjk_font.h"
#include "engine/src/unicode.h"

namespace report_pdf {

namespace {

using report_docx::ReportWords;

// Decodes UTF-8 into code points (a malformed byte is U+FFFD).
std::vector<char32_t> chars_of(std::string_view text) {
  std::vector<char32_t> out;
  out.reserve(text.size());
  for (std::size_t at = 0; at < text.size();) {
    const unicode::Char c = unicode::decode_at(text, at);
    out.push_back(c.cp);
    at += c.len;
  }
  return out;
}

bool has_code(char32_t c) { return pdf::afm::win_ansi_code(c).has_value(); }

// The character the CJK font shows for `c`.
char32_t cjk_shown(char32_t c) { return c > 0xFFFF ? U'?' : c; }

std::string_view face_of(std::uint8_t kind) {
  if (kind == BOLD) return "Helvetica-Bold";
  if (kind == MONO) return "Courier";
  return "Helvetica";
}

std::string_view resource_of(std::uint8_t kind) {
  if (kind == BOLD) return "F2";
  if (kind == MONO) return "F3";
  return "F1";
}

// Advance width in thousandths of an em.
float advance(char32_t c, std::uint8_t kind) {
  if (const auto code = pdf::afm::win_ansi_code(c)) {
    std::string_view glyph = "question";
    if (const auto* enc = pdf::afm::encoding("WinAnsiEncoding"); enc && (*enc)[*code]) glyph = *(*enc)[*code];
    const auto* font = pdf::afm::core_font(face_of(kind));
    if (font) {
      if (const auto it = font->widths.find(glyph); it != font->widths.end()) return it->second;
    }
    return 500.0f;
  }
  return pdf::cjk_font::advance(cjk_shown(c));
}

float char_width(char32_t c, std::uint8_t kind, float size) { return size * (advance(c, kind) / 1000.0f); }

bool is_closing_mark(char32_t c) {
  static constexpr char32_t MARKS[] = {U'!',   U')',   U',',   U'.',   U':',   U';',   U'?',   U']',
                                       U'}',   0x2019, 0x201D, 0x3001, 0x3002, 0x300B, 0x300D, 0x300F,
                                       0x3011, 0xFF01, 0xFF09, 0xFF0C, 0xFF1A, 0xFF1B, 0xFF1F};
  return std::ranges::find(MARKS, c) != std::end(MARKS);
}

std::string_view trim_end(std::string_view text) {
  while (!text.empty()) {
    const unicode::Char c = unicode::decode_before(text, text.size());
    if (!unicode::is_white_space(c.cp)) break;
    text.remove_suffix(c.len);
  }
  return text;
}

bool all_white(std::string_view text) { return trim_end(text).empty(); }

void add_cjk(std::set<char32_t>& set, std::string_view text) {
  for (const char32_t c : chars_of(text)) {
    if (!has_code(c)) set.insert(cjk_shown(c));
  }
}

std::string dec(std::uint64_t n) { return std::to_string(n); }

std::string printed(const char* format, auto... values) {
  char buf[64];
  const int n = std::snprintf(buf, sizeof buf, format, values...);
  return std::string(buf, static_cast<std::size_t>(std::max(n, 0)));
}

std::string arg_text(std::string_view s) { return std::string(s); }
std::string arg_text(std::integral auto v) { return std::to_string(v); }

// `pattern` with each "{}" replaced by the next argument's text.
template <typename... Args>
std::string fmt(std::string_view pattern, const Args&... args) {
  const std::string texts[] = {arg_text(args)...};
  std::string out;
  std::size_t next = 0;
  for (std::size_t i = 0; i < pattern.size(); ++i) {
    if (pattern[i] == '{' && i + 1 < pattern.size() && pattern[i + 1] == '}') {
      out += texts[next++];
      ++i;
    } else {
      out += pattern[i];
    }
  }
  return out;
}

}  // namespace

std::string num(float value) { return printed("%.2f", static_cast<double>(value)); }

// --- Strings ---

std::string win_ansi_literal(std::string_view text) {
  std::string out = "(";
  for (const char32_t c : chars_of(text)) {
    const std::uint8_t code = pdf::afm::win_ansi_code(c).value_or('?');
    if (code == '(' || code == ')' || code == '\\') {
      out += '\\';
      out += static_cast<char>(code);
    } else if (code < 32 || code > 126) {
      out += printed("\\%03o", static_cast<unsigned>(code));
    } else {
      out += static_cast<char>(code);
    }
  }
  out += ')';
  return out;
}

std::string ucs2_hex(std::string_view text) {
  std::string out = "<";
  for (const char32_t c : chars_of(text)) out += printed("%04X", static_cast<unsigned>(cjk_shown(c)));
  out += '>';
  return out;
}

std::string text_string(std::string_view text) {
  const auto chars = chars_of(text);
  if (std::ranges::all_of(chars, [](char32_t c) { return c >= 0x20 && c <= 0x7E; }))
    return win_ansi_literal(text);
  std::string out = "<FEFF";
  for (const char32_t c : chars) {
    if (c > 0xFFFF) {
      const std::uint32_t v = c - 0x10000;
      out += printed("%04X%04X", 0xD800 + (v >> 10), 0xDC00 + (v & 0x3FF));
    } else {
      out += printed("%04X", static_cast<unsigned>(c));
    }
  }
  out += '>';
  return out;
}

// --- Measuring and breaking ---

float width(std::string_view text, std::uint8_t kind, float size) {
  float sum = 0.0f;
  for (const char32_t c : chars_of(text)) sum += advance(c, kind);
  return size * (sum / 1000.0f);
}

std::vector<std::string> wrap(std::string_view text, std::uint8_t kind, float size, float max_width) {
  struct Token {
    std::string text;
    bool space = false;
  };
  std::vector<Token> tokens;
  std::string word;
  const auto end_word = [&] {
    if (!word.empty()) tokens.push_back({std::move(word), false});
    word.clear();
  };
  const auto joins_previous = [&] { return !tokens.empty() && !tokens.back().space; };
  for (const char32_t c : chars_of(text)) {
    if (c == U' ') {
      end_word();
      tokens.push_back({" ", true});
    } else if (has_code(c)) {
      if (is_closing_mark(c) && word.empty() && joins_previous()) {
        unicode::append_utf8(tokens.back().text, c);
      } else {
        unicode::append_utf8(word, c);
      }
    } else {
      end_word();
      if (is_closing_mark(c) && joins_previous()) {
        unicode::append_utf8(tokens.back().text, c);
      } else {
        tokens.push_back({unicode::to_utf8(c), false});
      }
    }
  }
  end_word();

  std::vector<std::string> lines;
  std::string line;
  float sum = 0.0f;
  const auto emit = [&] {
    lines.emplace_back(trim_end(line));
    line.clear();
    sum = 0.0f;
  };
  for (const Token& token : tokens) {
    const float w = width(token.text, kind, size);
    if (sum + w <= max_width) {
      if (token.space && line.empty()) continue;
      line += token.text;
      sum += w;
      continue;
    }
    if (!line.empty()) emit();
    if (token.space) continue;
    if (w <= max_width) {
      line = token.text;
      sum = w;
      continue;
    }
    for (const char32_t c : chars_of(token.text)) {
      const float a = char_width(c, kind, size);
      if (sum + a > max_width && !line.empty()) emit();
      unicode::append_utf8(line, c);
      sum += a;
    }
  }
  if (!all_white(line)) emit();
  if (lines.empty()) lines.emplace_back();
  return lines;
}

// --- Drawing ---

std::string text_ops(std::string_view text, std::uint8_t kind, std::string_view colour, float x, float y,
                     float size) {
  if (text.empty()) return {};
  std::string out = fmt("BT {} rg {} RG 1 0 0 1 {} {} Tm\n", colour, colour, num(x), num(y));
  const auto chars = chars_of(text);
  std::size_t i = 0;
  while (i < chars.size()) {
    const bool coded = has_code(chars[i]);
    std::size_t j = i;
    std::string run;
    while (j < chars.size() && has_code(chars[j]) == coded) unicode::append_utf8(run, chars[j++]);
    if (coded) {
      out += fmt("/{} {} Tf {} Tj\n", resource_of(kind), num(size), win_ansi_literal(run));
    } else if (kind == BOLD) {
      out += fmt("/F4 {} Tf 2 Tr {} w {} Tj 0 Tr\n", num(size), num(size * 0.03f), ucs2_hex(run));
    } else {
      out += fmt("/F4 {} Tf {} Tj\n", num(size), ucs2_hex(run));
    }
    i = j;
  }
  out += "ET\n";
  return out;
}

void Composer::new_page() {
  pages.push_back(std::move(content));
  content.clear();
  y = TOP;
}

void Composer::letterhead(std::string_view right_text) {
  const float baseline = y - 12.0f;
  text("Z", BOLD, colour::ACCENT, LEFT, baseline, 13.0f);
  text("oreradi", BOLD, colour::DARK, LEFT + width("Z", BOLD, 13.0f), baseline, 13.0f);
  text(right_text, REGULAR, colour::MUTED, RIGHT - width(right_text, REGULAR, 9.0f), baseline, 9.0f);
  y -= 20.0f;
  rule(colour::ACCENT, 1.0f);
  y -= 16.0f;
}

void Composer::rule(std::string_view colour, float line_width) {
  content += fmt("{} RG {} w 64.00 {} m 531.28 {} l S\n", colour, num(line_width), num(y), num(y));
}

void Composer::text(std::string_view t, std::uint8_t kind, std::string_view colour, float x, float baseline,
                    float size) {
  add_cjk(cjk_chars, t);
  content += text_ops(t, kind, colour, x, baseline, size);
}

void Composer::paragraph(std::string_view t, std::uint8_t kind, std::string_view colour, float size,
                         float space_after) {
  const float step = 1.45f * size;
  for (const auto& line : wrap(t, kind, size, TEXT_WIDTH)) {
    if (y - step < BOTTOM) new_page();
    text(line, kind, colour, LEFT, y - 0.95f * size, size);
    y -= step;
  }
  y -= space_after;
}

void Composer::labeled(std::string_view label, std::string_view separator, std::string_view value) {
  std::string key(label);
  key += separator;
  const float gap = width(key, BOLD, 10.0f) + 4.0f;
  const auto lines = wrap(value, REGULAR, 10.0f, std::max(TEXT_WIDTH - gap, 120.0f));
  if (y - 14.5f < BOTTOM) new_page();
  text(key, BOLD, colour::DARK, LEFT, y - 9.5f, 10.0f);
  text(lines.front(), REGULAR, colour::DARK, LEFT + gap, y - 9.5f, 10.0f);
  y -= 14.5f;
  for (std::size_t i = 1; i < lines.size(); ++i) {
    if (y - 14.5f < BOTTOM) new_page();
    text(lines[i], REGULAR, colour::DARK, LEFT + gap, y - 9.5f, 10.0f);
    y -= 14.5f;
  }
  y -= 2.0f;
}

float Composer::header_row(std::span<const float> widths, std::span<const std::string> headers) {
  float x = LEFT;
  const std::size_t n = std::min(widths.size(), headers.size());
  for (std::size_t i = 0; i < n; ++i) {
    const float w = widths[i];
    content += fmt("{} rg {} {} {} {} re f\n", colour::ACCENT, num(x), num(y - 20.6f), num(w), num(20.6f));
    text(wrap(headers[i], BOLD, 9.0f, w - 8.0f).front(), BOLD, colour::WHITE, x + 4.0f, y - 12.55f, 9.0f);
    x += w;
  }
  y -= 20.6f;
  return y;
}

float Composer::table(std::span<const float> fractions, std::span<const std::string> headers,
                      std::span<const std::vector<std::string>> rows,
                      std::span<const std::size_t> mono_columns) {
  std::vector<float> widths;
  widths.reserve(fractions.size());
  for (const float f : fractions) widths.push_back(f * TEXT_WIDTH);
  if (y - 41.2f < BOTTOM) new_page();
  header_row(widths, headers);
  for (const auto& row : rows) {
    const std::size_t n_cells = std::min(row.size(), widths.size());
    std::vector<std::vector<std::string>> cells;
    std::vector<std::uint8_t> kinds;
    std::size_t n_lines = 1;
    for (std::size_t j = 0; j < n_cells; ++j) {
      kinds.push_back(std::ranges::find(mono_columns, j) != mono_columns.end() ? MONO : REGULAR);
      cells.push_back(wrap(row[j], kinds[j], 9.0f, widths[j] - 8.0f));
      n_lines = std::max(n_lines, cells[j].size());
    }
    const float h = 12.6f * static_cast<float>(n_lines) + 8.0f;
    if (y - h < BOTTOM) {
      new_page();
      header_row(widths, headers);
    }
    float x = LEFT;
    for (std::size_t i = 0; i < n_cells; ++i) {
      content +=
          fmt("{} RG 0.5 w {} {} {} {} re S\n", colour::LINE, num(x), num(y - h), num(widths[i]), num(h));
      for (std::size_t k = 0; k < cells[i].size(); ++k) {
        text(cells[i][k], kinds[i], colour::DARK, x + 4.0f, y - 12.55f - 12.6f * static_cast<float>(k), 9.0f);
      }
      x += widths[i];
    }
    y -= h;
  }
  y -= 8.0f;
  return y;
}

Pages Composer::finish() && {
  pages.push_back(std::move(content));
  return {std::move(pages), std::move(cjk_chars)};
}

void add_footers(std::vector<std::string>& pages, std::set<char32_t>& cjk_chars, std::string_view product,
                 std::string_view title) {
  const std::size_t total = pages.size();
  for (std::size_t n = 1; n <= total; ++n) {
    const std::string footer = fmt("Zoreradi · {} · {} · {}/{}", product, title, n, total);
    add_cjk(cjk_chars, footer);
    const float x = LEFT + (TEXT_WIDTH - width(footer, REGULAR, 8.0f)) / 2.0f;
    pages[n - 1] += text_ops(footer, REGULAR, colour::MUTED, x, 36.0f, 8.0f);
  }
}

// --- The file ---

std::string pdf_date(std::uint64_t unix_seconds) {
  const auto civil = dates::civil_from_days(static_cast<std::int64_t>(unix_seconds / 86400));
  const std::uint64_t r = unix_seconds % 86400;
  return printed("D:%04lld%02u%02u%02llu%02llu%02lluZ", static_cast<long long>(civil.year), civil.month,
                 civil.day, static_cast<unsigned long long>(r / 3600),
                 static_cast<unsigned long long>((r % 3600) / 60), static_cast<unsigned long long>(r % 60));
}

std::string write_pdf(std::span<const std::string> pages, const std::set<char32_t>& cjk_chars,
                      std::string_view title, std::uint64_t created_unix,
                      const std::optional<EmbeddedFile>& embedded) {
  std::string out = "%PDF-1.5\n%\xE2\xE3\xCF\xD3\n";
  std::vector<std::size_t> offsets;
  const auto object = [&](std::string_view body) {
    offsets.push_back(out.size());
    out += fmt("{} 0 obj\n", offsets.size());
    out += body;
    out += "endobj\n";
  };
  const auto stream = [](std::string dict, std::string_view data) {
    dict += "\nstream\n";
    dict += data;
    dict += "\nendstream\n";
    return dict;
  };
  const std::size_t first_page = embedded ? 15 : 13;

  std::string catalog = "<< /Type /Catalog /Pages 2 0 R";
  if (embedded)
    catalog += " /Names << /EmbeddedFiles << /Names [" + text_string(embedded->name) + " 14 0 R] >> >>";
  object(catalog + " >>\n");

  std::string kids;
  for (std::size_t k = 0; k < pages.size(); ++k) {
    if (k > 0) kids += ' ';
    kids += fmt("{} 0 R", first_page + 2 * k);
  }
  object(fmt("<< /Type /Pages /Kids [{}] /Count {} >>\n", kids, pages.size()));
  for (const std::string_view face : {"Helvetica", "Helvetica-Bold", "Courier"}) {
    object(fmt("<< /Type /Font /Subtype /Type1 /BaseFont /{} /Encoding /WinAnsiEncoding >>\n", face));
  }

  const auto cjk = pdf::cjk_font::embed(cjk_chars).objects({6, 7, 8, 10, 11, 12});
  object(cjk[0]);
  object(cjk[1]);
  object(cjk[2]);
  const std::string date = pdf_date(created_unix);
  object(
      fmt("<< /Producer (Diva Zarudo) /Creator (Diva Zarudo) /Title {} /CreationDate ({}) /ModDate ({}) >>\n",
          text_string(title), date, date));
  object(cjk[3]);
  object(cjk[4]);
  object(cjk[5]);

  if (embedded) {
    const std::size_t length = embedded->bytes.size();
    object(
        stream(fmt("<< /Type /EmbeddedFile /Subtype /application#2Fjson /Length {} /Params << /Size {} >> >>",
                   length, length),
               embedded->bytes));
    std::string ascii;
    for (const char32_t c : chars_of(embedded->name))
      ascii += (c >= 0x20 && c <= 0x7E) ? static_cast<char>(c) : '_';
    object(
        fmt("<< /Type /Filespec /F {} /UF {} /EF << /F 13 0 R >> /Desc (Signed redaction report, JSON) "
            "/AFRelationship /Data >>\n",
            text_string(ascii), text_string(embedded->name)));
  }

  for (std::size_t k = 0; k < pages.size(); ++k) {
    const std::size_t page = first_page + 2 * k;
    const bool uses_cjk = pages[k].find("/F4 ") != std::string::npos;
    object(
        fmt("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595.28 841.89] /Resources << /Font << /F1 3 0 R "
            "/F2 4 0 R /F3 5 0 R{} >> >> /Contents {} 0 R >>\n",
            uses_cjk ? " /F4 6 0 R" : "", page + 1));
    object(stream(fmt("<< /Length {} >>", pages[k].size()), pages[k]));
  }

  const std::size_t xref = out.size();
  const std::size_t size = offsets.size() + 1;
  out += fmt("xref\n0 {}\n0000000000 65535 f \n", size);
  for (const std::size_t offset : offsets) out += printed("%010zu 00000 n \n", offset);
  out += fmt("trailer\n<< /Size {} /Root 1 0 R /Info 9 0 R >>\nstartxref\n{}\n%%EOF\n", size, xref);
  return out;
}

// --- The renderings ---

namespace {

void section_heading(Composer& c, std::string_view text) {
  if (c.y - 30.0f < BOTTOM) c.new_page();
  c.y -= 10.0f;
  c.paragraph(text, BOLD, colour::DARK, 12.0f, 3.0f);
}

Composer document_head(std::string_view right_text, std::string_view title, std::string_view intro) {
  Composer c;
  c.letterhead(right_text);
  c.paragraph(title, BOLD, colour::ACCENT, 16.0f, 2.0f);
  c.rule(colour::LINE, 0.6f);
  c.y -= 10.0f;
  c.paragraph(intro, REGULAR, colour::MUTED, 9.5f, 8.0f);
  return c;
}

std::vector<std::string> headers_of(const ReportWords& w, std::size_t first, std::size_t last) {
  std::vector<std::string> out;
  for (std::size_t i = first; i <= last; ++i) out.emplace_back(w[i]);
  return out;
}

}  // namespace

std::vector<float> fractions(std::span<const std::uint32_t> widths) {
  std::uint64_t sum = 0;
  for (const auto w : widths) sum += w;
  const float total = static_cast<float>(std::max<std::uint64_t>(sum, 1));
  std::vector<float> out;
  for (const auto w : widths) out.push_back(static_cast<float>(w) / total);
  return out;
}

std::string render(const report::RedactionReport& r) {
  using report_docx::fill;
  const ReportWords& w = report_docx::words_for_report(r);
  const std::string_view sep = w[63];
  Composer c = document_head(w[1], w[2], w[3]);

  c.labeled(w[4], sep, dec(r.created_unix));
  c.labeled(w[5], sep, r.app_version);
  c.labeled(w[6], sep, r.rules_version);
  if (r.overlay_id)
    c.labeled(w[7], sep, r.overlay_version ? *r.overlay_id + " " + *r.overlay_version : *r.overlay_id);
  c.labeled(w[8], sep, r.placeholder_style);
  c.labeled(w[9], sep, r.preset);
  c.labeled(w[10], sep, r.ner_active ? w[11] : w[12]);
  c.labeled(w[13], sep, r.date_shift ? w[11] : w[12]);

  section_heading(c, w[14]);
  for (const auto& [label, file] : {std::pair{w[15], &r.input}, std::pair{w[16], &r.output}}) {
    c.labeled(label, sep, file->name + " · " + dec(file->bytes) + " " + std::string(w[17]));
    c.paragraph("sha256 " + file->sha256, MONO, colour::MUTED, 8.0f, 4.0f);
  }

  section_heading(c, w[18]);
  c.paragraph(
      fill(w[19],
           {{"r", dec(r.replaced)}, {"k", dec(r.kept)}, {"e", dec(r.entities)}, {"h", dec(r.hidden_fixed)}}),
      REGULAR, colour::DARK, 10.0f, 4.0f);
  if (r.review) c.labeled(w[20], sep, report_docx::review_line(w[21], *r.review));

  if (!r.categories.empty()) {
    section_heading(c, w[22]);
    std::vector<std::vector<std::string>> rows;
    for (const auto& row : report_docx::category_rows(w[0], r.categories)) {
      rows.push_back({std::string(row.label), dec(row.replaced), dec(row.kept)});
    }
    static constexpr float FRACTIONS[] = {0.6f, 0.2f, 0.2f};
    c.table(FRACTIONS, headers_of(w, 23, 25), rows, {});
  }

  if (!r.hidden_risks.empty()) {
    section_heading(c, w[26]);
    std::vector<std::vector<std::string>> rows;
    rows.reserve(r.hidden_risks.size());
    for (const auto& h : r.hidden_risks) {
      rows.push_back({h.kind, h.part, std::string(h.fixed ? w[32] : w[33]),
                      std::string(report_docx::short_digest(h.detail_sha256)), dec(h.detail_chars)});
    }
    static constexpr float FRACTIONS[] = {0.2f, 0.3f, 0.14f, 0.24f, 0.12f};
    static constexpr std::size_t MONO_COLUMNS[] = {3};
    c.table(FRACTIONS, headers_of(w, 27, 31), rows, MONO_COLUMNS);
  }

  if (r.pdf) {
    const auto& pdf = *r.pdf;
    section_heading(c, w[34]);
    c.paragraph(fill(w[35], {{"v", dec(pdf.vector_pages)}, {"r", dec(pdf.raster_pages)}}), REGULAR,
                colour::DARK, 10.0f, 4.0f);
    if (!pdf.ocr_pages.empty()) {
      c.paragraph(report_docx::scanned_pages_text(w, pdf.ocr_pages), REGULAR, colour::DARK, 10.0f, 4.0f);
    }
    if (!pdf.image_lines.empty()) {
      c.paragraph(report_docx::image_lines_text(w, pdf.image_lines), REGULAR, colour::DARK, 10.0f, 4.0f);
    }
    if (!pdf.fallbacks.empty()) {
      const report_docx::FallbackWords reasons = w.fallback();
      std::vector<std::vector<std::string>> rows;
      for (const auto& f : pdf.fallbacks) {
        rows.push_back({dec(f.page), f.reason, std::string(reasons.for_code(f.reason).value_or(f.detail))});
      }
      static constexpr float FRACTIONS[] = {0.12f, 0.24f, 0.64f};
      c.table(FRACTIONS, headers_of(w, 40, 42), rows, {});
    }
  }

  if (r.signature) {
    section_heading(c, w[60]);
    c.labeled(w[61], sep, r.signature->alg);
    c.labeled(w[62], sep, "");
    c.paragraph(r.signature->public_key_hex, MONO, colour::MUTED, 8.0f, 2.0f);
    c.paragraph(r.signature->signature_hex, MONO, colour::MUTED, 7.0f, 2.0f);
  }

  Pages done = std::move(c).finish();
  add_footers(done.pages, done.cjk_chars, w[1], w[2]);
  return write_pdf(done.pages, done.cjk_chars, w[2], r.created_unix,
                   EmbeddedFile{r.output.name + ".report.json", r.to_json()});
}

std::string render_simple(const report_docx::SimpleDoc& doc, std::uint64_t unix_seconds) {
  Composer c = document_head(doc.product, doc.title, doc.intro);
  for (const auto& [label, value] : doc.rows) c.labeled(label, doc.separator, value);
  for (const auto& t : doc.tables) {
    section_heading(c, t.title);
    c.table(fractions(t.widths), t.headers, t.rows, {});
  }
  Pages done = std::move(c).finish();
  add_footers(done.pages, done.cjk_chars, doc.product, doc.title);
  return write_pdf(done.pages, done.cjk_chars, doc.title, unix_seconds, std::nullopt);
}

}  // namespace report_pdf

std::string report::RedactionReport::to_pdf() const { return report_pdf::render(*this); }
