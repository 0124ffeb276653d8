#include "vault/src/vault.h"

// The matter, global and output records and the store operations over the file layer in vault.cpp.
// Records are written in key order (key order is part of the format; values escaped by nlohmann's
// writer) and read back with the strict streaming reader of json_read; the lexicon and the allocator
// bring their own JSON texts, spliced in unchanged.

#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <system_error>
#include <vector>

#include "engine/src/side_by_side.h"
#include "engine/src/unicode.h"
#include "vault/src/errno_code.h"

namespace vault {

namespace fs = std::filesystem;

namespace {

using Json = nlohmann::ordered_json;

std::string dump(const Json& j) { return j.dump(-1, ' ', false, Json::error_handler_t::replace); }

VaultError serialization(const json_read::ReadError& e) { return VaultError::serialization(e.text()); }

// One merge decision: a JSON array of exactly two strings.
class PairFrame final : public json_read::Frame {
 public:
  explicit PairFrame(std::pair<std::string, std::string>& target) : target_(target) {}

  Step on(json_read::Cursor& cursor, const json_read::Event& e) override {
    using Type = json_read::Event::Type;
    if (!open_) {
      if (e.type != Type::StartArray) return json_read::detail::invalid_type(cursor, e, "a tuple of size 2");
      open_ = true;
      return json_read::detail::next();
    }
    if (e.type == Type::EndArray) {
      if (taken_ < 2) {
        return cursor.fail_after("invalid length " + std::to_string(taken_) + ", expected a tuple of size 2",
                                 e);
      }
      return json_read::detail::done();
    }
    if (taken_ == 2) return cursor.fail_peek("trailing characters", e);
    return {Next::PushNow, json_read::make_frame(taken_++ == 0 ? target_.first : target_.second)};
  }

 private:
  std::pair<std::string, std::string>& target_;
  bool open_ = false;
  int taken_ = 0;
};

// "merge_decisions": an array of pairs.
class PairListFrame final : public json_read::Frame {
 public:
  explicit PairListFrame(std::vector<std::pair<std::string, std::string>>& target) : target_(target) {}

  Step on(json_read::Cursor& cursor, const json_read::Event& e) override {
    using Type = json_read::Event::Type;
    if (!open_) {
      if (e.type != Type::StartArray) return json_read::detail::invalid_type(cursor, e, "a sequence");
      target_.clear();
      open_ = true;
      return json_read::detail::next();
    }
    if (e.type == Type::EndArray) return json_read::detail::done();
    target_.emplace_back();
    return {Next::PushNow, std::make_unique<PairFrame>(target_.back())};
  }

 private:
  std::vector<std::pair<std::string, std::string>>& target_;
  bool open_ = false;
};

Json meta_json(const MatterMeta& m) {
  Json j = Json::object();
  j["id"] = m.id;
  j["name"] = m.name;
  j["style"] = m.style.json_value();
  j["created_unix"] = m.created_unix;
  return j;
}

std::uint64_t now_unix() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since).count();
  return seconds < 0 ? 0 : static_cast<std::uint64_t>(seconds);
}

// The matter id a file of the vault folder names: "<id>.vault" or "<id>.lock" ("global.lock" aside).
std::optional<std::string> named_id(const std::string& name) {
  if (name == "global.lock") return std::nullopt;
  for (const std::string_view ending : {".vault", ".lock"}) {
    if (name.size() > ending.size() && name.ends_with(ending))
      return name.substr(0, name.size() - ending.size());
  }
  return std::nullopt;
}

}  // namespace

// Declarations of the reader; found by argument-dependent lookup from json_read::read.

static const json_read::Record<MatterMeta>& json_record(const MatterMeta*) {
  static const json_read::Record<MatterMeta> r(
      "MatterMeta", {
                        json_read::field("id", &MatterMeta::id),
                        json_read::field("name", &MatterMeta::name),
                        json_read::field("style", &MatterMeta::style),
                        json_read::field("created_unix", &MatterMeta::created_unix),
                    });
  return r;
}

