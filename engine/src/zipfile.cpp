#include "engine/src/zipfile.h"

// Design: libzip does the archive work; this file keeps its types and codes out of the header and adds
// what libzip does not give: the DOS date and time words and the name-encoding flag exactly as the
// central directory stores them (libzip hands out a time_t made through the local time zone), and the
// inflation caps. The central directory is walked once at open by a small bounds-checked reader; when
// that walk disagrees with libzip (a damaged or unusual archive), the times fall back to libzip's.
//
// A writer is a libzip archive over an empty growing buffer source; the source is kept past
// `zip_close` so the finished bytes can be read back out of it.

#include <zip.h>

#include <algorithm>
#include <cstring>
#include <ctime>
#include <deque>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "engine/src/unicode.h"

namespace zipfile {
namespace {

// zlib's fastest matcher at its longest chains: on document XML it deflates in under half the time of
// the default level 6 and writes a tenth to a third more compressed bytes (libzip's own default, 9, is
// slower still).
constexpr zip_uint32_t DEFLATE_LEVEL = 3;
constexpr std::uint16_t UTF8_NAME_FLAG = 1u << 11;

std::uint16_t le16(std::string_view b, std::size_t at) {
  return static_cast<std::uint16_t>(static_cast<unsigned char>(b[at]) | static_cast<unsigned char>(b[at + 1])
                                                                            << 8);
}
std::uint32_t le32(std::string_view b, std::size_t at) {
  return static_cast<std::uint32_t>(le16(b, at)) | static_cast<std::uint32_t>(le16(b, at + 2)) << 16;
}
std::uint64_t le64(std::string_view b, std::size_t at) {
  return static_cast<std::uint64_t>(le32(b, at)) | static_cast<std::uint64_t>(le32(b, at + 4)) << 32;
}

struct CentralEntry {
  std::string_view name;
  std::uint16_t flags = 0;
  DosTime time;
};

// The central directory's records in order, or none when it cannot be walked.
std::optional<std::vector<CentralEntry>> walk_central(std::string_view b) {
  constexpr std::size_t EOCD = 22;
  if (b.size() < EOCD) return std::nullopt;
  const std::size_t lowest = b.size() > EOCD + 0xFFFF ? b.size() - EOCD - 0xFFFF : 0;
  std::size_t eocd = b.size() - EOCD;
  for (;; --eocd) {
    if (le32(b, eocd) == 0x06054b50) break;
    if (eocd == lowest) return std::nullopt;
  }
  std::uint64_t count = le16(b, eocd + 10);
  std::uint64_t cd_size = le32(b, eocd + 12);
  std::uint64_t cd_offset = le32(b, eocd + 16);
  std::uint64_t cd_end = eocd;
  if (count == 0xFFFF || cd_size == 0xFFFFFFFF || cd_offset == 0xFFFFFFFF) {
    // ZIP64: the locator stands just before the end record.
    if (eocd < 20 || le32(b, eocd - 20) != 0x07064b50) return std::nullopt;
    const std::uint64_t z = le64(b, eocd - 12);
    if (z > b.size() || b.size() - z < 56 || le32(b, z) != 0x06064b50) return std::nullopt;
    count = le64(b, z + 32);
    cd_size = le64(b, z + 40);
    cd_offset = le64(b, z + 48);
    cd_end = z;
  }
  if (cd_size > cd_end) return std::nullopt;
  // Bytes prepended to the archive shift every offset by the same amount.
  const std::uint64_t start = cd_end - cd_size;
  if (cd_offset > start) return std::nullopt;
  std::vector<CentralEntry> out;
  out.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(count, b.size() / 46)));
  std::size_t at = static_cast<std::size_t>(start);
  for (std::uint64_t i = 0; i < count; ++i) {
    if (at > b.size() || b.size() - at < 46 || le32(b, at) != 0x02014b50) return std::nullopt;
    CentralEntry e;
    e.flags = le16(b, at + 8);
    e.time.time = le16(b, at + 12);
    e.time.date = le16(b, at + 14);
    const std::size_t name_len = le16(b, at + 28);
    const std::size_t rest = name_len + le16(b, at + 30) + le16(b, at + 32);
    if (b.size() - at - 46 < rest) return std::nullopt;
    e.name = b.substr(at + 46, name_len);
    out.push_back(e);
    at += 46 + rest;
  }
  return out;
}

DosTime from_local(std::time_t t) {
  std::tm tm{};
  if (localtime_r(&t, &tm) == nullptr || tm.tm_year < 80) return {};
  DosTime d;
  d.time = static_cast<std::uint16_t>(tm.tm_hour << 11 | tm.tm_min << 5 | tm.tm_sec / 2);
  d.date = static_cast<std::uint16_t>((tm.tm_year - 80) << 9 | (tm.tm_mon + 1) << 5 | tm.tm_mday);
  return d;
}

