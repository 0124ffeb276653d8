// The matter vault: matters (state, output records) and the global never-redact list, kept in
// encrypted files that both programs share. Below the store operations lies the file layer: the
// master key, the encrypted file envelope, atomic writes, the read that retries under a shared lock,
// and the matter and global locks.
//
// Folder layout (root = the vault folder, 0700):
//   <id>.vault     a matter's state          magic "QRVV", associated data: the id
//   <id>.records/  a matter's output records, one file per output, named
//                  "<16-digit sequence>-<32 hex digits>.record": magic "QRVO", associated data:
//                  OUTPUTS_LABEL + id + "/" + the file name. The hex digits are a keyed digest of the
//                  output's sha256 (`output_tag`), so that the names tell nothing of the outputs while
//                  a new record finds the one it replaces without opening any.
//   <id>.outputs   the older form, all of a matter's records in one file: magic "QRVO", associated
//                  data OUTPUTS_LABEL + id; read before the folder, and moved into it by the next write
//   global.state   the global state          magic "QRVG", associated data: GLOBAL_LABEL
//   <id>.lock, global.lock   empty lock files (flock), 0600
//   <file>.<16 hex digits>.tmp   a write in progress, or what a killed writer left (a sealed copy):
//                  never read; each lock taken sweeps those of the files it guards, and any older
//                  than STALE_TEMPORARY
// A matter id is 16 lower-case hexadecimal digits; any other id is refused as "matter not found"
// before a path is built from it.
//
// Key check: "key.check" is a small record sealed with the vault's key by the first write (a vault
// made before it existed gets one from the first write with a key that opens all of its files; one
// whose files were stored under two keys gets none). The first check is linked in only where none
// is, so two first writers with different keys agree on one. A handle whose key does not open it
// (nor, when it is damaged, any sealed file), or, while it is missing, opens none of the sealed
// files, is refused as WrongKey when it is opened and before every write, so a wrong key never reads
// as an empty vault nor stores a matter beside the others.
//
// Envelope (byte offsets, no length fields): 0 magic (4 ASCII bytes), 4 version 1, 5 nonce (12 fresh
// random bytes per write), 17 AES-256-GCM ciphertext of the record's JSON (n bytes), 17 + n the 16-byte
// tag. `seal` and `open_sealed` make and read it; the records themselves are JSON handed in as bytes.
//
// Locks are advisory whole-file locks bound to the open file, so they exclude other threads of this
// process as well as other processes. Writers hold `MatterLock` or `GlobalLock` across their
// read-modify-write; readers say with `lock_not_held` whether they lack the lock of what they read.
//
// Records (JSON inside the envelope, compact, keys in the order of the members below):
//   <id>.vault    MatterState  {"meta":{"id","name","style","created_unix"},"allocator","lexicon",
//                 "merge_decisions","date_shift_enabled","date_offset_days","date_pairs"[,"report_lang"]}
//   <id>.records/ each file a one-record JSON array (output_record::to_json)
//   <id>.outputs  the matter's OutputRecord list, one JSON array (output_record::to_json)
//   global.state  GlobalState  {"lexicon"}
// A matter exists exactly when its ".vault" file exists; ".records" only while it has a record;
// "global.state" once the global list was first saved (before that it reads as empty).
//
// Store operations read and write whole files anew on every call; nothing is cached, so a read always
// sees the latest save of either program; adding an output record writes that record's file alone.
// Writers (save, save_global, replace_outputs, add_output, clear_outputs) rely on the caller holding
// the matter's or the global lock: take the lock, read held, change, save, drop the lock. Only
// `delete_matter` takes a lock itself.
//
// Thread-safety: a `Vault` holds only its root and key, has no open files and no cache, and may be
// used from several threads at once. Nothing here keeps process-wide state.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "engine/src/lexicon.h"
#include "engine/src/mapping.h"
#include "engine/src/output_record.h"
#include "vault/src/keystore.h"

namespace vault {

using keystore::Key;

// The error of every vault operation. `message()` gives its English text.
struct VaultError {
  enum class Kind {
    Io,                // detail: the operating system's error text
    Serialization,     // detail: the JSON layer's error text
    BadFormat,         //
    Crypto,            //
    NotFound,          // detail: the matter id
    Keystore,          // detail: the key store's text
    Random,            // detail: the random source's text
    GlobalUnreadable,  // inner: why the global state could not be read
    WrongKey,          // the key does not open this vault's key check or files
  };
  Kind kind = Kind::Io;
  std::string detail;
  std::shared_ptr<const VaultError> inner;