static const json_read::Record<MatterState>& json_record(const MatterState*) {
  using S = MatterState;
  static const json_read::Record<S> r(
      "MatterState",
      {
          json_read::field("meta", &S::meta),
          json_read::field("allocator", &S::allocator),
          json_read::field("lexicon", &S::lexicon),
          json_read::Field<S>{"merge_decisions", false, false,
                              [](S& s) { return std::make_unique<PairListFrame>(s.merge_decisions); }},
          json_read::field_or_default("date_shift_enabled", &S::date_shift_enabled),
          json_read::field_or_default("date_offset_days", &S::date_offset_days),
          json_read::field_or_default("date_pairs", &S::date_pairs),
          json_read::field_or_default("report_lang", &S::report_lang),
      });
  return r;
}

static const json_read::Record<GlobalState>& json_record(const GlobalState*) {
  static const json_read::Record<GlobalState> r(
      "GlobalState", {json_read::field_or_default("lexicon", &GlobalState::lexicon)});
  return r;
}

// --- Records ---

bool MatterState::follow_documents() {
  meta.follows_documents = allocator.follow_documents();
  return meta.follows_documents;
}

std::string MatterState::to_json() const {
  // The allocator and the lexicon bring their own JSON texts, spliced in as written.
  std::string out = "{\"meta\":" + dump(meta_json(meta));
  out += ",\"allocator\":" + mapping::to_json(allocator);
  out += ",\"lexicon\":" + lexicon.to_json();
  Json decisions = Json::array();
  for (const auto& [a, b] : merge_decisions) decisions.push_back(Json::array({a, b}));
  out += ",\"merge_decisions\":" + dump(decisions);
  out += ",\"date_shift_enabled\":" + dump(Json(date_shift_enabled));
  out += ",\"date_offset_days\":" + dump(date_offset_days ? Json(*date_offset_days) : Json(nullptr));
  // Written entry by entry: an ordered_json object searches its keys on every insertion.
  out += ",\"date_pairs\":{";
  for (auto it = date_pairs.begin(); it != date_pairs.end(); ++it) {
    if (it != date_pairs.begin()) out += ',';
    out += dump(Json(it->first)) + ":" + dump(Json(it->second));
  }
  out += '}';
  if (report_lang) out += ",\"report_lang\":" + dump(Json(*report_lang));
  out += '}';
  return out;
}

Result<MatterState> MatterState::from_json(std::string_view json) {
  auto state = json_read::read<MatterState>(json);
  if (!state) return std::unexpected(serialization(state.error()));
  return std::move(*state);
}

std::string GlobalState::to_json() const { return "{\"lexicon\":" + lexicon.to_json() + "}"; }

Result<GlobalState> GlobalState::from_json(std::string_view json) {
  auto state = json_read::read<GlobalState>(json);
  if (!state) return std::unexpected(serialization(state.error()));
  return std::move(*state);
}

// --- Matters ---

Result<MatterState> Vault::create(std::string_view name, PlaceholderStyle style, bool follow) const {
  auto id = new_matter_id();
  if (!id) return std::unexpected(id.error());
  MatterState state;
  state.meta.id = std::move(*id);
  state.meta.name = std::string(name);
  state.meta.style = style;
  state.meta.created_unix = now_unix();
  state.allocator = MappingAllocator(style);

  auto global = global_reading(true);
  if (!global) return std::unexpected(global.error());
  state.global_lexicon = std::move(global->lexicon);
  if (follow) state.follow_documents();
  if (auto saved = save(state); !saved) return std::unexpected(saved.error());
  return state;
}

Result<MatterList> Vault::list_matters() const {
  std::set<std::string> ids;  // ascending byte order, each once
  std::error_code ec;
  fs::directory_iterator it(root_, ec);
  if (ec) return std::unexpected(VaultError::io(ec));
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    std::string name = it->path().filename().string();
    if (!unicode::is_valid_utf8(name)) continue;
    if (auto id = named_id(name)) ids.insert(std::move(*id));
  }
  if (ec) return std::unexpected(VaultError::io(ec));

  // Each matter is decrypted and parsed whole: a vault of hundreds of matters is read on a few
  // threads side by side, each taking the next matter in turn and keeping its meta alone.
  const std::vector<std::string> in_order(ids.begin(), ids.end());
  std::vector<std::optional<MatterMeta>> metas(in_order.size());
  std::vector<char> unreadable(in_order.size(), 0);
  // An exception a reading throws (an allocation that fails) comes out here once all are joined.
  constexpr std::size_t MATTERS_A_THREAD = 32;
  constexpr std::size_t MOST_THREADS = 4;  // the caller's included
  side_by_side::run(in_order.size(), std::min(MOST_THREADS, in_order.size() / MATTERS_A_THREAD + 1) - 1, 1,
                    [&](std::size_t i) {
                      auto state = read_matter(in_order[i], true);
                      if (state)
                        metas[i] = std::move(state->meta);
                      else
                        unreadable[i] = state.error().kind != VaultError::Kind::NotFound;
                    });

  MatterList list;
  for (std::size_t i = 0; i < in_order.size(); ++i) {
    if (metas[i])
      list.matters.push_back(std::move(*metas[i]));
    else if (unreadable[i])
      ++list.unreadable;
  }
  std::sort(list.matters.begin(), list.matters.end(), [](const MatterMeta& a, const MatterMeta& b) {
    if (a.created_unix != b.created_unix) return a.created_unix > b.created_unix;
    return a.id < b.id;
  });
  return list;
}

