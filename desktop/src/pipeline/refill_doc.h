// Refill: putting a matter's original values back into a file that carries its placeholders (a
// redacted Office or text output, or a document made from one elsewhere). The values come from the
// matter's output records where one matches, else from its placeholder pairs. The result is a new
// file in a "Restored" folder; the input is never changed. A redacted PDF and an e-mail message are
// refused. Reads the matter without its exclusive lock and never writes the vault.
//
// Any other file is refilled as text, line by line; in an HTML, RTF or CSV file each value is escaped
// for the place it lands (refill_markup.h).
//
// A refilled Office package loses the output marker the redacted file carried: a copy full of
// original values must not declare itself a redacted output.
//
// In a matter that shifted dates, a date the returned file writes in another form than the shifted
// text ("July 13, 2023" for "13 July 2023") is moved back by its calendar day and written in that
// form; one whose day and month could swap is named instead and left as it stands.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "desktop/src/pipeline/load.h"
#include "engine/src/output_record.h"
#include "engine/src/refill.h"
#include "vault/src/vault.h"

namespace pipeline {

// The days a matter's dates were moved to (ascending), its offset, and the shifted texts; none in a
// matter that never shifted a date.
struct ShiftedDates {
  std::vector<std::int64_t> days;
  std::int64_t offset = 0;
  std::set<std::string, std::less<>> texts;
};
ShiftedDates shifted_dates_of(const vault::MatterState& state);

struct RefillTally {
  // The matter's shifted dates: a shifted text that a digit extends ("15 March 2023" holds "5 March
  // 2023") is another date and no placeholder; none: every span is taken.
  const ShiftedDates* shifted = nullptr;
  std::uint64_t as_written = 0;  // values from an output record
  std::uint64_t unrecorded = 0;  // values from the placeholder pairs
  std::set<std::string> distinct_placeholders;

  using Restoration = std::tuple<std::size_t, std::size_t, std::string>;

  // The restorations of one paragraph or line, ascending: (byte start, byte end, value).
  std::vector<Restoration> restore(const output_record::Restorer& restorer, std::uint64_t index,
                                   std::string_view text, std::span<const refill::Pair> pairs);
  // The same with the pairs indexed once for every line of a file.
  std::vector<Restoration> restore(const output_record::Restorer& restorer, std::uint64_t index,
                                   std::string_view text, const refill::Finder& finder);

  std::uint64_t dates_put_back = 0;     // shifted dates in another form, moved back
  std::vector<std::string> dates_left;  // shifted dates in another form left as they stand, each once
  // Adds to `restorations` (ascending, kept so) the shifted dates of `text` written in another form,
  // each where no restoration stands; a date whose writing reads two ways, or whose moved-back text
  // holds a character the file cannot (`holds` false), is named in `dates_left` instead.
  Result<void> restore_dates(const ShiftedDates& shifted, std::string_view text, bool roc_context,
                             std::vector<Restoration>& restorations,
                             const std::function<bool(char32_t)>& holds = {});
};

// What the index of a place in a returned file counts.
enum class RefillUnit : std::uint8_t {
  Name,       // the file's name; no index
  Paragraph,  // an Office package's paragraph (a cell, a slide's text frame)
  Line,       // a text file's line
};

// A placeholder of the matter that an edit altered (see `refill::Altered`), and where it stands.
struct AlteredPlaceholder {
  std::string text;                    // as it stands in the file
  std::string placeholder;             // the matter's placeholder it stands for
  std::optional<std::uint64_t> index;  // paragraph or line, from 0; none for the file's name
  RefillUnit unit = RefillUnit::Name;
  bool operator==(const AlteredPlaceholder&) const = default;
};

// What a refill would leave as it stands: placeholders the matter never gave out, and the matter's
// own placeholders that an edit altered. A refill leaves both unrestored, so the user confirms first.
struct RefillCheck {
  std::vector<std::string> unread;          // each once, in the order found
  std::vector<AlteredPlaceholder> altered;  // every place, in the order found
};

struct RefillOutcome {
  std::filesystem::path output_path;
  std::uint64_t replaced = 0;
  std::uint64_t distinct = 0;
  std::uint64_t as_written = 0;
  std::uint64_t unrecorded = 0;
  std::vector<AlteredPlaceholder> altered;  // left as they stand
  std::uint64_t dates_put_back = 0;         // shifted dates in another form, moved back
  std::vector<std::string> dates_left;      // shifted dates in another form left as they stand
  // The copy's first name, when a file with other bytes held it (kept as it is) and the copy took
  // the next free one.
  std::optional<std::filesystem::path> taken;
};

// The allocator's pairs, then the date pairs (shifted text -> the date as written); a Mask matter
// fails with the refill error's text.
Result<std::vector<refill::Pair>> refill_pairs_of(const vault::MatterState& state);

// The file's bytes and its ASCII-lowered extension; PDF and e-mail refused in the message language,
// and, told by its content, a PDF under any name, a file of a kind this app does not read (OpenDocument,
// the older binary Office formats, other ZIP or compound files, images) and an Office package under a
// text's extension.
Result<std::pair<std::string, std::string>> refill_input(const std::filesystem::path& path);

// "Restored" beside the input, or above it when the input is in "Redacted"; the input's own folder
// when that is "Restored".
std::filesystem::path restored_folder(const std::filesystem::path& input);

// Where write_restored put the copy: `path`, or the first free numbered name when a file with other
// bytes held `path`.
struct RestoredAt {
  std::filesystem::path path;
  std::optional<std::filesystem::path> taken;  // the name kept, when another was used
};

// Creates the folder (refused when it is a symbolic link) and writes the file whole (temporary
// sibling, flush, rename), created with `mode` before the file-creation mask. A file at `path` is
// replaced only when it holds these very bytes: one with other bytes (an earlier copy the user
// edited) is kept, and the copy goes to the first free "<stem>-2.refilled.<ext>", "-3", ... A failed
// write removes the folders it made.
Result<RestoredAt> write_restored(const std::filesystem::path& path, std::string_view bytes,
                                  unsigned mode = 0666);

Result<RefillOutcome> refill(const vault::Vault& vault, std::string_view matter_id,
                             const std::filesystem::path& path);

// Placeholder-shaped texts of the file (its stem, then its text) that the matter never gave out, and
// the matter's placeholders that an edit altered.
Result<RefillCheck> refill_check(const vault::Vault& vault, std::string_view matter_id,
                                 const std::filesystem::path& path);

// Placeholder-shaped texts of the file (its stem, then its text) that the matter never gave out.
Result<std::vector<std::string>> refill_unread(const vault::Vault& vault, std::string_view matter_id,
                                               const std::filesystem::path& path);

}  // namespace pipeline