  static VaultError io(std::error_code ec) { return {Kind::Io, ec.message(), nullptr}; }
  static VaultError serialization(std::string text) {
    return {Kind::Serialization, std::move(text), nullptr};
  }
  static VaultError not_found(std::string_view id) { return {Kind::NotFound, std::string(id), nullptr}; }
  static VaultError keystore(std::string text) { return {Kind::Keystore, std::move(text), nullptr}; }
  static VaultError global_unreadable(VaultError why) {
    return {Kind::GlobalUnreadable, {}, std::make_shared<const VaultError>(std::move(why))};
  }

  std::string message() const;
};

template <typename T>
using Result = std::expected<T, VaultError>;

// The text of a stored key that is not 64 hexadecimal characters.
inline constexpr std::string_view MALFORMED_KEY = "stored master key is malformed";

// --- Envelope ---

enum class FileKind { MatterState, Outputs, Global, KeyCheck };

inline constexpr std::size_t HEADER_BYTES = 17;  // magic, version, nonce
inline constexpr std::size_t TAG_BYTES = 16;
inline constexpr std::uint8_t FORMAT_VERSION = 1;

// Associated-data labels; constants of the file format: changing one makes every existing outputs or
// global file unreadable.
inline constexpr std::string_view OUTPUTS_LABEL = "zoreradi-vault/outputs/v1|";
inline constexpr std::string_view GLOBAL_LABEL = "zoreradi-vault/global/v1";
inline constexpr std::string_view KEY_CHECK_LABEL = "zoreradi-vault/key-check/v1";

// The 4-byte magic of a file kind.
std::string_view magic(FileKind kind);

// The associated data of a file kind; `matter_id` is ignored for the global file and the key check.
std::string associated_data(FileKind kind, std::string_view matter_id);

// Whether `id` is 16 lower-case hexadecimal digits, the only form that may name a file.
bool is_matter_id(std::string_view id);

// The envelope of `json`, exactly 17 + json.size() + 16 bytes, under a fresh nonce, made in the
// buffer of `json`. Errors: Random, Crypto.
Result<std::string> seal(const Key& key, FileKind kind, std::string_view matter_id, std::string json);

// The JSON bytes inside an envelope. Checks, in order: length and magic and version (BadFormat),
// then authentication (Crypto).
Result<std::string> open_sealed(const Key& key, FileKind kind, std::string_view matter_id,
                                std::string_view file);

// --- Files ---

// Largest data file read; a larger one is refused as an input/output error ("File too large").
inline constexpr std::uintmax_t MAX_FILE_BYTES = std::uintmax_t{1} << 30;

// Fills `out` from the operating system's cryptographic random source. Errors: Random.
Result<void> random_bytes(std::span<std::uint8_t> out);

// A fresh matter id: 8 random bytes as 16 lower-case hexadecimal digits. Errors: Random.
Result<std::string> new_matter_id();

// Replaces the file at `path` with exactly `bytes`: written to a 0600 temporary sibling named
// "<name>.<16 hex digits>.tmp", flushed, renamed over the target, then the folder flushed. On a failure
// before the rename the temporary file is removed and the target is unchanged; when only the folder
// flush fails, the Io error says that the file was replaced. Errors: Random, Io.
Result<void> write_whole(const std::filesystem::path& path, std::string_view bytes);

// The target's file name of a temporary of write_whole ("<target>.<16 hex digits>.tmp"); nothing for
// any other name.
std::optional<std::string_view> temporary_target(std::string_view file_name);

// A temporary of the vault's older than this was left by a writer that died: a live one renames it
// within moments.
inline constexpr std::chrono::seconds STALE_TEMPORARY{600};

// The whole file's bytes, or the operating system's error unchanged. With `lock_not_held`, a failed
// read is retried once the lock file at `lock_path` can be locked shared (tried every millisecond for
// about 5 seconds, then read regardless); a missing lock file means no retry.
std::expected<std::string, std::error_code> read_saved(const std::filesystem::path& path,
                                                       const std::filesystem::path& lock_path,
                                                       bool lock_not_held);

// Flushes a folder's entries to disk; the operating system's error, or none.
std::error_code sync_folder(const std::filesystem::path& folder);

// Removes a file; a missing file is success. Errors: Io (also for a folder).
Result<void> remove_if_there(const std::filesystem::path& path);

// --- Locks ---

// An open lock file holding an exclusive lock; the lock lasts exactly as long as the value.
class LockFile {
 public:
  LockFile(LockFile&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  LockFile& operator=(LockFile&& other) noexcept;
  LockFile(const LockFile&) = delete;  // one holder per lock
  LockFile& operator=(const LockFile&) = delete;
  ~LockFile();

  // Opens (creating it 0600 if missing) and locks the file at `path`, blocking without limit. When the
  // file was removed or replaced while waiting, the new file at the path is locked instead. Errors: Io.
  static Result<LockFile> acquire(const std::filesystem::path& path);
  // `acquire` without waiting: none when another holder has the lock (the file is closed again).
  // Errors: Io.
  static Result<std::optional<LockFile>> try_acquire(const std::filesystem::path& path);

 private:
  explicit LockFile(int fd) : fd_(fd) {}
  int fd_ = -1;
};

// A matter's exclusive lock; dropping it releases the lock and closes the file.
class MatterLock {
 public:
  MatterLock(std::string id, LockFile file) : id_(std::move(id)), file_(std::move(file)) {}
  const std::string& id() const { return id_; }