Result<void> Vault::delete_matter(std::string_view id) const {
  auto lock = lock_matter(id);
  if (!lock) return std::unexpected(lock.error());
  if (auto checked = check_key(); !checked) return std::unexpected(checked.error());
  const fs::path state = file_path(FileKind::MatterState, id);
  struct stat st {};
  const bool existed = ::lstat(state.c_str(), &st) == 0;
  // The restore records go before the state: a delete cut short (a removal refused, the process
  // killed) leaves a matter that still lists and can be deleted again, never original values in
  // records that no matter names any more.
  if (auto removed = remove_if_there(file_path(FileKind::Outputs, id)); !removed) {
    return std::unexpected(removed.error());
  }
  if (auto removed = remove_record_files(id); !removed) return std::unexpected(removed.error());
  // A killed save's temporary is a sealed copy of the state: it goes before the state too.
  if (auto removed = remove_temporaries(id); !removed) return std::unexpected(removed.error());
  if (existed && ::unlink(state.c_str()) != 0) {
    return std::unexpected(VaultError::io(last_error()));
  }
  // Removed while held: a waiter then finds the lock file gone and locks a fresh one (LockFile).
  ::unlink(lock_path(FileKind::MatterState, id).c_str());
  if (!existed) return std::unexpected(VaultError::not_found(id));
  return {};
}

Result<MatterState> Vault::read_matter(std::string_view id, bool lock_not_held) const {
  auto json = read_sealed(FileKind::MatterState, id, lock_not_held);
  if (!json) return std::unexpected(json.error());
  if (!*json) return std::unexpected(VaultError::not_found(id));
  auto state = MatterState::from_json(**json);
  if (!state) return std::unexpected(state.error());
  state->meta.follows_documents = !state->allocator.others.empty();
  return state;
}

Result<MatterState> Vault::load_reading(std::string_view id, bool lock_not_held) const {
  auto state = read_matter(id, lock_not_held);
  if (!state) return state;
  // The global lock is independent of the matter's: the global state is read without it.
  auto global = global_reading(true);
  if (!global) return std::unexpected(VaultError::global_unreadable(std::move(global.error())));
  state->global_lexicon = std::move(global->lexicon);
  return state;
}

Result<void> Vault::save(const MatterState& state) const {
  return write_sealed(FileKind::MatterState, state.meta.id, state.to_json());
}

// --- Global state ---

Result<GlobalState> Vault::global_reading(bool lock_not_held) const {
  auto json = read_sealed(FileKind::Global, {}, lock_not_held);
  if (!json) return std::unexpected(json.error());
  if (!*json) return GlobalState{};
  return GlobalState::from_json(**json);
}

Result<void> Vault::save_global(const GlobalState& state) const {
  return write_sealed(FileKind::Global, {}, state.to_json());
}

// --- Output records ---

