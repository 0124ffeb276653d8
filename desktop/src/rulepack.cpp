#include "desktop/src/rulepack.h"

#include <sys/stat.h>

#include <mutex>
#include <nlohmann/json.hpp>
#include <shared_mutex>
#include <system_error>
#include <utility>

#include "desktop/src/messages.h"
#include "desktop/src/minisign.h"
#include "embedded/desktop_core.h"
#include "engine/src/rules.h"
#include "engine/src/stoplist.h"
#include "engine/src/unicode.h"

namespace rulepack {
namespace fs = std::filesystem;

namespace {

// A process-wide value behind a reader-writer lock; readers copy it out.
template <typename T>
class Static {
 public:
  T get() const {
    std::shared_lock lock(mutex_);
    return value_;
  }
  void set(T value) {
    T old;
    {
      std::unique_lock lock(mutex_);
      old = std::exchange(value_, std::move(value));
    }
    // `old` is released here, outside the lock.
  }

 private:
  mutable std::shared_mutex mutex_;
  T value_{};
};

Static<Rules>& ACTIVE() {
  static Static<Rules> s;
  return s;
}
Static<Trusted>& TRUSTED_OVERLAY() {
  static Static<Trusted> s;
  return s;
}
Static<InUse>& OVERLAY() {
  static Static<InUse> s;
  return s;
}
Static<std::optional<std::string>>& OVERLAY_NOTE() {
  static Static<std::optional<std::string>> s;
  return s;
}

fs::path rules_dir(const host::Host& host) { return host.data_dir() / "rules"; }
fs::path stored_pack(const host::Host& host) { return rules_dir(host) / "rules.json"; }
fs::path overlay_dir(const host::Host& host) { return rules_dir(host) / "overlay"; }
fs::path stored_overlay(const host::Host& host) { return overlay_dir(host) / "overlay.json"; }

bool is_regular(const fs::path& path) {
  std::error_code ec;
  return fs::is_regular_file(path, ec);
}

std::string os_text(const std::error_code& ec) { return ec.message(); }

// Why bytes are not UTF-8, in the decoder's words.
std::optional<std::string> utf8_fault(std::string_view bytes) {
  if (unicode::is_valid_utf8(bytes)) return std::nullopt;
  for (std::size_t at = 0; at < bytes.size();) {
    const unicode::Char c = unicode::decode_at(bytes, at);
    if (c.cp == unicode::REPLACEMENT && !unicode::is_valid_utf8(bytes.substr(at, c.len)))
      return "invalid utf-8 sequence from index " + std::to_string(at);
    at += c.len;
  }
  return "invalid utf-8";
}

// The wording of each step of a trusted-file check, by kind of file.
struct Wording {
  std::string (*signature_missing)(std::string_view);
  std::string (*signature_invalid)(std::string_view);
  std::string (*content_invalid)(std::string_view);
};
const Wording PACK_WORDING{messages::rules_signature_missing, messages::rules_signature_invalid,
                           messages::rules_pack_invalid};
const Wording OVERLAY_WORDING{messages::overlay_signature_missing, messages::overlay_signature_invalid,
                              messages::overlay_invalid};

struct Verified {
  std::string text;
  std::string signature;
};

// Steps 1 to 4 of a trusted file: its bytes, its signature text, the signature check, UTF-8.
Result<Verified> verified_file(const fs::path& path, std::string_view key, const Wording& words) {
  auto bytes = host::read_file(path, MAX_PACK_BYTES);
  if (!bytes) return std::unexpected(bytes.error());
  const fs::path sig_path = signature_path(path);
  auto signature = host::read_file(sig_path, MAX_SIGNATURE_BYTES);
  if (!signature || !unicode::is_valid_utf8(*signature))
    return std::unexpected(words.signature_missing(host::display(sig_path)));
  if (auto ok = verify(*bytes, *signature, key); !ok)
    return std::unexpected(words.signature_invalid(ok.error()));
  if (auto fault = utf8_fault(*bytes)) return std::unexpected(words.content_invalid(*fault));
  return Verified{std::move(*bytes), std::move(*signature)};
}

// Writes a verified file and its signature under `folder` (created with its parents). Both are
// written whole beside their places before either is put in place, so that a write that fails (a
// full disk) leaves the stored pair as it was, not a new file under the old signature.
Result<void> store(const fs::path& folder, const fs::path& file, const Verified& verified) {
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) return std::unexpected(os_text(ec));
  host::remove_dead_temporaries(folder, host::ANY_TARGET);  // what a killed import left
  auto text = host::Staged::write(file, verified.text);
  if (!text) return std::unexpected(text.error());
  auto signature = host::Staged::write(signature_path(file), verified.signature);
  if (!signature) return std::unexpected(signature.error());
  if (auto placed = text->commit(); !placed) return placed;
  return signature->commit();
}

// Deletes the files that exist, in order; the first failure's text.
Result<void> delete_files(std::initializer_list<fs::path> files) {
  for (const auto& file : files) {
    struct stat st {};
    if (::lstat(file.c_str(), &st) != 0) continue;
    std::error_code ec;
    fs::remove(file, ec);
    if (ec) return std::unexpected(os_text(ec));
  }
  return {};
}

}  // namespace

