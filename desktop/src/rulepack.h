// The rule-pack and overlay store: signed packs and overlays imported by the user, kept in the data
// folder, re-checked at every start, and the process-wide pack and overlay that detection uses.
//
// Files under the data folder: "rules"/"rules.json" with "rules.json.minisig", and
// "rules"/"overlay"/"overlay.json" with "overlay.json.minisig". A file is accepted only when its
// Minisign signature (the file's name plus ".minisig", beside it) verifies against the key text given
// (the release key in the program, a test key in tests); the store then writes exactly the bytes and
// the signature text it verified, each through a temporary file and a rename.
//
// Process-wide state: four reader-writer locks, each around one shared pointer to an immutable
// record (the active pack, the trusted overlay, the overlay in use, the overlay note). Readers copy
// the pointer under the read lock and work on the record afterwards; writers replace one value under
// the write lock. No two of these locks are held at once, so a change touching several of them is not
// atomic as a whole. The rule-pack note lives in states::RulesShared.
//
// Errors are finished texts for the user, from the message catalogue where it has one.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "desktop/src/host.h"
#include "desktop/src/states.h"
#include "engine/src/lexicon.h"
#include "engine/src/overlay.h"

namespace rulepack {

template <typename T>
using Result = std::expected<T, std::string>;

// Largest pack, overlay or signature file read (the built-in pack is about 100 KB).
inline constexpr std::size_t MAX_PACK_BYTES = 16u << 20;
inline constexpr std::size_t MAX_SIGNATURE_BYTES = 64u << 10;

// The release public key carried by the program (a Minisign public-key text).
std::string_view release_key();

struct ActiveRules {
  std::string text;  // the pack's JSON, exactly as stored or built in
  std::string version;
  std::uint64_t rule_count = 0;
  std::optional<std::filesystem::path> imported_path;  // "rules"/"rules.json"; absent when built in
};

struct TrustedOverlay {
  overlay::Overlay overlay;
  std::filesystem::path path;  // the stored copy "rules"/"overlay"/"overlay.json"
};

struct ActiveOverlay {
  std::string id;
  std::string version;
  std::string base_version;
  std::filesystem::path path;
  std::string merged_text;  // the active pack with the overlay applied
  std::vector<std::string> code_name_openers;
  lexicon::Lexicon lexicon;
  std::uint64_t known_orgs = 0;
  std::uint64_t defined_terms = 0;
  std::uint64_t allow_terms = 0;
  std::uint64_t add_rules = 0;
  std::uint64_t suppress_rule_ids = 0;
};

using Rules = std::shared_ptr<const ActiveRules>;
using Trusted = std::shared_ptr<const TrustedOverlay>;
using InUse = std::shared_ptr<const ActiveOverlay>;

// A pack's version and number of rules.
struct PackSummary {
  std::string version;
  std::uint64_t rule_count = 0;
};

struct TrustedPack {
  std::string text;
  std::string signature;  // the signature text that verified it
  PackSummary summary;
};

struct TrustedOverlayFile {
  std::string text;
  std::string signature;
  overlay::Overlay overlay;
};

// ---- Files and checks ----

// data_dir/"rules"/"rules.json" when it is a regular file.
std::optional<std::filesystem::path> stored_path(const host::Host& host);
// The path with ".minisig" added to its file name.
std::filesystem::path signature_path(const std::filesystem::path& path);
// Checks the data against a Minisign signature text and public-key text: "public key: <reason>",
// "signature: <reason>" or the verifier's reason alone.
Result<void> verify(std::string_view data, std::string_view signature, std::string_view key);
// Compiles the pack and answers its version and rule count, or the compiler's text.
Result<PackSummary> inspect(std::string_view text);
// The built-in pack (compiled once per process).
Rules built_in();
// Reads the file and its signature, verifies and compiles it; each step's failure worded for the user.
Result<TrustedPack> trusted_pack(const std::filesystem::path& path, std::string_view key);
// The same for an overlay, parsed instead of compiled.
Result<TrustedOverlayFile> trusted_overlay(const std::filesystem::path& path, std::string_view key);

// ---- The active pack ----

// Makes the pack active, then re-binds the trusted overlay to it. Answers the pack.
Rules set(Rules pack);
// The active pack; the built-in one, made active, when none is set yet.
Rules active();

// The stored pack made active; nothing when none is stored; the failing step's text when it is not
// trusted (nothing then changes).
Result<std::optional<Rules>> load_imported_with_key(const host::Host& host, std::string_view key);

struct Loaded {
  Rules pack;
  std::optional<std::string> note;  // why a stored pack is not in use
};
// Start-up: the stored pack when it verifies with the release key (`load_imported_with`: the given
// key), else the built-in pack with a note
// when a stored pack was rejected. Stored files are never removed here.
Loaded load_imported(const host::Host& host);
Loaded load_imported_with(const host::Host& host, std::string_view key);

// Verifies and stores a chosen pack, then makes it active; a failure changes nothing in memory.
Result<Rules> import_with_key(const host::Host& host, const std::filesystem::path& path,
                              std::string_view key);
// Deletes the stored pack and its signature and makes the built-in pack active.
Result<Rules> reset(const host::Host& host);

// ---- The overlay ----

// The merged pack and the overlay's word lists, or Overlay::apply_to_pack's text.
Result<InUse> activate(const TrustedOverlay& trusted, std::string_view pack_text);
// Applies the trusted overlay (if any) to the pack; when it does not fit, no overlay is in use and
// the note says why.
void bind_overlay(const ActiveRules& pack);
// Puts the overlay (or none) in use, handing its code-name openers to the stop list first.
void use_overlay(InUse overlay);
// Replace the trusted overlay / the overlay note.
void put(Trusted trusted);
void put(std::optional<std::string> note);

// Start-up: the stored overlay, verified and applied to the active pack. Nothing when none is stored;
// the note (possibly empty) as the failure when it is not trusted or does not fit.
std::expected<std::optional<InUse>, std::string> load_overlay_with_key(const host::Host& host,
                                                                       std::string_view key);
std::expected<std::optional<InUse>, std::string> load_overlay(const host::Host& host);
// Verifies a chosen overlay, checks it applies to the active pack, stores it and puts it in use.
Result<InUse> import_overlay_with_key(const host::Host& host, const std::filesystem::path& path,
                                      std::string_view key);
// Deletes the stored overlay and ends every overlay state, notes included.
Result<void> remove_overlay(const host::Host& host);

// `import_with_key` and `import_overlay_with_key` with the release key.
Result<Rules> import(const host::Host& host, const std::filesystem::path& path);
Result<InUse> import_overlay(const host::Host& host, const std::filesystem::path& path);

std::optional<std::string> overlay_note();
InUse overlay_in_use();
// The overlay in use, or none (the same as overlay_in_use).
InUse overlay();
Trusted trusted_overlay_now();

// ---- What detection uses ----

// The merged text of the overlay in use, else the active pack's text.
std::string detection_json();
// A copy of the overlay in use's lexicon, else an empty one.
lexicon::Lexicon overlay_lexicon();

// ---- The commands of the rules page ----

struct OverlayDto {
  std::string id;
  std::string version;
  std::string base_version;
  std::uint64_t known_orgs = 0;
  std::uint64_t defined_terms = 0;
  std::string path;
};

struct RulePackDto {
  std::string version;
  std::uint64_t rule_count = 0;
  std::string source;  // "imported" or "built_in"
  std::optional<std::string> imported_path;
  std::optional<std::string> note;
  std::optional<OverlayDto> overlay;
  std::optional<std::string> overlay_note;

  // {"version","ruleCount","source","importedPath","note","overlay":{"id","version","baseVersion",
  // "knownOrgs","definedTerms","path"},"overlayNote"}, compact, absent values as null.
  std::string to_json() const;
};

// The status record every command ends with.
Result<RulePackDto> rule_pack_dto(const host::App& app, const states::RulesShared& rules);

Result<RulePackDto> rule_pack_status(const host::App& app, const states::RulesShared& rules);
// Imports with the release key; clears the rule-pack note on success.
Result<RulePackDto> import_rule_pack(const host::App& app, states::RulesShared& rules,
                                     const std::string& path);
// Back to the built-in pack; clears the rule-pack note on success.
Result<RulePackDto> reset_rule_pack(const host::App& app, states::RulesShared& rules);
Result<RulePackDto> import_overlay_pack(const host::App& app, const states::RulesShared& rules,
                                        const std::string& path);
Result<RulePackDto> remove_overlay_pack(const host::App& app, const states::RulesShared& rules);

}  // namespace rulepack