namespace {

constexpr std::string_view RECORD_SUFFIX = ".record";
constexpr std::size_t SEQUENCE_DIGITS = 16;
constexpr std::size_t TAG_DIGITS = 32;
// Rounds of listing and reading the record files when a file listed was replaced before it was read.
constexpr int RECORD_READ_ROUNDS = 4;

struct RecordFile {
  std::uint64_t sequence = 0;
  std::string tag;
  std::string name;
};

bool is_lower_hex(std::string_view text) {
  return std::all_of(text.begin(), text.end(),
                     [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

// "<16 digits>-<32 hex digits>.record"; any other name (a temporary file) is none.
std::optional<RecordFile> record_file_of(std::string_view name) {
  if (name.size() != SEQUENCE_DIGITS + 1 + TAG_DIGITS + RECORD_SUFFIX.size() ||
      !name.ends_with(RECORD_SUFFIX) || name[SEQUENCE_DIGITS] != '-')
    return std::nullopt;
  RecordFile file;
  for (char c : name.substr(0, SEQUENCE_DIGITS)) {
    if (c < '0' || c > '9') return std::nullopt;
    file.sequence = file.sequence * 10 + static_cast<std::uint64_t>(c - '0');
  }
  file.tag = std::string(name.substr(SEQUENCE_DIGITS + 1, TAG_DIGITS));
  if (!is_lower_hex(file.tag)) return std::nullopt;
  file.name = std::string(name);
  return file;
}

std::string record_file_name(std::uint64_t sequence, std::string_view tag) {
  std::string digits = std::to_string(sequence);
  return std::string(SEQUENCE_DIGITS - std::min(SEQUENCE_DIGITS, digits.size()), '0') + digits + "-" +
         std::string(tag) + std::string(RECORD_SUFFIX);
}

// The record files of a folder in write order; a missing folder holds none.
std::expected<std::vector<RecordFile>, std::error_code> list_record_files(const fs::path& folder) {
  std::vector<RecordFile> files;
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) {
    if (ec == std::errc::no_such_file_or_directory) return files;
    return std::unexpected(ec);
  }
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (auto file = record_file_of(it->path().filename().string())) files.push_back(std::move(*file));
  }
  if (ec) return std::unexpected(ec);
  std::sort(files.begin(), files.end(),
            [](const RecordFile& a, const RecordFile& b) { return a.sequence < b.sequence; });
  return files;
}

// The records in order with only the last of each output (by sha256) kept, where it stands.
void keep_newest_of_each(std::vector<OutputRecord>& records) {
  std::set<std::string_view> seen;
  std::vector<bool> keep(records.size());
  for (std::size_t i = records.size(); i-- > 0;) keep[i] = seen.insert(records[i].sha256).second;
  std::size_t out = 0;
  for (std::size_t i = 0; i < records.size(); ++i) {
    if (keep[i]) {
      if (out != i) records[out] = std::move(records[i]);
      ++out;
    }
  }
  records.resize(out);
}

}  // namespace

Result<void> Vault::remove_temporaries(std::string_view id) const {
  if (!is_matter_id(id)) return std::unexpected(VaultError::not_found(id));
  // Removes from `folder` each "<target>.<16 hex digits>.tmp" whose target `is_target` accepts.
  std::optional<VaultError> first;
  const auto sweep = [&](const fs::path& folder, auto&& is_target) {
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
      const std::string file = it->path().filename().string();
      const auto target = temporary_target(file);
      if (!target || !is_target(*target)) continue;
      if (auto removed = remove_if_there(it->path()); !removed && !first) first = removed.error();
    }
  };
  const std::string own[] = {file_path(FileKind::MatterState, id).filename().string(),
                             file_path(FileKind::Outputs, id).filename().string()};
  sweep(root_, [&](std::string_view target) { return target == own[0] || target == own[1]; });
  sweep(records_folder(id), [](std::string_view target) { return record_file_of(target).has_value(); });
  if (first) return std::unexpected(*first);
  return {};
}

fs::path Vault::records_folder(std::string_view id) const { return root_ / (std::string(id) + ".records"); }

