#include "engine/src/pdf/blocks.h"

// One pass over the lines: a line continues the last block when it sits right below the previous kept
// line (same page and reading, similar height, horizontal overlap, a gap within the page's usual
// spacing); otherwise it opens a block. The usual spacing is the mode of the doubled, rounded gaps of
// such pairs on the page, so one odd gap does not decide it.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <optional>
#include <utility>

#include "engine/src/unicode.h"
#include "engine/src/validators.h"

namespace pdf {
namespace {

using unicode::Char;

// Letters and digits as the hyphen rules see them.
bool is_word_char(char32_t cp) {
  return unicode::is_ascii_digit(cp) || unicode::is_ascii_alpha(cp) ||
         (cp >= 0xAA && unicode::is_alphabetic(cp)) || (cp >= 0xB2 && unicode::is_numeric(cp));
}

bool ascii_digit(char c) { return unicode::is_ascii_digit(static_cast<unsigned char>(c)); }
bool ascii_letter(char c) { return unicode::is_ascii_alpha(static_cast<unsigned char>(c)); }
bool ascii_upper(char c) { return c >= 'A' && c <= 'Z'; }

bool is_lower(char32_t cp) { return (cp >= 'a' && cp <= 'z') || (cp >= 0xAA && unicode::is_lowercase(cp)); }

// Whether the current box sits right below the previous one: both of similar positive height, its
// middle below the previous bottom, overlapping horizontally. Gives the larger height when it does.
std::optional<float> below(const Rect& prev, const Rect& cur) {
  const float hp = prev.y1 - prev.y0, hc = cur.y1 - cur.y0;
  if (!(hp > 0) || !(hc > 0)) return std::nullopt;
  const float hmax = std::max(hp, hc), hmin = std::min(hp, hc);
  if (hmax > 1.35f * hmin) return std::nullopt;
  if (!((cur.y0 + cur.y1) / 2 < prev.y0)) return std::nullopt;
  if (!(std::min(prev.x1, cur.x1) > std::max(prev.x0, cur.x0))) return std::nullopt;
  return hmax;
}

// Characters of the scripts written without spaces between words: Han, kana, and the CJK and
// full-width punctuation.
bool is_spaceless(char32_t cp) {
  return unicode::is_wide_han(cp) || (cp >= 0x3000 && cp <= 0x30FF && !unicode::is_white_space(cp)) ||
         (cp >= 0xFF01 && cp <= 0xFF60);
}

// The ranges of `text` (from `offset` on) between the runs of white space that stand between two
// characters of those scripts: a text layer that spaces out "张 伟 明" reads as "张伟明".
std::vector<std::pair<std::size_t, std::size_t>> spaceless_runs(std::string_view text, std::size_t offset) {
  std::vector<std::pair<std::size_t, std::size_t>> out;
  std::size_t from = 0;
  std::optional<std::size_t> gap;  // where the current run of white space begins
  char32_t before = 0;             // the last character before it
  for (const auto c : unicode::chars(text)) {
    if (unicode::is_white_space(c.cp)) {
      if (!gap) gap = c.at;
      continue;
    }
    if (gap && is_spaceless(before) && is_spaceless(c.cp)) {
      out.emplace_back(offset + from, offset + *gap);
      from = c.at;
    }
    gap.reset();
    before = c.cp;
  }
  out.emplace_back(offset + from, offset + text.size());
  return out;
}

std::string without_white_space(std::string_view text) {
  std::string out;
  for (const auto c : unicode::chars(text)) {
    if (!unicode::is_white_space(c.cp)) out.append(text.substr(c.at, c.len));
  }
  return out;
}

// Characters of an e-mail address as the wrap rule reads them.
bool is_address_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '-' ||
         c == '_' || c == '+' || c == '%';
}

// The first word of a trimmed line, its end's punctuation aside.
std::string_view first_word(std::string_view text) {
  std::string_view first = text.substr(0, std::min(text.find_first_of(" \t"), text.size()));
  while (!first.empty() && (first.back() == '.' || first.back() == ',' || first.back() == ';' ||
                            first.back() == ':' || first.back() == ')')) {
    first.remove_suffix(1);
  }
  return first;
}

// Whether `next` carries on an e-mail address that `prev` breaks off: a table column or a narrow
// paragraph wraps such a word anywhere and with no hyphen ("rosamund_f69@fabrika" over
// "m-trust.co.uk"). The last word of `prev` is an address cut in its domain (no dot and letters
// after its last dot yet); the first word of `next`, its end's punctuation aside, is the rest of a
// domain holding a dot.
bool continues_address(std::string_view prev, std::string_view next) {
  const std::size_t space = prev.find_last_of(" \t");
  const std::string_view last = space == std::string_view::npos ? prev : prev.substr(space + 1);
  const std::size_t at = last.find('@');
  if (at == 0 || at == std::string_view::npos || last.find('@', at + 1) != std::string_view::npos)
    return false;
  if (!std::all_of(last.begin(), last.end(), [](char c) { return c == '@' || is_address_char(c); }))
    return false;
  const std::string_view domain = last.substr(at + 1);
  const std::size_t dot = domain.rfind('.');
  if (dot != std::string_view::npos && domain.size() - dot > 2) return false;  // a whole domain already
  const std::string_view first = first_word(next);
  if (first.empty()) return false;
  // A domain cut just before a dot ("fabrikam-trust" over ".co.uk") goes on with that dot; one with
  // nothing yet, or ending in a dot, does not.
  if (first.front() == '.' && (domain.empty() || domain.back() == '.')) return false;
  return first.find('.') != std::string_view::npos && first.find("..") == std::string_view::npos &&
         std::all_of(first.begin(), first.end(), is_address_char);
}

// The horizontal extent of the characters of `line` inside [from, to) that have area.
std::optional<std::pair<float, float>> extent(const PdfLine& line, std::size_t from, std::size_t to) {
  std::optional<std::pair<float, float>> out;
  for (const PdfChar& c : line.chars) {
    if (c.start < from || c.end > to || !c.rect.has_area()) continue;
    if (!out) {
      out.emplace(c.rect.x0, c.rect.x1);
    } else {
      out->first = std::min(out->first, c.rect.x0);
      out->second = std::max(out->second, c.rect.x1);
    }
  }
  return out;
}

// Whether the white space before the last word of `line` (its kept range ending at `end`) is wider
// than the line's tallest character: a justified line, whose spaces were stretched to fill the
// column. Such a line ends where a space stood, never inside a word, however filled it is.
bool stretched(const PdfLine& line, std::size_t end) {
  const std::string_view text = std::string_view(line.text).substr(0, end);
  const std::size_t space = text.find_last_of(" \t");
  if (space == std::string_view::npos) return false;
  const std::size_t word_end = text.find_last_not_of(" \t", space);
  if (word_end == std::string_view::npos) return false;
  const PdfChar* before = nullptr;
  const PdfChar* after = nullptr;
  float tallest = 0;
  for (const PdfChar& c : line.chars) {
    if (!c.rect.has_area()) continue;
    tallest = std::max(tallest, c.rect.y1 - c.rect.y0);
    if (c.end <= word_end + 1) before = &c;
    if (!after && c.start > space && c.end <= end) after = &c;
  }
  return before && after && tallest > 0 && after->rect.x0 - before->rect.x1 > tallest;
}

// Whether a value could be cut between `word` (what the block ends with) and `next` (the first word
// of the next line, its end's punctuation aside): an e-mail address cut in its local part
// ("rosa" over "mund_f69@fabrikam-trust.co.uk") or in its domain with a dot after the cut, or a
// run of letters and digits with a digit on both sides ("GB29NWBK6016" over "1331926819").
bool value_shape(std::string_view word, std::string_view next) {
  if (word.empty() || next.empty()) return false;
  const auto address = [](std::string_view s) { return std::all_of(s.begin(), s.end(), is_address_char); };
  const std::size_t at_word = word.find('@'), at_next = next.find('@');
  if (at_word == std::string_view::npos && at_next != std::string_view::npos) {
    // The local part goes on; the rest holds the whole domain.
    const std::string_view domain = next.substr(at_next + 1);
    return address(word) && address(next.substr(0, at_next)) && address(domain) &&
           domain.find('@') == std::string_view::npos && domain.find('.') != std::string_view::npos &&
           domain.front() != '.';
  }
  if (at_word != std::string_view::npos && at_next == std::string_view::npos) {
    // The domain goes on after the cut and holds a dot by its end.
    const std::string_view domain = word.substr(at_word + 1);
    if (at_word == 0 || domain.empty() || !address(word.substr(0, at_word)) || !address(domain) ||
        !address(next))
      return false;
    const std::size_t dot = domain.rfind('.');
    if (dot != std::string_view::npos && domain.size() - dot > 2) return false;  // a whole domain already
    const std::string whole = std::string(domain) + std::string(next);
    return whole.find('.') != std::string::npos && whole.find("..") == std::string::npos &&
           whole.front() != '.' && whole.back() != '.';
  }
  if (at_word != std::string_view::npos || at_next != std::string_view::npos) return false;
  const auto plain = [](std::string_view s) {
    return std::all_of(s.begin(), s.end(), [](char c) {
      return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
             c == '/' || c == '.' || c == '_';
    });
  };
  const auto digit = [](std::string_view s) {
    return std::any_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
  };
  return plain(word) && plain(next) && digit(word) && digit(next);
}

// Whether the break between the previous line (its kept range ending at `prev_end`) and `next` (the
// next line, trimmed) cuts one word in two, as a narrow column does with a value longer than it
// is wide. Word wrapping moves a word that fits a line to the next one whole, so a cut word leaves
// the previous line filled to the column's right edge, and its two halves together are wider than
// the column. Only values take such a cut into account (see `value_shape`): two words of prose that
// happen to fill a narrow column keep their space.
bool cuts_word(std::string_view block_text, const PdfLine& prev, std::size_t prev_end,
               std::span<const PdfLine> lines, std::size_t i, std::string_view next, const Rect& column) {
  const PdfLine& line = lines[i];
  const std::size_t space = block_text.find_last_of(" \t");
  const std::string_view word = space == std::string_view::npos ? block_text : block_text.substr(space + 1);
  const std::string_view first = first_word(next);
  const std::size_t first_len = next.substr(0, std::min(next.find_first_of(" \t"), next.size())).size();
  // A line holding nothing but a middle piece of the value ("f69@fabri" over "kam-trust" over
  // ".co.uk") is judged with the first words of up to three lines after it.
  bool shaped = value_shape(word, first);
  std::string rest(first);
  bool whole_line = first_len == next.size();
  for (std::size_t k = i + 1; !shaped && whole_line && k < lines.size() && k <= i + 3; ++k) {
    if (lines[k].page != line.page) break;
    const std::string_view then = unicode::trim(lines[k].text);
    const std::string_view more = first_word(then);
    rest += more;
    whole_line = more.size() == then.size();
    shaped = value_shape(word, rest);
  }
  if (!shaped) return false;
  // The word's part on the previous line, and the first word of the next one.
  const std::string_view prev_text = std::string_view(prev.text).substr(0, prev_end);
  const std::size_t prev_space = prev_text.find_last_of(" \t");
  // Two lines of nothing but digits are two numbers of a list, one per line, unless together they
  // pass a bank account number's check.
  const auto digits_only = [](std::string_view s) {
    return !s.empty() && std::all_of(s.begin(), s.end(), ascii_digit);
  };
  const std::string_view prev_trimmed = unicode::trim(prev_text);
  if (digits_only(prev_trimmed) && digits_only(next) &&
      !validators::pl_nrb(std::string(prev_trimmed) + std::string(next)))
    return false;
  const std::size_t word_start = prev_space == std::string_view::npos ? 0 : prev_space + 1;
  const auto before = extent(prev, word_start, prev_end);
  const auto next_start = static_cast<std::size_t>(next.data() - line.text.data());
  const auto after = extent(line, next_start, next_start + first_len);
  if (!before || !after) return false;
  // The width of the character after the cut measures what "filled" means.
  float step = after->second - after->first;
  for (const PdfChar& c : line.chars) {
    if (c.start >= next_start && c.rect.has_area()) {
      step = c.rect.x1 - c.rect.x0;
      break;
    }
  }
  const bool filled = column.x1 - before->second <= 1.5f * step + 0.5f;
  const bool too_wide =
      (before->second - before->first) + (after->second - after->first) > column.x1 - column.x0 + 0.5f;
  return filled && too_wide;
}

// An e-mail domain that reads as whole: labels between single dots, not starting or ending with a
// dot or hyphen, the last label of at least two letters.
bool whole_domain(std::string_view domain) {
  const std::size_t dot = domain.rfind('.');
  if (dot == std::string_view::npos || domain.front() == '.' || domain.front() == '-' ||
      domain.find("..") != std::string_view::npos)
    return false;
  const std::string_view top = domain.substr(dot + 1);
  return top.size() >= 2 && std::all_of(top.begin(), top.end(), ascii_letter);
}

// An e-mail address whose domain `word` leaves unfinished and `next` (the first word of the next
// line) finishes: a top-level label cut short ("…trust.co.u" over "k"), a domain with no dot yet
// ("…@fabrikam" over "-trust.com"), or a whole-looking domain that goes on with a dot ("…trust.co"
// over ".uk").
bool completes_address(std::string_view word, std::string_view next) {
  const std::size_t at = word.find('@');
  if (at == 0 || at == std::string_view::npos || word.find('@', at + 1) != std::string_view::npos ||
      next.empty() || next.find('@') != std::string_view::npos ||
      !std::all_of(word.begin(), word.end(), [](char c) { return c == '@' || is_address_char(c); }) ||
      !std::all_of(next.begin(), next.end(), is_address_char))
    return false;
  const std::string_view domain = word.substr(at + 1);
  const bool goes_on = next.size() >= 3 && next[0] == '.' && ascii_letter(next[1]);
  if (!domain.empty() && whole_domain(domain) && !goes_on) return false;
  return whole_domain(std::string(domain) + std::string(next));
}

// An IBAN begun at the end of `before` (the country's letters and check digits, then letters and
// digits in groups of one space or none) that fails its check alone and passes it with the first
// groups of `next`.
bool completes_iban(std::string_view before, std::string_view next) {
  const auto value_char = [](char c) { return ascii_upper(c) || ascii_digit(c); };
  // The trailing run of such groups; its IBAN starts at a group opening with two letters and two
  // digits.
  std::size_t from = before.size();
  while (from > 0 && (value_char(before[from - 1]) || (before[from - 1] == ' ' && from >= 2 &&
                                                       value_char(before[from - 2]) && from < before.size())))
    --from;
  std::optional<std::size_t> start;
  for (std::size_t i = from; i + 4 <= before.size(); ++i) {
    if ((i == from || before[i - 1] == ' ') && ascii_upper(before[i]) && ascii_upper(before[i + 1]) &&
        ascii_digit(before[i + 2]) && ascii_digit(before[i + 3])) {
      start = i;
      break;
    }
  }
  if (!start) return false;
  const std::string_view head = before.substr(*start);
  if (validators::iban(head)) return false;  // whole already: the next line is not its tail
  // Written in groups of four, a whole last group means the break fell between two groups.
  const std::size_t space = head.rfind(' ');
  if (space != std::string_view::npos && head.size() - space - 1 >= 4) return false;
  std::string joined(head);
  for (std::size_t i = 0; i < next.size();) {
    std::size_t j = i;
    while (j < next.size() && value_char(next[j])) ++j;
    if (j == i) return false;
    joined.append(next, i, j - i);
    // The group must end the line or stand before a space.
    if (j < next.size() && next[j] != ' ' && next[j] != ',' && next[j] != '.' && next[j] != ';') return false;
    if (validators::iban(joined)) return true;
    if (j >= next.size() || next[j] != ' ') return false;
    i = j + 1;
  }
  return false;
}

bool is_group_separator(char c) { return c == ' ' || c == '.' || c == '-' || c == '/'; }

// A number in digit groups ("+44 20 7946 09", "020 7946 0") whose last group is shorter than the
// longest before it and that a run of digits opening `next` brings up to at most that length, with
// 7 to 34 digits in all: a telephone or account number whose final group was cut. A list of numbers
// per line does not pass: a whole final group is not shorter than the longest, and the next number
// opens its line with as many groups as the one before.
bool completes_digit_groups(std::string_view before, std::string_view next) {
  const auto number_char = [](char c) {
    return ascii_digit(c) || c == ' ' || c == '.' || c == '-' || c == '+' || c == '(' || c == ')' || c == '/';
  };
  std::size_t from = before.size();
  while (from > 0 && number_char(before[from - 1])) --from;
  // The run starts at a word's beginning: the digits of "A12" are not a group of it.
  if (from > 0 && before[from - 1] != ' ' && before[from - 1] != '\t' && before[from - 1] != ':') {
    while (from < before.size() && ascii_digit(before[from])) ++from;
  }
  while (from < before.size() && !ascii_digit(before[from]) && before[from] != '+' && before[from] != '(')
    ++from;
  std::vector<std::size_t> groups;  // digit counts
  std::size_t digits = 0;
  for (std::size_t i = from; i < before.size();) {
    if (!ascii_digit(before[i])) {
      ++i;
      continue;
    }
    std::size_t j = i;
    while (j < before.size() && ascii_digit(before[j])) ++j;
    groups.push_back(j - i);
    digits += j - i;
    i = j;
  }
  if (groups.size() < 2 || before.empty() || !ascii_digit(before.back())) return false;
  std::size_t tail = 0;
  while (tail < next.size() && ascii_digit(next[tail])) ++tail;
  if (tail == 0 || (tail < next.size() && ascii_letter(next[tail]))) return false;
  // The groups the next line opens with: as many as the number before has, they are a number of
  // their own, the next of a list.
  std::size_t next_groups = 1;
  for (std::size_t i = tail;
       i + 1 < next.size() && is_group_separator(next[i]) && ascii_digit(next[i + 1]);) {
    ++next_groups;
    i += 1;
    while (i < next.size() && ascii_digit(next[i])) ++i;
  }
  if (next_groups >= groups.size()) return false;
  const std::size_t longest = *std::max_element(groups.begin(), groups.end() - 1);
  const std::size_t cut = groups.back();
  return cut < longest && cut + tail <= longest && digits + tail >= 7 && digits + tail <= 34;
}

// Whether the start of `next` finishes a value that the end of `before` (the block text so far)
// leaves unfinished; a number in digit groups is taken from `line` (the text of the previous line)
// alone, so that the numbers of a list do not add up to one.
bool completes_value(std::string_view before, std::string_view line, std::string_view next) {
  const std::size_t space = before.find_last_of(" \t");
  const std::string_view word = space == std::string_view::npos ? before : before.substr(space + 1);
  return completes_address(word, first_word(next)) || completes_iban(before, next) ||
         completes_digit_groups(line, next);
}

// Whether a layout that breaks lines anywhere (a table cell, a paragraph set to break within words)
// cut a value before `next`, leaving a short tail that fits the column: the previous line (its kept
// range ending at `prev_end`) is filled to the block's right edge within the width of the character
// after the cut, `next` starts at the block's left edge, and it finishes a value that the block text
// leaves unfinished. Word wrapping leaves a line that short only when the next word did not fit, and a
// value's tail never fills a whole line with itself, so such a join needs all three.
bool cut_by_width(std::string_view block_text, const PdfLine& prev, std::size_t prev_end, const PdfLine& line,
                  std::string_view next, const Rect& block_box) {
  const PdfChar* last = nullptr;
  for (const PdfChar& c : prev.chars) {
    if (c.end <= prev_end && c.rect.has_area()) last = &c;
  }
  const auto next_start = static_cast<std::size_t>(next.data() - line.text.data());
  const PdfChar* first = nullptr;
  for (const PdfChar& c : line.chars) {
    if (c.start >= next_start && c.rect.has_area()) {
      first = &c;
      break;
    }
  }
  if (!last || !first) return false;
  const float step = first->rect.x1 - first->rect.x0;
  const bool filled = block_box.x1 - last->rect.x1 <= step + 0.5f;
  const bool at_left = first->rect.x0 - block_box.x0 <= 0.5f * step + 0.5f;
  return filled && at_left &&
         completes_value(block_text, std::string_view(prev.text).substr(0, prev_end), next);
}

}  // namespace