 private:
  std::string id_;
  LockFile file_;
};

// The global state's exclusive lock; dropping it releases the lock and closes the file.
class GlobalLock {
 public:
  explicit GlobalLock(LockFile file) : file_(std::move(file)) {}

 private:
  LockFile file_;
};

// --- Records ---

using lexicon::Lexicon;
using mapping::MappingAllocator;
using mapping::PlaceholderStyle;
using output_record::OutputRecord;

// A matter's header.
struct MatterMeta {
  std::string id;  // 16 lower-case hexadecimal digits, fixed at creation; names the matter's files
  std::string name;
  PlaceholderStyle style;
  std::uint64_t created_unix = 0;  // whole seconds since 1970 at creation
  // Not stored: whether the allocator renders every document in its own language. Derived from the
  // allocator whenever a state is read; false straight from the JSON reader.
  bool follows_documents = false;

  bool operator==(const MatterMeta&) const = default;
};

// A matter's whole state. The vault stores the members after `lexicon` without interpreting them.
struct MatterState {
  MatterMeta meta;
  MappingAllocator allocator;
  Lexicon lexicon;  // the matter's own deny and allow terms
  std::vector<std::pair<std::string, std::string>> merge_decisions;
  bool date_shift_enabled = false;
  std::optional<std::int64_t> date_offset_days;  // written as null while unset
  std::map<std::string, std::string> date_pairs;
  std::optional<std::string> report_lang;  // written only when set
  // Not stored: the global never-redact list as read when this state was loaded or created; kept apart
  // from `lexicon` (users of the state combine the two).
  Lexicon global_lexicon;

  // Starts following each document's language (MappingAllocator::follow_documents) and records the
  // result in `meta.follows_documents`. False, and nothing changed, only for the mask style. The caller
  // saves the state when it returns true.
  bool follow_documents();

  // Compact JSON; `follows_documents` and `global_lexicon` are left out. Text that is not valid UTF-8
  // is written with U+FFFD in its place, as the lexicon and the allocator do.
  std::string to_json() const;
  // Reads the JSON form: "meta", "allocator" and "lexicon" required; the other members default when
  // absent, null accepted for the two optional ones; unknown keys skipped. `follows_documents` is
  // false and `global_lexicon` empty. Errors: Serialization with the reader's text and place
  // ("missing field `meta` at line 1 column 40", "... expected struct MatterState ...").
  static Result<MatterState> from_json(std::string_view json);

  bool operator==(const MatterState&) const = default;
};

// The state shared by every matter: the never-redact list for all matters.
struct GlobalState {
  Lexicon lexicon;

  std::string to_json() const;
  // A missing "lexicon" reads as the empty lexicon. Errors: Serialization.
  static Result<GlobalState> from_json(std::string_view json);

  bool operator==(const GlobalState&) const = default;
};

// The headers of the readable matters, newest first (equal times by id), and how many matters failed
// to read.
struct MatterList {
  std::vector<MatterMeta> matters;
  std::size_t unreadable = 0;
};

// --- The vault handle ---

class Vault {
 public:
  // Gets the master key from `keys` (creating a random one when none is stored) and creates the root
  // folder. A stored key that is not 64 hexadecimal characters fails with Keystore MALFORMED_KEY and is
  // left as it is. No key is created while the root already holds sealed files (they could never be
  // opened again); key creation is serialised through "global.lock" and keeps the first stored key.
  // A failed open leaves nothing behind: the folders and the lock file it made are removed again.
  // A stored key that does not open the vault (see the key check above) fails with WrongKey.
  // Errors: Keystore, Random, Io, WrongKey.
  static Result<Vault> open(const std::filesystem::path& root, keystore::KeyStore& keys);

  // `open` with the user's Secret Service.
  static Result<Vault> open(const std::filesystem::path& root);

