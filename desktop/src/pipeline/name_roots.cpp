#include "desktop/src/pipeline/name_roots.h"

#include <algorithm>
#include <set>

#include "engine/src/dates.h"
#include "engine/src/short_forms.h"
#include "engine/src/unicode.h"

namespace pipeline {
namespace {

constexpr std::string_view SKIP_WORDS[] = {
    "clause",     "clauses",  "section",  "sections",   "schedule",   "schedules", "article",  "articles",
    "annex",      "annexes",  "appendix", "appendices", "appendixes", "exhibit",   "exhibits", "paragraph",
    "paragraphs", "page",     "pages",    "part",       "parts",      "chapter",   "chapters", "recital",
    "recitals",   "art",      "para",     "paras",      "p",          "pp",        "no",       "nos",
    "number",     "item",     "items",    "of",         "and",        "to",        "clausula", "articulo",
    "anexo",      "apartado", "pagina",   "annexe",     "alinea",     "artikel",   "anlage",   "absatz",
    "seite",      "ziffer",   "nr",       "ust",        "pkt",        "zalacznik", "rozdzial"};

bool is_source(const detect::Detection& d, detect::SourceCase c) { return d.source.which == c; }

// The dates of a text, none on failure.
std::vector<dates::DateHit> dates_in(std::string_view text) {
  auto found = dates::find_dates(text, true);
  if (!found) return {};
  return std::move(*found);
}

bool word_break(char32_t cp) {
  return unicode::is_white_space(cp) || cp == U'(' || cp == U')' || cp == U',' || cp == U':' || cp == U';' ||
         cp == U'[' || cp == U']' || cp == U'§' || cp == 0x2013 || cp == 0x2014;
}

bool word_edge(char32_t cp) {
  return cp == U'"' || cp == 0x201C || cp == 0x201D || cp == U'\'' || cp == 0x2019 || cp == U'-' ||
         cp == U'.' || cp == U'/';
}

bool is_number_word(std::string_view w) {
  std::size_t letters = 0;
  while (letters < w.size() && letters < 5 && unicode::is_ascii_alpha(static_cast<unsigned char>(w[letters])))
    ++letters;
  // Only ASCII letters can make a prefix of one to four letters followed by "-" (A-12, Nr-3).
  if (letters >= 1 && letters <= 4 && letters < w.size() && w[letters] == '-') w.remove_prefix(letters + 1);
  if (w.size() >= 2) {
    const unicode::Char last = unicode::decode_before(w, w.size());
    const std::string_view head = w.substr(0, w.size() - last.len);
    if (unicode::is_alphabetic(last.cp) && !head.empty() &&
        unicode::is_ascii_digit(static_cast<unsigned char>(head.back())))
      w = head;
  }
  if (w.empty() || !unicode::is_ascii_digit(static_cast<unsigned char>(w.front()))) return false;
  return std::all_of(w.begin(), w.end(), [](char c) {
    return (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '/' || c == ':';
  });
}

}  // namespace

std::vector<std::size_t> short_form_roots(std::span<const detect::Detection> detections,
                                          std::span<const alias::EntityGroup> groups) {
  std::vector<std::size_t> roots(groups.size());
  for (std::size_t g = 0; g < groups.size(); ++g) roots[g] = g;
  std::vector<std::size_t> orgs;
  for (std::size_t g = 0; g < groups.size(); ++g)
    if (groups[g].cls == alias::EntityClass::org()) orgs.push_back(g);
  if (orgs.size() < 2) return roots;

  std::vector<std::set<std::string, std::less<>>> shorts(groups.size());
  std::vector<std::size_t> word_count(groups.size());
  for (std::size_t g : orgs) {
    for (const std::string& f : short_forms::short_forms(groups[g].text))
      shorts[g].insert(alias::normalize_identity(f));
    word_count[g] = unicode::split_white_space(groups[g].text).size();
  }
  std::stable_sort(orgs.begin(), orgs.end(),
                   [&](std::size_t x, std::size_t y) { return word_count[x] > word_count[y]; });

  for (std::size_t g : orgs) {
    const bool short_member =
        std::any_of(groups[g].members.begin(), groups[g].members.end(), [&](std::size_t m) {
          if (m >= detections.size()) return false;
          const detect::Detection& d = detections[m];
          return is_source(d, detect::SourceCase::ShortForm) || is_source(d, detect::SourceCase::UserList) ||
                 is_source(d, detect::SourceCase::OverlayList);
        });
    if (!short_member) continue;
    std::set<std::size_t> found;
    for (std::size_t h : orgs)
      if (h != g && shorts[h].contains(groups[g].key)) found.insert(roots[h]);
    if (found.empty())
      for (std::size_t h : orgs)
        if (h != g && short_forms::defines(groups[g].text, groups[h].text)) found.insert(roots[h]);
    if (found.size() == 1) roots[g] = *found.begin();
  }
  return roots;
}

std::vector<std::string> document_defined_forms(std::span<const std::string> paragraphs,
                                                std::string_view name,
                                                std::span<const PersonMention> mentions) {
  std::vector<std::string> out;
  if (name.empty()) return out;
  for (std::size_t p = 0; p < paragraphs.size(); ++p) {
    const std::string_view text = paragraphs[p];
    std::size_t from = 0;
    for (;;) {
      const std::size_t s = unicode::find_aligned(text, name, from);
      if (s == std::string_view::npos) break;
      const std::size_t e = s + name.size();
      from = e;
      if (!short_forms::stands_alone(text, s, e)) continue;
      const auto def = short_forms::definition(text.substr(e), name);
      if (!def) continue;
      // The definition reaches to the bracket's close; the terms lie inside it.
      const std::size_t close = text.find(')', e + def->open);
      const std::size_t def_end = close == std::string_view::npos ? text.size() : close + 1;
      for (const std::string& term : def->terms) {
        const bool given = std::any_of(mentions.begin(), mentions.end(), [&](const PersonMention& m) {
          return m.para == p && m.start >= e && m.start < def_end && person_gives(m.text, term);
        });
        if (!given && std::find(out.begin(), out.end(), term) == out.end()) out.push_back(term);
      }
    }
  }
  return out;
}

bool apart_by_numbering(std::string_view a, std::string_view b) {
  const bool a_long = unicode::char_count(a) >= unicode::char_count(b);
  const std::string_view long_name = a_long ? a : b;
  const std::string_view short_name = a_long ? b : a;
  if (short_name.empty()) return false;
  const std::size_t at = unicode::find_aligned(long_name, short_name);
  if (at == std::string_view::npos) return false;
  std::string rest =
      std::string(long_name.substr(0, at)) + " " + std::string(long_name.substr(at + short_name.size()));
  const std::vector<dates::DateHit> found = dates_in(rest);
  for (auto it = found.rbegin(); it != found.rend(); ++it)
    rest.replace(it->start, it->end - it->start, " 1 ");

  bool number = false;
  std::size_t start = 0;
  const auto word = [&](std::size_t end) {
    const std::string_view w = unicode::trim_by(std::string_view(rest).substr(start, end - start), word_edge);
    if (w.empty()) return true;
    if (std::find(std::begin(SKIP_WORDS), std::end(SKIP_WORDS), w) != std::end(SKIP_WORDS)) return true;
    if (!is_number_word(w)) return false;
    number = true;
    return true;
  };
  for (const auto c : unicode::chars(rest)) {
    if (!word_break(c.cp)) continue;
    if (!word(c.at)) return false;
    start = c.at + c.len;
  }
  if (!word(rest.size())) return false;
  return number;
}

bool number_or_date(std::string_view text) {
  std::string_view rest = unicode::trim(text);
  while (!rest.empty() &&
         (rest.back() == ':' || rest.back() == ';' || rest.back() == ',' || rest.back() == '.'))
    rest.remove_suffix(1);
  if (rest.empty()) return false;
  bool digit = false;
  bool letter = false;
  for (const auto c : unicode::chars(rest)) {
    digit = digit || unicode::is_ascii_digit(c.cp);
    letter = letter || unicode::is_ascii_alpha(c.cp) || unicode::is_alphabetic(c.cp);
  }
  if (digit && !letter) return true;
  const std::vector<dates::DateHit> found = dates_in(rest);
  return std::any_of(found.begin(), found.end(),
                     [&](const dates::DateHit& d) { return d.start == 0 && d.end == rest.size(); });
}

}  // namespace pipeline
