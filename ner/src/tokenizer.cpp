#include "ner/src/tokenizer.h"

#include <unicode/brkiter.h>
#include <unicode/uchar.h>
#include <unicode/utext.h>
// ICU defines UChar too.
#define ONIG_ESCAPE_UCHAR_COLLISION
#include <oniguruma.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <limits>
#include <map>
#include <mutex>
#include <optional>
#include <sstream>
#include <unordered_map>
#include <variant>

#include "engine/src/json_read.h"
#include "engine/src/unicode.h"
#include "ner/src/seg.h"

namespace ner {

namespace {

// ---------------------------------------------------------------------------------------------------
// The records of tokenizer.json that are read.

struct TypeOnly {
  std::string type;
};
const json_read::Record<TypeOnly>& json_record(const TypeOnly*) {
  static const json_read::Record<TypeOnly> r("Component", {json_read::field("type", &TypeOnly::type)});
  return r;
}

struct AddedTokenRec {
  std::int64_t id = 0;
  std::string content;
};
const json_read::Record<AddedTokenRec>& json_record(const AddedTokenRec*) {
  static const json_read::Record<AddedTokenRec> r(
      "AddedToken",
      {json_read::field("id", &AddedTokenRec::id), json_read::field("content", &AddedTokenRec::content)});
  return r;
}

struct FileRec {
  std::vector<AddedTokenRec> added_tokens;
  std::optional<json_read::RawObject> normalizer;
  std::optional<json_read::RawObject> pre_tokenizer;
  json_read::RawObject model;
  std::optional<json_read::RawObject> post_processor;
};
const json_read::Record<FileRec>& json_record(const FileRec*) {
  static const json_read::Record<FileRec> r(
      "Tokenizer", {
                       json_read::field_or_default("added_tokens", &FileRec::added_tokens),
                       json_read::field("normalizer", &FileRec::normalizer),
                       json_read::field("pre_tokenizer", &FileRec::pre_tokenizer),
                       json_read::field("model", &FileRec::model),
                       json_read::field("post_processor", &FileRec::post_processor),
                   });
  return r;
}

struct SequenceRec {
  std::vector<json_read::RawObject> normalizers;
  std::vector<json_read::RawObject> pretokenizers;
};
const json_read::Record<SequenceRec>& json_record(const SequenceRec*) {
  static const json_read::Record<SequenceRec> r(
      "Sequence", {json_read::field_or_default("normalizers", &SequenceRec::normalizers),
                   json_read::field_or_default("pretokenizers", &SequenceRec::pretokenizers)});
  return r;
}

struct StripRec {
  bool strip_left = true;
  bool strip_right = true;
};
const json_read::Record<StripRec>& json_record(const StripRec*) {
  static const json_read::Record<StripRec> r(
      "Strip", {json_read::field_or_default("strip_left", &StripRec::strip_left),
                json_read::field_or_default("strip_right", &StripRec::strip_right)});
  return r;
}

struct PrecompiledRec {
  std::string precompiled_charsmap;
};
const json_read::Record<PrecompiledRec>& json_record(const PrecompiledRec*) {
  static const json_read::Record<PrecompiledRec> r(
      "Precompiled", {json_read::field("precompiled_charsmap", &PrecompiledRec::precompiled_charsmap)});
  return r;
}

struct PatternRec {
  std::optional<std::string> String;
  std::optional<std::string> Regex;
};
const json_read::Record<PatternRec>& json_record(const PatternRec*) {
  static const json_read::Record<PatternRec> r("Pattern", {json_read::field("String", &PatternRec::String),
                                                           json_read::field("Regex", &PatternRec::Regex)});
  return r;
}

struct ReplaceRec {
  PatternRec pattern;
  std::string content;
};
const json_read::Record<ReplaceRec>& json_record(const ReplaceRec*) {
  static const json_read::Record<ReplaceRec> r(
      "Replace",
      {json_read::field("pattern", &ReplaceRec::pattern), json_read::field("content", &ReplaceRec::content)});
  return r;
}

struct MetaspaceRec {
  std::string replacement = "\u2581";
  std::optional<bool> add_prefix_space;
  std::optional<std::string> prepend_scheme;
  bool split = true;
};
const json_read::Record<MetaspaceRec>& json_record(const MetaspaceRec*) {
  static const json_read::Record<MetaspaceRec> r(
      "Metaspace", {json_read::field_or_default("replacement", &MetaspaceRec::replacement),
                    json_read::field("add_prefix_space", &MetaspaceRec::add_prefix_space),
                    json_read::field("prepend_scheme", &MetaspaceRec::prepend_scheme),
                    json_read::field_or_default("split", &MetaspaceRec::split)});
  return r;
}

struct SplitRec {
  PatternRec pattern;
  std::string behavior = "Isolated";
  bool invert = false;
};
const json_read::Record<SplitRec>& json_record(const SplitRec*) {
  static const json_read::Record<SplitRec> r("Split",
                                             {json_read::field_or_default("pattern", &SplitRec::pattern),
                                              json_read::field_or_default("behavior", &SplitRec::behavior),
                                              json_read::field_or_default("invert", &SplitRec::invert)});
  return r;
}

struct VocabPiece {
  std::string piece;
  double score = 0;
};
const json_read::Record<VocabPiece>& json_record(const VocabPiece*) {
  static const json_read::Record<VocabPiece> r("Piece", {json_read::field("piece", &VocabPiece::piece),
                                                         json_read::field("score", &VocabPiece::score)});
  return r;
}

struct UnigramRec {
  std::optional<std::uint64_t> unk_id;
  std::vector<VocabPiece> vocab;
  bool byte_fallback = false;
};
const json_read::Record<UnigramRec>& json_record(const UnigramRec*) {
  static const json_read::Record<UnigramRec> r(
      "Unigram",
      {json_read::field("unk_id", &UnigramRec::unk_id), json_read::field("vocab", &UnigramRec::vocab),
       json_read::field_or_default("byte_fallback", &UnigramRec::byte_fallback)});
  return r;
}

struct TemplatePieceId {
  std::string id;
};
const json_read::Record<TemplatePieceId>& json_record(const TemplatePieceId*) {
  static const json_read::Record<TemplatePieceId> r("TemplatePiece",
                                                    {json_read::field("id", &TemplatePieceId::id)});
  return r;
}
struct TemplateItem {
  std::optional<TemplatePieceId> SpecialToken;
  std::optional<TemplatePieceId> Sequence;
};
const json_read::Record<TemplateItem>& json_record(const TemplateItem*) {
  static const json_read::Record<TemplateItem> r(
      "TemplateItem", {json_read::field("SpecialToken", &TemplateItem::SpecialToken),
                       json_read::field("Sequence", &TemplateItem::Sequence)});
  return r;
}
struct SpecialTokenRec {
  std::vector<std::int64_t> ids;
};
const json_read::Record<SpecialTokenRec>& json_record(const SpecialTokenRec*) {
  static const json_read::Record<SpecialTokenRec> r("SpecialToken",
                                                    {json_read::field("ids", &SpecialTokenRec::ids)});
  return r;
}
struct TemplateRec {
  std::vector<TemplateItem> single;
  std::map<std::string, SpecialTokenRec> special_tokens;
};
const json_read::Record<TemplateRec>& json_record(const TemplateRec*) {
  static const json_read::Record<TemplateRec> r(
      "TemplateProcessing", {json_read::field("single", &TemplateRec::single),
                             json_read::field("special_tokens", &TemplateRec::special_tokens)});
  return r;
}

error::Error fail(std::string message) { return error::Error::invalid(std::move(message)); }

template <typename T>
error::Result<T> read_part(std::string_view json, const json_read::RawObject& raw) {
  auto r = json_read::read<T>(raw.in(json));
  if (!r) return std::unexpected(fail("tokenizer.json: " + r.error().text()));
  return std::move(*r);
}

// The members of a Sequence, placed in the whole text rather than in the Sequence's own.
error::Result<SequenceRec> read_sequence(std::string_view json, const json_read::RawObject& raw) {
  auto seq = read_part<SequenceRec>(json, raw);
  if (!seq) return seq;
  for (auto* list : {&seq->normalizers, &seq->pretokenizers})
    for (auto& member : *list) member = {member.begin + raw.begin, member.end + raw.begin};
  return seq;
}

error::Result<std::string> type_of(std::string_view json, const json_read::RawObject& raw) {
  auto t = read_part<TypeOnly>(json, raw);
  if (!t) return std::unexpected(t.error());
  return t->type;
}

error::Error unsupported(std::string_view what, std::string_view type) {
  return fail("unsupported tokenizer component " + std::string(what) + " `" + std::string(type) + "`");
}

// ---------------------------------------------------------------------------------------------------
// Oniguruma patterns over UTF-8.

std::once_flag onig_once;

class Regex {
 public:
  static error::Result<std::shared_ptr<Regex>> compile(std::string_view pattern) {
    std::call_once(onig_once, [] {
      OnigEncoding encs[] = {ONIG_ENCODING_UTF8};
      onig_initialize(encs, 1);
    });
    auto re = std::shared_ptr<Regex>(new Regex());
    OnigErrorInfo info;
    const auto* p = reinterpret_cast<const OnigUChar*>(pattern.data());
    const int rc = onig_new(&re->reg_, p, p + pattern.size(), ONIG_OPTION_NONE, ONIG_ENCODING_UTF8,
                            ONIG_SYNTAX_RUBY, &info);
    if (rc != ONIG_NORMAL) {
      OnigUChar buf[ONIG_MAX_ERROR_MESSAGE_LEN];
      onig_error_code_to_str(buf, rc, &info);
      re->reg_ = nullptr;
      return std::unexpected(fail("bad tokenizer pattern: " + std::string(reinterpret_cast<char*>(buf))));
    }
    return re;
  }
  ~Regex() {
    if (reg_) onig_free(reg_);
  }
  Regex(const Regex&) = delete;
  Regex& operator=(const Regex&) = delete;

