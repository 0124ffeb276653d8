#include "engine/src/short_forms.h"

#include <algorithm>

#include "engine/src/alias.h"
#include "engine/src/stoplist.h"
#include "engine/src/surface.h"
#include "engine/src/unicode.h"

namespace short_forms {
namespace {

// clang-format off
constexpr std::string_view LEGAL_WORDS[] = {
    "ltd", "limited", "plc", "llp", "lp", "llc", "lllp", "pllc", "inc", "incorporated", "corp", "corporation",
    "co", "company", "pty", "pte", "pvt", "bhd", "sdn", "ulc", "pc", "gmbh", "mbh", "ag", "kg", "kgaa", "ohg",
    "gbr", "ug", "eg", "ev", "se", "aktiengesellschaft", "gesellschaft", "sa", "sas", "sasu", "sarl", "eurl",
    "sca", "snc", "sci", "scs", "selarl", "scp", "compagnie", "sl", "slu", "sau", "sociedad", "anonima",
    "anónima", "limitada", "ltda", "aie", "cia", "cía", "compañía", "compania", "spa", "srl", "srls", "sapa",
    "sp", "z", "oo", "zoo", "spzoo", "spk", "ska", "spj", "sc", "spółka", "spolka", "akcyjna", "komandytowa",
    "komandytowo-akcyjna", "jawna", "cywilna", "partnerska", "bv", "nv", "ab", "asa", "as", "a/s", "aps",
    "oy", "oyj", "hf", "ehf"
};
static_assert(std::size(LEGAL_WORDS) == 91);
constexpr std::string_view GENERIC_WORDS[] = {
    "holdings", "holding", "group", "groups", "capital", "partners", "partner", "partnership", "retail",
    "retailers", "bank", "banking", "bancorp", "international", "intl", "global", "growth", "development",
    "developments", "strategy", "strategies", "research", "innovation", "innovations", "commerce", "national",
    "worldwide", "companies", "corporate", "industries", "industrial", "services", "service", "solutions",
    "systems", "technologies", "technology", "tech", "consulting", "consultants", "consultancy", "advisory",
    "advisors", "advisers", "associates", "management", "investments", "investment", "investors", "ventures",
    "venture", "equity", "fund", "funds", "asset", "assets", "trust", "insurance", "assurance", "reinsurance",
    "finance", "financial", "securities", "brokers", "trading", "logistics", "transport", "shipping",
    "airlines", "airways", "energy", "power", "utilities", "oil", "gas", "mining", "resources", "properties",
    "property", "realty", "estates", "construction", "engineering", "manufacturing", "foods", "food",
    "beverages", "brewery", "breweries", "pharma", "pharmaceuticals", "healthcare", "laboratories", "labs",
    "media", "communications", "telecom", "networks", "network", "software", "digital", "analytics", "brands",
    "stores", "supermarkets", "markets", "products", "enterprises", "enterprise", "foundation", "institute",
    "association", "agency", "studios", "works", "motors", "automotive", "electric", "electronics",
    "chemicals", "materials", "metals", "steel", "hotels", "resorts", "leisure", "entertainment", "law",
    "legal", "solicitors", "attorneys", "accountants", "cooperative", "co-operative", "mutual", "europe",
    "emea", "uk", "us", "usa", "grupa", "polska", "bankowy", "zakłady", "zakład", "przedsiębiorstwo",
    "towarzystwo", "spółdzielnia", "fundacja", "stowarzyszenie", "instytut", "centrum", "agencja", "biuro",
    "kancelaria", "usługi", "handel", "handlowe", "handlowa", "handlowy", "sieci", "sieć", "browary",
    "browar", "przemysł", "inwestycje", "finanse", "ubezpieczenia", "energetyka", "energia", "nieruchomości",
    "budownictwo", "logistyka", "doradztwo", "technologie", "systemy", "produkcja", "fabryka", "huta",
    "kopalnia", "holdingowa", "kapitałowa", "gruppe", "werke", "werk", "industrie", "versicherung",
    "versicherungen", "beteiligungen", "verwaltung", "handels", "dienstleistungen", "technik", "technologie",
    "systeme", "beratung", "kapital", "immobilien", "energie", "stadtwerke", "sparkasse", "landesbank",
    "volksbank", "verlag", "unternehmensgruppe", "groupe", "société", "societe", "banque", "caisse",
    "assurances", "conseil", "conseils", "partenaires", "gestion", "participations", "investissements",
    "immobilier", "immobilière", "distribution", "commerce", "énergie", "transports", "grupo", "banco",
    "corporación", "corporacion", "empresa", "empresas", "industrias", "servicios", "soluciones",
    "tecnologías", "inversiones", "seguros", "financiera", "socios", "consultores", "consultoría", "gestión",
    "inmobiliaria", "energía", "distribución", "comercial", "fundación", "caja"
};
static_assert(std::size(GENERIC_WORDS) == 246);
constexpr std::string_view COMMON_WORDS[] = {
    "the", "a", "an", "this", "that", "these", "those", "our", "your", "their", "its", "his", "her", "we",
    "they", "it", "new", "old", "next", "last", "first", "second", "third", "total", "general", "united",
    "standard", "royal", "imperial", "central", "north", "south", "east", "west", "northern", "southern",
    "eastern", "western", "upper", "lower", "great", "grand", "big", "small", "best", "good", "prime",
    "premier", "pan", "trans", "inter", "euro", "summary", "example", "sample", "note", "notes", "key",
    "main", "other", "all", "one", "two", "three", "alpha", "beta", "gamma", "delta", "omega", "star", "sun",
    "sky", "blue", "green", "red", "black", "white", "gold", "golden", "silver", "orange", "diamond", "crown",
    "eagle", "lion", "phoenix", "pioneer", "summit", "apex", "peak", "vision", "future", "modern", "smart",
    "direct", "express", "online", "data", "health", "care", "life", "home", "house", "city", "metro",
    "metropolitan", "county", "state", "federal", "union", "alliance", "allied", "universal", "project",
    "client", "customer", "supplier", "target", "buyer", "seller", "bidder", "investor", "lender", "borrower",
    "board", "team", "staff", "head", "office", "europe", "european", "america", "american", "americas",
    "british", "britain", "english", "england", "scotland", "scottish", "wales", "welsh", "ireland", "irish",
    "london", "manchester", "birmingham", "leeds", "glasgow", "edinburgh", "dublin", "paris", "berlin",
    "munich", "münchen", "frankfurt", "hamburg", "vienna", "wien", "zurich", "zürich", "geneva", "brussels",
    "amsterdam", "rotterdam", "luxembourg", "madrid", "barcelona", "lisbon", "lisboa", "milan", "milano",
    "rome", "roma", "warsaw", "warszawa", "kraków", "krakow", "wrocław", "wroclaw", "gdańsk", "gdansk",
    "poznań", "poznan", "łódź", "lodz", "katowice", "szczecin", "lublin", "prague", "praha", "budapest",
    "bucharest", "sofia", "athens", "istanbul", "moscow", "kyiv", "stockholm", "oslo", "copenhagen",
    "helsinki", "york", "boston", "chicago", "washington", "toronto", "montreal", "singapore", "hong", "kong",
    "shanghai", "beijing", "tokyo", "sydney", "melbourne", "dubai", "polish", "poland", "polskie", "polski",
    "polskiej", "polskich", "german", "germany", "deutschland", "deutsche", "deutscher", "deutsches",
    "french", "france", "française", "francaise", "français", "spanish", "spain", "españa", "española",
    "espanola", "español", "italian", "italy", "italia", "dutch", "netherlands", "holland", "swiss",
    "switzerland", "austrian", "austria", "belgian", "belgium", "nordic", "baltic", "scandinavian", "swedish",
    "sweden", "norwegian", "norway", "danish", "denmark", "finnish", "finland", "czech", "slovak",
    "hungarian", "romanian", "ukrainian", "russian", "chinese", "china", "japanese", "japan", "korean",
    "korea", "indian", "india", "asian", "asia", "pacific", "atlantic", "african", "africa", "arab", "gulf",
    "canadian", "canada", "mexican", "mexico", "brazil", "brazilian", "australian", "australia", "mazowsze",
    "mazowieckie", "śląsk", "pomorze", "pan", "pani", "państwo", "firma", "projekt", "klient", "dostawca",
    "nabywca", "sprzedawca", "inwestor", "zarząd", "rada", "nowy", "nowa", "nowe", "stary", "wielki",
    "wielka", "wielkie", "pierwszy", "drugi", "ogólny", "główny", "centralny", "narodowy", "narodowa",
    "krajowa", "krajowy", "państwowe", "miasto", "neue", "neu", "erste", "allgemeine", "nord", "süd", "ost",
    "stadt", "land", "bund", "nouveau", "nouvelle", "grande", "premier", "première", "générale", "generale",
    "général", "nationale", "sud", "est", "ouest", "ville", "crédit", "credit", "projet", "nuevo", "nueva",
    "gran", "primero", "primera", "norte", "sur", "este", "oeste", "ciudad", "nacional", "internacional",
    "proyecto"
};
static_assert(std::size(COMMON_WORDS) == 366);
constexpr std::string_view TITLES[] = {
    "mr", "mrs", "ms", "miss", "mx", "dr", "prof", "sir", "dame", "lady", "lord", "m", "mme", "mlle", "me",
    "pan", "pani", "panna", "herr", "frau", "sr", "sra", "srta", "don", "doña", "dott", "ing", "mgr", "inż",
    "adw", "mec", "madame", "monsieur", "mademoiselle", "maître", "maitre", "mister", "messrs", "señor",
    "señora"
};
static_assert(std::size(TITLES) == 40);
// Lower-case words written before a surname as part of it (van der Berg, de la Cruz, von Trapp).
constexpr std::string_view PARTICLES[] = {
    "van", "von", "der", "den", "de", "del", "della", "di", "da", "du", "des", "la", "le", "ten", "ter",
    "zu", "dos", "das", "do", "af", "av", "bin", "ibn", "al", "el"
};
static_assert(std::size(PARTICLES) == 25);
constexpr std::string_view ARTICLES[] = {
    "le", "la", "el", "the", "les", "los", "las", "der", "die", "das", "het"
};
static_assert(std::size(ARTICLES) == 11);
constexpr std::string_view CONNECTORS[] = {
    "&", "+", "-", "/", "y", "i", "e", "et", "of", "de", "di", "du", "–", "—", "and", "und", "del", "der",
    "des", "van", "von", "for", "für", "della"
};
static_assert(std::size(CONNECTORS) == 24);
constexpr std::string_view ORDINARY_WORD_NAMES[] = {
    "will", "mark", "grace", "rose", "bill", "frank", "hope", "may", "june", "april", "august", "king",
    "young", "brown", "white", "green", "black", "gray", "grey", "long", "little", "baker", "cook", "hunter",
    "rich", "wise", "strong", "short", "best", "hall", "wall", "hill", "wood", "field", "ford", "stone",
    "price", "rice", "cross", "banks", "bond", "mason", "page", "day", "dean", "park", "ward", "bishop",
    "knight", "archer", "butler", "miller", "porter", "turner", "walker", "weaver", "sterling", "gold",
    "silver", "love", "joy", "faith", "glory", "summer", "winter", "autumn", "spring", "dawn", "eve", "star",
    "angel", "bell", "berry", "case", "chance", "cash", "guy", "max", "rob", "bob", "art", "pat", "sue",
    "ray", "don", "dick", "jack", "ivy", "holly", "ruby", "pearl", "amber", "crystal", "jade", "iris", "lily",
    "daisy", "violet", "olive", "sage", "storm", "rain", "river", "brook", "lake", "cliff", "dale", "glen",
    "heath", "moss", "reed", "ash", "birch", "oak", "rowan", "fox", "wolf", "drake", "swan", "crow", "lamb",
    "bear", "buck", "hart", "noble", "earl", "duke", "prince", "pope", "major", "marshal", "judge", "sheriff",
    "chancellor", "steward", "wilk", "lis", "kot", "kruk", "sowa"
};
static_assert(std::size(ORDINARY_WORD_NAMES) == 140);
// clang-format on

template <std::size_t N>
bool in(const std::string_view (&list)[N], std::string_view k) {
  return std::ranges::find(list, k) != std::end(list);
}

bool is_article(std::string_view k) { return in(ARTICLES, k); }
bool is_generic(std::string_view k) { return in(GENERIC_WORDS, k); }

// Neither an article, a connector, generic nor legal, and not in the common list.
bool distinctive(std::string_view k) { return !is_common(k); }

// Upper-case in the sense of a capitalised word: A-Z, or an upper-case character from U+00C0 on.
bool capital(char32_t ch) { return (ch >= 'A' && ch <= 'Z') || (ch >= 0xC0 && unicode::is_uppercase(ch)); }

bool starts_with_capital(std::string_view text) {
  return !text.empty() && capital(unicode::decode_at(text, 0).cp);
}

std::size_t letter_count(std::string_view text) {
  std::size_t n = 0;
  for (const auto c : unicode::chars(text)) n += unicode::is_alphabetic(c.cp) ? 1 : 0;
  return n;
}

bool key_trim(char32_t ch) {
  switch (ch) {
    case U'"':
    case U'(':
    case U')':
    case U',':
    case U':':
    case U';':
    case U'[':
    case U']':
    case U'«':
    case U'»':
    case U'“':
    case U'”':
      return true;
    default:
      return false;
  }
}

bool part_trim(char32_t ch) { return ch == U'(' || ch == U')' || ch == U',' || ch == U':' || ch == U';'; }

std::size_t offset_in(std::string_view whole, std::string_view part) {
  return static_cast<std::size_t>(part.data() - whole.data());
}

// Percent escapes read as what they encode: "%20" before a word is a space, "%41" a letter.
bool alnum_before(std::string_view text, std::size_t at) {
  return at > 0 && unicode::is_alphanumeric(unicode::decode_shown_before(text, at).cp);
}

bool alnum_at(std::string_view text, std::size_t at) {
  return at < text.size() && unicode::is_alphanumeric(unicode::decode_at(text, at).cp);
}

bool glue(char32_t ch) {
  switch (ch) {
    case U'#':
    case U'%':
    case U'-':
    case U'/':
    case U':':
    case U'=':
    case U'@':
    case U'\\':
    case U'_':
      return true;
    default:
      return unicode::is_alphanumeric(ch);
  }
}

// Percent escapes read as what they encode: an escaped space or comma does not glue, an escaped
// "/" or letter does, as the plain character would.
bool glued(std::string_view text, std::size_t start, std::size_t end) {
  if (start > 0) {
    const unicode::Char before = unicode::decode_shown_before(text, start);
    if (glue(before.cp)) return true;
    if (before.cp == U'.' && alnum_before(text, start - before.len)) return true;
  }
  if (end < text.size()) {
    const unicode::Char after = unicode::decode_shown_at(text, end);
    if (glue(after.cp)) return true;
    if (after.cp == U'.' && alnum_at(text, end + after.len)) return true;
  }
  return false;
}

// The closing mark of a quotation opened by `open`, searched in inner[from..]; npos when none.
std::size_t closing_mark(std::string_view inner, std::size_t from, char32_t open) {
  for (std::size_t at = from; at < inner.size();) {
    const unicode::Char c = unicode::decode_at(inner, at);
    const std::size_t next = at + c.len;
    switch (open) {
      case U'"':
        if (c.cp == U'"') return at;
        break;
      case U'«':
        if (c.cp == U'»') return at;
        break;
      case U'“':
      case U'„':
        if (c.cp == U'“' || c.cp == U'”') return at;
        break;
      case U'‘':
        if (c.cp == U'’' &&
            (next == inner.size() || !unicode::is_alphabetic(unicode::decode_at(inner, next).cp)))
          return at;
        break;
      default:
        break;
    }
    at = next;
  }
  return std::string_view::npos;
}

bool opening_mark(char32_t ch) { return ch == U'"' || ch == U'«' || ch == U'‘' || ch == U'“' || ch == U'„'; }

// The quoted terms of the text between two brackets, trimmed, in order.
std::vector<std::string_view> quoted_terms(std::string_view inner) {
  std::vector<std::string_view> terms;
  for (std::size_t at = 0; at < inner.size();) {
    const unicode::Char c = unicode::decode_at(inner, at);
    at += c.len;
    if (!opening_mark(c.cp)) continue;
    const std::size_t close = closing_mark(inner, at, c.cp);
    if (close == std::string_view::npos) break;
    const std::string_view term = unicode::trim(inner.substr(at, close - at));
    if (!term.empty()) terms.push_back(term);
    at = close + unicode::decode_at(inner, close).len;
  }
  return terms;
}

// The byte offset after `count` characters from `from` (the text's end when it is shorter).
std::size_t after_chars(std::string_view text, std::size_t from, std::size_t count) {
  std::size_t at = from;
  for (std::size_t i = 0; i < count && at < text.size(); ++i) at += unicode::decode_at(text, at).len;
  return at;
}

// No short form is longer than this many words. Without a cap, a long text taken for one name (a
// whole paragraph) would give a candidate at nearly every word, each a copy of most of the text.
constexpr std::size_t MAX_SHORT_FORM_WORDS = 32;

constexpr std::size_t DEFINITION_WINDOW = 150;  // characters searched for the bracket, and inside it

bool ordinary_word_name(std::string_view word) { return in(ORDINARY_WORD_NAMES, unicode::to_lower(word)); }

bool name_part_char(char32_t ch) {
  return unicode::is_alphabetic(ch) || ch == U'\'' || ch == U'’' || ch == U'-';
}

}  // namespace

std::string key(std::string_view word) {
  std::string_view k = unicode::trim_by(word, key_trim);
  if (k.ends_with("'s")) {
    k.remove_suffix(2);
  } else if (k.ends_with("’s")) {
    k.remove_suffix(std::string_view("’s").size());
  }
  return unicode::to_lower(k);
}

bool is_legal(std::string_view k) {
  std::string bare(k);
  std::erase(bare, '.');
  return !bare.empty() && in(LEGAL_WORDS, bare);
}

bool is_connector(std::string_view k) { return in(CONNECTORS, k); }

bool is_common(std::string_view k) {
  return in(COMMON_WORDS, k) || is_article(k) || is_connector(k) || is_generic(k) || is_legal(k);
}

bool is_legal_word(std::string_view word) { return is_legal(key(word)); }
bool is_generic_word(std::string_view word) { return is_generic(key(word)); }
bool is_connector_word(std::string_view word) { return is_connector(key(word)); }

bool is_latin_name(std::string_view text) { return surface::is_latin(text); }

bool is_title(std::string_view word) {
  while (word.ends_with('.')) word.remove_suffix(1);
  return in(TITLES, unicode::to_lower(word));
}

std::vector<std::string> short_forms(std::string_view name) {
  std::vector<std::string> out;
  if (!is_latin_name(name)) return out;
  const std::vector<std::string_view> words = unicode::split_white_space(name);
  if (words.size() < 2) return out;
  std::vector<std::string> keys;
  for (const std::string_view w : words) keys.push_back(key(w));
  const std::size_t first = is_article(keys[0]) ? 1 : 0;
  const auto listed = [&](std::size_t i) {
    return is_legal(keys[i]) || is_generic(keys[i]) || in(COMMON_WORDS, keys[i]);
  };
  // tail_legal[i]: every word from i to the end is legal or a connector.
  std::vector<bool> tail_legal(words.size() + 1, true);
  for (std::size_t j = words.size(); j-- > 0;)
    tail_legal[j] = tail_legal[j + 1] && (is_legal(keys[j]) || is_connector(keys[j]));
  for (std::size_t i = first + 1; i < words.size() && i - first <= MAX_SHORT_FORM_WORDS; ++i) {
    if (!listed(i) || is_legal(keys[i - 1])) continue;
    std::size_t end = i;  // one past the candidate's last word
    while (end > first && is_connector(keys[end - 1])) --end;
    if (end == first) continue;
    bool has_distinctive = false;
    bool has_named = false;  // a word that is not common, an article, a connector or legal (generic counts)
    for (std::size_t j = first; j < end; ++j) {
      has_distinctive = has_distinctive || distinctive(keys[j]);
      has_named = has_named || (!in(COMMON_WORDS, keys[j]) && !is_article(keys[j]) &&
                                !is_connector(keys[j]) && !is_legal(keys[j]));
    }
    if (!has_distinctive && !(end - first >= 2 && tail_legal[i] && has_named)) continue;
    const std::size_t from = offset_in(name, words[first]);
    std::string_view text = name.substr(from, offset_in(name, words[end - 1]) + words[end - 1].size() - from);
    while (!text.empty() && (text.back() == ',' || text.back() == ':' || text.back() == ';'))
      text.remove_suffix(1);
    if (text.empty()) continue;
    if (!starts_with_capital(text) || letter_count(text) < 3 || text == name) continue;
    if (std::ranges::find(out, text) == out.end()) out.emplace_back(text);
  }
  std::ranges::sort(out, [](const std::string& a, const std::string& b) {
    return a.size() != b.size() ? a.size() > b.size() : a < b;
  });
  return out;
}

bool defines(std::string_view form, std::string_view name) {
  form = unicode::trim(form);
  if (form.empty() || !is_latin_name(name) || !is_latin_name(form)) return false;
  if (!starts_with_capital(form)) return false;
  if (stoplist::stop_item(form, false, true) || stoplist::is_role_term(form)) return false;

  std::vector<std::string> name_keys;
  for (const std::string_view w : unicode::split_white_space(name)) {
    if (std::string k = key(w); !k.empty()) name_keys.push_back(std::move(k));
  }
  const std::size_t skip = !name_keys.empty() && is_article(name_keys[0]) ? 1 : 0;
  std::vector<std::string> form_keys;
  for (const std::string_view w : unicode::split_white_space(form)) form_keys.push_back(key(w));

  if (letter_count(form) >= 3 && !form_keys.empty() && form_keys.size() < name_keys.size() - skip &&
      std::equal(form_keys.begin(), form_keys.end(), name_keys.begin() + static_cast<std::ptrdiff_t>(skip)) &&
      std::ranges::any_of(form_keys, [](const std::string& k) { return !is_common(k); })) {
    return true;
  }

  std::string initials;
  std::size_t initial_count = 0;
  for (std::size_t i = skip; i < name_keys.size(); ++i) {
    const std::string& k = name_keys[i];
    if (is_legal(k) || is_connector(k) || k.empty() || is_article(k)) continue;
    const unicode::Char c = unicode::decode_at(k, 0);
    const std::string upper = unicode::to_upper(k.substr(0, c.len));
    initials += upper;
    initial_count += unicode::char_count(upper);
  }
  std::string compact(form);
  std::erase(compact, '.');
  if (compact.size() != initials.size() || initial_count < 2 || compact != initials) return false;
  for (const auto c : unicode::chars(compact)) {
    if (!unicode::is_uppercase(c.cp)) return false;
  }
  return !is_common(unicode::to_lower(compact));
}

std::optional<Definition> definition(std::string_view paragraph, std::string_view name) {
  if (paragraph.empty()) return std::nullopt;
  const std::size_t window_end = after_chars(paragraph, 0, DEFINITION_WINDOW);
  std::size_t from = 0;
  while (true) {
    const std::size_t open = paragraph.substr(0, window_end).find('(', from);
    if (open == std::string_view::npos) return std::nullopt;
    const std::size_t limit = after_chars(paragraph, open + 1, DEFINITION_WINDOW);
    const std::size_t close = paragraph.substr(0, limit).find(')', open + 1);
    if (close == std::string_view::npos) return std::nullopt;
    const std::vector<std::string_view> terms = quoted_terms(paragraph.substr(open + 1, close - open - 1));
    if (!terms.empty()) {
      Definition d{open, {}};
      for (const std::string_view term : terms) {
        if (defines(term, name) && std::ranges::find(d.terms, term) == d.terms.end())
          d.terms.emplace_back(term);
      }
      return d;
    }
    from = close + 1;
    if (from >= window_end) return std::nullopt;
  }
}

bool written_as_prose(std::string_view text, std::string_view form) {
  if (form.empty()) return false;
  for (std::size_t at = unicode::find_aligned(text, form); at != std::string_view::npos;
       at = unicode::find_aligned(text, form, at + form.size())) {
    if (!glued(text, at, at + form.size())) return true;
  }
  return false;
}

bool stands_alone(std::string_view text, std::size_t start, std::size_t end) {
  return !alnum_before(text, start) && !alnum_at(text, end);
}

bool contains_word(std::string_view text, std::string_view word) {
  if (word.empty()) return false;
  for (std::size_t at = unicode::find_aligned(text, word); at != std::string_view::npos;
       at = unicode::find_aligned(text, word, at + word.size())) {
    if (stands_alone(text, at, at + word.size())) return true;
  }
  return false;
}

bool titled(std::string_view text, std::size_t pos) {
  if (pos == 0 || pos > text.size()) return false;
  std::size_t p = pos;
  while (p > 0) {
    const unicode::Char c = unicode::decode_before(text, p);
    if (c.cp != U' ' && c.cp != 0xA0) break;
    p -= c.len;
  }
  if (p == pos) return false;
  std::size_t word_start = p;
  while (word_start > 0) {
    const unicode::Char c = unicode::decode_before(text, word_start);
    if (unicode::is_white_space(c.cp)) break;
    word_start -= c.len;
  }
  std::string_view prev = text.substr(word_start, p - word_start);
  while (!prev.empty()) {
    const unicode::Char c = unicode::decode_at(prev, 0);
    if (unicode::is_alphanumeric(c.cp)) break;
    prev.remove_prefix(c.len);
  }
  bool seen_first = false;
  bool rest_empty = true;
  for (const auto c : unicode::chars(prev)) {
    if (!unicode::is_alphabetic(c.cp)) continue;
    if (!seen_first) {
      if (!capital(c.cp)) return false;
      seen_first = true;
      continue;
    }
    rest_empty = false;
    if (!unicode::is_lowercase(c.cp)) return false;
  }
  if (!seen_first) return false;
  if (rest_empty && !prev.ends_with('.')) return false;
  return is_title(prev);
}

bool titled_after(std::string_view text, std::size_t pos) {
  while (pos < text.size()) {
    const unicode::Char c = unicode::decode_at(text, pos);
    if (c.cp != U' ' && c.cp != 0xA0 && c.cp != 0x3000) break;
    pos += c.len;
  }
  const std::string_view rest = text.substr(std::min(pos, text.size()));
  return rest.starts_with("先生") || rest.starts_with("女士");
}

bool name_kind(std::string_view name, bool is_person, const GivenNames& given_set) {
  name = unicode::trim(name);
  if (!is_person || name.empty()) return false;
  for (const auto c : unicode::chars(name)) {
    if (unicode::is_white_space(c.cp)) return false;
  }
  return given_set.contains(unicode::to_lower(name));
}

std::vector<std::string> person_name_parts_with(std::string_view name, std::size_t min_letters) {
  std::vector<std::string> out;
  if (!is_latin_name(name)) return out;
  std::vector<std::string_view> words;
  for (const std::string_view w : unicode::split_white_space(name)) {
    if (const std::string_view t = unicode::trim_by(w, part_trim); !t.empty()) words.push_back(t);
  }
  std::size_t first = 0;
  while (first < words.size() && is_title(words[first])) ++first;
  std::vector<std::string_view> candidates;
  if (words.size() - first == 1 && words.size() >= 2) candidates.push_back(words[first]);
  if (words.size() - first >= 2) candidates = {words[first], words.back()};
  for (const std::string_view c : candidates) {
    if (!is_name_part(c, min_letters)) continue;
    if (std::ranges::find(out, c) == out.end()) out.emplace_back(c);
    // A name written in capitals ("ANNA FALCON") also stands for its parts as running text writes
    // them ("Ms Falcon").
    bool capitals = true;
    for (const auto ch : unicode::chars(c)) capitals = capitals && !unicode::is_lowercase(ch.cp);
    const unicode::Char head = unicode::decode_at(c, 0);
    if (!capitals || letter_count(c) < 2) continue;
    std::string mixed(c.substr(0, head.len));
    mixed += unicode::to_lower(c.substr(head.len));
    if (std::ranges::find(out, mixed) == out.end()) out.push_back(std::move(mixed));
  }
  return out;
}

bool is_name_part(std::string_view word, std::size_t min_letters) {
  bool chars_ok = !word.empty();
  for (const auto ch : unicode::chars(word)) chars_ok = chars_ok && name_part_char(ch.cp);
  return chars_ok && starts_with_capital(word) && letter_count(word) >= min_letters &&
         !ordinary_word_name(word);
}

std::vector<std::string> person_name_parts(std::string_view name) { return person_name_parts_with(name, 3); }

std::string without_titles(std::string_view name) {
  const std::vector<std::string_view> words = unicode::split_white_space(name);
  std::size_t first = 0;
  while (first < words.size() && is_title(words[first])) ++first;
  std::string out;
  for (std::size_t i = first; i < words.size(); ++i) {
    if (!out.empty()) out += ' ';
    out += words[i];
  }
  return out;
}

std::optional<std::string> surname_with_particles(std::string_view name) {
  std::vector<std::string_view> words;
  for (const std::string_view w : unicode::split_white_space(name))
    if (const std::string_view t = unicode::trim_by(w, part_trim); !t.empty()) words.push_back(t);
  std::size_t first = 0;
  while (first < words.size() && is_title(words[first])) ++first;
  if (words.size() - first < 2) return std::nullopt;
  std::size_t letters = 0;
  for (const auto c : unicode::chars(words.back()))
    if (unicode::is_alphabetic(c.cp)) ++letters;
  if (letters < 2) return std::nullopt;  // an initial (Anna F.)
  // The given name stays even when it reads as a particle (Al Falcon).
  std::size_t from = words.size() - 1;
  while (from > first + 1 && in(PARTICLES, unicode::to_lower(words[from - 1]))) --from;
  std::string out;
  for (std::size_t i = from; i < words.size(); ++i) {
    if (!out.empty()) out += ' ';
    out += words[i];
  }
  return out;
}

std::string person_key(std::string_view name) {
  const std::string n = alias::normalize_identity(without_titles(name));
  std::vector<std::string_view> pieces;
  for (std::size_t at = 0; at <= n.size();) {
    std::size_t space = n.find(' ', at);
    if (space == std::string::npos) space = n.size();
    if (space > at) pieces.push_back(std::string_view(n).substr(at, space - at));
    at = space + 1;
  }
  std::ranges::sort(pieces);
  std::string out;
  for (const std::string_view p : pieces) {
    if (!out.empty()) out += ' ';
    out += p;
  }
  return out;
}

GivenNames given_names(std::span<const std::string_view> names) {
  GivenNames firsts;
  GivenNames lasts;
  for (const std::string_view name : names) {
    const std::string t = without_titles(name);
    std::vector<std::string> words;
    for (const std::string_view w : unicode::split_white_space(t)) {
      if (const std::string_view trimmed = unicode::trim_by(w, part_trim); !trimmed.empty()) {
        words.push_back(unicode::to_lower(trimmed));
      }
    }
    if (words.size() < 2) continue;
    firsts.insert(words.front());
    lasts.insert(words.back());
  }
  std::erase_if(firsts, [&](const std::string& f) { return lasts.contains(f); });
  return firsts;
}

}  // namespace short_forms