std::string_view release_key() { return embedded::desktop_core::release_key_pub(); }

std::optional<fs::path> stored_path(const host::Host& host) {
  fs::path p = stored_pack(host);
  if (is_regular(p)) return p;
  return std::nullopt;
}

fs::path signature_path(const fs::path& path) {
  fs::path sig = path;
  sig += ".minisig";
  return sig;
}

Result<void> verify(std::string_view data, std::string_view signature, std::string_view key) {
  const auto pk = minisign::PublicKey::decode(key);
  if (!pk) return std::unexpected("public key: " + std::string(minisign::text(pk.error())));
  const auto sig = minisign::Signature::decode(signature);
  if (!sig) return std::unexpected("signature: " + std::string(minisign::text(sig.error())));
  if (auto ok = minisign::verify(*pk, *sig, data); !ok)
    return std::unexpected(std::string(minisign::text(ok.error())));
  return {};
}

Result<PackSummary> inspect(std::string_view text) {
  auto pack = rules::CompiledPack::from_json(text);
  if (!pack) return std::unexpected(pack.error().message());
  return PackSummary{pack->version(), pack->rules().size()};
}

Rules built_in() {
  const rules::CompiledPack& pack = rules::builtin_pack();
  return std::make_shared<const ActiveRules>(ActiveRules{std::string(rules::builtin_pack_json()),
                                                         pack.version(), pack.rules().size(), std::nullopt});
}

Result<TrustedPack> trusted_pack(const fs::path& path, std::string_view key) {
  auto file = verified_file(path, key, PACK_WORDING);
  if (!file) return std::unexpected(file.error());
  auto summary = inspect(file->text);
  if (!summary) return std::unexpected(messages::rules_pack_invalid(summary.error()));
  return TrustedPack{std::move(file->text), std::move(file->signature), std::move(*summary)};
}

Result<TrustedOverlayFile> trusted_overlay(const fs::path& path, std::string_view key) {
  auto file = verified_file(path, key, OVERLAY_WORDING);
  if (!file) return std::unexpected(file.error());
  auto parsed = overlay::Overlay::from_json(file->text);
  if (!parsed) return std::unexpected(messages::overlay_invalid(parsed.error().message()));
  return TrustedOverlayFile{std::move(file->text), std::move(file->signature), std::move(*parsed)};
}

Rules set(Rules pack) {
  ACTIVE().set(pack);
  bind_overlay(*pack);
  return pack;
}

Rules active() {
  if (Rules pack = ACTIVE().get()) return pack;
  return set(built_in());
}

Result<std::optional<Rules>> load_imported_with_key(const host::Host& host, std::string_view key) {
  const fs::path path = stored_pack(host);
  if (!is_regular(path)) return std::optional<Rules>();
  auto trusted = trusted_pack(path, key);
  if (!trusted) return std::unexpected(trusted.error());
  auto pack = std::make_shared<const ActiveRules>(
      ActiveRules{std::move(trusted->text), trusted->summary.version, trusted->summary.rule_count, path});
  return std::optional<Rules>(set(std::move(pack)));
}

Loaded load_imported_with(const host::Host& host, std::string_view key) {
  auto loaded = load_imported_with_key(host, key);
  if (loaded && *loaded) return {**loaded, std::nullopt};
  Rules pack = set(built_in());
  if (loaded) return {pack, std::nullopt};
  return {pack, messages::rules_stored_not_trusted(loaded.error())};
}

Loaded load_imported(const host::Host& host) { return load_imported_with(host, release_key()); }

