#include "desktop/src/pipeline/fingerprint.h"

#include <array>
#include <cstdio>

#include "desktop/src/messages.h"

namespace pipeline {
namespace {

constexpr std::uint64_t rotl(std::uint64_t x, int b) { return (x << b) | (x >> (64 - b)); }

void sip_round(std::uint64_t& v0, std::uint64_t& v1, std::uint64_t& v2, std::uint64_t& v3) {
  v0 += v1;
  v1 = rotl(v1, 13);
  v1 ^= v0;
  v0 = rotl(v0, 32);
  v2 += v3;
  v3 = rotl(v3, 16);
  v3 ^= v2;
  v0 += v3;
  v3 = rotl(v3, 21);
  v3 ^= v0;
  v2 += v1;
  v1 = rotl(v1, 17);
  v1 ^= v2;
  v2 = rotl(v2, 32);
}

// The mismatch texts: zh, en, es, fr.
constexpr std::array<std::string_view, 4> MISMATCH = {
    "检测结果与审阅时不一致（规则、词表或识别模型状态发生了变化，或本案件在此期间处理了另一份文件）。请返回重"
    "新检测"
    "后再执行。",
    "Detection no longer reproduces what you reviewed (the rules, the must-redact list or the model's state "
    "changed, or another file of this matter was redacted in the meantime). Detect again before applying.",
    "La detección ya no reproduce lo que usted revisó (han cambiado las reglas, la lista de tratamiento "
    "obligatorio o el estado del modelo, o entretanto se ha procesado otro archivo de este asunto). Vuelva a "
    "detectar antes de aplicar.",
    "La détection ne reproduit plus ce que vous avez relu (les règles, la liste à masquer ou l'état du "
    "modèle "
    "ont changé, ou un autre fichier de ce dossier a été traité entre-temps). Relancez la détection avant "
    "d'appliquer.",
};

}  // namespace

SipHash13::SipHash13(std::uint64_t k0, std::uint64_t k1)
    : v0_(k0 ^ 0x736f6d6570736575ULL),
      v1_(k1 ^ 0x646f72616e646f6dULL),
      v2_(k0 ^ 0x6c7967656e657261ULL),
      v3_(k1 ^ 0x7465646279746573ULL) {}

void SipHash13::compress(std::uint64_t m) {
  v3_ ^= m;
  sip_round(v0_, v1_, v2_, v3_);
  v0_ ^= m;
}

void SipHash13::write(std::string_view bytes) {
  for (const char c : bytes) {
    tail_ |= static_cast<std::uint64_t>(static_cast<unsigned char>(c)) << (8 * tail_len_);
    if (++tail_len_ == 8) {
      compress(tail_);
      tail_ = 0;
      tail_len_ = 0;
    }
  }
  length_ += bytes.size();
}

void SipHash13::write_u64(std::uint64_t value) {
  std::array<char, 8> le{};
  for (std::size_t i = 0; i < 8; ++i) le[i] = static_cast<char>((value >> (8 * i)) & 0xFF);
  write(std::string_view(le.data(), le.size()));
}

std::uint64_t SipHash13::finish() const {
  std::uint64_t v0 = v0_, v1 = v1_, v2 = v2_, v3 = v3_;
  const std::uint64_t b = ((length_ & 0xFF) << 56) | tail_;
  v3 ^= b;
  sip_round(v0, v1, v2, v3);
  v0 ^= b;
  v2 ^= 0xFF;
  for (int i = 0; i < 3; ++i) sip_round(v0, v1, v2, v3);
  return v0 ^ v1 ^ v2 ^ v3;
}

std::string detections_fingerprint(std::span<const FlatDetection> detections) {
  SipHash13 hash(0, 0);
  for (const FlatDetection& d : detections) {
    hash.write_u64(d.index);
    hash.write_u64(d.para);
    hash.write_u64(d.detection.start);
    hash.write_u64(d.detection.end);
    hash.write(d.detection.label);
    hash.write("\xFF");
    hash.write(d.detection.weak ? std::string_view("\0", 1) : std::string_view("\1", 1));
  }
  char out[17];
  std::snprintf(out, sizeof out, "%016llx", static_cast<unsigned long long>(hash.finish()));
  return std::string(out, 16);
}

std::expected<void, std::string> check_fingerprint(std::span<const FlatDetection> detections,
                                                   const std::optional<std::string>& reviewed) {
  if (!reviewed || detections_fingerprint(detections) == *reviewed) return {};
  return std::unexpected(std::string(MISMATCH[messages::lang()]));
}

}  // namespace pipeline