  // The non-empty matches of the pattern in `text`, in order, as byte ranges.
  std::vector<std::pair<std::size_t, std::size_t>> find_all(std::string_view text) const {
    std::vector<std::pair<std::size_t, std::size_t>> out;
    OnigRegion* region = onig_region_new();
    const auto* s = reinterpret_cast<const OnigUChar*>(text.data());
    const auto* end = s + text.size();
    std::size_t at = 0;
    while (at <= text.size()) {
      const int r = onig_search(reg_, s, end, s + at, end, region, ONIG_OPTION_NONE);
      if (r < 0) break;
      const auto b = static_cast<std::size_t>(region->beg[0]);
      const auto e = static_cast<std::size_t>(region->end[0]);
      if (e > b) {
        out.emplace_back(b, e);
        at = e;
      } else {
        // An empty match: step over one character.
        if (b >= text.size()) break;
        at = b + std::max<std::size_t>(unicode::decode_at(text, b).len, 1);
      }
    }
    onig_region_free(region, 1);
    return out;
  }

 private:
  Regex() = default;
  regex_t* reg_ = nullptr;
};

// A literal or regular pattern of tokenizer.json.
struct Pattern {
  std::string literal;
  std::shared_ptr<Regex> regex;

  static error::Result<Pattern> from(const PatternRec& rec) {
    Pattern p;
    if (rec.Regex) {
      auto re = Regex::compile(*rec.Regex);
      if (!re) return std::unexpected(re.error());
      p.regex = std::move(*re);
    } else if (rec.String) {
      p.literal = *rec.String;
    } else {
      return std::unexpected(fail("tokenizer.json: a pattern has neither `String` nor `Regex`"));
    }
    return p;
  }

