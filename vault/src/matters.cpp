#include "vault/src/vault.h"

// The matter, global and output records and the store operations over the file layer in vault.cpp.
// Records are written in key order (key order is part of the format; values escaped by nlohmann's
// writer) and read back with the strict streaming reader of json_read; the lexicon and the allocator
// bring their own JSON texts, spliced in unchanged.

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <nlohmann/json.hpp>
#include <set>

#include "engine/src/unicode.h"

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

  MatterList list;
  for (const std::string& id : ids) {
    auto state = read_matter(id, true);
    if (state) {
      list.matters.push_back(std::move(state->meta));
    } else if (state.error().kind != VaultError::Kind::NotFound) {
      ++list.unreadable;
    }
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
  if (existed && ::unlink(state.c_str()) != 0) {
    return std::unexpected(VaultError::io({errno, std::generic_category()}));
  }
  if (auto removed = remove_if_there(file_path(FileKind::Outputs, id)); !removed) {
    return std::unexpected(removed.error());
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

Result<std::vector<OutputRecord>> Vault::outputs_reading(std::string_view id, bool lock_not_held) const {
  auto json = read_sealed(FileKind::Outputs, id, lock_not_held);
  if (!json) return std::unexpected(json.error());
  if (!*json) return std::vector<OutputRecord>{};
  auto records = output_record::from_json(**json);
  if (!records) return std::unexpected(serialization(records.error()));
  return std::move(*records);
}

Result<void> Vault::replace_outputs(std::string_view id, const std::vector<OutputRecord>& records) const {
  if (!is_matter_id(id)) return std::unexpected(VaultError::not_found(id));
  if (records.empty()) return remove_if_there(file_path(FileKind::Outputs, id));
  return write_sealed(FileKind::Outputs, id, output_record::to_json(records));
}

Result<void> Vault::add_output(std::string_view id, OutputRecord record) const {
  auto records = outputs_reading(id, false);
  if (!records) return std::unexpected(records.error());
  std::erase_if(*records, [&](const OutputRecord& r) { return r.sha256 == record.sha256; });
  records->push_back(std::move(record));
  return replace_outputs(id, *records);
}

Result<std::size_t> Vault::clear_outputs(std::string_view id) const {
  auto records = outputs_reading(id, false);
  if (!records) return std::unexpected(records.error());
  if (auto removed = remove_if_there(file_path(FileKind::Outputs, id)); !removed) {
    return std::unexpected(removed.error());
  }
  return records->size();
}

}  // namespace vault