namespace blocks {

std::optional<Hyphen> line_end_hyphen(std::string_view text) {
  if (text.empty()) return std::nullopt;
  const Char last = unicode::decode_before(text, text.size());
  bool soft = false;
  if (last.cp == 0x02 || last.cp == 0xAD || last.cp == 0xFFFE) {
    soft = true;
  } else if (last.cp != '-' && last.cp != 0x2010) {
    return std::nullopt;
  }
  const std::size_t rest = text.size() - last.len;
  if (rest == 0) return std::nullopt;
  if (!is_word_char(unicode::decode_before(text, rest).cp)) return std::nullopt;
  return Hyphen{unicode::utf8_len(last.cp), soft};
}

std::optional<Rect> line_box(const PdfLine& line) {
  std::optional<Rect> box;
  for (const PdfChar& c : line.chars) {
    if (!c.rect.has_area()) continue;
    if (!box) {
      box = c.rect;
    } else {
      box = Rect{std::min(box->x0, c.rect.x0), std::min(box->y0, c.rect.y0), std::max(box->x1, c.rect.x1),
                 std::max(box->y1, c.rect.y1)};
    }
  }
  return box;
}

std::vector<std::optional<float>> usual_spacing(std::span<const PdfLine> lines,
                                                std::span<const std::optional<Rect>> boxes,
                                                std::size_t page_count) {
  std::size_t pages = page_count;
  for (const PdfLine& line : lines) pages = std::max(pages, line.page + 1);
  std::vector<std::vector<std::int64_t>> samples(pages);
  for (std::size_t i = 1; i < lines.size() && i < boxes.size(); ++i) {
    const PdfLine &prev = lines[i - 1], &cur = lines[i];
    if (prev.page != cur.page || prev.ocr != cur.ocr || !boxes[i - 1] || !boxes[i]) continue;
    if (!below(*boxes[i - 1], *boxes[i])) continue;
    const double gap = 2.0 * (static_cast<double>(boxes[i - 1]->y0) - boxes[i]->y0);
    samples[cur.page].push_back(static_cast<std::int64_t>(std::round(gap)));
  }
  std::vector<std::optional<float>> spacing(pages);
  for (std::size_t p = 0; p < pages; ++p) {
    auto& s = samples[p];
    if (s.empty()) continue;
    std::sort(s.begin(), s.end());
    std::int64_t best = s[0];
    std::size_t best_count = 0;
    for (std::size_t i = 0; i < s.size();) {
      std::size_t j = i;
      while (j < s.size() && s[j] == s[i]) ++j;
      if (j - i > best_count) {
        best = s[i];
        best_count = j - i;
      }
      i = j;
    }
    spacing[p] = static_cast<float>(best) / 2.0f;
  }
  return spacing;
}

std::vector<PdfBlock> blocks(const PdfText& text) {
  std::vector<std::optional<Rect>> boxes;
  boxes.reserve(text.lines.size());
  for (const PdfLine& line : text.lines) boxes.push_back(line_box(line));
  const auto spacing = usual_spacing(text.lines, boxes, text.pages.size());

  // Which kept lines continue the block before them, and each block's whole extent: whether a line
  // was filled to its block's edge is judged against the lines after it too.
  std::vector<char> joins(text.lines.size(), 0);
  std::vector<Rect> extents;
  std::optional<std::size_t> prev;
  for (std::size_t i = 0; i < text.lines.size(); ++i) {
    const PdfLine& line = text.lines[i];
    if (unicode::trim(line.text).empty()) continue;
    if (prev) {
      const PdfLine& before = text.lines[*prev];
      const auto &a = boxes[*prev], &b = boxes[i];
      if (a && b && before.page == line.page && before.ocr == line.ocr) {
        const auto hmax = below(*a, *b);
        const auto& s = spacing[line.page];
        const float gap = a->y0 - b->y0;
        joins[i] = hmax && s && gap <= 3.0f * *hmax && gap <= *s * 1.2f + 0.5f;
      }
    }
    prev = i;
    if (!joins[i]) extents.emplace_back();
    if (boxes[i]) extents.back() = unite(extents.back(), *boxes[i]);
  }

  std::vector<PdfBlock> out;
  Rect column;  // the union of the current block's line boxes so far
  for (std::size_t i = 0; i < text.lines.size(); ++i) {
    const PdfLine& line = text.lines[i];
    const std::string_view trimmed = unicode::trim(line.text);
    if (trimmed.empty()) continue;
    if (!joins[i]) {
      PdfBlock block;
      block.page = line.page;
      block.ocr = line.ocr;
      out.push_back(std::move(block));
      column = Rect{};
    }
    if (boxes[i]) column = unite(column, *boxes[i]);
    PdfBlock& block = out.back();
    if (!block.parts.empty()) {
      BlockPart& last = block.parts.back();
      const std::string_view last_text =
          std::string_view(text.lines[last.line].text).substr(last.start, last.end - last.start);
      const char32_t c = unicode::decode_at(trimmed, 0).cp;
      const auto hyphen = line_end_hyphen(last_text);
      bool remove = false;
      if (continues_address(last_text, trimmed)) {
        // One address: no space between its parts, and a hyphen it breaks at is its own.
      } else if (!hyphen && !stretched(text.lines[last.line], last.end) &&
                 (cuts_word(block.text, text.lines[last.line], last.end, text.lines, i, trimmed, column) ||
                  cut_by_width(block.text, text.lines[last.line], last.end, line, trimmed,
                               extents[out.size() - 1]))) {
        // One value cut where the column ends: no space between its parts.
      } else if (!last_text.empty() && is_spaceless(unicode::decode_before(last_text, last_text.size()).cp) &&
                 is_spaceless(c)) {
        // CJK text breaks its lines anywhere, a word too: the break is no space.
      } else if (!hyphen) {
        block.text += ' ';
      } else if (hyphen->soft || is_lower(c)) {
        remove = true;
      } else if (!is_word_char(c)) {
        block.text += ' ';
      }
      if (remove) {
        last.end -= hyphen->len;
        last.cut = hyphen->len;
        block.text.resize(block.text.size() - hyphen->len);
      }
    }
    const auto start = static_cast<std::size_t>(trimmed.data() - line.text.data());
    for (const auto& [from, to] : spaceless_runs(trimmed, start)) {
      block.parts.push_back({i, from, to, block.text.size(), 0});
      block.text.append(line.text, from, to - from);
    }
  }
  return out;
}

}  // namespace blocks