Result<Rules> import_with_key(const host::Host& host, const fs::path& path, std::string_view key) {
  auto trusted = trusted_pack(path, key);
  if (!trusted) return std::unexpected(trusted.error());
  const fs::path stored = stored_pack(host);
  if (auto w = store(rules_dir(host), stored, Verified{trusted->text, trusted->signature}); !w)
    return std::unexpected(w.error());
  return set(std::make_shared<const ActiveRules>(
      ActiveRules{std::move(trusted->text), trusted->summary.version, trusted->summary.rule_count, stored}));
}

Result<Rules> reset(const host::Host& host) {
  const fs::path stored = stored_pack(host);
  if (auto d = delete_files({stored, signature_path(stored)}); !d) return std::unexpected(d.error());
  return set(built_in());
}

Result<InUse> activate(const TrustedOverlay& trusted, std::string_view pack_text) {
  auto merged = trusted.overlay.apply_to_pack(pack_text);
  if (!merged) return std::unexpected(merged.error().message());
  const overlay::Overlay& o = trusted.overlay;
  return std::make_shared<const ActiveOverlay>(
      ActiveOverlay{o.id, o.version, o.base_version, trusted.path, std::move(*merged),
                    overlay::code_name_openers(o), o.lexicon(), o.known_orgs.size(), o.defined_terms.size(),
                    o.allow_terms.size(), o.add_rules.size(), o.suppress_rule_ids.size()});
}

void bind_overlay(const ActiveRules& pack) {
  const Trusted trusted = TRUSTED_OVERLAY().get();
  if (!trusted) {
    use_overlay(nullptr);
    return;
  }
  auto applied = activate(*trusted, pack.text);
  if (!applied) {
    use_overlay(nullptr);
    put(std::optional<std::string>(messages::overlay_set_aside(applied.error())));
    return;
  }
  use_overlay(std::move(*applied));
  put(std::optional<std::string>());
}

void use_overlay(InUse overlay) {
  stoplist::set_overlay_code_name_openers(overlay ? overlay->code_name_openers : std::vector<std::string>{});
  OVERLAY().set(std::move(overlay));
}

void put(Trusted trusted) { TRUSTED_OVERLAY().set(std::move(trusted)); }
void put(std::optional<std::string> note) { OVERLAY_NOTE().set(std::move(note)); }

std::expected<std::optional<InUse>, std::string> load_overlay_with_key(const host::Host& host,
                                                                       std::string_view key) {
  const fs::path path = stored_overlay(host);
  auto forget = [] {
    put(Trusted());
    put(std::optional<std::string>());
    use_overlay(nullptr);
  };
  if (!is_regular(path)) {
    forget();
    return std::optional<InUse>();
  }
  auto file = trusted_overlay(path, key);
  if (!file) {
    forget();
    std::string note = messages::overlay_stored_not_trusted(file.error());
    put(std::optional<std::string>(note));
    return std::unexpected(std::move(note));
  }
  put(std::make_shared<const TrustedOverlay>(TrustedOverlay{std::move(file->overlay), path}));
  bind_overlay(*active());
  if (InUse in_use = OVERLAY().get()) return std::optional<InUse>(std::move(in_use));
  return std::unexpected(overlay_note().value_or(std::string()));
}

std::expected<std::optional<InUse>, std::string> load_overlay(const host::Host& host) {
  return load_overlay_with_key(host, release_key());
}

Result<Rules> import(const host::Host& host, const fs::path& path) {
  return import_with_key(host, path, release_key());
}

Result<InUse> import_overlay(const host::Host& host, const fs::path& path) {
  return import_overlay_with_key(host, path, release_key());
}

Result<InUse> import_overlay_with_key(const host::Host& host, const fs::path& path, std::string_view key) {
  auto file = trusted_overlay(path, key);
  if (!file) return std::unexpected(file.error());
  const fs::path stored = stored_overlay(host);
  auto trusted = std::make_shared<const TrustedOverlay>(TrustedOverlay{std::move(file->overlay), stored});
  auto applied = activate(*trusted, active()->text);
  if (!applied) return std::unexpected(messages::overlay_invalid(applied.error()));
  if (auto w = store(overlay_dir(host), stored, Verified{std::move(file->text), std::move(file->signature)});
      !w)
    return std::unexpected(w.error());
  put(std::move(trusted));
  use_overlay(*applied);
  put(std::optional<std::string>());
  return *applied;
}