  std::vector<std::pair<std::size_t, std::size_t>> find_all(std::string_view text) const {
    if (regex) return regex->find_all(text);
    std::vector<std::pair<std::size_t, std::size_t>> out;
    if (literal.empty()) return out;
    for (std::size_t at = unicode::find_aligned(text, literal); at != std::string_view::npos;
         at = unicode::find_aligned(text, literal, at + literal.size()))
      out.emplace_back(at, at + literal.size());
    return out;
  }
};

// ---------------------------------------------------------------------------------------------------
// The SentencePiece character map: a double-array trie over UTF-8 bytes and its replacement strings.

class CharsMap {
 public:
  static error::Result<CharsMap> from_base64(std::string_view b64) {
    auto blob = decode_base64(b64);
    if (!blob) return std::unexpected(fail("tokenizer.json: precompiled_charsmap is not base64"));
    if (blob->size() < 4) return std::unexpected(fail("tokenizer.json: precompiled_charsmap is too short"));
    const auto* b = reinterpret_cast<const unsigned char*>(blob->data());
    const std::uint32_t trie_size = b[0] | (b[1] << 8) | (b[2] << 16) | (std::uint32_t(b[3]) << 24);
    if (trie_size % 4 != 0 || trie_size > blob->size() - 4 || trie_size == 0)
      return std::unexpected(fail("tokenizer.json: precompiled_charsmap has a bad trie size"));
    CharsMap m;
    m.units_.resize(trie_size / 4);
    for (std::size_t i = 0; i < m.units_.size(); ++i) {
      const unsigned char* u = b + 4 + i * 4;
      m.units_[i] = u[0] | (u[1] << 8) | (u[2] << 16) | (std::uint32_t(u[3]) << 24);
    }
    m.normalized_ = blob->substr(4 + trie_size);
    return m;
  }

  // The replacement for the shortest entry that `key` starts with; none when no entry matches.
  std::optional<std::string_view> transform(std::string_view key) const {
    std::size_t node = 0;
    std::uint32_t unit = units_[0];
    node ^= offset(unit);
    for (const char ch : key) {
      const auto c = static_cast<unsigned char>(ch);
      node ^= c;
      if (node >= units_.size()) return std::nullopt;
      unit = units_[node];
      if (label(unit) != c) return std::nullopt;
      node ^= offset(unit);
      if (node >= units_.size()) return std::nullopt;
      if ((unit >> 8) & 1) {
        const std::size_t v = units_[node] & 0x7FFFFFFFu;
        if (v >= normalized_.size()) return std::nullopt;
        const std::size_t stop = normalized_.find('\0', v);
        return std::string_view(normalized_)
            .substr(v, stop == std::string::npos ? std::string::npos : stop - v);
      }
    }
    return std::nullopt;
  }