  // A vault over `root` with `key`, which no key store keeps (the command line's key): creates the
  // root folder and its missing parents (0700) and never touches the Secret Service. A key that does
  // not open the vault fails with WrongKey. Errors: Io, WrongKey.
  static Result<Vault> open_with_key(const std::filesystem::path& root, const Key& key);

  const std::filesystem::path& root() const { return root_; }
  const Key& key() const { return key_; }

  // Blocks until the matter's exclusive lock is held. An id that is not a matter id fails with NotFound
  // and touches nothing. Once held, the temporaries killed writers left are swept: the matter's own
  // (remove_temporaries), and in the vault folder those of any matter, the global state or the key
  // check older than STALE_TEMPORARY (a killed `create` leaves one no lock ever guards). Errors:
  // NotFound, Io.
  Result<MatterLock> lock_matter(std::string_view id) const;
  // `lock_matter` without waiting: none when another holder (process or thread) has the lock.
  // Errors: NotFound, Io.
  Result<std::optional<MatterLock>> try_lock_matter(std::string_view id) const;

  // Blocks until the global exclusive lock is held, then sweeps as lock_matter does, the global
  // state's temporaries whatever their age. Errors: Io.
  Result<GlobalLock> lock_global() const;

  // The data file of a kind: "<id>.vault", "<id>.outputs", "global.state" or "key.check". The id must
  // be a matter id (checked by the callers below).
  std::filesystem::path file_path(FileKind kind, std::string_view id) const;

  // The folder of a matter's output record files, "<id>.records".
  std::filesystem::path records_folder(std::string_view id) const;

  // The name part that stands for an output's sha256 in its record file's name: the first 16 bytes
  // of HMAC-SHA256 under the vault's key of the matter id, "/" and the digest, in hexadecimal.
  std::string output_tag(std::string_view id, std::string_view sha256) const;

  // The lock file guarding a kind's file: "<id>.lock", or "global.lock" for the global file.
  std::filesystem::path lock_path(FileKind kind, std::string_view id) const;

  // Seals `json` and writes it atomically as the kind's file, after the key check (written first when
  // missing). Errors: NotFound (bad id), WrongKey, Random, Crypto, Io.
  Result<void> write_sealed(FileKind kind, std::string_view id, std::string_view json) const;

  // The JSON inside the kind's file, or nothing when the file does not exist. Errors: NotFound (bad id),
  // Io, BadFormat, Crypto.
  Result<std::optional<std::string>> read_sealed(FileKind kind, std::string_view id,
                                                 bool lock_not_held) const;

  // --- Matters ---
  // Every operation taking a matter id refuses an id that is not 16 lower-case hexadecimal digits with
  // NotFound before touching the file system.

  // A new matter with a random id, created now, a fresh allocator of `style`, empty term lists and
  // defaults, and `global_lexicon` read from the global state; `follow` starts following document
  // languages. Nothing is written when reading the global state fails (its error is returned as is).
  // Takes no lock: the id is new. Errors: Random, Io, BadFormat, Crypto, Serialization.
  Result<MatterState> create(std::string_view name, PlaceholderStyle style, bool follow) const;
  Result<MatterState> create_matter(std::string_view name, PlaceholderStyle style) const {
    return create(name, style, false);
  }
  Result<MatterState> create_matter_following(std::string_view name, PlaceholderStyle style) const {
    return create(name, style, true);
  }

  // Every readable matter's header, and the count of matters that exist but failed to read. Reads
  // without locks beside any writer; a matter that vanishes meanwhile is left out. Errors: Io (the
  // folder cannot be listed).
  Result<MatterList> list_matters() const;

  // Removes the matter's state, outputs and lock files, and the temporaries of its files, while
  // holding its lock (waits for another holder), after the key check. Without a state file the other two are
  // still removed and NotFound follows. Errors: NotFound, WrongKey, Io.
  Result<void> delete_matter(std::string_view id) const;

  // Removes the temporaries that writers of the matter's own files left when they died (a killed
  // save): "<file name>.<16 hex digits>.tmp" beside its state and its one-file output records, and
  // in its records folder. They hold sealed copies of the matter. The caller holds the matter's lock,
  // so no writer of these files lives. Errors: Io (a removal refused; the rest are still tried).
  Result<void> remove_temporaries(std::string_view id) const;

  // The matter's state without the global list (`global_lexicon` empty). Errors: NotFound (no state
  // file), Io, BadFormat, Crypto, Serialization.
  Result<MatterState> read_matter(std::string_view id, bool lock_not_held) const;

