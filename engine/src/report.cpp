#include "engine/src/report.h"

// Writing: one small JSON writer serves both layouts; the report's keys are written by one function,
// so the pretty file and the signed compact bytes cannot disagree on keys, order or omissions.
// Signing and verifying use OpenSSL's Ed25519 (RFC 8032, pure, no context). OpenSSL decodes a
// public key only when it verifies, and then answers just yes or no; the point decoding is therefore
// done here first (with OpenSSL's big numbers), so that a key that is no curve point gets its own
// message. Reading goes through json_read with the declarations at the end of this file.

#include <memory>
#include <new>

#include <openssl/bn.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include "engine/src/report_pdf.h"
#include "engine/src/unicode.h"

namespace report {
namespace {

class Writer {
 public:
  explicit Writer(bool pretty) : pretty_(pretty) {}

  void begin_object() { open('{'); }
  void end_object() { close('}'); }
  void begin_array() { open('['); }
  void end_array() { close(']'); }

  void key(std::string_view name) {
    separate();
    quoted(name);
    out_ += pretty_ ? ": " : ":";
    after_key_ = true;
  }
  void string(std::string_view text) {
    value_start();
    quoted(text);
  }
  void number(std::uint64_t n) {
    value_start();
    out_ += std::to_string(n);
  }
  void boolean(bool b) {
    value_start();
    out_ += b ? "true" : "false";
  }
  void null() {
    value_start();
    out_ += "null";
  }

  std::string take() { return std::move(out_); }

 private:
  // Before a member or element: the comma after the previous one, then its own line.
  void separate() {
    if (!first_.empty()) {
      if (!first_.back()) out_ += ',';
      first_.back() = false;
    }
    if (pretty_ && !first_.empty()) {
      out_ += '\n';
      out_.append(2 * first_.size(), ' ');
    }
  }
  void value_start() {
    if (after_key_) {
      after_key_ = false;
    } else if (!first_.empty()) {
      separate();
    }
  }
  void open(char bracket) {
    value_start();
    out_ += bracket;
    first_.push_back(true);
  }
  void close(char bracket) {
    const bool empty = first_.back();
    first_.pop_back();
    if (pretty_ && !empty) {
      out_ += '\n';
      out_.append(2 * first_.size(), ' ');
    }
    out_ += bracket;
  }
  void quoted(std::string_view text) {
    if (!unicode::is_valid_utf8(text)) {
      // A text from outside may hold malformed bytes; each is written as U+FFFD so that the file stays
      // readable JSON. Signing and verifying both see the mended text, so the signature still holds.
      std::string mended;
      for (std::size_t at = 0; at < text.size();) {
        const auto c = unicode::decode_at(text, at);
        unicode::append_utf8(mended, c.cp);
        at += c.len;
      }
      return quoted(mended);
    }
    static constexpr char DIGITS[] = "0123456789abcdef";
    out_ += '"';
    for (char c : text) {
      switch (c) {
        case '"':
          out_ += "\\\"";
          break;
        case '\\':
          out_ += "\\\\";
          break;
        case '\b':
          out_ += "\\b";
          break;
        case '\f':
          out_ += "\\f";
          break;
        case '\n':
          out_ += "\\n";
          break;
        case '\r':
          out_ += "\\r";
          break;
        case '\t':
          out_ += "\\t";
          break;
        default:
          if (static_cast<unsigned char>(c) < 0x20) {
            out_ += "\\u00";
            out_ += DIGITS[(c >> 4) & 0xF];
            out_ += DIGITS[c & 0xF];
          } else {
            out_ += c;
          }
      }
    }
    out_ += '"';
  }

