#include "desktop/src/pipeline/refill_doc.h"

#include <sys/stat.h>

#include <algorithm>
#include <optional>
#include <set>
#include <system_error>
#include <unordered_map>

#include "desktop/src/host.h"
#include "desktop/src/messages.h"
#include "desktop/src/pipeline/names.h"
#include "desktop/src/pipeline/refill_markup.h"
#include "engine/src/dates.h"
#include "engine/src/docx.h"
#include "engine/src/file_kind.h"
#include "engine/src/mark.h"
#include "engine/src/report.h"
#include "engine/src/text.h"
#include "engine/src/unicode.h"

namespace pipeline {

namespace fs = std::filesystem;

namespace {

std::string_view pick(std::string_view zh, std::string_view en, std::string_view es, std::string_view fr) {
  switch (messages::UI_LANG.load()) {
    case 0:
      return zh;
    case 2:
      return es;
    case 3:
      return fr;
    default:
      return en;
  }
}

std::optional<std::string> utf8_of(const fs::path& p) {
  std::string s = p.native();
  if (!unicode::is_valid_utf8(s)) return std::nullopt;
  return s;
}

bool folder_named(const fs::path& folder, std::string_view name) {
  const auto text = utf8_of(folder.filename());
  return text && unicode::ascii_lower(*text) == name;
}

// The refilled file's path: placeholders in the stem become their values.
fs::path refilled_path(const fs::path& input, std::span<const refill::Pair> pairs) {
  // A stem that is not UTF-8 keeps its bytes, as the redacted output's name did.
  const std::string stem = input.has_stem() ? input.stem().native() : "output";
  std::string extension = "txt";
  if (input.has_extension())
    if (auto ext = utf8_of(input.extension())) extension = ext->substr(1);
  std::vector<const refill::Pair*> order;
  for (const refill::Pair& p : pairs)
    if (!p.placeholder.empty()) order.push_back(&p);
  std::stable_sort(order.begin(), order.end(), [](const refill::Pair* a, const refill::Pair* b) {
    if (a->placeholder.size() != b->placeholder.size()) return a->placeholder.size() > b->placeholder.size();
    return a->placeholder < b->placeholder;
  });
  std::vector<std::tuple<std::size_t, std::size_t, const std::string*>> kept;
  for (const refill::Pair* p : order) {
    for (std::size_t at = stem.find(p->placeholder); at != std::string::npos;
         at = stem.find(p->placeholder, at + p->placeholder.size())) {
      const std::size_t end = at + p->placeholder.size();
      if (!refill::stands_as_placeholder(stem, at, end)) continue;  // VISA公司 holds no A公司
      const bool overlaps = std::any_of(kept.begin(), kept.end(), [&](const auto& k) {
        return at < std::get<1>(k) && std::get<0>(k) < end;
      });
      if (!overlaps) kept.emplace_back(at, end, &p->original);
    }
  }
  std::sort(kept.begin(), kept.end());
  std::string replaced;
  std::size_t at = 0;
  for (const auto& [start, end, value] : kept) {
    replaced.append(stem, at, start - at);
    replaced += *value;
    at = end;
  }
  replaced.append(stem, at);
  std::string safe = safe_file_stem(replaced);
  if (safe.empty()) safe = stem;
  return restored_folder(input) / (safe + ".refilled." + extension);
}

// A returned text: an output this matter wrote is read in the encoding it was written in (its text
// may no longer tell, when the values were what told it); any other text by guessing.
std::expected<text::Decoded, text::TextError> decode_returned(
    std::string_view bytes, std::span<const output_record::OutputRecord> records, std::string_view digest) {
  for (const output_record::OutputRecord& record : records) {
    if (record.sha256 != digest || !record.encoding ||
        *record.encoding > static_cast<std::uint64_t>(text::SourceEncoding::Iso8859_2))
      continue;
    if (auto decoded = text::decode_in(bytes, static_cast<text::SourceEncoding>(*record.encoding)))
      return decoded;
  }
  return text::decode(bytes);
}

// A legacy encoding writes a character it cannot hold (a Chinese placeholder in windows-1252) as a
// reference "&#N;". Such references are read back as their characters so that placeholders are
// found; encoding the text again writes the ones left as references once more, so the file's other
// bytes come back as they were. A reference to a character the encoding holds is text the file
// itself carries and stays as it is.
void read_back_references(std::string& text, text::SourceEncoding encoding) {
  if (!text::is_legacy(encoding) || text.find("&#") == std::string::npos) return;
  std::string out;
  out.reserve(text.size());
  std::size_t at = 0;
  for (std::size_t amp = text.find("&#"); amp != std::string::npos; amp = text.find("&#", amp + 1)) {
    std::size_t end = amp + 2;
    std::uint32_t cp = 0;
    while (end < text.size() && end - amp < 10 && text[end] >= '0' && text[end] <= '9')
      cp = cp * 10 + static_cast<std::uint32_t>(text[end++] - '0');
    // The writer never puts a leading zero: "&#020013;" is the file's own text.
    if (end == amp + 2 || text[amp + 2] == '0' || end >= text.size() || text[end] != ';' || cp < 0x80 ||
        cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
      continue;
    if (encoding_holds(encoding, static_cast<char32_t>(cp))) continue;  // the file's own text
    out.append(text, at, amp - at);
    unicode::append_utf8(out, static_cast<char32_t>(cp));
    at = end + 1;
    amp = end;
  }
  if (at == 0) return;
  out.append(text, at);
  text = std::move(out);
}

// A legacy-encoded output whose only characters outside ASCII were placeholders written as references
// is all ASCII, so it reads as UTF-8 and the references are not read back above. In such a text,
// only the reference spellings of the matter's placeholders are read back.
void read_back_placeholder_references(std::string& text, text::SourceEncoding encoding,
                                      std::span<const refill::Pair> pairs) {
  if (encoding != text::SourceEncoding::Utf8 || text.find("&#") == std::string::npos) return;
  if (std::any_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) >= 0x80; }))
    return;
  // Each spelling keyed by itself; looked up at every "&#" with each ASCII lead and length in use.
  std::unordered_map<std::string_view, std::string_view> placeholder_of;
  std::vector<std::string> spellings;
  spellings.reserve(pairs.size());
  std::set<std::size_t> leads;
  std::set<std::size_t, std::greater<>> lengths;  // the longest first where one starts another
  for (const refill::Pair& p : pairs) {
    std::string spelled;
    std::optional<std::size_t> lead;
    for (const unicode::CharAt c : unicode::chars(p.placeholder)) {
      if (c.cp < 0x80) {
        spelled += static_cast<char>(c.cp);
        continue;
      }
      if (!lead) lead = spelled.size();
      spelled += "&#" + std::to_string(static_cast<std::uint32_t>(c.cp)) + ";";
    }
    if (!lead) continue;
    leads.insert(*lead);
    lengths.insert(spelled.size());
    spellings.push_back(std::move(spelled));
    placeholder_of.emplace(spellings.back(), p.placeholder);
  }
  if (spellings.empty()) return;
  std::string out;
  std::size_t at = 0;
  for (std::size_t amp = text.find("&#"); amp != std::string::npos; amp = text.find("&#", amp)) {
    std::string_view spelled, placeholder;  // the longest spelling that takes this reference in
    for (const std::size_t lead : leads) {
      if (amp < at + lead) continue;
      for (const std::size_t length : lengths) {
        if (length <= spelled.size() || amp - lead + length > text.size()) continue;
        const auto found = placeholder_of.find(std::string_view(text).substr(amp - lead, length));
        if (found == placeholder_of.end()) continue;
        spelled = std::string_view(text).substr(amp - lead, length);
        placeholder = found->second;
        break;
      }
    }
    if (spelled.empty()) {
      amp += 2;
      continue;
    }
    const std::size_t start = static_cast<std::size_t>(spelled.data() - text.data());
    out.append(text, at, start - at);
    out += placeholder;
    at = amp = start + spelled.size();
  }
  if (at == 0) return;
  out.append(text, at);
  text = std::move(out);
}

