// Throughput of the e-mail engine on a generated 25 MB message (a plain and an HTML body, base64
// attachments in 76-column lines): opening, listing paragraphs and writing with replacements,
// stripping and one replaced attachment; opening with decoding of every attachment. Each reports MB/s of the
// message and, measured in the same run, its ratio to plain base64 decoding (OpenSSL's decoder) of the same
// attachment bodies.
#include "engine/src/eml.h"

#include <openssl/evp.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

namespace {

constexpr std::size_t ATTACHMENTS = 24;
constexpr std::size_t ATTACHMENT_BYTES = 768 * 1024;  // 1 MB of base64 each

struct Sample {
  std::string message;
  std::vector<std::string> bodies;  // the base64 attachment bodies as they stand in the message
};

const Sample& sample() {
  static const Sample s = [] {
    Sample out;
    std::string& m = out.message;
    m = "Received: from a by b\r\nMessage-ID: <x@y>\r\nFrom: Anna Nowak <anna@example.pl>\r\nTo: Jan "
        "Kowalski "
        "<jan@example.pl>\r\nSubject: Umowa Anna Nowak\r\nContent-Type: multipart/mixed; "
        "boundary=BOUND\r\n\r\n";
    m += "--BOUND\r\nContent-Type: text/plain; charset=utf-8\r\n\r\n";
    for (int k = 0; k < 2000; ++k) m += "Pani Anna Nowak podpisala umowe nr 17/2024 w dniu 3 maja.\r\n";
    m += "--BOUND\r\nContent-Type: text/html; charset=utf-8\r\n\r\n";
    for (int k = 0; k < 2000; ++k) m += "<p>Pani <b>Anna</b> Nowak &amp; wsp&oacute;lnicy</p>\r\n";
    std::string data(ATTACHMENT_BYTES, '\0');
    for (std::size_t k = 0; k < ATTACHMENTS; ++k) {
      for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>((i * 131 + k * 17) >> 3);
      const std::string body = eml::base64_lines(data, "\r\n");
      m += "--BOUND\r\nContent-Type: application/pdf; name=\"doc" + std::to_string(k) +
           ".pdf\"\r\nContent-Transfer-Encoding: base64\r\n\r\n";
      m += body;
      m += "\r\n";
      out.bodies.push_back(body);
    }
    m += "--BOUND--\r\n";
    return out;
  }();
  return s;
}

// Seconds per message byte of OpenSSL base64 decoding of the attachment bodies (best of three).
double base64_seconds_per_byte() {
  const Sample& s = sample();
  std::unique_ptr<EVP_ENCODE_CTX, decltype(&EVP_ENCODE_CTX_free)> ctx(EVP_ENCODE_CTX_new(),
                                                                      EVP_ENCODE_CTX_free);
  std::string out(ATTACHMENT_BYTES + 64, '\0');
  double best = 1e9;
  for (int round = 0; round < 3; ++round) {
    const auto start = std::chrono::steady_clock::now();
    for (const auto& body : s.bodies) {
      int len = 0, tail = 0;
      EVP_DecodeInit(ctx.get());
      EVP_DecodeUpdate(ctx.get(), reinterpret_cast<unsigned char*>(out.data()), &len,
                       reinterpret_cast<const unsigned char*>(body.data()), static_cast<int>(body.size()));
      EVP_DecodeFinal(ctx.get(), reinterpret_cast<unsigned char*>(out.data()) + len, &tail);
      benchmark::DoNotOptimize(out.data());
    }
    best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  }
  std::size_t bytes = 0;
  for (const auto& body : s.bodies) bytes += body.size();
  return best / static_cast<double>(bytes);
}

// Runs `work` per iteration and reports MB/s of the message and the ratio to base64 decoding.
template <typename Work>
void run(benchmark::State& state, Work work) {
  const Sample& s = sample();
  double seconds = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    work();
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  }
  const double bytes = static_cast<double>(s.message.size()) * static_cast<double>(state.iterations());
  const double mb_s = bytes / seconds / 1e6;
  const double base64_mb_s = 1.0 / base64_seconds_per_byte() / 1e6;
  state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
  state.counters["MB_s"] = mb_s;
  state.counters["base64_MB_s"] = base64_mb_s;
  state.counters["ratio_to_base64"] = mb_s / base64_mb_s;
}

void BM_EmlOpen(benchmark::State& state) {
  run(state, [] { benchmark::DoNotOptimize(eml::EmlDocument::open(sample().message)); });
}
BENCHMARK(BM_EmlOpen)->Unit(benchmark::kMillisecond);

void BM_EmlOpenAndParagraphs(benchmark::State& state) {
  run(state, [] {
    auto doc = eml::EmlDocument::open(sample().message);
    benchmark::DoNotOptimize(doc->paragraphs());
  });
}
BENCHMARK(BM_EmlOpenAndParagraphs)->Unit(benchmark::kMillisecond);

// What loading a message costs: opening it and decoding every attachment.
void BM_EmlOpenAndAttachments(benchmark::State& state) {
  run(state, [] {
    auto doc = eml::EmlDocument::open(sample().message);
    benchmark::DoNotOptimize(doc->attachments());
  });
}
BENCHMARK(BM_EmlOpenAndAttachments)->Unit(benchmark::kMillisecond);

void BM_EmlApply(benchmark::State& state) {
  const auto doc = eml::EmlDocument::open(sample().message);
  std::vector<docx::Replacement> replacements;
  for (std::size_t p = 0; p < doc->index().size(); p += 7) {
    const std::string text = doc->paragraph_text(p);
    if (text.find("Anna") == 5) replacements.push_back({"[P1]", p, 5, 9});
  }
  const std::vector<std::pair<std::size_t, std::string>> bodies = {
      {doc->attachments().front().part_index, "PDF"}};
  eml::WriteOptions options;
  options.terms = {"Anna Nowak"};
  options.strip_tracking_headers = true;
  options.markers = {{"Redacted", "1"}};
  run(state, [&] { benchmark::DoNotOptimize(doc->apply(replacements, bodies, options)); });
  state.counters["replacements"] = static_cast<double>(replacements.size());
}
BENCHMARK(BM_EmlApply)->Unit(benchmark::kMillisecond);

}  // namespace