error::Error zip_error(error::ErrorCode code, std::string_view part, zip_error_t* err) {
  return error::Error{code, std::string(part), 0, zip_error_strerror(err)};
}

error::Error archive_error(error::ErrorCode code, std::string_view part, zip_t* za) {
  return error::Error{code, std::string(part), 0, zip_strerror(za)};
}

}  // namespace

bool Budget::take(std::uint64_t n) {
  if (n > left_) return false;
  left_ -= n;
  return true;
}

struct Archive::Impl {
  zip_t* za = nullptr;
  Budget own_budget;
  Budget* budget = nullptr;
  std::vector<std::optional<std::string>> names;
  std::vector<DosTime> times;
  std::vector<bool> utf8_flag;
  std::unordered_map<std::string_view, std::size_t> index;

  ~Impl() {
    if (za != nullptr) zip_discard(za);
  }
};

Archive::Archive(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Archive::Archive(Archive&&) noexcept = default;
Archive& Archive::operator=(Archive&&) noexcept = default;
Archive::~Archive() = default;

error::Result<Archive> Archive::open(std::string_view bytes, Budget* budget) {
  // libzip reads empty input as a new, empty archive; a package is never shorter than its end record.
  if (bytes.size() < 22)
    return std::unexpected(error::Error{error::ErrorCode::Invalid, {}, 0, "Not a zip archive"});
  auto impl = std::make_unique<Impl>();
  impl->budget = budget != nullptr ? budget : &impl->own_budget;
  zip_error_t err;
  zip_error_init(&err);
  zip_source_t* src = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &err);
  if (src == nullptr) {
    auto e = zip_error(error::ErrorCode::Invalid, {}, &err);
    zip_error_fini(&err);
    return std::unexpected(e);
  }
  impl->za = zip_open_from_source(src, ZIP_RDONLY, &err);
  if (impl->za == nullptr) {
    zip_source_free(src);
    auto e = zip_error(error::ErrorCode::Invalid, {}, &err);
    zip_error_fini(&err);
    return std::unexpected(e);
  }
  zip_error_fini(&err);

  const zip_int64_t n = zip_get_num_entries(impl->za, 0);
  const std::size_t count = n > 0 ? static_cast<std::size_t>(n) : 0;
  impl->names.resize(count);
  impl->times.resize(count);
  impl->utf8_flag.resize(count);
  for (std::size_t i = 0; i < count; ++i) {
    const char* name = zip_get_name(impl->za, i, ZIP_FL_ENC_RAW);
    if (name != nullptr) impl->names[i] = std::string(name);
  }
  const auto central = walk_central(bytes);
  const bool agrees = central && central->size() == count && [&] {
    for (std::size_t i = 0; i < count; ++i) {
      if (impl->names[i] && *impl->names[i] != (*central)[i].name) return false;
    }
    return true;
  }();
  for (std::size_t i = 0; i < count; ++i) {
    if (agrees) {
      impl->times[i] = (*central)[i].time;
      impl->utf8_flag[i] = ((*central)[i].flags & UTF8_NAME_FLAG) != 0;
    } else {
      zip_stat_t st;
      zip_stat_init(&st);
      if (zip_stat_index(impl->za, i, 0, &st) == 0 && (st.valid & ZIP_STAT_MTIME) != 0)
        impl->times[i] = from_local(st.mtime);
      impl->utf8_flag[i] = impl->names[i] && unicode::is_valid_utf8(*impl->names[i]);
    }
    if (impl->names[i]) impl->index.emplace(*impl->names[i], i);
  }
  // Names that differ only in letter case or in "\\" for "/" name one part to some readers and two to
  // others, which then show either one.
  std::unordered_set<std::string> folded;
  for (const auto& name : impl->names) {
    if (!name) continue;
    std::string key = unicode::ascii_lower(*name);
    std::ranges::replace(key, '\\', '/');
    if (!folded.insert(std::move(key)).second) {
      return std::unexpected(
          error::Error{error::ErrorCode::Invalid, *name, 0,
                       "another entry has this name apart from letter case or separators"});
    }
  }
  return Archive(std::move(impl));
}

std::size_t Archive::size() const { return impl_->names.size(); }

std::optional<std::string_view> Archive::name(std::size_t index) const {
  if (index >= impl_->names.size() || !impl_->names[index]) return std::nullopt;
  return std::string_view(*impl_->names[index]);
}

std::optional<std::size_t> Archive::find(std::string_view name) const {
  const auto it = impl_->index.find(name);
  if (it == impl_->index.end()) return std::nullopt;
  return it->second;
}