// The restored line: the content with each restoration's range replaced.
std::string apply_restorations(std::string_view text, std::span<const RefillTally::Restoration> rs) {
  std::string out;
  std::size_t at = 0;
  for (const auto& [start, end, value] : rs) {
    out.append(text.substr(at, start - at));
    out += value;
    at = end;
  }
  out.append(text.substr(at));
  return out;
}

// Appends the altered placeholders of one paragraph or line (none: the file's name).
Result<void> add_altered(std::vector<AlteredPlaceholder>& out, const refill::Finder& finder,
                         std::string_view text, std::optional<std::uint64_t> index, RefillUnit unit) {
  auto found = finder.altered(text);
  if (!found) return std::unexpected(found.error().message);
  for (refill::Altered& a : *found)
    out.push_back({std::string(text.substr(a.start, a.end - a.start)), std::move(a.placeholder), index,
                   index ? unit : RefillUnit::Name});
  return {};
}

// Calls `each` with every line's content (without its line feed and a carriage return before it) and
// index, from 0.
template <class Each>
auto for_each_line(std::string_view text, Each&& each) -> decltype(each(text, std::uint64_t{})) {
  std::size_t start = 0;
  for (std::uint64_t line = 0;; ++line) {
    std::size_t end = text.find('\n', start);
    const bool last = end == std::string_view::npos;
    if (last) end = text.size();
    std::size_t content_end = end;
    if (!last && content_end > start && text[content_end - 1] == '\r') --content_end;
    if (auto done = each(text.substr(start, content_end - start), line); !done) return done;
    if (last) return {};
    start = end + 1;
  }
}

}  // namespace