 private:
  static std::uint32_t label(std::uint32_t u) { return u & (0x80000000u | 0xFFu); }
  static std::size_t offset(std::uint32_t u) { return (u >> 10) << ((u & (1u << 9)) >> 6); }

  static std::optional<std::string> decode_base64(std::string_view s) {
    std::string out;
    std::uint32_t acc = 0;
    int bits = 0;
    std::size_t pad = 0;
    for (const char ch : s) {
      int v;
      if (ch >= 'A' && ch <= 'Z')
        v = ch - 'A';
      else if (ch >= 'a' && ch <= 'z')
        v = ch - 'a' + 26;
      else if (ch >= '0' && ch <= '9')
        v = ch - '0' + 52;
      else if (ch == '+')
        v = 62;
      else if (ch == '/')
        v = 63;
      else if (ch == '=') {
        ++pad;
        continue;
      } else {
        return std::nullopt;
      }
      if (pad) return std::nullopt;
      acc = (acc << 6) | static_cast<std::uint32_t>(v);
      bits += 6;
      if (bits >= 8) {
        bits -= 8;
        out.push_back(static_cast<char>((acc >> bits) & 0xFF));
      }
    }
    if (pad > 2) return std::nullopt;
    return out;
  }

  std::vector<std::uint32_t> units_;
  std::string normalized_;
};

// The extended grapheme clusters of `text` as byte ranges.
std::vector<std::pair<std::size_t, std::size_t>> graphemes(std::string_view text) {
  std::vector<std::pair<std::size_t, std::size_t>> out;
  UErrorCode status = U_ZERO_ERROR;
  thread_local std::unique_ptr<icu::BreakIterator> it(
      icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
  UText* ut = utext_openUTF8(nullptr, text.data(), static_cast<int64_t>(text.size()), &status);
  if (!it || U_FAILURE(status)) {
    if (ut) utext_close(ut);
    // Fall back to single characters.
    for (std::size_t at = 0; at < text.size();) {
      const std::size_t len = std::max<std::size_t>(unicode::decode_at(text, at).len, 1);
      out.emplace_back(at, at + len);
      at += len;
    }
    return out;
  }
  it->setText(ut, status);
  std::int32_t prev = it->first();
  for (std::int32_t b = it->next(); b != icu::BreakIterator::DONE; b = it->next()) {
    out.emplace_back(static_cast<std::size_t>(prev), static_cast<std::size_t>(b));
    prev = b;
  }
  utext_close(ut);
  return out;
}

// ---------------------------------------------------------------------------------------------------
// Normalizers and pre-tokenizers.

struct Strip {
  bool left = true;
  bool right = true;
};
struct Lowercase {};
struct Replace {
  Pattern pattern;
  std::string content;
};
using Normalizer = std::variant<Strip, Lowercase, Replace, std::shared_ptr<CharsMap>>;

std::string apply(const Normalizer& n, std::string text) {
  if (const auto* s = std::get_if<Strip>(&n)) {
    std::size_t b = 0, e = text.size();
    if (s->left)
      while (b < e) {
        const auto c = unicode::decode_at(text, b);
        if (!unicode::is_white_space(c.cp)) break;
        b += c.len;
      }
    if (s->right)
      while (e > b) {
        const auto c = unicode::decode_before(text, e);
        if (!unicode::is_white_space(c.cp)) break;
        e -= c.len;
      }
    return text.substr(b, e - b);
  }
  if (std::holds_alternative<Lowercase>(n)) return unicode::to_lower(text);
  if (const auto* r = std::get_if<Replace>(&n)) {
    std::string out;
    std::size_t last = 0;
    for (const auto& [b, e] : r->pattern.find_all(text)) {
      out.append(text, last, b - last);
      out += r->content;
      last = e;
    }
    out.append(text, last);
    return out;
  }
  const CharsMap& map = *std::get<std::shared_ptr<CharsMap>>(n);
  std::string out;
  out.reserve(text.size());
  const std::string_view v = text;
  for (const auto& [gb, ge] : graphemes(v)) {
    const std::string_view g = v.substr(gb, ge - gb);
    if (g.size() < 6) {
      if (auto norm = map.transform(g)) {
        out += *norm;
        continue;
      }
    }
    for (std::size_t at = 0; at < g.size();) {
      const std::size_t len = std::max<std::size_t>(unicode::decode_at(g, at).len, 1);
      const std::string_view part = g.substr(at, len);
      if (auto norm = map.transform(part))
        out += *norm;
      else
        out += part;
      at += len;
    }
  }
  return out;
}

enum class Behavior { Removed, Isolated, MergedWithPrevious, MergedWithNext, Contiguous };

std::optional<Behavior> behavior_named(std::string_view name) {
  if (name == "Removed") return Behavior::Removed;
  if (name == "Isolated") return Behavior::Isolated;
  if (name == "MergedWithPrevious") return Behavior::MergedWithPrevious;
  if (name == "MergedWithNext") return Behavior::MergedWithNext;
  if (name == "Contiguous") return Behavior::Contiguous;
  return std::nullopt;
}

// A piece of pre-tokenised text and its byte offset in the text given to the pre-tokenizer.
struct Split {
  std::string text;
  std::size_t offset = 0;
};

// Cuts `s` at the `matches` (sorted, disjoint byte ranges) the way `behavior` says.
std::vector<Split> split_by(const Split& s, std::vector<std::pair<std::size_t, std::size_t>> matches,
                            Behavior behavior, bool invert) {
  // Alternating (range, is_match) over the whole text.
  std::vector<std::tuple<std::size_t, std::size_t, bool>> parts;
  std::size_t last = 0;
  for (const auto& [b, e] : matches) {
    if (b > last) parts.emplace_back(last, b, invert);
    parts.emplace_back(b, e, !invert);
    last = e;
  }
  if (last < s.text.size()) parts.emplace_back(last, s.text.size(), invert);

  std::vector<std::pair<std::size_t, std::size_t>> out;
  bool prev_match = false;
  bool carry = false;  // MergedWithNext: the last range waits for the next one
  for (const auto& [b, e, is_match] : parts) {
    switch (behavior) {
      case Behavior::Removed:
        if (!is_match) out.emplace_back(b, e);
        break;
      case Behavior::Isolated:
        out.emplace_back(b, e);
        break;
      case Behavior::MergedWithPrevious:
        if (is_match && !out.empty() && !prev_match)
          out.back().second = e;
        else
          out.emplace_back(b, e);
        break;
      case Behavior::MergedWithNext:
        if (carry)
          out.back().second = e;
        else
          out.emplace_back(b, e);
        carry = is_match;
        break;
      case Behavior::Contiguous:
        if (is_match && prev_match && !out.empty())
          out.back().second = e;
        else
          out.emplace_back(b, e);
        break;
    }
    prev_match = is_match;
  }
  std::vector<Split> pieces;
  for (const auto& [b, e] : out)
    if (e > b) pieces.push_back({s.text.substr(b, e - b), s.offset + b});
  return pieces;
}

struct Metaspace {
  std::string replacement;
  enum class Prepend { Always, First, Never } prepend = Prepend::Always;
  bool split = true;
};
struct Punctuation {
  Behavior behavior = Behavior::Isolated;
};
struct SplitPre {
  Pattern pattern;
  Behavior behavior = Behavior::Isolated;
  bool invert = false;
};
struct WhitespaceSplit {};
using PreTokenizer = std::variant<Metaspace, Punctuation, SplitPre, WhitespaceSplit>;

bool is_punctuation(char32_t cp) {
  if (cp < 0x80) return std::ispunct(static_cast<int>(cp)) != 0;
  return (U_GET_GC_MASK(static_cast<UChar32>(cp)) & U_GC_P_MASK) != 0;
}

std::vector<Split> apply(const PreTokenizer& p, const Split& s) {
  if (const auto* m = std::get_if<Metaspace>(&p)) {
    Split r{{}, s.offset};
    for (const char ch : s.text) {
      if (ch == ' ')
        r.text += m->replacement;
      else
        r.text.push_back(ch);
    }
    const bool starts = r.text.starts_with(m->replacement);
    if (!starts && (m->prepend == Metaspace::Prepend::Always ||
                    (m->prepend == Metaspace::Prepend::First && s.offset == 0)))
      r.text.insert(0, m->replacement);
    if (!m->split) return {r};
    std::vector<std::pair<std::size_t, std::size_t>> matches;
    for (std::size_t at = r.text.find(m->replacement); at != std::string::npos && !m->replacement.empty();
         at = r.text.find(m->replacement, at + m->replacement.size()))
      matches.emplace_back(at, at + m->replacement.size());
    return split_by(r, std::move(matches), Behavior::MergedWithNext, false);
  }
  if (const auto* q = std::get_if<Punctuation>(&p)) {
    std::vector<std::pair<std::size_t, std::size_t>> matches;
    for (std::size_t at = 0; at < s.text.size();) {
      const auto c = unicode::decode_at(s.text, at);
      const std::size_t len = std::max<std::size_t>(c.len, 1);
      if (is_punctuation(c.cp)) matches.emplace_back(at, at + len);
      at += len;
    }
    return split_by(s, std::move(matches), q->behavior, false);
  }
  if (std::holds_alternative<WhitespaceSplit>(p)) {
    std::vector<std::pair<std::size_t, std::size_t>> matches;
    for (std::size_t at = 0; at < s.text.size();) {
      const auto c = unicode::decode_at(s.text, at);
      const std::size_t len = std::max<std::size_t>(c.len, 1);
      if (unicode::is_white_space(c.cp)) matches.emplace_back(at, at + len);
      at += len;
    }
    return split_by(s, std::move(matches), Behavior::Removed, false);
  }
  const auto& sp = std::get<SplitPre>(p);
  return split_by(s, sp.pattern.find_all(s.text), sp.behavior, sp.invert);
}

// ---------------------------------------------------------------------------------------------------
// Building the components.

error::Result<void> add_normalizer(std::string_view json, const json_read::RawObject& raw,
                                   std::vector<Normalizer>& out, int depth) {
  auto type = type_of(json, raw);
  if (!type) return std::unexpected(type.error());
  if (*type == "Sequence" && depth < 8) {
    auto seq = read_sequence(json, raw);
    if (!seq) return std::unexpected(seq.error());
    for (const auto& n : seq->normalizers)
      if (auto r = add_normalizer(json, n, out, depth + 1); !r) return r;
    return {};
  }
  if (*type == "Strip") {
    auto r = read_part<StripRec>(json, raw);
    if (!r) return std::unexpected(r.error());
    out.emplace_back(Strip{r->strip_left, r->strip_right});
    return {};
  }
  if (*type == "Lowercase") {
    out.emplace_back(Lowercase{});
    return {};
  }
  if (*type == "Replace") {
    auto r = read_part<ReplaceRec>(json, raw);
    if (!r) return std::unexpected(r.error());
    auto pattern = Pattern::from(r->pattern);
    if (!pattern) return std::unexpected(pattern.error());
    out.emplace_back(Replace{std::move(*pattern), r->content});
    return {};
  }
  if (*type == "Precompiled") {
    auto r = read_part<PrecompiledRec>(json, raw);
    if (!r) return std::unexpected(r.error());
    auto map = CharsMap::from_base64(r->precompiled_charsmap);
    if (!map) return std::unexpected(map.error());
    out.emplace_back(std::make_shared<CharsMap>(std::move(*map)));
    return {};
  }
  return std::unexpected(unsupported("normalizer", *type));
}

error::Result<void> add_pre_tokenizer(std::string_view json, const json_read::RawObject& raw,
                                      std::vector<PreTokenizer>& out, int depth) {
  auto type = type_of(json, raw);
  if (!type) return std::unexpected(type.error());
  if (*type == "Sequence" && depth < 8) {
    auto seq = read_sequence(json, raw);
    if (!seq) return std::unexpected(seq.error());
    for (const auto& p : seq->pretokenizers)
      if (auto r = add_pre_tokenizer(json, p, out, depth + 1); !r) return r;
    return {};
  }
  if (*type == "Metaspace") {
    auto r = read_part<MetaspaceRec>(json, raw);
    if (!r) return std::unexpected(r.error());
    Metaspace m{r->replacement, Metaspace::Prepend::Always, r->split};
    if (r->prepend_scheme) {
      if (*r->prepend_scheme == "always")
        m.prepend = Metaspace::Prepend::Always;
      else if (*r->prepend_scheme == "first")
        m.prepend = Metaspace::Prepend::First;
      else if (*r->prepend_scheme == "never")
        m.prepend = Metaspace::Prepend::Never;
      else
        return std::unexpected(unsupported("Metaspace prepend_scheme", *r->prepend_scheme));
    } else if (r->add_prefix_space && !*r->add_prefix_space) {
      m.prepend = Metaspace::Prepend::Never;
    }
    out.emplace_back(std::move(m));
    return {};
  }
  if (*type == "WhitespaceSplit") {
    out.emplace_back(WhitespaceSplit{});
    return {};
  }
  if (*type == "Punctuation" || *type == "Split") {
    auto r = read_part<SplitRec>(json, raw);
    if (!r) return std::unexpected(r.error());
    auto behavior = behavior_named(r->behavior);
    if (!behavior) return std::unexpected(unsupported("split behavior", r->behavior));
    if (*type == "Punctuation") {
      out.emplace_back(Punctuation{*behavior});
      return {};
    }
    auto pattern = Pattern::from(r->pattern);
    if (!pattern) return std::unexpected(pattern.error());
    out.emplace_back(SplitPre{std::move(*pattern), *behavior, r->invert});
    return {};
  }
  return std::unexpected(unsupported("pre_tokenizer", *type));
}

constexpr double UNK_PENALTY = 10.0;

}  // namespace

// ---------------------------------------------------------------------------------------------------

struct Tokenizer::Impl {
  std::vector<std::pair<std::string, std::int64_t>> added;  // longest first
  std::vector<Normalizer> normalizers;
  std::vector<PreTokenizer> pre_tokenizers;
  std::vector<double> scores;
  std::unordered_map<std::string, std::int64_t> vocab;
  std::size_t max_piece = 0;
  double min_score = 0;
  std::int64_t unk_id = -1;
  bool byte_fallback = false;
  std::int64_t cls = -1;
  std::int64_t sep = -1;
  std::int64_t pad = 0;