std::vector<Span> PdfBlock::pieces(std::size_t start, std::size_t end) const {
  std::vector<Span> out;
  for (const BlockPart& part : parts) {
    const std::size_t part_end = part.at + (part.end - part.start);
    const std::size_t lo = std::max(part.at, start), hi = std::min(part_end, end);
    if (lo >= hi) continue;
    const std::size_t extra = end > part_end ? part.cut : 0;
    const Span span{part.line, part.start + (lo - part.at), part.start + (hi - part.at) + extra};
    // Parts of one line stand apart only by the spaces dropped between CJK characters: one piece.
    if (!out.empty() && out.back().line == span.line && out.back().end <= span.start) {
      out.back().end = span.end;
    } else {
      out.push_back(span);
    }
  }
  return out;
}

std::vector<std::pair<std::size_t, std::size_t>> PdfBlock::drawn_in(std::span<const PdfLine> lines,
                                                                    std::span<const Placed> placed) const {
  constexpr float SLACK = 0.01f;
  struct Noted {
    const BlockPart* part;
    const PdfLine* line;
    std::optional<Rect> box;
  };
  std::vector<Noted> noted;
  for (const BlockPart& part : parts) {
    if (part.line < lines.size()) {
      noted.push_back({&part, &lines[part.line], blocks::line_box(lines[part.line])});
    }
  }
  std::vector<std::pair<std::size_t, std::size_t>> out;
  for (const Placed& p : placed) {
    if (p.page != page) continue;
    const Rect& r = p.rect;
    std::vector<std::pair<std::size_t, std::size_t>> ranges;
    std::string collected;
    for (const Noted& n : noted) {
      if (!n.box) continue;
      const Rect& b = *n.box;
      if (!(b.x0 <= r.x1 + SLACK && r.x0 <= b.x1 + SLACK && b.y0 <= r.y1 + SLACK && r.y0 <= b.y1 + SLACK)) {
        continue;
      }
      const BlockPart& part = *n.part;
      for (const PdfChar& c : n.line->chars) {
        if (c.start < part.start || c.end > part.end || !c.rect.has_area()) continue;
        const float cx = (c.rect.x0 + c.rect.x1) / 2, cy = (c.rect.y0 + c.rect.y1) / 2;
        if (cx < r.x0 - SLACK || cx > r.x1 + SLACK || cy < r.y0 - SLACK || cy > r.y1 + SLACK) {
          continue;
        }
        ranges.emplace_back(c.start - part.start + part.at, c.end - part.start + part.at);
        collected.append(n.line->text, c.start, c.end - c.start);
      }
    }
    const std::string covered = without_white_space(collected);
    if (covered.empty() || without_white_space(p.placeholder).find(covered) == std::string::npos) {
      continue;
    }
    out.insert(out.end(), ranges.begin(), ranges.end());
  }
  return out;
}

}  // namespace pdf