std::vector<RefillTally::Restoration> RefillTally::restore(const output_record::Restorer& restorer,
                                                           std::uint64_t index, std::string_view text,
                                                           std::span<const refill::Pair> pairs) {
  return restore(restorer, index, text,
                 refill::Finder(std::vector<refill::Pair>(pairs.begin(), pairs.end())));
}

std::vector<RefillTally::Restoration> RefillTally::restore(const output_record::Restorer& restorer,
                                                           std::uint64_t index, std::string_view text,
                                                           const refill::Finder& finder) {
  std::vector<refill::Span> spans = finder.spans(text);
  // A shifted text inside a longer number is another date, which the date step reads whole.
  if (shifted && !shifted->texts.empty()) {
    const auto digit = [&](std::size_t at) { return at < text.size() && text[at] >= '0' && text[at] <= '9'; };
    std::erase_if(spans, [&](const refill::Span& s) {
      return ((s.start > 0 && digit(s.start - 1)) || digit(s.end)) &&
             shifted->texts.contains(text.substr(s.start, s.end - s.start));
    });
  }
  std::vector<Restoration> out;
  if (spans.empty()) return out;
  std::vector<output_record::ByteRange> ranges;
  for (const refill::Span& s : spans) ranges.push_back({s.start, s.end});
  const std::vector<std::optional<std::string>> recorded = restorer.originals(index, text, ranges);
  for (std::size_t i = 0; i < spans.size(); ++i) {
    distinct_placeholders.insert(std::string(text.substr(spans[i].start, spans[i].end - spans[i].start)));
    if (i < recorded.size() && recorded[i]) {
      ++as_written;
      out.emplace_back(spans[i].start, spans[i].end, *recorded[i]);
    } else {
      ++unrecorded;
      out.emplace_back(spans[i].start, spans[i].end, spans[i].original);
    }
  }
  return out;
}