  void unigram(std::string_view text, std::vector<std::int64_t>& out) const;
};

Tokenizer::Tokenizer(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Tokenizer::Tokenizer(Tokenizer&&) noexcept = default;
Tokenizer& Tokenizer::operator=(Tokenizer&&) noexcept = default;
Tokenizer::~Tokenizer() = default;

error::Result<Tokenizer> Tokenizer::load(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::unexpected(error::Error{error::ErrorCode::Io, {}, 0, "cannot read " + path.string()});
  std::ostringstream text;
  text << in.rdbuf();
  if (!in.good() && !in.eof())
    return std::unexpected(error::Error{error::ErrorCode::Io, {}, 0, "cannot read " + path.string()});
  return parse(text.str());
}

error::Result<Tokenizer> Tokenizer::parse(std::string_view json) {
  auto file = json_read::read<FileRec>(json);
  if (!file) return std::unexpected(fail("tokenizer.json: " + file.error().text()));
  auto impl = std::make_unique<Impl>();
  for (const auto& a : file->added_tokens)
    if (!a.content.empty()) impl->added.emplace_back(a.content, a.id);
  std::ranges::stable_sort(impl->added,
                           [](const auto& a, const auto& b) { return a.first.size() > b.first.size(); });

  if (file->normalizer)
    if (auto r = add_normalizer(json, *file->normalizer, impl->normalizers, 0); !r)
      return std::unexpected(r.error());
  if (file->pre_tokenizer)
    if (auto r = add_pre_tokenizer(json, *file->pre_tokenizer, impl->pre_tokenizers, 0); !r)
      return std::unexpected(r.error());

  auto model_type = type_of(json, file->model);
  if (!model_type) return std::unexpected(model_type.error());
  if (*model_type != "Unigram") return std::unexpected(unsupported("model", *model_type));
  auto model = read_part<UnigramRec>(json, file->model);
  if (!model) return std::unexpected(model.error());
  if (model->vocab.empty()) return std::unexpected(fail("tokenizer.json: the Unigram vocabulary is empty"));
  impl->scores.reserve(model->vocab.size());
  impl->vocab.reserve(model->vocab.size());
  impl->min_score = std::numeric_limits<double>::infinity();
  for (std::size_t i = 0; i < model->vocab.size(); ++i) {
    auto& p = model->vocab[i];
    impl->scores.push_back(p.score);
    impl->min_score = std::min(impl->min_score, p.score);
    impl->max_piece = std::max(impl->max_piece, p.piece.size());
    impl->vocab.emplace(std::move(p.piece), static_cast<std::int64_t>(i));
  }
  if (model->unk_id) {
    if (*model->unk_id >= model->vocab.size())
      return std::unexpected(fail("tokenizer.json: unk_id is outside the vocabulary"));
    impl->unk_id = static_cast<std::int64_t>(*model->unk_id);
  }
  impl->byte_fallback = model->byte_fallback;
  for (const auto& a : file->added_tokens) impl->vocab.try_emplace(a.content, a.id);

  if (!file->post_processor)
    return std::unexpected(fail("tokenizer.json: no post_processor to read CLS and SEP from"));
  auto post_type = type_of(json, *file->post_processor);
  if (!post_type) return std::unexpected(post_type.error());
  if (*post_type != "TemplateProcessing") return std::unexpected(unsupported("post_processor", *post_type));
  auto tmpl = read_part<TemplateRec>(json, *file->post_processor);
  if (!tmpl) return std::unexpected(tmpl.error());
  bool seen_a = false;
  for (const auto& item : tmpl->single) {
    if (item.Sequence) {
      seen_a = true;
      continue;
    }
    if (!item.SpecialToken) continue;
    const auto found = tmpl->special_tokens.find(item.SpecialToken->id);
    if (found == tmpl->special_tokens.end() || found->second.ids.size() != 1)
      return std::unexpected(
          fail("tokenizer.json: special token `" + item.SpecialToken->id + "` has no single id"));
    (seen_a ? impl->sep : impl->cls) = found->second.ids[0];
  }
  if (impl->cls < 0 || impl->sep < 0)
    return std::unexpected(
        fail("tokenizer.json: the template lacks a special token before or after the text"));
  for (const char* name : {"[PAD]", "<pad>"})
    if (auto it = impl->vocab.find(name); it != impl->vocab.end()) {
      impl->pad = it->second;
      break;
    }
  return Tokenizer(std::move(impl));
}

void Tokenizer::Impl::unigram(std::string_view text, std::vector<std::int64_t>& out) const {
  struct Node {
    std::int64_t id = -1;
    double score = 0;
    std::size_t from = 0;
    bool set = false;
  };
  const std::size_t n = text.size();
  if (n == 0) return;
  std::vector<Node> best(n + 1);
  best[0].set = true;
  const double unk_score = min_score - UNK_PENALTY;
  std::string key;
  for (std::size_t at = 0; at < n;) {
    const std::size_t mblen = std::max<std::size_t>(unicode::decode_at(text, at).len, 1);
    const double here = best[at].score;
    bool single = false;
    for (std::size_t end = at + mblen; end <= n && end - at <= max_piece;) {
      key.assign(text.substr(at, end - at));
      if (auto it = vocab.find(key);
          it != vocab.end() && static_cast<std::size_t>(it->second) < scores.size()) {
        const double cand = here + scores[static_cast<std::size_t>(it->second)];
        Node& t = best[end];
        if (!t.set || cand > t.score) t = {it->second, cand, at, true};
        if (end - at == mblen) single = true;
      }
      if (end == n) break;
      end += std::max<std::size_t>(unicode::decode_at(text, end).len, 1);
    }
    if (!single) {
      Node& t = best[at + mblen];
      const double cand = here + unk_score;
      if (!t.set || cand > t.score) t = {unk_id, cand, at, true};
    }
    at += mblen;
  }
  // Walk back; runs of unknown pieces become one.
  std::vector<std::pair<std::int64_t, std::pair<std::size_t, std::size_t>>> rev;
  for (std::size_t end = n; end > 0;) {
    const Node& node = best[end];
    if (node.id == unk_id && !rev.empty() && rev.back().first == unk_id)
      rev.back().second.first = node.from;
    else
      rev.push_back({node.id, {node.from, end}});
    end = node.from;
  }
  for (auto it = rev.rbegin(); it != rev.rend(); ++it) {
    if (it->first == unk_id && byte_fallback) {
      std::vector<std::int64_t> bytes;
      char name[8];
      for (std::size_t i = it->second.first; i < it->second.second; ++i) {
        std::snprintf(name, sizeof name, "<0x%02X>", static_cast<unsigned char>(text[i]));
        if (auto b = vocab.find(name); b != vocab.end())
          bytes.push_back(b->second);
        else
          break;
      }
      if (bytes.size() == it->second.second - it->second.first) {
        out.insert(out.end(), bytes.begin(), bytes.end());
        continue;
      }
    }
    if (it->first >= 0) out.push_back(it->first);
  }
}

std::vector<std::int64_t> Tokenizer::encode(std::string_view text) const {
  std::vector<std::int64_t> out;
  auto run_plain = [&](std::string_view plain) {
    if (plain.empty()) return;
    std::string normalized(plain);
    for (const auto& n : impl_->normalizers) normalized = apply(n, std::move(normalized));
    std::vector<Split> splits{{std::move(normalized), 0}};
    for (const auto& p : impl_->pre_tokenizers) {
      std::vector<Split> next;
      for (const auto& s : splits) {
        auto parts = apply(p, s);
        next.insert(next.end(), std::make_move_iterator(parts.begin()), std::make_move_iterator(parts.end()));
      }
      splits = std::move(next);
    }
    for (const auto& s : splits) impl_->unigram(s.text, out);
  };
  std::size_t last = 0;
  for (std::size_t at = 0; at < text.size();) {
    const std::pair<std::string, std::int64_t>* hit = nullptr;
    for (const auto& a : impl_->added)
      if (text.substr(at).starts_with(a.first)) {
        hit = &a;
        break;
      }
    if (!hit) {
      ++at;
      continue;
    }
    run_plain(text.substr(last, at - last));
    out.push_back(hit->second);
    at += hit->first.size();
    last = at;
  }
  run_plain(text.substr(last));
  return out;
}

std::int64_t Tokenizer::token_id(std::string_view token) const {
  const auto it = impl_->vocab.find(std::string(token));
  return it == impl_->vocab.end() ? -1 : it->second;
}
std::int64_t Tokenizer::cls_id() const { return impl_->cls; }
std::int64_t Tokenizer::sep_id() const { return impl_->sep; }
std::int64_t Tokenizer::pad_id() const { return impl_->pad; }

std::vector<WordRange> split_words(std::string_view text) {
  std::vector<WordRange> out;
  auto word_at = [&](std::size_t at) {
    const auto c = unicode::decode_at(text, at);
    return c.len > 0 && seg::is_word_char(c.cp) ? c.len : std::size_t{0};
  };
  auto run_from = [&](std::size_t at) {
    while (at < text.size()) {
      const std::size_t len = word_at(at);
      if (len == 0) break;
      at += len;
    }
    return at;
  };
  for (std::size_t at = 0; at < text.size();) {
    const auto c = unicode::decode_at(text, at);
    const std::size_t len = std::max<std::size_t>(c.len, 1);
    if (unicode::is_white_space(c.cp)) {
      at += len;
      continue;
    }
    if (!seg::is_word_char(c.cp)) {
      out.push_back({at, at + len});
      at += len;
      continue;
    }
    std::size_t end = run_from(at);
    // "-" or "_" followed by more word characters extends the word.
    while (end < text.size() && (text[end] == '-' || text[end] == '_') && word_at(end + 1) > 0)
      end = run_from(end + 1);
    out.push_back({at, end});
    at = end;
  }
  return out;
}

}  // namespace ner