  bool pretty_;
  bool after_key_ = false;
  std::vector<bool> first_;  // per open object or array: nothing written in it yet
  std::string out_;
};

void write_digest(Writer& w, const FileDigest& d) {
  w.begin_object();
  w.key("name");
  w.string(d.name);
  w.key("sha256");
  w.string(d.sha256);
  w.key("bytes");
  w.number(d.bytes);
  w.end_object();
}

void write_level(Writer& w, std::string_view name, const LevelCount& level) {
  w.key(name);
  w.begin_object();
  w.key("found");
  w.number(level.found);
  w.key("replaced");
  w.number(level.replaced);
  w.end_object();
}

void write_pdf(Writer& w, const PdfPagesSummary& pdf) {
  w.begin_object();
  w.key("vector_pages");
  w.number(pdf.vector_pages);
  w.key("raster_pages");
  w.number(pdf.raster_pages);
  w.key("fallbacks");
  w.begin_array();
  for (const auto& f : pdf.fallbacks) {
    w.begin_object();
    w.key("page");
    w.number(f.page);
    if (!f.reason.empty()) {
      w.key("reason");
      w.string(f.reason);
    }
    w.key("detail");
    w.string(f.detail);
    w.end_object();
  }
  w.end_array();
  w.key("ocr_pages");
  w.begin_array();
  for (auto page : pdf.ocr_pages) w.number(page);
  w.end_array();
  if (!pdf.image_lines.empty()) {
    w.key("image_lines");
    w.begin_array();
    for (const auto& l : pdf.image_lines) {
      w.begin_object();
      w.key("page");
      w.number(l.page);
      w.key("lines");
      w.number(l.lines);
      w.end_object();
    }
    w.end_array();
  }
  w.end_object();
}

void write_optional_text(Writer& w, std::string_view name, const std::optional<std::string>& text) {
  if (!text) return;
  w.key(name);
  w.string(*text);
}

std::string write_report(const RedactionReport& r, bool pretty, bool with_signature) {
  Writer w(pretty);
  w.begin_object();
  w.key("schema");
  w.number(r.schema);
  w.key("created_unix");
  w.number(r.created_unix);
  w.key("app_version");
  w.string(r.app_version);
  w.key("rules_version");
  w.string(r.rules_version);
  w.key("placeholder_style");
  w.string(r.placeholder_style);
  w.key("preset");
  w.string(r.preset);
  w.key("ner_active");
  w.boolean(r.ner_active);
  w.key("input");
  write_digest(w, r.input);
  w.key("output");
  write_digest(w, r.output);
  w.key("replaced");
  w.number(r.replaced);
  w.key("kept");
  w.number(r.kept);
  w.key("entities");
  w.number(r.entities);
  w.key("hidden_fixed");
  w.number(r.hidden_fixed);
  w.key("categories");
  w.begin_array();
  for (const auto& c : r.categories) {
    w.begin_object();
    w.key("label");
    w.string(c.label);
    w.key("replaced");
    w.number(c.replaced);
    w.key("kept");
    w.number(c.kept);
    w.end_object();
  }
  w.end_array();
  w.key("hidden_risks");
  w.begin_array();
  for (const auto& h : r.hidden_risks) {
    w.begin_object();
    w.key("kind");
    w.string(h.kind);
    w.key("part");
    w.string(h.part);
    w.key("fixed");
    w.boolean(h.fixed);
    w.key("detail_sha256");
    w.string(h.detail_sha256);
    w.key("detail_chars");
    w.number(h.detail_chars);
    w.end_object();
  }
  w.end_array();
  if (r.pdf) {
    w.key("pdf");
    write_pdf(w, *r.pdf);
  }
  if (r.date_shift) {
    w.key("date_shift");
    w.boolean(true);
  }
  if (r.review) {
    w.key("review");
    w.begin_object();
    write_level(w, "high", r.review->high);
    write_level(w, "medium", r.review->medium);
    write_level(w, "low", r.review->low);
    w.end_object();
  }
  write_optional_text(w, "report_lang", r.report_lang);
  write_optional_text(w, "overlay_id", r.overlay_id);
  write_optional_text(w, "overlay_version", r.overlay_version);
  w.key("signature");
  if (with_signature && r.signature) {
    w.begin_object();
    w.key("alg");
    w.string(r.signature->alg);
    w.key("public_key_hex");
    w.string(r.signature->public_key_hex);
    w.key("signature_hex");
    w.string(r.signature->signature_hex);
    w.end_object();
  } else {
    w.null();
  }
  w.end_object();
  return w.take();
}

// ---- OpenSSL ----

struct PkeyFree {
  void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
struct MdCtxFree {
  void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};
struct BnCtxFree {
  void operator()(BN_CTX* c) const { BN_CTX_free(c); }
};
struct BnFree {
  void operator()(BIGNUM* b) const { BN_free(b); }
};
using Pkey = std::unique_ptr<EVP_PKEY, PkeyFree>;
using MdCtx = std::unique_ptr<EVP_MD_CTX, MdCtxFree>;
using Bn = std::unique_ptr<BIGNUM, BnFree>;

const unsigned char* bytes_of(std::string_view s) { return reinterpret_cast<const unsigned char*>(s.data()); }

// RFC 8032 point decoding: y below p, and (y^2 - 1) / (d y^2 + 1) a square whose root is not 0 when
// the sign bit is set. Only a library failure (out of memory) makes it answer false for a good key.
bool is_curve_point(std::string_view key) {
  std::unique_ptr<BN_CTX, BnCtxFree> ctx(BN_CTX_new());
  Bn p(BN_new()), d(BN_new()), y(BN_new()), yy(BN_new()), u(BN_new()), v(BN_new()), t(BN_new()), x(BN_new());
  if (!ctx || !p || !d || !y || !yy || !u || !v || !t || !x) return false;
  unsigned char le[32];
  std::copy(key.begin(), key.end(), le);
  const bool sign = (le[31] & 0x80) != 0;
  le[31] &= 0x7F;
  bool ok = BN_set_word(p.get(), 1) && BN_lshift(p.get(), p.get(), 255) && BN_sub_word(p.get(), 19) &&
            BN_lebin2bn(le, sizeof le, y.get()) != nullptr;
  if (!ok || BN_cmp(y.get(), p.get()) >= 0) return false;
  // d = -121665 / 121666 (mod p)
  ok = BN_set_word(t.get(), 121666) && BN_mod_inverse(t.get(), t.get(), p.get(), ctx.get()) != nullptr &&
       BN_set_word(d.get(), 121665) && BN_sub(d.get(), p.get(), d.get()) &&
       BN_mod_mul(d.get(), d.get(), t.get(), p.get(), ctx.get()) &&
       BN_mod_sqr(yy.get(), y.get(), p.get(), ctx.get()) && BN_copy(u.get(), yy.get()) != nullptr &&
       BN_sub_word(u.get(), 1) && BN_nnmod(u.get(), u.get(), p.get(), ctx.get()) &&
       BN_mod_mul(v.get(), d.get(), yy.get(), p.get(), ctx.get()) && BN_add_word(v.get(), 1) &&
       BN_nnmod(v.get(), v.get(), p.get(), ctx.get()) &&
       BN_mod_inverse(t.get(), v.get(), p.get(), ctx.get()) != nullptr &&
       BN_mod_mul(t.get(), u.get(), t.get(), p.get(), ctx.get());  // t = x^2
  if (!ok) return false;
  if (BN_is_zero(t.get())) return !sign;
  const bool square = BN_mod_sqrt(x.get(), t.get(), p.get(), ctx.get()) != nullptr;
  ERR_clear_error();  // a non-square leaves an error on the queue
  return square;
}

bool ed25519_verify(std::string_view key, std::string_view signature, std::string_view message) {
  Pkey pkey(EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, bytes_of(key), key.size()));
  MdCtx ctx(EVP_MD_CTX_new());
  const bool ok =
      pkey && ctx && EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, pkey.get()) == 1 &&
      EVP_DigestVerify(ctx.get(), bytes_of(signature), signature.size(), bytes_of(message), message.size()) ==
          1;
  ERR_clear_error();
  return ok;
}

}  // namespace