Result<void> RefillTally::restore_dates(const ShiftedDates& shifted, std::string_view text, bool roc_context,
                                        std::vector<Restoration>& restorations,
                                        const std::function<bool(char32_t)>& holds) {
  if (shifted.days.empty()) return {};
  auto found = dates::shifted_again(text, shifted.days, shifted.offset, roc_context);
  if (!found) return std::unexpected(found.error().message);
  std::vector<Restoration> added;
  for (dates::ShiftedAgain& d : *found) {
    // The shifted text as written, or a placeholder, is restored there already. The restorations are
    // apart and ascending, so are their ends: the first ending after the date's start is the one to ask.
    const auto after = std::partition_point(restorations.begin(), restorations.end(),
                                            [&](const Restoration& r) { return std::get<1>(r) <= d.start; });
    if (after != restorations.end() && std::get<0>(*after) < d.end) continue;
    bool fits = d.original.has_value();
    if (fits && holds)
      for (const unicode::CharAt c : unicode::chars(*d.original)) fits = fits && holds(c.cp);
    if (!fits) {
      std::string written(text.substr(d.start, d.end - d.start));
      if (std::find(dates_left.begin(), dates_left.end(), written) == dates_left.end())
        dates_left.push_back(std::move(written));
      continue;
    }
    ++dates_put_back;
    added.emplace_back(d.start, d.end, std::move(*d.original));
  }
  if (added.empty()) return {};
  restorations.insert(restorations.end(), std::make_move_iterator(added.begin()),
                      std::make_move_iterator(added.end()));
  std::sort(restorations.begin(), restorations.end(),
            [](const Restoration& a, const Restoration& b) { return std::get<0>(a) < std::get<0>(b); });
  return {};
}

ShiftedDates shifted_dates_of(const vault::MatterState& state) {
  ShiftedDates out;
  for (const auto& [shifted, written] : state.date_pairs) out.texts.insert(shifted);
  if (!state.date_offset_days) return out;
  out.offset = *state.date_offset_days;
  for (const auto& [shifted, written] : state.date_pairs)
    for (const std::int64_t day : dates::shifted_days(shifted, written, out.offset)) out.days.push_back(day);
  std::sort(out.days.begin(), out.days.end());
  out.days.erase(std::unique(out.days.begin(), out.days.end()), out.days.end());
  return out;
}

Result<std::vector<refill::Pair>> refill_pairs_of(const vault::MatterState& state) {
  if (auto ok = refill::check_reversible(state.allocator.style); !ok)
    return std::unexpected(std::string(refill::message(ok.error())));
  std::vector<refill::Pair> pairs = state.allocator.refill_pairs();
  for (const auto& [shifted, written] : state.date_pairs) pairs.push_back({shifted, written});
  return pairs;
}

Result<std::pair<std::string, std::string>> refill_input(const fs::path& path) {
  auto bytes = read_file(path);
  if (!bytes) return std::unexpected(bytes.error());
  const std::string extension = extension_of(path);
  const file_kind::Kind kind = file_kind::of(*bytes);
  if (extension == "pdf" || kind == file_kind::Kind::Pdf)
    return std::unexpected(std::string(pick(
        "PDF 脱敏输出不支持回填（占位符不回写进 PDF）；请对 AI 产出的 docx / txt / md 文档执行回填。",
        "A redacted PDF cannot be restored (placeholders are not written back into a PDF). Restore the docx "
        "/ "
        "txt / md documents produced from it instead.",
        "Un PDF tratado no puede restituirse (los nombres sustitutos no se reescriben en un PDF). Restituya "
        "en "
        "su lugar los documentos docx / txt / md producidos a partir de él.",
        "Un PDF traité ne peut pas être rétabli (les noms de substitution ne sont pas réécrits dans un PDF). "
        "Rétablissez plutôt les documents docx / txt / md qui en sont issus.")));
  if (extension == "eml")
    return std::unexpected(std::string(pick(
        "邮件不支持回填；请对 AI 产出的 docx / txt / md 文档执行回填。",
        "An email cannot be restored. Restore the docx / txt / md documents produced from it instead.",
        "Un correo no puede restituirse. Restituya en su lugar los documentos docx / txt / md producidos a "
        "partir de él.",
        "Un courriel ne peut pas être rétabli. Rétablissez plutôt les documents docx / txt / md qui en sont "
        "issus.")));
  // A file of another kind is named as what it is, never read as a package or as text it is not.
  if (docx::from_extension(extension)) {
    if (kind != file_kind::Kind::Unknown && !file_kind::is_package(kind))
      return std::unexpected(messages::file_kind_refused(file_kind::key(kind)));
  } else if (auto refused = refusal_by_content(*bytes)) {
    return std::unexpected(std::move(*refused));
  }
  return std::pair(std::move(*bytes), extension);
}