std::string Vault::output_tag(std::string_view id, std::string_view sha256) const {
  const std::string message = std::string(id) + "/" + std::string(sha256);
  std::uint8_t mac[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  ::HMAC(EVP_sha256(), key_.data(), static_cast<int>(key_.size()),
         reinterpret_cast<const std::uint8_t*>(message.data()), message.size(), mac, &length);
  return keystore::hex_lower(std::span<const std::uint8_t>(mac, TAG_DIGITS / 2));
}

Result<std::vector<OutputRecord>> Vault::read_record_files(std::string_view id, bool lock_not_held) const {
  const fs::path folder = records_folder(id);
  const fs::path lock = lock_path(FileKind::Outputs, id);
  for (int round = 1;; ++round) {
    auto files = list_record_files(folder);
    if (!files) return std::unexpected(VaultError::io(files.error()));
    std::vector<OutputRecord> records;
    bool replaced_meanwhile = false;
    for (const RecordFile& file : *files) {
      auto bytes = read_saved(folder / file.name, lock, lock_not_held);
      if (!bytes) {
        // Replaced by a writer after the listing: list again.
        if (bytes.error() == std::errc::no_such_file_or_directory && round < RECORD_READ_ROUNDS) {
          replaced_meanwhile = true;
          break;
        }
        return std::unexpected(VaultError::io(bytes.error()));
      }
      auto json = open_sealed(key_, FileKind::Outputs, std::string(id) + "/" + file.name, *bytes);
      if (!json) return std::unexpected(json.error());
      auto read = output_record::from_json(*json);
      if (!read) return std::unexpected(serialization(read.error()));
      for (auto& record : *read) records.push_back(std::move(record));
    }
    if (!replaced_meanwhile) return records;
  }
}

Result<fs::path> Vault::write_record_file(std::string_view id, std::uint64_t sequence,
                                          const OutputRecord& record) const {
  const fs::path folder = records_folder(id);
  if (::mkdir(folder.c_str(), 0700) == 0) {
    if (auto synced = sync_folder(root_); synced) return std::unexpected(VaultError::io(synced));
  } else if (errno != EEXIST) {
    return std::unexpected(VaultError::io(last_error()));
  }
  const std::string name = record_file_name(sequence, output_tag(id, record.sha256));
  auto sealed = seal(key_, FileKind::Outputs, std::string(id) + "/" + name,
                     output_record::to_json(std::span<const OutputRecord>(&record, 1)));
  if (!sealed) return std::unexpected(sealed.error());
  const fs::path path = folder / name;
  if (auto written = write_whole(path, *sealed); !written) {
    // When only the folder's flush failed the file stands: taken back, as nothing was added.
    ::unlink(path.c_str());
    return std::unexpected(written.error());
  }
  return path;
}

Result<void> Vault::remove_record_files(std::string_view id) const {
  const fs::path folder = records_folder(id);
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) {
    if (ec == std::errc::no_such_file_or_directory) return {};
    return std::unexpected(VaultError::io(ec));
  }
  std::vector<fs::path> names;
  for (; it != fs::directory_iterator(); it.increment(ec)) names.push_back(it->path());
  if (ec) return std::unexpected(VaultError::io(ec));
  for (const fs::path& path : names) {
    if (auto removed = remove_if_there(path); !removed) return removed;
  }
  if (::rmdir(folder.c_str()) != 0 && errno != ENOENT) return std::unexpected(VaultError::io(last_error()));
  if (auto synced = sync_folder(root_); synced) return std::unexpected(VaultError::io(synced));
  return {};
}

Result<std::vector<OutputRecord>> Vault::outputs_reading(std::string_view id, bool lock_not_held) const {
  auto json = read_sealed(FileKind::Outputs, id, lock_not_held);
  if (!json) return std::unexpected(json.error());
  std::vector<OutputRecord> records;
  if (*json) {
    auto older = output_record::from_json(**json);
    if (!older) return std::unexpected(serialization(older.error()));
    records = std::move(*older);
  }
  auto files = read_record_files(id, lock_not_held);
  if (!files) return std::unexpected(files.error());
  if (records.empty()) {
    records = std::move(*files);
  } else {
    for (auto& record : *files) records.push_back(std::move(record));
  }
  keep_newest_of_each(records);
  return records;
}

Result<void> Vault::replace_outputs(std::string_view id, const std::vector<OutputRecord>& records) const {
  if (!is_matter_id(id)) return std::unexpected(VaultError::not_found(id));
  const fs::path older = file_path(FileKind::Outputs, id);
  if (records.empty()) {
    if (auto removed = remove_record_files(id); !removed) return removed;
    return remove_if_there(older);
  }
  if (auto checked = ensure_key_check(); !checked) return std::unexpected(checked.error());
  auto before = list_record_files(records_folder(id));
  if (!before) return std::unexpected(VaultError::io(before.error()));
  // The new files after the old ones, then the old ones removed: a run cut short between the two
  // leaves both lists, and reading keeps each output's newest record.
  std::uint64_t sequence = before->empty() ? 0 : before->back().sequence;
  std::vector<fs::path> made;
  for (const OutputRecord& record : records) {
    auto path = write_record_file(id, ++sequence, record);
    if (!path) {
      for (const fs::path& p : made) ::unlink(p.c_str());
      return std::unexpected(path.error());
    }
    made.push_back(std::move(*path));
  }
  for (const RecordFile& file : *before) {
    if (auto removed = remove_if_there(records_folder(id) / file.name); !removed) return removed;
  }
  if (auto removed = remove_if_there(older); !removed) return removed;
  if (auto synced = sync_folder(records_folder(id)); synced) return std::unexpected(VaultError::io(synced));
  return {};
}