DosTime Archive::dos_time(std::size_t index) const {
  return index < impl_->times.size() ? impl_->times[index] : DosTime{};
}

std::optional<std::uint64_t> Archive::compressed_size(std::size_t index) const {
  zip_stat_t st;
  zip_stat_init(&st);
  if (zip_stat_index(impl_->za, index, 0, &st) != 0 || (st.valid & ZIP_STAT_COMP_SIZE) == 0)
    return std::nullopt;
  return st.comp_size;
}

Budget& Archive::budget() const { return *impl_->budget; }

error::Result<std::string> Archive::read(std::size_t index) const {
  const std::string part(name(index).value_or(std::string_view{}));
  if (index >= size())
    return std::unexpected(error::Error{error::ErrorCode::NotFound, part, 0, "no such entry"});
  zip_stat_t st;
  zip_stat_init(&st);
  std::size_t declared = 0;
  if (zip_stat_index(impl_->za, index, 0, &st) == 0 && (st.valid & ZIP_STAT_SIZE) != 0)
    declared =
        static_cast<std::size_t>(std::min<std::uint64_t>(st.size, impl_->budget->limits().entry_bytes));
  zip_file_t* f = zip_fopen_index(impl_->za, index, 0);
  if (f == nullptr) return std::unexpected(archive_error(error::ErrorCode::Invalid, part, impl_->za));
  const std::uint64_t cap = impl_->budget->limits().entry_bytes;
  // Inflated straight into the result up to the size the entry declares, then on in chunks until the
  // data ends; a declared size is only a hint.
  std::string out;
  out.reserve(declared);
  char more[4096];
  for (;;) {
    const std::size_t have = out.size();
    const bool room = have < out.capacity();
    zip_int64_t got = 0;
    if (room) {
      out.resize_and_overwrite(out.capacity(), [&](char* data, std::size_t n) {
        got = zip_fread(f, data + have, n - have);
        return got < 0 ? have : have + static_cast<std::size_t>(got);
      });
    } else {
      got = zip_fread(f, more, sizeof more);
    }
    if (got < 0) {
      error::Error e{error::ErrorCode::Invalid, part, 0, zip_file_strerror(f)};
      zip_fclose(f);
      return std::unexpected(e);
    }
    if (got == 0) break;
    const auto n = static_cast<std::uint64_t>(got);
    if (have + n > cap) {
      zip_fclose(f);
      return std::unexpected(
          error::Error{error::ErrorCode::Limit, part, have, "entry inflates past MAX_ENTRY_BYTES"});
    }
    if (!impl_->budget->take(n)) {
      zip_fclose(f);
      return std::unexpected(
          error::Error{error::ErrorCode::Limit, part, have, "document inflates past MAX_TOTAL_BYTES"});
    }
    if (!room) out.append(more, static_cast<std::size_t>(n));
  }
  zip_fclose(f);
  return out;
}

struct Writer::Impl {
  zip_source_t* buffer = nullptr;
  zip_t* za = nullptr;
  std::deque<std::string> datas;  // bytes of new entries, held until the archive is closed
  std::size_t entries = 0;
  std::optional<error::Error> failed;

  ~Impl() {
    if (za != nullptr) zip_discard(za);
    if (buffer != nullptr) zip_source_free(buffer);
  }
};

Writer::Writer() : impl_(std::make_unique<Impl>()) {
  zip_error_t err;
  zip_error_init(&err);
  impl_->buffer = zip_source_buffer_create(nullptr, 0, 0, &err);
  if (impl_->buffer != nullptr) {
    impl_->za = zip_open_from_source(impl_->buffer, ZIP_TRUNCATE, &err);
    if (impl_->za != nullptr) {
      zip_source_keep(impl_->buffer);  // read back after zip_close
    }
  }
  if (impl_->za == nullptr) impl_->failed = zip_error(error::ErrorCode::Internal, {}, &err);
  zip_error_fini(&err);
}

Writer::Writer(Writer&&) noexcept = default;
Writer& Writer::operator=(Writer&&) noexcept = default;
Writer::~Writer() = default;