fs::path restored_folder(const fs::path& input) {
  fs::path folder = input.parent_path();
  if (folder_named(folder, "restored")) return folder;
  if (folder_named(folder, "redacted")) folder = folder.parent_path();
  return folder / "Restored";
}

namespace {

// `path` with "-n" before its ".refilled." ("a.refilled.txt" gives "a-2.refilled.txt").
fs::path numbered_restored(const fs::path& path, std::uint64_t n) {
  const std::string name = path.filename().native();
  std::size_t at = name.rfind(".refilled.");
  if (at == std::string::npos) at = name.size();
  return path.parent_path() / (name.substr(0, at) + "-" + std::to_string(n) + name.substr(at));
}

}  // namespace

Result<RestoredAt> write_restored(const fs::path& path, std::string_view bytes, unsigned mode) {
  std::vector<fs::path> made;
  if (path.has_parent_path()) {
    const fs::path folder = path.parent_path();
    auto folders = host::make_output_folder(folder, std::span(&folder, 1));
    if (!folders) return std::unexpected(folders.error());
    made = std::move(*folders);
    host::remove_dead_temporaries(folder, host::ANY_TARGET);
  }
  const auto fail = [&](std::string error) {
    host::remove_made_folders(made);
    return std::unexpected(std::move(error));
  };
  std::optional<std::string> digest;  // of `bytes`, once a file is met at a name
  for (std::uint64_t n = 1;; ++n) {
    const fs::path at = n == 1 ? path : numbered_restored(path, n);
    struct stat st {};
    if (::lstat(at.c_str(), &st) == 0) {
      if (!S_ISREG(st.st_mode)) continue;
      if (!digest) digest = report::sha256_hex(bytes);
      if (host::file_sha256(at) != digest) continue;
      // The same copy again: replaced, so that it gets this run's permissions.
      if (auto done = host::write_replace(at, bytes, mode); !done) return fail(done.error());
    } else {
      auto staged = host::Staged::write(at, bytes, mode);
      if (!staged) return fail(staged.error());
      if (auto done = staged->commit(false); !done) {
        if (::lstat(at.c_str(), &st) == 0) continue;  // another writer took the name meanwhile
        return fail(done.error());
      }
    }
    RestoredAt out{at, std::nullopt};
    if (n > 1) out.taken = path;
    return out;
  }
}