Result<void> Vault::add_output(std::string_view id, const OutputRecord& record) const {
  auto added = add_output_undoable(id, record);
  if (!added) return std::unexpected(added.error());
  return {};
}

Result<Vault::OutputsUndo> Vault::add_output_undoable(std::string_view id, const OutputRecord& record) const {
  if (!is_matter_id(id)) return std::unexpected(VaultError::not_found(id));
  // Records of the older one-file form move into files of their own, ahead of the new one.
  const fs::path older = file_path(FileKind::Outputs, id);
  std::optional<std::string> older_bytes;
  std::vector<OutputRecord> moved;
  if (auto bytes = read_saved(older, lock_path(FileKind::Outputs, id), false); bytes) {
    auto json = open_sealed(key_, FileKind::Outputs, id, *bytes);
    if (!json) return std::unexpected(json.error());
    auto read = output_record::from_json(*json);
    if (!read) return std::unexpected(serialization(read.error()));
    moved = std::move(*read);
    keep_newest_of_each(moved);
    older_bytes = std::move(*bytes);
  } else if (bytes.error() != std::errc::no_such_file_or_directory) {
    return std::unexpected(VaultError::io(bytes.error()));
  }
  if (auto checked = ensure_key_check(); !checked) return std::unexpected(checked.error());

  const fs::path folder = records_folder(id);
  auto before = list_record_files(folder);
  if (!before) return std::unexpected(VaultError::io(before.error()));
  std::uint64_t sequence = before->empty() ? 0 : before->back().sequence;
  OutputsUndo undo;
  auto fail = [&](VaultError error) -> Result<OutputsUndo> {
    (void)undo_output(undo);
    return std::unexpected(std::move(error));
  };
  std::set<std::string> written_tags;
  for (const OutputRecord& m : moved) {
    if (m.sha256 == record.sha256) continue;
    auto path = write_record_file(id, ++sequence, m);
    if (!path) return fail(path.error());
    undo.made.push_back(std::move(*path));
    written_tags.insert(output_tag(id, m.sha256));
  }
  auto path = write_record_file(id, ++sequence, record);
  if (!path) return fail(path.error());
  undo.made.push_back(std::move(*path));
  written_tags.insert(output_tag(id, record.sha256));

  // The files these replace: the output's earlier record, and copies of moved records that a move
  // cut short left behind.
  for (const RecordFile& file : *before) {
    if (!written_tags.contains(file.tag)) continue;
    const fs::path old = folder / file.name;
    auto bytes = read_saved(old, lock_path(FileKind::Outputs, id), false);
    if (!bytes) {
      if (bytes.error() == std::errc::no_such_file_or_directory) continue;
      return fail(VaultError::io(bytes.error()));
    }
    if (::unlink(old.c_str()) != 0) return fail(VaultError::io(last_error()));
    undo.removed.emplace_back(old, std::move(*bytes));
  }
  if (auto synced = sync_folder(folder); synced) return fail(VaultError::io(synced));
  if (older_bytes) {
    if (::unlink(older.c_str()) != 0 && errno != ENOENT) return fail(VaultError::io(last_error()));
    undo.removed.emplace_back(older, std::move(*older_bytes));
    if (auto synced = sync_folder(root_); synced) return fail(VaultError::io(synced));
  }
  return undo;
}

Result<void> Vault::undo_output(const OutputsUndo& undo) const {
  std::optional<VaultError> first;
  for (const auto& [path, bytes] : undo.removed) {
    if (auto put = write_whole(path, bytes); !put && !first) first = put.error();
  }
  for (const fs::path& path : undo.made) {
    if (auto removed = remove_if_there(path); !removed && !first) first = removed.error();
  }
  if (first) return std::unexpected(std::move(*first));
  return {};
}

Result<std::size_t> Vault::clear_outputs(std::string_view id) const {
  auto records = outputs_reading(id, false);
  if (!records) return std::unexpected(records.error());
  if (auto removed = remove_record_files(id); !removed) return std::unexpected(removed.error());
  if (auto removed = remove_if_there(file_path(FileKind::Outputs, id)); !removed) {
    return std::unexpected(removed.error());
  }
  return records->size();
}

}  // namespace vault
