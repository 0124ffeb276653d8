// ZIP archives in memory, for Office packages and the reports written as packages.
//
// `Archive` reads an archive held in caller-owned bytes: entries by index in central-directory order,
// their names as stored (raw bytes, never re-encoded), exact lookup by name and whole-entry reads.
// Every inflation is charged to a `Budget`: an entry may not inflate past `Limits::entry_bytes`, and all
// entries read through one budget (nested packages included) not past `Limits::total_bytes`. A cap hit
// is a Limit error naming the entry, never a short read.
//
// `Writer` builds a fresh archive entry by entry: a raw copy of an entry of an open `Archive`
// (compressed data, method, DOS date and time, CRC and sizes unchanged, nothing inflated) or a new
// Deflate entry dated 1980-01-01 00:00 (date word 0x0021, time word 0). The archive has no comment.
//
// Errors carry libzip's own text as their message and the entry name as their part. An `Archive` must
// outlive every `Writer` that copies from it until that writer is finished. Neither type is shared
// between threads; separate objects may be used on separate threads.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "engine/src/error.h"

namespace zipfile {

inline constexpr std::uint64_t MAX_ENTRY_BYTES = 512ull << 20;  // inflated size of one entry
inline constexpr std::uint64_t MAX_TOTAL_BYTES = 2ull << 30;    // inflated bytes of one document

struct Limits {
  std::uint64_t entry_bytes = MAX_ENTRY_BYTES;
  std::uint64_t total_bytes = MAX_TOTAL_BYTES;
};

// Inflated bytes left to one document; shared by the archives of its nested packages.
class Budget {
 public:
  explicit Budget(Limits limits = {}) : limits_(limits), left_(limits.total_bytes) {}
  const Limits& limits() const { return limits_; }
  std::uint64_t left() const { return left_; }
  std::uint64_t inflated() const { return limits_.total_bytes - left_; }
  // Takes `n` bytes; false (and nothing taken) when fewer are left.
  bool take(std::uint64_t n);

 private:
  Limits limits_;
  std::uint64_t left_;
};

// DOS date and time words of an entry, as stored in the central directory.
struct DosTime {
  std::uint16_t time = 0;
  std::uint16_t date = 0x0021;  // 1980-01-01
};

class Archive {
 public:
  // Opens the archive in `bytes` (borrowed; must outlive the archive). Reads are charged to `budget`
  // (borrowed, must outlive the archive) or, when none is given, to a budget of default limits owned by
  // the archive. Not an archive: Invalid with libzip's text.
  static error::Result<Archive> open(std::string_view bytes, Budget* budget = nullptr);

  Archive(Archive&&) noexcept;
  Archive& operator=(Archive&&) noexcept;
  ~Archive();

  // Number of entries in the central directory.
  std::size_t size() const;
  // The stored name of entry `index`; none when the entry cannot be located or is out of range.
  std::optional<std::string_view> name(std::size_t index) const;
  // The first entry stored under exactly `name`.
  std::optional<std::size_t> find(std::string_view name) const;
  // The entry's inflated bytes. A cap hit is Limit; a damaged entry (bad data, CRC, encryption) is
  // Invalid; both name the entry.
  error::Result<std::string> read(std::size_t index) const;
  // The entry's DOS date and time as stored.
  DosTime dos_time(std::size_t index) const;
  // The entry's compressed size; none when it cannot be located.
  std::optional<std::uint64_t> compressed_size(std::size_t index) const;

  Budget& budget() const;

 private:
  struct Impl;
  explicit Archive(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
  friend class Writer;
};

class Writer {
 public:
  Writer();
  Writer(Writer&&) noexcept;
  Writer& operator=(Writer&&) noexcept;
  ~Writer();
  Writer(const Writer&) = delete;  // owns a libzip archive
  Writer& operator=(const Writer&) = delete;

  // Appends entry `index` of `from` unchanged, without inflating it; under `rename` when that is not
  // empty. An entry that cannot be copied as it is (a compression method libzip does not know) fails
  // and spends the writer: every later call and `finish` fail with the same error, so no archive is
  // written without it.
  error::Result<void> copy_raw(const Archive& from, std::size_t index, std::string_view rename = {});
  // Appends a new Deflate entry holding `bytes`, dated 1980-01-01 00:00.
  error::Result<void> add_deflated(std::string_view name, std::string bytes);
  // Writes the central directory and returns the whole archive; the writer is spent afterwards.
  error::Result<std::string> finish();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace zipfile