Result<RefillOutcome> refill(const vault::Vault& vault, std::string_view matter_id, const fs::path& path) {
  auto state = vault.load(matter_id);
  if (!state) return std::unexpected(state.error().message());
  auto pairs = refill_pairs_of(*state);
  if (!pairs) return std::unexpected(pairs.error());
  auto records = vault.load_outputs(matter_id);
  if (!records) return std::unexpected(records.error().message());
  const fs::path output = refilled_path(path, *pairs);
  auto input = refill_input(path);
  if (!input) return std::unexpected(input.error());
  const auto& [bytes, extension] = *input;
  const std::string digest = report::sha256_hex(bytes);
  const output_record::Restorer restorer(*records, digest);
  const refill::Finder finder(*pairs);  // indexed once: a refill costs the file's length
  const ShiftedDates shifted = shifted_dates_of(*state);
  // Whether the file writes ROC years, as the shift read the document that went out.
  const auto roc_in = [&](std::span<const std::string_view> texts) -> Result<bool> {
    if (shifted.days.empty()) return false;
    for (const std::string_view t : texts) {
      auto writes = dates::writes_roc_era(t);
      if (!writes) return std::unexpected(writes.error().message);
      if (*writes) return true;
    }
    return false;
  };
  RefillTally tally;
  tally.shifted = &shifted;
  // Left as they stand: the user may have changed them on purpose, and confirmed the refill.
  std::vector<AlteredPlaceholder> altered;

  std::string written;
  if (const auto format = docx::from_extension(extension)) {
    auto doc = docx::DocxDocument::open_as(bytes, *format);
    if (!doc) return std::unexpected(doc.error().message());
    std::vector<docx::Replacement> replacements;
    const std::vector<std::string> paragraphs = doc->paragraphs();
    const auto roc = roc_in(std::vector<std::string_view>(paragraphs.begin(), paragraphs.end()));
    if (!roc) return std::unexpected(roc.error());
    for (std::size_t p = 0; p < paragraphs.size(); ++p) {
      const std::string& text = paragraphs[p];
      if (auto added = add_altered(altered, finder, text, p, RefillUnit::Paragraph); !added)
        return std::unexpected(added.error());
      auto restorations = tally.restore(restorer, p, text, finder);
      if (auto done = tally.restore_dates(shifted, text, *roc, restorations); !done)
        return std::unexpected(done.error());
      for (auto& [start, end, value] : restorations) {
        const std::size_t cs = unicode::char_count(std::string_view(text).substr(0, start));
        const std::size_t ce = cs + unicode::char_count(std::string_view(text).substr(start, end - start));
        replacements.push_back({std::move(value), p, cs, ce});
      }
    }
    auto applied = doc->apply(replacements);
    if (!applied) return std::unexpected(applied.error().message());
    // The refilled copy holds original values: it no longer carries the redacted-output marker.
    auto unmarked = mark::unstamp_docx(*applied);
    if (!unmarked) return std::unexpected(unmarked.error().message());
    written = std::move(*unmarked);
  } else {
    auto decoded = decode_returned(bytes, *records, digest);
    if (!decoded) return std::unexpected(std::string(decoded.error().message()));
    read_back_references(decoded->text, decoded->encoding);
    read_back_placeholder_references(decoded->text, decoded->encoding, *pairs);
    join_wrapped_placeholders(decoded->text, markup_of(extension), finder);
    // Only the matter's own: a placeholder it never gave out stays as the writer left it.
    gather_broken_placeholders(decoded->text, markup_of(extension), finder, false);
    read_back_escaped_placeholders(decoded->text, markup_of(extension), finder);
    auto percent_encoded = read_back_percent_placeholders(decoded->text, markup_of(extension), finder);
    const std::string_view text = decoded->text;
    // A value lands in HTML, RTF or CSV escaped for its place there; in Markdown as it is.
    const MarkupEscaper escaper(markup_of(extension), text, decoded->encoding, std::move(percent_encoded));
    const auto roc = roc_in(std::span(&text, 1));
    if (!roc) return std::unexpected(roc.error());
    const auto holds = [encoding = decoded->encoding](char32_t c) { return encoding_holds(encoding, c); };
    std::string out;
    out.reserve(text.size());
    std::size_t start = 0;
    for (std::uint64_t line = 0; start <= text.size(); ++line) {
      std::size_t end = text.find('\n', start);
      const bool last = end == std::string_view::npos;
      if (last) end = text.size();
      std::size_t content_end = end;
      if (!last && content_end > start && text[content_end - 1] == '\r') --content_end;
      const std::string_view content = text.substr(start, content_end - start);
      if (auto added = add_altered(altered, finder, content, line, RefillUnit::Line); !added)
        return std::unexpected(added.error());
      auto restorations = tally.restore(restorer, line, content, finder);
      if (auto done = tally.restore_dates(shifted, content, *roc, restorations, holds); !done)
        return std::unexpected(done.error());
      if (escaper.markup() == Markup::Csv)
        restorations = escaper.escape_csv_line(content, start, std::move(restorations));
      else
        for (auto& [at, end, value] : restorations) value = escaper.escape(value, start + at);
      // A legacy encoding would write a value it cannot hold as references "&#N;": not the value.
      for (const auto& r : restorations)
        for (const unicode::CharAt c : unicode::chars(std::get<2>(r)))
          if (!encoding_holds(decoded->encoding, c.cp))
            return std::unexpected(
                messages::refill_value_not_encodable(text::encoding_name(decoded->encoding)));
      out += apply_restorations(content, restorations);
      out.append(text.substr(content_end, (last ? end : end + 1) - content_end));
      if (last) break;
      start = end + 1;
    }
    written = text::encode(out, decoded->encoding);
  }
  // The restored file holds the original values: it gets no wider permissions than the file it was
  // restored from.
  auto done = write_restored(output, written, host::mode_from(path));
  if (!done) return std::unexpected(done.error());
  RefillOutcome outcome;
  outcome.output_path = std::move(done->path);
  outcome.taken = std::move(done->taken);
  outcome.as_written = tally.as_written;
  outcome.unrecorded = tally.unrecorded;
  outcome.replaced = tally.as_written + tally.unrecorded;
  outcome.distinct = tally.distinct_placeholders.size();
  outcome.altered = std::move(altered);
  outcome.dates_put_back = tally.dates_put_back;
  outcome.dates_left = std::move(tally.dates_left);
  return outcome;
}