  // `read_matter`, then `global_lexicon` from the global state, always read without the lock. Errors:
  // those of read_matter, unchanged; GlobalUnreadable wrapping a failure of the global state.
  Result<MatterState> load_reading(std::string_view id, bool lock_not_held) const;
  Result<MatterState> load(std::string_view id) const { return load_reading(id, true); }
  Result<MatterState> load_held(std::string_view id) const { return load_reading(id, false); }

  // Writes the state as its matter's ".vault" file. The caller holds the matter's lock (a new matter
  // from `create` needs none). Errors: NotFound (bad id), Random, Crypto, Io.
  Result<void> save(const MatterState& state) const;

  // --- Global state ---

  // The global state; an empty lexicon while none was saved. Errors: Io, BadFormat, Crypto,
  // Serialization.
  Result<GlobalState> global_reading(bool lock_not_held) const;
  Result<GlobalState> load_global() const { return global_reading(true); }
  Result<GlobalState> load_global_held() const { return global_reading(false); }

  // Writes "global.state"; the caller holds the global lock. Errors: Random, Crypto, Io.
  Result<void> save_global(const GlobalState& state) const;

  // --- Output records ---

  // What `add_output_undoable` changed, for `undo_output`: the files it made, and the files it
  // removed with their bytes as they were.
  struct OutputsUndo {
    std::vector<std::filesystem::path> made;
    std::vector<std::pair<std::filesystem::path, std::string>> removed;
  };

  // The matter's output records in the order they were added; empty while it has none. Errors:
  // NotFound (bad id), Io, BadFormat, Crypto, Serialization.
  Result<std::vector<OutputRecord>> outputs_reading(std::string_view id, bool lock_not_held) const;
  Result<std::vector<OutputRecord>> load_outputs(std::string_view id) const {
    return outputs_reading(id, true);
  }

  // Stores exactly `records`; an empty list removes the matter's record files. The caller holds the
  // matter's lock. Errors: NotFound (bad id), Random, Crypto, Io.
  Result<void> replace_outputs(std::string_view id, const std::vector<OutputRecord>& records) const;

  // Appends `record` after dropping any record with the same `sha256`, so one output has one record,
  // the newest, last. Writes the record's own file and removes the one it replaces; the other records
  // are neither read nor written, except that records of the older one-file form are first moved into
  // files of their own. The caller holds the matter's lock. Nothing is written when that move cannot
  // read the older file.
  Result<void> add_output(std::string_view id, const OutputRecord& record) const;
  // `add_output`, giving what it changed so that `undo_output` can put it back.
  Result<OutputsUndo> add_output_undoable(std::string_view id, const OutputRecord& record) const;
  // Puts back what an `add_output_undoable` changed. The caller still holds the matter's lock.
  // Errors: Io.
  Result<void> undo_output(const OutputsUndo& undo) const;

  // Removes every output record and gives how many there were. The caller holds the matter's lock.
  // Nothing is removed when the read fails.
  Result<std::size_t> clear_outputs(std::string_view id) const;

 private:
  Vault(std::filesystem::path root, const Key& key) : root_(std::move(root)), key_(key) {}

  // Holds: the key check opens with the key. Missing: there is no (readable) check, and the key opens
  // every sealed file (true for a vault without any). Mixed: no check, and the key opens some of the
  // files but not all (matters stored under two keys), so no check may be sealed with it. Damaged:
  // the check is there but does not open (or is no check at all), and the key opens every sealed
  // file, of which there is at least one when the check did not authenticate.
  enum class KeyCheck { Holds, Missing, Damaged, Mixed };
  // Whether the key opens the vault: the key check when it authenticates, else the sealed files (a
  // damaged check yields to a file the key opens). Errors: WrongKey, Io.
  Result<KeyCheck> check_key() const;
  // `check_key`, then writes the key check when it is Missing (a check that another writer put there
  // first is kept, and this key is checked against it) or replaces a Damaged one. Errors: WrongKey, Random,
  // Crypto, Io.
  Result<void> ensure_key_check() const;

  // Removes from the vault folder the temporaries of matter states, one-file records, the global
  // state and the key check older than STALE_TEMPORARY, and those of the global state at any age
  // when `global_held`. Never fails: what cannot be removed stays for a later lock.
  void sweep_temporaries(bool global_held) const;

  // Record file steps of the output operations (matters.cpp).
  Result<std::vector<OutputRecord>> read_record_files(std::string_view id, bool lock_not_held) const;
  Result<std::filesystem::path> write_record_file(std::string_view id, std::uint64_t sequence,
                                                  const OutputRecord& record) const;
  Result<void> remove_record_files(std::string_view id) const;

  std::filesystem::path root_;
  Key key_{};
};

}  // namespace vault
