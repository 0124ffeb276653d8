#include "engine/src/pdf/fonts.h"

// Design: `Font::load` branches on /Subtype into three loaders, each reading its dictionary entries
// in a fixed order through `get`, which resolves references and turns missing or null values into
// nothing. Odd values degrade to 0 or absent; only the documented situations refuse. qpdf can throw
// while it resolves objects of a damaged file, so the whole load runs inside one try block.

#include <algorithm>
#include <cmath>
#include <limits>
#include <set>
#include <stdexcept>

#include <qpdf/Pipeline.hh>
#include <qpdf/QPDFExc.hh>

#include "engine/src/pdf/lexer.h"
#include "engine/src/pdf/numbers.h"
#include "engine/src/unicode.h"

namespace pdf::fonts {
namespace {

using numbers::to_f32;

// Collects piped stream data and stops the pipeline once it exceeds a limit.
class CappedBuffer : public Pipeline {
 public:
  // Bytes go to `out`, or are only counted when it is null.
  CappedBuffer(std::string* out, std::size_t limit)
      : Pipeline("capped buffer", nullptr), out_(out), limit_(limit) {}
  void write(unsigned char const* data, size_t len) override {
    if (exceeded_ || len > limit_ - size_) {
      exceeded_ = true;
      throw std::length_error("decoded stream too large");
    }
    size_ += len;
    if (out_ != nullptr) out_->append(reinterpret_cast<const char*>(data), len);
  }
  void finish() override {}
  bool exceeded() const { return exceeded_; }
  std::size_t size() const { return size_; }

