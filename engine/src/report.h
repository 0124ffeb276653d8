// The redaction report of one processed document: the record, its JSON forms, its Ed25519 signature
// and the reading back of a report file; plus the digest and hex helpers the whole system uses.
//
// The record holds no document content: hidden findings enter as a keyed digest and a character count,
// files as a name, a digest and a size. The pretty JSON (`to_json`) is the authoritative ".report.json"
// file; the compact JSON of the same record with its signature cleared (`canonical_bytes`) is what is
// signed. Key order, omissions and string escapes are fixed, so the signed bytes depend only on the
// field values, never on how a file was laid out when it was read back.
// Texts are written as UTF-8; a malformed byte in a field is written as U+FFFD in both forms.
//
// What a valid signature means: the record is unchanged since it was signed with the key that the
// report itself carries. `verify` compares that key with no stored or trusted key; a caller that wants
// to know who signed must compare `Verification::text` with a key it trusts.
//
// Byte strings are `std::string_view`/`std::string`. Everything here is pure and thread-safe; records
// are plain values.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/src/hidden_risk.h"
#include "engine/src/json_read.h"

namespace report {

// The 32-byte report-signing seed; the Ed25519 secret key is the seed itself.
using Seed = std::array<unsigned char, 32>;

// Lower-case hex SHA-256 of the bytes (64 characters).
std::string sha256_hex(std::string_view bytes);
// Lower-case hex HMAC-SHA-256 of a hidden finding's detail text under a key derived from the
// report-signing seed (64 characters). A finding's detail is often one short value the output no
// longer holds ("dc:creator: <name>"); a plain SHA-256 of it would let anyone holding the report
// confirm a guess, while the installation that made the report can still recompute it.
std::string detail_digest(const Seed& seed, std::string_view detail);
// Two lower-case hex digits per byte, in order ("" for no bytes).
std::string hex(std::string_view bytes);
// The bytes of an even-length text of hex digits (either case); nothing for any other text.
std::optional<std::string> unhex(std::string_view text);

struct FileDigest {
  std::string name;    // the file's name as the caller supplies it
  std::string sha256;  // sha256_hex of the file's bytes
  std::uint64_t bytes = 0;

  static FileDigest of(std::string_view name, std::string_view file_bytes);
  bool operator==(const FileDigest&) const = default;
};

struct CategoryCount {
  std::string label;
  std::uint64_t replaced = 0;
  std::uint64_t kept = 0;
  bool operator==(const CategoryCount&) const = default;
};

struct HiddenRiskLine {
  std::string kind;  // kind code, "metadata" ... "hidden_sheet"
  std::string part;
  bool fixed = false;
  std::string detail_sha256;       // `detail_digest` of the finding's detail text
  std::uint64_t detail_chars = 0;  // code points of the detail text

  // The line of one finding; its detail text itself is not kept, only its keyed digest under `seed`.
  static HiddenRiskLine from_risk(const hidden_risk::HiddenRisk& risk, const Seed& seed);
  bool operator==(const HiddenRiskLine&) const = default;
};

struct PdfPageFallback {
  std::uint64_t page = 0;  // counted from 1
  std::string reason;      // fallback code; left out of the JSON when empty
  std::string detail;      // the fallback described in the report's language
  bool operator==(const PdfPageFallback&) const = default;
};

struct PdfImageLines {
  std::uint64_t page = 0;
  std::uint64_t lines = 0;
  bool operator==(const PdfImageLines&) const = default;
};

struct PdfPagesSummary {
  std::uint64_t vector_pages = 0;
  std::uint64_t raster_pages = 0;
  std::vector<PdfPageFallback> fallbacks;
  std::vector<std::uint64_t> ocr_pages;
  std::vector<PdfImageLines> image_lines;  // left out of the JSON when empty
  bool operator==(const PdfPagesSummary&) const = default;
};

struct LevelCount {
  std::uint64_t found = 0;
  std::uint64_t replaced = 0;
  bool operator==(const LevelCount&) const = default;
};

struct ReviewLevels {
  LevelCount high;
  LevelCount medium;
  LevelCount low;
  bool operator==(const ReviewLevels&) const = default;
};

struct SignatureBlock {
  std::string alg;             // "ed25519"
  std::string public_key_hex;  // 32-byte public key, 64 hex digits
  std::string signature_hex;   // 64-byte signature (R then S), 128 hex digits
  bool operator==(const SignatureBlock&) const = default;
};

// The outcome of `verify`.
struct Verification {
  enum class Status : std::uint8_t { Unsigned, Valid, Invalid };
  Status status = Status::Unsigned;
  // Valid: the report's public_key_hex exactly as it stands. Invalid: the Chinese message. Unsigned: "".
  std::string text;
  bool operator==(const Verification&) const = default;
};

// Verification messages.
inline constexpr std::string_view UNKNOWN_ALGORITHM = "未知签名算法: ";  // followed by the alg text
inline constexpr std::string_view BAD_KEY_FORMAT = "公钥格式无效";
inline constexpr std::string_view BAD_KEY = "公钥无效";
inline constexpr std::string_view BAD_SIGNATURE_FORMAT = "签名格式无效";
inline constexpr std::string_view SIGNATURE_MISMATCH = "签名与报告内容不符（报告可能被修改过）";

struct RedactionReport {
  std::uint32_t schema = 1;
  std::uint64_t created_unix = 0;
  std::string app_version;
  std::string rules_version;
  std::string placeholder_style;  // "judgment", "label", "label_es", "label_fr", "mask"
  std::string preset;             // "upload", "share", "km_archive", "red_team"
  bool ner_active = false;
  FileDigest input;
  FileDigest output;
  std::uint64_t replaced = 0;
  std::uint64_t kept = 0;
  std::uint64_t entities = 0;
  std::uint64_t hidden_fixed = 0;
  std::vector<CategoryCount> categories;
  std::vector<HiddenRiskLine> hidden_risks;
  std::optional<PdfPagesSummary> pdf;
  bool date_shift = false;  // written only when true
  std::optional<ReviewLevels> review;
  std::optional<std::string> report_lang;
  std::optional<std::string> overlay_id;
  std::optional<std::string> overlay_version;
  std::optional<SignatureBlock> signature;

  // The pretty JSON file: two-space indent, empty lists as "[]", no final newline. Cannot fail.
  std::string to_json() const;
  // The compact JSON of a copy with its signature cleared (ends `,"signature":null}`). Cannot fail.
  std::string canonical_bytes() const;
  // Signs the canonical bytes with the key pair of `seed`, replacing any signature. Deterministic.
  void sign(const Seed& seed);
  // Checks the signature against the key the report carries (see the header comment).
  Verification verify() const;
  // The Word rendering (`report_docx::render`). Cannot fail.
  std::string to_docx() const;
  // The PDF rendering (`report_pdf::render`), carrying the pretty JSON. Cannot fail.
  std::string to_pdf() const;

  // Reads a report JSON text (no byte-order mark skipped); the reader's error with its place.
  static json_read::Read<RedactionReport> from_json(std::string_view text);
  // Reads a report file's bytes: a JSON report, or a PDF report (bytes starting "%PDF"). The error is
  // one English text: the reader's message, " at line ", line, " column ", column.
  static std::expected<RedactionReport, std::string> parse(std::string_view bytes);

  bool operator==(const RedactionReport&) const = default;
};

}  // namespace report