error::Result<void> Writer::copy_raw(const Archive& from, std::size_t index, std::string_view rename) {
  if (impl_->failed) return std::unexpected(*impl_->failed);
  const auto name = from.name(index);
  const std::string part(rename.empty() ? name.value_or(std::string_view{}) : rename);
  if (!name)
    return std::unexpected(error::Error{error::ErrorCode::Invalid, part, 0, "entry cannot be located"});
  zip_t* in = from.impl_->za;
  zip_stat_t st;
  zip_stat_init(&st);
  if (zip_stat_index(in, index, 0, &st) != 0 || (st.valid & ZIP_STAT_COMP_METHOD) == 0)
    return std::unexpected(archive_error(error::ErrorCode::Invalid, part, in));
  zip_source_t* src = zip_source_zip(impl_->za, in, index, ZIP_FL_COMPRESSED, 0, -1);
  if (src == nullptr) return std::unexpected(archive_error(error::ErrorCode::Invalid, part, impl_->za));
  const bool utf8 = rename.empty() ? from.impl_->utf8_flag[index] : true;
  const zip_flags_t enc = utf8 && unicode::is_valid_utf8(part) ? ZIP_FL_ENC_UTF_8 : ZIP_FL_ENC_CP437;
  const zip_int64_t at = zip_file_add(impl_->za, part.c_str(), src, enc);
  if (at < 0) {
    zip_source_free(src);
    return std::unexpected(archive_error(error::ErrorCode::Invalid, part, impl_->za));
  }
  const auto idx = static_cast<zip_uint64_t>(at);
  const DosTime t = from.dos_time(index);
  zip_uint8_t opsys = 0;
  zip_uint32_t attributes = 0;
  // The entry's own method, or libzip would deflate a stored entry again.
  if (zip_set_file_compression(impl_->za, idx, st.comp_method, 0) != 0 ||
      zip_file_set_dostime(impl_->za, idx, t.time, t.date, 0) != 0 ||
      (zip_file_get_external_attributes(in, index, 0, &opsys, &attributes) == 0 &&
       zip_file_set_external_attributes(impl_->za, idx, 0, opsys, attributes) != 0)) {
    // The entry is in the archive already, half set up: nothing more may be written.
    impl_->failed = archive_error(error::ErrorCode::Invalid, part, impl_->za);
    return std::unexpected(*impl_->failed);
  }
  ++impl_->entries;
  return {};
}

error::Result<void> Writer::add_deflated(std::string_view name, std::string bytes) {
  if (impl_->failed) return std::unexpected(*impl_->failed);
  const std::string part(name);
  impl_->datas.push_back(std::move(bytes));
  const std::string& data = impl_->datas.back();
  zip_source_t* src = zip_source_buffer(impl_->za, data.data(), data.size(), 0);
  if (src == nullptr) return std::unexpected(archive_error(error::ErrorCode::Io, part, impl_->za));
  const zip_flags_t enc = unicode::is_valid_utf8(part) ? ZIP_FL_ENC_UTF_8 : ZIP_FL_ENC_CP437;
  const zip_int64_t at = zip_file_add(impl_->za, part.c_str(), src, enc);
  if (at < 0) {
    zip_source_free(src);
    return std::unexpected(archive_error(error::ErrorCode::Invalid, part, impl_->za));
  }
  const auto idx = static_cast<zip_uint64_t>(at);
  if (zip_set_file_compression(impl_->za, idx, ZIP_CM_DEFLATE, DEFLATE_LEVEL) != 0 ||
      zip_file_set_dostime(impl_->za, idx, 0, 0x0021, 0) != 0) {
    impl_->failed = archive_error(error::ErrorCode::Invalid, part, impl_->za);
    return std::unexpected(*impl_->failed);
  }
  ++impl_->entries;
  return {};
}

error::Result<std::string> Writer::finish() {
  if (impl_->failed) return std::unexpected(*impl_->failed);
  impl_->failed = error::Error{error::ErrorCode::Internal, {}, 0, "writer already finished"};
  if (impl_->entries == 0) {
    // libzip writes nothing for an empty archive; an empty archive is its end record alone.
    return std::string("PK\x05\x06", 4) + std::string(18, '\0');
  }
  if (zip_close(impl_->za) != 0) {
    auto e = archive_error(error::ErrorCode::Invalid, {}, impl_->za);
    return std::unexpected(e);
  }
  impl_->za = nullptr;
  zip_source_t* b = impl_->buffer;
  std::string out;
  zip_stat_t st;
  zip_stat_init(&st);
  if (zip_source_stat(b, &st) != 0 || (st.valid & ZIP_STAT_SIZE) == 0 || zip_source_open(b) != 0)
    return std::unexpected(
        error::Error{error::ErrorCode::Internal, {}, 0, "finished archive cannot be read back"});
  zip_int64_t got = -1;
  // Filled by the read straight away: no zeroing of a buffer as large as the archive first.
  out.resize_and_overwrite(static_cast<std::size_t>(st.size), [&](char* data, std::size_t n) {
    got = zip_source_read(b, data, n);
    return got < 0 ? std::size_t{0} : static_cast<std::size_t>(got);
  });
  zip_source_close(b);
  if (got < 0 || static_cast<std::uint64_t>(got) != st.size)
    return std::unexpected(
        error::Error{error::ErrorCode::Internal, {}, 0, "finished archive cannot be read back"});
  return out;
}

}  // namespace zipfile