 private:
  std::string* out_;
  std::size_t limit_;
  std::size_t size_ = 0;
  bool exceeded_ = false;
};

// A number that must be an integer: integers directly, reals truncated, saturated to 64 bits.
std::optional<std::int64_t> integer(QPDFObjectHandle obj) {
  if (obj.isInteger()) return obj.getIntValue();
  if (auto v = number(obj)) return numbers::saturate<std::int64_t>(*v);
  return std::nullopt;
}

std::optional<double> get_number(QPDFObjectHandle dict, std::string_view key) {
  if (auto v = get(dict, key)) return number(*v);
  return std::nullopt;
}

// Elements of an array, each resolved; none when `obj` is not an array.
std::optional<std::vector<QPDFObjectHandle>> array_items(std::optional<QPDFObjectHandle> obj) {
  if (!obj || !obj->isArray()) return std::nullopt;
  std::vector<QPDFObjectHandle> items = obj->getArrayAsVector();
  for (QPDFObjectHandle& item : items) item = deref(item);
  return items;
}

// Numbers of an array, non-numbers as 0.
std::optional<std::vector<double>> number_items(std::optional<QPDFObjectHandle> obj) {
  auto items = array_items(obj);
  if (!items) return std::nullopt;
  std::vector<double> out;
  out.reserve(items->size());
  for (const QPDFObjectHandle& item : *items) out.push_back(number(item).value_or(0.0));
  return out;
}

struct Descriptor {
  std::optional<double> ascent, descent, missing_width;
};

Descriptor descriptor_metrics(QPDFObjectHandle font) {
  auto d = get(font, "FontDescriptor");
  if (!d || !(d->isDictionary() || d->isStream())) return {};
  return {get_number(*d, "Ascent"), get_number(*d, "Descent"), get_number(*d, "MissingWidth")};
}

std::int64_t first_char(QPDFObjectHandle font) {
  if (auto v = get(font, "FirstChar")) return integer(*v).value_or(0);
  return 0;
}

void apply_encoding(std::vector<std::optional<std::string>>& names, std::string_view encoding_name) {
  const afm::Encoding* enc = afm::encoding(encoding_name);
  if (!enc) return;
  for (std::size_t i = 0; i < 256; ++i) {
    names[i] = (*enc)[i] ? std::optional<std::string>(std::string(*(*enc)[i])) : std::nullopt;
  }
}

// Applies a font's /Encoding to `names`: a standard encoding's name, or a dictionary with an optional
// /BaseEncoding and /Differences.
void apply_font_encoding(QPDFObjectHandle dict, std::vector<std::optional<std::string>>& names) {
  if (auto enc = get(dict, "Encoding")) {
    if (auto n = name_str(*enc)) {
      apply_encoding(names, *n);
    } else if (enc->isDictionary()) {
      if (auto base_enc = get(*enc, "BaseEncoding")) {
        if (auto n = name_str(*base_enc)) apply_encoding(names, *n);
      }
      if (auto diffs = array_items(get(*enc, "Differences"))) {
        std::int64_t code = 0;
        for (const QPDFObjectHandle& item : *diffs) {
          if (auto n = name_str(item)) {
            if (code >= 0 && code <= 255) names[static_cast<std::size_t>(code)] = std::move(*n);
            if (code < std::numeric_limits<std::int64_t>::max()) ++code;
          } else if (auto c = integer(item)) {
            code = *c;
          }
        }
      }
    }
  }
}

// Whether text extraction can tell the character a glyph name stands for: a name of the standard
// encodings and fonts (the dingbats' "a1".."a191" left out: other fonts use such names for anything),
// "uniXXXX", "uXXXX" to "uXXXXXX", and those with a ".suffix" or joined by "_".
bool known_glyph_name(std::string_view name) {
  static const std::set<std::string_view> KNOWN = [] {
    std::set<std::string_view> known;
    const afm::Tables& t = afm::tables();
    for (const auto& [enc_name, enc] : t.encodings) {
      if (enc_name == "ZapfDingbatsEncoding") continue;
      for (const auto& glyph : enc)
        if (glyph) known.insert(*glyph);
    }
    for (const auto& [font_name, font] : t.fonts) {
      if (font_name == "ZapfDingbats") continue;
      for (const auto& [glyph, width] : font.widths) known.insert(glyph);
    }
    return known;
  }();
  const auto hex = [](std::string_view digits, std::size_t least, std::size_t most) {
    return digits.size() >= least && digits.size() <= most &&
           std::all_of(digits.begin(), digits.end(), [](char c) {
             return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f');
           });
  };
  name = name.substr(0, name.find('.'));
  if (name.empty()) return false;
  for (std::size_t at = 0; at <= name.size();) {
    const std::size_t end = std::min(name.find('_', at), name.size());
    const std::string_view part = name.substr(at, end - at);
    const bool uni = part.starts_with("uni") && part.size() > 3 && (part.size() - 3) % 4 == 0 &&
                     hex(part.substr(3), 4, part.size());
    const bool u = part.starts_with('u') && hex(part.substr(1), 4, 6);
    if (!uni && !u && !KNOWN.contains(part)) return false;
    at = end + 1;
  }
  return true;
}

// Whether the font descriptor marks the font symbolic (flag bit 3).
bool symbolic(QPDFObjectHandle font) {
  auto d = get(font, "FontDescriptor");
  if (!d || !(d->isDictionary() || d->isStream())) return false;
  auto flags = get_number(*d, "Flags");
  return flags && (numbers::saturate<std::int64_t>(*flags) & 4) != 0;
}

// Whether a descendant font's character collection is one whose CIDs readers map to Unicode on their
// own (Adobe's Chinese, Japanese and Korean collections); /Identity and any other is not.
bool known_collection(QPDFObjectHandle descendant) {
  auto info = get(descendant, "CIDSystemInfo");
  auto ordering = info ? get(*info, "Ordering") : std::nullopt;
  if (!ordering || !ordering->isString()) return false;
  const std::string o = ordering->getStringValue();
  return o == "GB1" || o == "CNS1" || o == "Japan1" || o == "Korea1" || o == "KR";
}

// Calls `entry(ends, targets)` for each entry of the map's bfrange blocks: `ends` the tokens of its
// low and high codes, `targets` the text of its target (one string, or an array with its brackets),
// none for an entry cut short, which ends its block.
template <typename Entry>
void each_bfrange(std::string_view map, const Entry& entry) {
  for (std::size_t at = map.find("beginbfrange"); at != std::string_view::npos;
       at = map.find("beginbfrange", at)) {
    at += 12;
    const std::size_t end = std::min(map.find("endbfrange", at), map.size());
    while (at < end) {
      const std::string_view rest = map.substr(at, end - at);
      const std::size_t open = rest.find('<');
      if (open == std::string_view::npos) break;
      const std::size_t high_open = rest.find('<', rest.find('>', open));
      if (high_open == std::string_view::npos) break;
      const std::size_t high_close = rest.find('>', high_open);
      if (high_close == std::string_view::npos) break;
      const std::vector<cmap::Tok> ends = cmap::tokenize(rest.substr(open, high_close + 1 - open));
      const std::size_t target = rest.find_first_of("<[", high_close);
      const std::size_t close = target == std::string_view::npos
                                    ? std::string_view::npos
                                    : rest.find(rest[target] == '[' ? ']' : '>', target);
      if (close == std::string_view::npos) {
        entry(ends, std::optional<std::string_view>());
        break;
      }
      entry(ends, std::optional<std::string_view>(rest.substr(target, close + 1 - target)));
      at += close + 1;
    }
  }
}

// The one-byte source codes a /ToUnicode map gives characters for: the codes of its bfchar entries
// and of its bfrange ranges (whose targets, one string or an array of them, are skipped).
std::bitset<256> mapped_codes(std::string_view map) {
  std::bitset<256> out;
  const auto mark = [&out](std::string_view low, std::string_view high) {
    if (low.size() != 1 || high.size() != 1) return;
    for (unsigned c = static_cast<unsigned char>(low[0]); c <= static_cast<unsigned char>(high[0]); ++c)
      out.set(c);
  };
  for (std::size_t at = map.find("beginbfchar"); at != std::string_view::npos;
       at = map.find("beginbfchar", at)) {
    at += 11;
    const std::size_t end = std::min(map.find("endbfchar", at), map.size());
    const std::vector<cmap::Tok> toks = cmap::tokenize(map.substr(at, end - at));
    for (std::size_t i = 0; i + 1 < toks.size(); i += 2) {
      if (toks[i].kind == cmap::TokKind::Hex) mark(toks[i].bytes, toks[i].bytes);
    }
  }
  each_bfrange(map, [&](const std::vector<cmap::Tok>& ends, std::optional<std::string_view>) {
    if (ends.size() == 2) mark(ends[0].bytes, ends[1].bytes);
  });
  return out;
}

// A code of up to four bytes, big-endian; none for more.
std::optional<std::uint32_t> code_of(std::string_view bytes) {
  if (bytes.empty() || bytes.size() > 4) return std::nullopt;
  std::uint32_t code = 0;
  for (const char b : bytes) code = (code << 8) | static_cast<unsigned char>(b);
  return code;
}

std::string utf8_of(std::u16string_view units) {
  return unicode::utf8_from_utf16(std::span<const char16_t>(units.data(), units.size()));
}

// Sets `unread_codes` (see `Font::unread`). A composite font's /ToUnicode is taken as it stands unless
// a value has its bytes swapped; a simple or Type3 font's gives the codes it lists their characters,
// but for values with swapped bytes, and the encoding names the others.
void mark_unread(QPDFObjectHandle dict, Font& font) {
  std::optional<QPDFObjectHandle> to_unicode = get(dict, "ToUnicode");
  std::optional<std::string> map;  // the stream decoded once; none when it does not decode
  if (to_unicode && to_unicode->isStream()) {
    if (auto data = stream_data(*to_unicode)) map = std::move(*data);
  }
  if (map) font.unicode = std::make_shared<const ToUnicode>(ToUnicode::parse(*map));
  const bool swapped = font.unicode && !font.unicode->swapped.empty();
  if (font.kind == FontKind::Composite) {
    if ((!to_unicode && font.unread_cids) || swapped) font.unread_codes.set();
    return;
  }
  if (font.glyph_names) {
    const bool unnamed_unread = font.kind == FontKind::Type3 || symbolic(dict);
    for (std::size_t code = 0; code < 256; ++code) {
      const auto& name = (*font.glyph_names)[code];
      if (name ? !known_glyph_name(*name) : unnamed_unread) font.unread_codes.set(code);
    }
    // A predefined map's name is taken as it stands; a stream that does not decode maps nothing.
    if (to_unicode && !to_unicode->isStream()) {
      font.unread_codes.reset();
    } else if (map) {
      font.unread_codes &= ~mapped_codes(*map);
    }
  }
  if (!swapped) return;
  for (const auto& [low, high] : font.unicode->swapped) {
    for (std::uint32_t code = low; code <= std::min<std::uint32_t>(high, 255); ++code)
      font.unread_codes.set(code);
  }
}

Font load_simple(QPDFObjectHandle dict, Font font) {
  const Descriptor desc = descriptor_metrics(dict);
  font.first_char = first_char(dict);
  if (auto widths = number_items(get(dict, "Widths"))) {
    font.has_widths = true;
    font.widths.reserve(widths->size());
    for (double w : *widths) font.widths.push_back(to_f32(std::trunc(w)));
  }
  std::string_view base = font.name;
  if (const std::size_t plus = base.find('+'); plus == 6) {
    if (std::all_of(base.begin(), base.begin() + 6, [](char c) { return c >= 'A' && c <= 'Z'; })) {
      base.remove_prefix(7);
    }
  }
  if (auto standard = afm::standard_name(base)) font.core = afm::core_font(*standard);
  font.missing_width = desc.missing_width ? std::optional<float>(to_f32(*desc.missing_width)) : std::nullopt;

  std::vector<std::optional<std::string>> names(256);
  if (font.core && font.core->name == "Symbol") {
    apply_encoding(names, "SymbolEncoding");
  } else if (font.core && font.core->name == "ZapfDingbats") {
    apply_encoding(names, "ZapfDingbatsEncoding");
  } else {
    apply_encoding(names, "StandardEncoding");
  }
  apply_font_encoding(dict, names);
  font.glyph_names = std::move(names);

  if (desc.ascent && desc.descent) {
    font.ascent = to_f32(*desc.ascent);
    font.descent = to_f32(*desc.descent);
  } else if (font.core) {
    font.ascent = static_cast<float>(font.core->ascent);
    font.descent = static_cast<float>(font.core->descent);
  } else {
    font.ascent = 800;
    font.descent = -200;
  }
  font.kind = FontKind::Simple;
  return font;
}

bool shows_text(const lexer::Operation& op) {
  return op.op == "Tj" || op.op == "TJ" || op.op == "'" || op.op == "\"";
}

// Whether a glyph procedure of a Type3 font shows text itself, directly or through the form XObjects
// it draws at any depth (drawn on the page, though the text layer reads only the Type3 character).
// What cannot be read counts as showing text: a procedure or form that does not decode or parse, a
// form the font's resources do not name (a viewer may take it from the page's), more than
// MAX_GLYPH_FORMS forms. Forms are followed on an explicit stack; each is read once.
bool glyphs_show_text(QPDFObjectHandle dict) {
  auto procs = get(dict, "CharProcs");
  if (!procs || !procs->isDictionary()) return false;
  struct Pending {
    QPDFObjectHandle stream;
    std::optional<QPDFObjectHandle> resources;  // where its XObject names are looked up
  };
  const std::optional<QPDFObjectHandle> font_resources = get(dict, "Resources");
  std::vector<Pending> stack;
  for (const auto& [name, entry] : procs->getDictAsMap()) {
    QPDFObjectHandle proc = deref(entry);
    if (proc.isStream()) stack.push_back({proc, font_resources});
  }
  std::set<QPDFObjGen> seen;
  std::size_t forms = 0;
  while (!stack.empty()) {
    Pending item = std::move(stack.back());
    stack.pop_back();
    const auto data = stream_data(item.stream);
    if (!data) return true;
    const auto ops = lexer::parse(*data);
    if (!ops) return true;
    for (const lexer::Operation& op : *ops) {
      if (shows_text(op)) return true;
      if (op.op != "Do") continue;
      if (op.operands.empty() || !op.operands.back().is(lexer::OperandKind::Name)) return true;
      auto xobjects = item.resources ? get(*item.resources, "XObject") : std::nullopt;
      auto form = xobjects ? get(*xobjects, op.operands.back().bytes) : std::nullopt;
      if (!form) return true;
      if (!form->isStream()) continue;
      const auto subtype = get(*form, "Subtype");
      if (!subtype || name_str(*subtype) != "Form") continue;
      if (form->isIndirect() && !seen.insert(form->getObjGen()).second) continue;
      if (++forms > MAX_GLYPH_FORMS) return true;
      auto own = get(*form, "Resources");
      stack.push_back({*form, own && own->isDictionary() ? own : item.resources});
    }
  }
  return false;
}

Font load_type3(QPDFObjectHandle dict, Font font) {
  double a = 0.001;
  double d = 0.001;
  if (auto m = number_items(get(dict, "FontMatrix")); m && m->size() == 6) {
    a = (*m)[0];
    d = (*m)[3];
  }
  font.first_char = first_char(dict);
  if (auto widths = number_items(get(dict, "Widths"))) {
    font.widths.reserve(widths->size());
    for (double w : *widths) font.widths.push_back(to_f32(std::round(w * a * 1000)));
  }
  font.has_widths = true;
  const Descriptor desc = descriptor_metrics(dict);
  if (desc.ascent && desc.descent && !(*desc.ascent == 0 && *desc.descent == 0)) {
    font.ascent = to_f32(*desc.ascent);
    font.descent = to_f32(*desc.descent);
  } else if (auto bbox = number_items(get(dict, "FontBBox")); bbox && bbox->size() == 4) {
    font.ascent = to_f32((*bbox)[3] * d * 1000);
    font.descent = to_f32((*bbox)[1] * d * 1000);
  } else {
    font.ascent = 800;
    font.descent = -200;
  }
  font.glyphs_show_text = glyphs_show_text(dict);
  std::vector<std::optional<std::string>> names(256);
  apply_font_encoding(dict, names);
  font.glyph_names = std::move(names);
  font.kind = FontKind::Type3;
  return font;
}

error::Error refuse(std::string message) { return error::Error::invalid(std::move(message)); }

error::Result<Font> load_composite(QPDFObjectHandle dict, Font font) {
  std::optional<QPDFObjectHandle> descendant;
  if (auto d = get(dict, "DescendantFonts")) {
    if (d->isArray()) {
      if (d->getArrayNItems() > 0) descendant = deref(d->getArrayItem(0));
    } else {
      descendant = d;
    }
  }
  if (!descendant || !(descendant->isDictionary() || descendant->isStream())) {
    return std::unexpected(refuse("composite font " + font.name + " without a descendant font"));
  }

  auto enc = get(dict, "Encoding");
  if (!enc) return std::unexpected(refuse("composite font " + font.name + " without an encoding"));
  if (enc->isStream()) {
    auto data = stream_data(*enc);
    if (!data) return std::unexpected(refuse("CMap stream of " + font.name + ": " + data.error().message));
    auto map = cmap::CMap::parse(*data);
    if (!map) return std::unexpected(map.error());
    if (map->vertical) return std::unexpected(refuse("vertical writing (embedded CMap) is not supported"));
    font.cmap = std::move(*map);
  } else if (auto n = name_str(*enc)) {
    const std::string_view e = *n;
    const bool ucs2 = e.find("-UCS2-") != std::string_view::npos;
    const bool utf16 = e.find("-UTF16-") != std::string_view::npos;
    if (e == "Identity-H") {
      font.cmap = cmap::CMap::identity_map();
    } else if (e == "Identity-V") {
      return std::unexpected(refuse("vertical writing (Identity-V) is not supported"));
    } else if (e.starts_with("Uni") && e.ends_with("-H") && (ucs2 || utf16)) {
      font.cmap = cmap::CMap::unicode(utf16);
      font.unicode_cmap = true;
    } else if (e.ends_with("-V")) {
      return std::unexpected(refuse("vertical writing (" + *n + ") is not supported"));
    } else {
      return std::unexpected(refuse("predefined CMap " + *n + " is not supported"));
    }
  } else {
    return std::unexpected(refuse("composite font " + font.name + " without an encoding"));
  }

  font.default_width = to_f32(get_number(*descendant, "DW").value_or(1000.0));
  if (auto w = array_items(get(*descendant, "W"))) {
    std::vector<QPDFObjectHandle>& items = *w;
    constexpr std::uint32_t MAX_CID = std::numeric_limits<std::uint32_t>::max();
    std::size_t i = 0;
    while (i < items.size()) {
      const auto first = number(items[i]);
      if (!first || i + 1 >= items.size()) break;
      const std::uint32_t cid = numbers::saturate<std::uint32_t>(*first);
      if (items[i + 1].isArray()) {
        const std::vector<QPDFObjectHandle> list = items[i + 1].getArrayAsVector();
        for (std::size_t j = 0; j < list.size(); ++j) {
          if (auto width = number(deref(list[j]))) {
            const std::uint32_t c = j > MAX_CID - cid ? MAX_CID : cid + static_cast<std::uint32_t>(j);
            font.cid_widths.push_back({c, c, to_f32(*width)});
          }
        }
        i += 2;
        continue;
      }
      const auto last = number(items[i + 1]);
      const auto width = i + 2 < items.size() ? number(items[i + 2]) : std::nullopt;
      if (!last || !width) break;
      font.cid_widths.push_back({cid, numbers::saturate<std::uint32_t>(*last), to_f32(*width)});
      i += 3;
    }
  }
  const Descriptor desc = descriptor_metrics(*descendant);
  font.ascent = to_f32(desc.ascent.value_or(880));
  font.descent = to_f32(desc.descent.value_or(-120));
  font.unread_cids = !font.unicode_cmap && !known_collection(*descendant);
  font.kind = FontKind::Composite;
  return font;
}

}  // namespace

std::u16string utf16_units(std::string_view bytes) {
  std::u16string out;
  for (std::size_t i = 0; i + 1 < bytes.size(); i += 2)
    out += static_cast<char16_t>((static_cast<unsigned char>(bytes[i]) << 8) |
                                 static_cast<unsigned char>(bytes[i + 1]));
  return out;
}

namespace {

// Two or more units, each a printable ASCII byte over a zero byte: characters written little-endian.
bool swapped_units(std::u16string_view units) {
  return units.size() >= 2 && std::all_of(units.begin(), units.end(), [](char16_t u) {
           return (u & 0xFF) == 0 && (u >> 8) >= 0x20 && (u >> 8) <= 0x7E;
         });
}

}  // namespace

ToUnicode ToUnicode::parse(std::string_view data) {
  ToUnicode out;
  for (std::size_t at = data.find("beginbfchar"); at != std::string_view::npos;
       at = data.find("beginbfchar", at)) {
    at += 11;
    const std::size_t end = std::min(data.find("endbfchar", at), data.size());
    const std::vector<cmap::Tok> toks = cmap::tokenize(data.substr(at, end - at));
    for (std::size_t i = 0; i + 1 < toks.size(); i += 2) {
      if (toks[i].kind != cmap::TokKind::Hex || toks[i + 1].kind != cmap::TokKind::Hex) continue;
      const auto code = code_of(toks[i].bytes);
      if (!code) continue;
      std::u16string units = utf16_units(toks[i + 1].bytes);
      if (swapped_units(units)) out.swapped.emplace_back(*code, *code);
      out.chars.emplace(*code, std::move(units));
    }
  }
  // Each entry: <low> <high> then <target> or [<target> ...]; the array is read from its brackets, as
  // the tokens leave them out.
  each_bfrange(data, [&](const std::vector<cmap::Tok>& ends, std::optional<std::string_view> target) {
    if (!target) return;
    if (ends.size() != 2 || ends[0].kind != cmap::TokKind::Hex || ends[1].kind != cmap::TokKind::Hex) return;
    const auto low = code_of(ends[0].bytes), high = code_of(ends[1].bytes);
    if (!low || !high || *low > *high) return;
    const std::vector<cmap::Tok> targets = cmap::tokenize(*target);
    Range range{*low, *high, {}, {}};
    if (target->front() == '[') {
      for (const cmap::Tok& t : targets) {
        if (t.kind == cmap::TokKind::Hex) range.list.push_back(utf16_units(t.bytes));
      }
    } else if (targets.size() == 1 && targets[0].kind == cmap::TokKind::Hex) {
      range.first = utf16_units(targets[0].bytes);
    }
    if (swapped_units(range.first)) out.swapped.emplace_back(*low, *high);
    for (std::size_t k = 0; k < range.list.size(); ++k) {
      if (swapped_units(range.list[k])) out.swapped.emplace_back(*low + k, *low + k);
    }
    if (!range.first.empty() || !range.list.empty()) out.ranges.push_back(std::move(range));
  });
  return out;
}

std::optional<std::string> ToUnicode::text_of(std::uint32_t code) const {
  if (const auto c = chars.find(code); c != chars.end()) return utf8_of(c->second);
  for (const Range& r : ranges) {
    if (code < r.low || code > r.high) continue;
    const std::uint32_t k = code - r.low;
    if (!r.list.empty()) {
      if (k < r.list.size()) return utf8_of(r.list[k]);
      continue;
    }
    std::u16string units = r.first;
    units.back() = static_cast<char16_t>(units.back() + k);
    return utf8_of(units);
  }
  return std::nullopt;
}

std::optional<std::string> Font::text_of(std::uint32_t code) const {
  if (!unicode) return std::nullopt;
  return unicode->text_of(code);
}

error::Result<std::string> stream_data(QPDFObjectHandle stream, std::size_t limit) {
  std::string out;
  CappedBuffer sink(&out, limit);
  bool ok = false;
  bool attempted = false;
  std::string why;
  try {
    ok = stream.pipeStreamData(&sink, &attempted, 0, qpdf_dl_specialized, true, false);
  } catch (const std::exception& e) {
    why = e.what();
  }
  if (sink.exceeded()) {
    return std::unexpected(error::Error{
        error::ErrorCode::Limit, {}, 0, "decoded stream exceeds " + std::to_string(limit) + " bytes"});
  }
  if (!why.empty()) return std::unexpected(error::Error::invalid(why));
  if (!ok || !attempted) return std::unexpected(error::Error::invalid("stream data cannot be decoded"));
  return out;
}

std::optional<std::size_t> decoded_size(QPDFObjectHandle stream, std::size_t limit) {
  CappedBuffer sink(nullptr, limit);
  try {
    stream.pipeStreamData(&sink, nullptr, 0, qpdf_dl_specialized, true, false);
  } catch (const std::exception&) {
    // Damaged data ends the count where it stops; only the cap matters here.
  }
  if (sink.exceeded()) return std::nullopt;
  return sink.size();
}

QPDFObjectHandle deref(QPDFObjectHandle obj) { return obj; }

std::optional<QPDFObjectHandle> get(QPDFObjectHandle dict, std::string_view key) {
  if (dict.isStream()) dict = dict.getDict();
  if (!dict.isDictionary()) return std::nullopt;
  QPDFObjectHandle v = deref(dict.getKey("/" + std::string(key)));
  if (v.isNull()) return std::nullopt;
  return v;
}

std::optional<std::string> name_str(QPDFObjectHandle obj) {
  if (!obj.isName()) return std::nullopt;
  const std::string n = obj.getName();
  return lexer::lossy(std::string_view(n).substr(n.empty() ? 0 : 1));
}

std::optional<double> number(QPDFObjectHandle obj) {
  if (obj.isInteger()) return static_cast<double>(obj.getIntValue());
  if (!obj.isReal()) return std::nullopt;
  // qpdf keeps a real as its text; read it here, free of the C locale's decimal point.
  return numbers::read_decimal(obj.getRealValue()).value_or(numbers::Decimal{}).value;
}

error::Result<Font> Font::load(QPDFObjectHandle dict) {
  try {
    Font font;
    if (auto n = get(dict, "BaseFont")) font.name = name_str(*n).value_or("");
    auto subtype = get(dict, "Subtype");
    const std::string kind = subtype && subtype->isName() ? subtype->getName() : std::string();
    if (kind == "/Type0") {
      auto composite = load_composite(dict, std::move(font));
      if (composite) mark_unread(dict, *composite);
      return composite;
    }
    if (kind == "/Type3") {
      Font type3 = load_type3(dict, std::move(font));
      mark_unread(dict, type3);
      return type3;
    }
    Font simple = load_simple(dict, std::move(font));
    if (!simple.core && !simple.has_widths) {
      return std::unexpected(refuse("font " + simple.name + " has no /Widths and is not a standard font"));
    }
    mark_unread(dict, simple);
    return simple;
  } catch (const std::exception& e) {
    return std::unexpected(refuse(std::string("font object cannot be read: ") + e.what()));
  }
}

std::vector<CodeSplit> Font::codes(std::string_view bytes) const {
  std::vector<CodeSplit> out;
  out.reserve(bytes.size());
  if (!cmap) {
    for (std::size_t i = 0; i < bytes.size(); ++i)
      out.push_back({i, 1, static_cast<unsigned char>(bytes[i])});
    return out;
  }
  std::size_t at = 0;
  while (at < bytes.size()) {
    const auto [code, n] = cmap->next_code(bytes.substr(at));
    const std::size_t m = std::min(std::max<std::size_t>(n, 1), bytes.size() - at);
    out.push_back({at, m, code});
    at += m;
  }
  return out;
}

bool Font::unread(std::uint32_t code) const {
  if (kind == FontKind::Composite) return unread_codes.any();
  return code < 256 && unread_codes.test(code);
}

std::optional<float> Font::width_1000(std::uint32_t code) const {
  switch (kind) {
    case FontKind::Simple: {
      if (code > 255) return std::nullopt;
      if (has_widths) {
        if (static_cast<std::int64_t>(code) >= first_char) {
          // code ≥ first_char, so the difference fits in 64 unsigned bits even for a huge negative
          // first_char.
          const std::uint64_t index =
              static_cast<std::uint64_t>(code) - static_cast<std::uint64_t>(first_char);
          if (index < widths.size()) return widths[index];
        }
        return missing_width.value_or(0.0f);
      }
      if (!core) return std::nullopt;
      if (glyph_names) {
        if (const auto& glyph = (*glyph_names)[code]) {
          if (const auto it = core->widths.find(*glyph); it != core->widths.end()) return it->second;
        }
      }
      const auto space = core->widths.find("space");
      return space == core->widths.end() ? 0.0f : static_cast<float>(space->second);
    }
    case FontKind::Type3: {
      if (static_cast<std::int64_t>(code) >= first_char) {
        const std::uint64_t index = static_cast<std::uint64_t>(code) - static_cast<std::uint64_t>(first_char);
        if (index < widths.size()) return widths[index];
      }
      return 0.0f;
    }
    case FontKind::Composite: {
      std::optional<std::uint32_t> cid;
      if (unicode_cmap) {
        if (code >= 32 && code <= 126) cid = code - 31;
      } else if (cmap) {
        cid = cmap->cid(code);
      }
      if (!cid) return default_width;
      for (const CidWidth& w : cid_widths) {
        if (w.first <= *cid && *cid <= w.last) return w.width;
      }
      return default_width;
    }
  }
  return std::nullopt;
}

}  // namespace pdf::fonts