Result<void> remove_overlay(const host::Host& host) {
  const fs::path stored = stored_overlay(host);
  if (auto d = delete_files({stored, signature_path(stored)}); !d) return d;
  put(Trusted());
  put(std::optional<std::string>());
  use_overlay(nullptr);
  return {};
}

std::optional<std::string> overlay_note() { return OVERLAY_NOTE().get(); }
InUse overlay_in_use() { return OVERLAY().get(); }
InUse overlay() { return OVERLAY().get(); }
Trusted trusted_overlay_now() { return TRUSTED_OVERLAY().get(); }

std::string detection_json() {
  if (InUse in_use = OVERLAY().get()) return in_use->merged_text;
  return active()->text;
}

lexicon::Lexicon overlay_lexicon() {
  if (InUse in_use = OVERLAY().get()) return in_use->lexicon;
  return lexicon::Lexicon();
}

// ---- Commands ----

std::string RulePackDto::to_json() const {
  using json = nlohmann::ordered_json;
  auto text_or_null = [](const std::optional<std::string>& v) { return v ? json(*v) : json(nullptr); };
  json j = json::object();
  j["version"] = version;
  j["ruleCount"] = rule_count;
  j["source"] = source;
  j["importedPath"] = text_or_null(imported_path);
  j["note"] = text_or_null(note);
  if (overlay) {
    json o = json::object();
    o["id"] = overlay->id;
    o["version"] = overlay->version;
    o["baseVersion"] = overlay->base_version;
    o["knownOrgs"] = overlay->known_orgs;
    o["definedTerms"] = overlay->defined_terms;
    o["path"] = overlay->path;
    j["overlay"] = std::move(o);
  } else {
    j["overlay"] = nullptr;
  }
  j["overlayNote"] = text_or_null(overlay_note);
  return j.dump(-1, ' ', false, json::error_handler_t::replace);
}

Result<RulePackDto> rule_pack_dto(const host::App& app, const states::RulesShared& rules) {
  const Rules pack = active();
  auto h = host::host(app);
  if (!h) return std::unexpected(h.error());
  const auto stored = stored_path(*h);
  RulePackDto dto;
  dto.version = pack->version;
  dto.rule_count = pack->rule_count;
  dto.note = rules.note.get();
  if (pack->imported_path) {
    dto.source = "imported";
    dto.imported_path = host::display(*pack->imported_path);
  } else {
    dto.source = "built_in";
    if (stored && dto.note) dto.imported_path = host::display(*stored);
  }
  if (const InUse in_use = OVERLAY().get()) {
    dto.overlay = OverlayDto{in_use->id,         in_use->version,       in_use->base_version,
                             in_use->known_orgs, in_use->defined_terms, host::display(in_use->path)};
  }
  dto.overlay_note = overlay_note();
  return dto;
}

Result<RulePackDto> rule_pack_status(const host::App& app, const states::RulesShared& rules) {
  return rule_pack_dto(app, rules);
}

Result<RulePackDto> import_rule_pack(const host::App& app, states::RulesShared& rules,
                                     const std::string& path) {
  auto h = host::host(app);
  if (!h) return std::unexpected(h.error());
  if (auto r = import_with_key(*h, path, release_key()); !r) return std::unexpected(r.error());
  rules.note.set(std::nullopt);
  return rule_pack_dto(app, rules);
}

Result<RulePackDto> reset_rule_pack(const host::App& app, states::RulesShared& rules) {
  auto h = host::host(app);
  if (!h) return std::unexpected(h.error());
  if (auto r = reset(*h); !r) return std::unexpected(r.error());
  rules.note.set(std::nullopt);
  return rule_pack_dto(app, rules);
}

Result<RulePackDto> import_overlay_pack(const host::App& app, const states::RulesShared& rules,
                                        const std::string& path) {
  auto h = host::host(app);
  if (!h) return std::unexpected(h.error());
  if (auto r = import_overlay_with_key(*h, path, release_key()); !r) return std::unexpected(r.error());
  return rule_pack_dto(app, rules);
}

Result<RulePackDto> remove_overlay_pack(const host::App& app, const states::RulesShared& rules) {
  auto h = host::host(app);
  if (!h) return std::unexpected(h.error());
  if (auto r = remove_overlay(*h); !r) return std::unexpected(r.error());
  return rule_pack_dto(app, rules);
}

}  // namespace rulepack