std::string sha256_hex(std::string_view bytes) {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  if (EVP_Digest(bytes.data(), bytes.size(), md, &len, EVP_sha256(), nullptr) != 1) throw std::bad_alloc();
  return hex(std::string_view(reinterpret_cast<const char*>(md), len));
}

std::string hex(std::string_view bytes) {
  static constexpr char DIGITS[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (unsigned char b : bytes) {
    out += DIGITS[b >> 4];
    out += DIGITS[b & 0xF];
  }
  return out;
}

std::optional<std::string> unhex(std::string_view text) {
  if (text.size() % 2 != 0) return std::nullopt;
  const auto nibble = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  std::string out;
  out.reserve(text.size() / 2);
  for (std::size_t i = 0; i < text.size(); i += 2) {
    const int hi = nibble(text[i]);
    const int lo = nibble(text[i + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    out += static_cast<char>(hi * 16 + lo);
  }
  return out;
}

FileDigest FileDigest::of(std::string_view name, std::string_view file_bytes) {
  return {std::string(name), sha256_hex(file_bytes), file_bytes.size()};
}

std::string detail_digest(const Seed& seed, std::string_view detail) {
  static constexpr std::string_view LABEL = "report hidden detail";
  unsigned char key[EVP_MAX_MD_SIZE];
  unsigned char mac[EVP_MAX_MD_SIZE];
  unsigned int key_len = 0;
  unsigned int mac_len = 0;
  // HMAC-SHA-256 fails only when memory runs out.
  if (!HMAC(EVP_sha256(), seed.data(), static_cast<int>(seed.size()),
            reinterpret_cast<const unsigned char*>(LABEL.data()), LABEL.size(), key, &key_len) ||
      !HMAC(EVP_sha256(), key, static_cast<int>(key_len),
            reinterpret_cast<const unsigned char*>(detail.data()), detail.size(), mac, &mac_len))
    throw std::bad_alloc();
  OPENSSL_cleanse(key, sizeof key);
  return hex({reinterpret_cast<const char*>(mac), mac_len});
}

HiddenRiskLine HiddenRiskLine::from_risk(const hidden_risk::HiddenRisk& risk, const Seed& seed) {
  return {std::string(hidden_risk::kind_name(risk.kind)), risk.part, risk.fixed,
          detail_digest(seed, risk.detail), unicode::char_count(risk.detail)};
}

std::string RedactionReport::to_json() const { return write_report(*this, true, true); }

std::string RedactionReport::canonical_bytes() const { return write_report(*this, false, false); }

void RedactionReport::sign(const Seed& seed) {
  // Ed25519 signing with a well-formed key fails only when memory runs out.
  Pkey pkey(EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr, seed.data(), seed.size()));
  if (!pkey) throw std::bad_alloc();
  unsigned char public_key[32];
  std::size_t public_len = sizeof public_key;
  if (EVP_PKEY_get_raw_public_key(pkey.get(), public_key, &public_len) != 1) throw std::bad_alloc();
  const std::string message = canonical_bytes();
  unsigned char sig[64];
  std::size_t sig_len = sizeof sig;
  MdCtx ctx(EVP_MD_CTX_new());
  if (!ctx || EVP_DigestSignInit(ctx.get(), nullptr, nullptr, nullptr, pkey.get()) != 1 ||
      EVP_DigestSign(ctx.get(), sig, &sig_len, bytes_of(message), message.size()) != 1) {
    throw std::bad_alloc();
  }
  signature =
      SignatureBlock{"ed25519", hex(std::string_view(reinterpret_cast<const char*>(public_key), public_len)),
                     hex(std::string_view(reinterpret_cast<const char*>(sig), sig_len))};
}

Verification RedactionReport::verify() const {
  using Status = Verification::Status;
  if (!signature) return {Status::Unsigned, ""};
  if (signature->alg != "ed25519") return {Status::Invalid, std::string(UNKNOWN_ALGORITHM) + signature->alg};
  const auto key = unhex(signature->public_key_hex);
  if (!key || key->size() != 32) return {Status::Invalid, std::string(BAD_KEY_FORMAT)};
  if (!is_curve_point(*key)) return {Status::Invalid, std::string(BAD_KEY)};
  const auto sig = unhex(signature->signature_hex);
  if (!sig || sig->size() != 64) return {Status::Invalid, std::string(BAD_SIGNATURE_FORMAT)};
  if (!ed25519_verify(*key, *sig, canonical_bytes()))
    return {Status::Invalid, std::string(SIGNATURE_MISMATCH)};
  return {Status::Valid, signature->public_key_hex};
}

// ---- Reading ----
// Declarations found by json_read through argument-dependent lookup.

static const json_read::Record<FileDigest>& json_record(const FileDigest*) {
  static const json_read::Record<FileDigest> r("FileDigest",
                                               {
                                                   json_read::field("name", &FileDigest::name),
                                                   json_read::field("sha256", &FileDigest::sha256),
                                                   json_read::field("bytes", &FileDigest::bytes),
                                               });
  return r;
}

static const json_read::Record<CategoryCount>& json_record(const CategoryCount*) {
  static const json_read::Record<CategoryCount> r("CategoryCount",
                                                  {
                                                      json_read::field("label", &CategoryCount::label),
                                                      json_read::field("replaced", &CategoryCount::replaced),
                                                      json_read::field("kept", &CategoryCount::kept),
                                                  });
  return r;
}

static const json_read::Record<HiddenRiskLine>& json_record(const HiddenRiskLine*) {
  static const json_read::Record<HiddenRiskLine> r(
      "HiddenRiskLine", {
                            json_read::field("kind", &HiddenRiskLine::kind),
                            json_read::field("part", &HiddenRiskLine::part),
                            json_read::field("fixed", &HiddenRiskLine::fixed),
                            json_read::field("detail_sha256", &HiddenRiskLine::detail_sha256),
                            json_read::field("detail_chars", &HiddenRiskLine::detail_chars),
                        });
  return r;
}

static const json_read::Record<PdfPageFallback>& json_record(const PdfPageFallback*) {
  static const json_read::Record<PdfPageFallback> r(
      "PdfPageFallback", {
                             json_read::field("page", &PdfPageFallback::page),
                             json_read::field_or_default("reason", &PdfPageFallback::reason),
                             json_read::field("detail", &PdfPageFallback::detail),
                         });
  return r;
}

static const json_read::Record<PdfImageLines>& json_record(const PdfImageLines*) {
  static const json_read::Record<PdfImageLines> r("PdfImageLines",
                                                  {
                                                      json_read::field("page", &PdfImageLines::page),
                                                      json_read::field("lines", &PdfImageLines::lines),
                                                  });
  return r;
}

static const json_read::Record<PdfPagesSummary>& json_record(const PdfPagesSummary*) {
  static const json_read::Record<PdfPagesSummary> r(
      "PdfPagesSummary", {
                             json_read::field("vector_pages", &PdfPagesSummary::vector_pages),
                             json_read::field("raster_pages", &PdfPagesSummary::raster_pages),
                             json_read::field("fallbacks", &PdfPagesSummary::fallbacks),
                             json_read::field_or_default("ocr_pages", &PdfPagesSummary::ocr_pages),
                             json_read::field_or_default("image_lines", &PdfPagesSummary::image_lines),
                         });
  return r;
}

static const json_read::Record<LevelCount>& json_record(const LevelCount*) {
  static const json_read::Record<LevelCount> r("LevelCount",
                                               {
                                                   json_read::field("found", &LevelCount::found),
                                                   json_read::field("replaced", &LevelCount::replaced),
                                               });
  return r;
}

static const json_read::Record<ReviewLevels>& json_record(const ReviewLevels*) {
  static const json_read::Record<ReviewLevels> r("ReviewLevels",
                                                 {
                                                     json_read::field("high", &ReviewLevels::high),
                                                     json_read::field("medium", &ReviewLevels::medium),
                                                     json_read::field("low", &ReviewLevels::low),
                                                 });
  return r;
}

static const json_read::Record<SignatureBlock>& json_record(const SignatureBlock*) {
  static const json_read::Record<SignatureBlock> r(
      "SignatureBlock", {
                            json_read::field("alg", &SignatureBlock::alg),
                            json_read::field("public_key_hex", &SignatureBlock::public_key_hex),
                            json_read::field("signature_hex", &SignatureBlock::signature_hex),
                        });
  return r;
}

static const json_read::Record<RedactionReport>& json_record(const RedactionReport*) {
  using R = RedactionReport;
  static const json_read::Record<R> r(
      "RedactionReport",
      {
          json_read::field("schema", &R::schema),
          json_read::field("created_unix", &R::created_unix),
          json_read::field("app_version", &R::app_version),
          json_read::field("rules_version", &R::rules_version),
          json_read::field("placeholder_style", &R::placeholder_style),
          json_read::field("preset", &R::preset),
          json_read::field("ner_active", &R::ner_active),
          json_read::field("input", &R::input),
          json_read::field("output", &R::output),
          json_read::field("replaced", &R::replaced),
          json_read::field("kept", &R::kept),
          json_read::field("entities", &R::entities),
          json_read::field("hidden_fixed", &R::hidden_fixed),
          json_read::field("categories", &R::categories),
          json_read::field("hidden_risks", &R::hidden_risks),
          json_read::field_or_default("pdf", &R::pdf),
          json_read::field_or_default("date_shift", &R::date_shift),
          json_read::field_or_default("review", &R::review),
          json_read::field_or_default("report_lang", &R::report_lang),
          json_read::field_or_default("overlay_id", &R::overlay_id),
          json_read::field_or_default("overlay_version", &R::overlay_version),
          json_read::field("signature",
                           &R::signature),  // may be absent from an object, not from the array form
      });
  return r;
}

json_read::Read<RedactionReport> RedactionReport::from_json(std::string_view text) {
  return json_read::read<RedactionReport>(text);
}

std::expected<RedactionReport, std::string> RedactionReport::parse(std::string_view bytes) {
  std::string embedded;
  if (bytes.starts_with("%PDF")) {
#ifdef ZR_NO_QPDF
    return std::unexpected(
        std::string("reading the report embedded in a PDF is not available in this build"));
#else
    auto json = report_pdf::embedded_report(bytes);
    if (!json) return std::unexpected(std::move(json.error()));
    embedded = std::move(*json);
    bytes = embedded;
#endif
  }
  auto report = from_json(bytes);
  if (!report) return std::unexpected(report.error().text());
  return std::move(*report);
}

}  // namespace report