Result<RefillCheck> refill_check(const vault::Vault& vault, std::string_view matter_id,
                                 const fs::path& path) {
  auto state = vault.load(matter_id);
  if (!state) return std::unexpected(state.error().message());
  auto pairs = refill_pairs_of(*state);
  if (!pairs) return std::unexpected(pairs.error());
  auto records = vault.load_outputs(matter_id);
  if (!records) return std::unexpected(records.error().message());
  auto input = refill_input(path);
  if (!input) return std::unexpected(input.error());
  const auto& [bytes, extension] = *input;
  const std::string digest = report::sha256_hex(bytes);
  const refill::Finder finder(*pairs);
  RefillCheck check;
  // The texts to check: the name, then the paragraphs, or the whole text with its lines indexed.
  std::vector<std::pair<std::string, std::optional<std::uint64_t>>> texts{
      {utf8_of(path.stem()).value_or(""), {}}};
  std::optional<std::string> whole;  // a text file's
  if (const auto format = docx::from_extension(extension)) {
    auto doc = docx::DocxDocument::open_as(bytes, *format);
    if (!doc) return std::unexpected(doc.error().message());
    std::uint64_t p = 0;
    for (std::string& text : doc->paragraphs()) texts.emplace_back(std::move(text), p++);
  } else {
    auto decoded = decode_returned(bytes, *records, digest);
    if (!decoded) return std::unexpected(std::string(decoded.error().message()));
    read_back_references(decoded->text, decoded->encoding);
    read_back_placeholder_references(decoded->text, decoded->encoding, *pairs);
    join_wrapped_placeholders(decoded->text, markup_of(extension), finder);
    gather_broken_placeholders(decoded->text, markup_of(extension), finder, true);
    read_back_percent_placeholders(decoded->text, markup_of(extension), finder);
    // What a reader shows: placeholders written with RTF or Markdown escapes are read there too.
    whole = shown_characters(decoded->text, markup_of(extension));
  }
  const auto add_unread = [&](std::string_view text) -> Result<void> {
    auto unread = finder.unread(text);
    if (!unread) return std::unexpected(unread.error().message);
    for (std::string& u : *unread)
      if (std::find(check.unread.begin(), check.unread.end(), u) == check.unread.end())
        check.unread.push_back(std::move(u));
    return {};
  };
  for (const auto& [text, index] : texts) {
    if (auto done = add_unread(text); !done) return std::unexpected(done.error());
    if (auto done = add_altered(check.altered, finder, text, index, RefillUnit::Paragraph); !done)
      return std::unexpected(done.error());
  }
  if (whole) {
    if (auto done = add_unread(*whole); !done) return std::unexpected(done.error());
    auto lines = for_each_line(*whole, [&](std::string_view line, std::uint64_t index) {
      return add_altered(check.altered, finder, line, index, RefillUnit::Line);
    });
    if (!lines) return std::unexpected(lines.error());
  }
  return check;
}

Result<std::vector<std::string>> refill_unread(const vault::Vault& vault, std::string_view matter_id,
                                               const fs::path& path) {
  auto check = refill_check(vault, matter_id, path);
  if (!check) return std::unexpected(check.error());
  return std::move(check->unread);
}

}  // namespace pipeline
