// Processing a reviewed document, and refilling what it wrote.
//
// Process: a generated 200-page Word package (2,000 paragraphs, each with one ticked person name of
// 500 people) through `process_prepared_for_review` in a scratch vault. Reported: the whole call and
// its stages as its own progress reports divide it (plan; render, which includes the package re-scan;
// the paragraph re-scan and the naming; the report, the matter save, the output record and the four
// file writes), beside a raw copy of the package's entries (the archive rebuilt with nothing
// replaced) written to the same folder the same way, in the same iterations.
//
// Refill: texts of 2.5, 5 and 10 MB with one placeholder per kilobyte (10,000 at 10 MB) of a matter
// that gave out as many, refilled through `refill` as the recorded output itself and as a text made
// elsewhere from it, beside a plain read and write of the same file. Linear: ns_per_byte stays flat
// from one size to the next.
//
// Times are wall-clock (the call fsyncs), with refill's CPU time beside; each matter lives in a scratch
// vault removed at the end.
#include <stdlib.h>
#include <time.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <system_error>
#include <vector>

#include <benchmark/benchmark.h>

#include "bench/made_up_names.h"
#include "desktop/src/host.h"
#include "desktop/src/pipeline/process.h"
#include "desktop/src/pipeline/refill_doc.h"
#include "desktop/src/pipeline/views.h"
#include "desktop/src/progress.h"
#include "engine/src/package.h"
#include "engine/tests/support/zip_fixture.h"
#include "vault/src/keystore.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// The thread's CPU time: on a shared machine the linearity of refill shows in it, not in the wall clock.
double cpu_seconds() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

double seconds(Clock::time_point a, Clock::time_point b) {
  return std::chrono::duration<double>(b - a).count();
}

// A scratch folder with a vault and one Label matter; removed with everything in it.
class Scratch {
 public:
  Scratch() {
    std::string pattern = (fs::temp_directory_path() / "process-bench-XXXXXX").string();
    root_ = ::mkdtemp(pattern.data());
    keystore::InjectedKeyStore keys{"000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f"};
    auto opened = vault::Vault::open(root_ / "vault", keys);
    if (!opened) return;
    vault_.emplace(std::move(*opened));
    auto state = vault_->create_matter("Bench", vault::PlaceholderStyle::Label);
    if (!state || !vault_->save(*state)) return;
    id_ = state->meta.id;
    fs::create_directories(root_ / "docs");
  }
  Scratch(const Scratch&) = delete;  // owns the folder
  Scratch& operator=(const Scratch&) = delete;
  ~Scratch() {
    vault_.reset();
    std::error_code ec;
    fs::remove_all(root_, ec);
  }
  bool ok() const { return vault_ && !id_.empty(); }
  const vault::Vault& vault() const { return *vault_; }
  const std::string& id() const { return id_; }
  fs::path docs() const { return root_ / "docs"; }

 private:
  fs::path root_;
  std::optional<vault::Vault> vault_;
  std::string id_;
};

const report::Seed SEED{};

std::string name_of(std::size_t e) { return bench_names::word(e, 4) + " " + bench_names::word(e + 7, 4); }

// A loaded document with one ticked person detection per name found in its paragraphs.
pipeline::PreparedDoc prepared(std::string bytes, std::string_view extension,
                               const std::vector<std::string>& names) {
  auto loaded = pipeline::load_bytes(bytes, extension, nullptr, 0);
  pipeline::PreparedDoc doc;
  if (!loaded) return doc;
  doc.paragraphs = pipeline::doc_paragraphs(loaded->doc);
  for (std::size_t p = 0; p < doc.paragraphs.size(); ++p) {
    for (const std::string& name : names) {
      const std::size_t at = doc.paragraphs[p].find(name);
      if (at == std::string::npos) continue;
      pipeline::FlatDetection d;
      d.detection.text = name;
      d.detection.label = "person";
      d.detection.start = at;
      d.detection.end = at + name.size();
      d.detection.score = 0.95;
      d.para = p;
      d.index = doc.detections.size();
      doc.detections.push_back(std::move(d));
    }
  }
  doc.hidden = std::move(loaded->risks);
  doc.doc = std::move(loaded->doc);
  doc.bytes = std::move(bytes);
  return doc;
}

std::set<std::uint64_t> all_of(const pipeline::PreparedDoc& doc) {
  std::set<std::uint64_t> out;
  for (const auto& d : doc.detections) out.insert(d.index);
  return out;
}

// Processes `doc` as a batch would: the matter locked and loaded, the prepared document handed in.
pipeline::ProcessResult process(const Scratch& s, pipeline::PreparedDoc doc, const fs::path& input) {
  auto lock = s.vault().lock_matter(s.id());
  if (!lock) return std::unexpected(pipeline::ProcessError(lock.error().message()));
  auto state = s.vault().load_held(s.id());
  if (!state) return std::unexpected(pipeline::ProcessError(state.error().message()));
  const std::set<std::uint64_t> selection = all_of(doc);
  return pipeline::process_prepared_for_review(s.vault(), *lock, *state, std::move(doc), input, "share",
                                               selection, {}, false, "bench", SEED, pdf::RedactMode::Auto,
                                               nullptr, std::nullopt);
}

// 200 pages of ten paragraphs, each paragraph with one of 500 names.
std::string pages_docx(std::vector<std::string>& names) {
  for (std::size_t e = 0; e < 500; ++e) names.push_back(name_of(e));
  std::string body = "<w:document xmlns:w=\"urn:w\"><w:body>";
  for (std::size_t p = 0; p < 2000; ++p) {
    body += "<w:p><w:r><w:t xml:space=\"preserve\">Clause " + std::to_string(p) + ": the parties, " +
            names[p % 500] + " and the company, agree to the terms set out below in full.</w:t></w:r>";
    if (p % 10 == 9) body += "<w:r><w:br w:type=\"page\"/></w:r>";
    body += "</w:p>";
  }
  body += "</w:body></w:document>";
  return zip_fixture::build(
      {{"[Content_Types].xml",
        "<Types xmlns=\"urn:ct\"><Default Extension=\"xml\" ContentType=\"application/xml\"/></Types>"},
       {"_rels/.rels",
        "<Relationships xmlns=\"urn:rel\"><Relationship Id=\"rId1\" Type=\"urn:doc\" "
        "Target=\"word/document.xml\"/></Relationships>"},
       {"word/document.xml", body}});
}

void BM_ProcessWordPackage(benchmark::State& state) {
  Scratch scratch;
  if (!scratch.ok()) {
    state.SkipWithError("scratch vault");
    return;
  }
  std::vector<std::string> names;
  const std::string bytes = pages_docx(names);
  const fs::path input = scratch.docs() / "agreement.docx";
  if (!host::write_replace(input, bytes)) {
    state.SkipWithError("input");
    return;
  }
  const fs::path copy_path = scratch.docs() / "Redacted" / "agreement.copy.docx";

  // Seconds from the call's start to each stage it announces, and to its end.
  std::map<progress::Stage, Clock::time_point> marks;
  double whole_s = 0, plan_s = 0, render_s = 0, check_s = 0, report_s = 0, copy_s = 0, copy_mem_s = 0;
  std::size_t items = 0;
  for (auto _ : state) {
    pipeline::PreparedDoc fresh = prepared(bytes, "docx", names);  // moved into the call, as a batch does
    marks.clear();
    const auto t0 = Clock::now();
    auto out = progress::scope([&](const progress::Progress& p) { marks.emplace(p.stage, Clock::now()); },
                               [&] { return process(scratch, std::move(fresh), input); });
    const auto t1 = Clock::now();
    auto copied = package::rebuild(bytes, {}, {});
    const auto t2 = Clock::now();
    const bool wrote = copied && host::write_replace(copy_path, *copied).has_value();
    const auto t3 = Clock::now();
    if (!out || !wrote || marks.size() != 3) {
      state.SkipWithError(out ? "raw copy failed" : pipeline::error_text(out.error()).c_str());
      return;
    }
    whole_s += seconds(t0, t1);
    plan_s += seconds(t0, marks[progress::Stage::Write]);
    render_s += seconds(marks[progress::Stage::Write], marks[progress::Stage::Check]);
    check_s += seconds(marks[progress::Stage::Check], marks[progress::Stage::Report]);
    report_s += seconds(marks[progress::Stage::Report], t1);
    copy_mem_s += seconds(t1, t2);
    copy_s += seconds(t1, t3);
    items = out->replaced;
    state.SetIterationTime(seconds(t0, t1));
  }
  const auto n = static_cast<double>(state.iterations());
  state.counters["items"] = static_cast<double>(items);
  state.counters["package_kb"] = static_cast<double>(bytes.size()) / 1024;
  state.counters["plan_ms"] = plan_s / n * 1e3;
  state.counters["render_ms"] = render_s / n * 1e3;
  state.counters["rescan_name_ms"] = check_s / n * 1e3;
  state.counters["report_write_ms"] = report_s / n * 1e3;
  state.counters["raw_copy_ms"] = copy_s / n * 1e3;
  state.counters["raw_copy_in_memory_ms"] = copy_mem_s / n * 1e3;
  state.counters["whole_over_raw_copy"] = whole_s / copy_s;
}
BENCHMARK(BM_ProcessWordPackage)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

constexpr std::string_view FILLER =
    "the parties agreed to the terms set out below, as recorded in the minutes.";

// A text of about `bytes` bytes: numbered lines, every twelfth with a name of its own (one per
// kilobyte or so); the names are returned.
std::string long_text(std::size_t bytes, std::vector<std::string>& names) {
  std::string text;
  text.reserve(bytes + 256);
  for (std::size_t line = 0; text.size() < bytes; ++line) {
    text += "Line " + std::to_string(line) + ": ";
    if (line % 12 == 5) {
      names.push_back(name_of(names.size()));
      text += names.back() + " wrote that ";
    }
    text += FILLER;
    text += "\r\n";
  }
  return text;
}

// The output with every placeholder moved into new words, so that no output record matches.
std::string derived_from(std::string_view output) {
  std::string out;
  out.reserve(output.size() + output.size() / 8);
  std::size_t start = 0;
  while (start < output.size()) {
    std::size_t end = output.find('\n', start);
    end = end == std::string_view::npos ? output.size() : end + 1;
    const std::string_view line = output.substr(start, end - start);
    const std::size_t open = line.find('[');
    const std::size_t close = line.find(']');
    if (open != std::string_view::npos && close != std::string_view::npos && open < close)
      out += "Summary: it was " + std::string(line.substr(open, close + 1 - open)) + " who called back.\n";
    else
      out += line;
    start = end;
  }
  return out;
}

void BM_RefillText(benchmark::State& state) {
  Scratch scratch;
  if (!scratch.ok()) {
    state.SkipWithError("scratch vault");
    return;
  }
  std::vector<std::string> names;
  const std::string text = long_text(static_cast<std::size_t>(state.range(0)) << 10, names);
  const fs::path input = scratch.docs() / "minutes.txt";
  if (!host::write_replace(input, text)) {
    state.SkipWithError("input");
    return;
  }
  auto written = process(scratch, prepared(text, "txt", names), input);
  if (!written) {
    state.SkipWithError(pipeline::error_text(written.error()).c_str());
    return;
  }
  const fs::path output = written->output;
  const fs::path derived = scratch.docs() / "summary.txt";
  auto output_bytes = pipeline::read_file(output);
  if (!output_bytes || !host::write_replace(derived, derived_from(*output_bytes))) {
    state.SkipWithError("derived text");
    return;
  }
  const fs::path copy = scratch.docs() / "copy.txt";
  double recorded_s = 0, derived_s = 0, copy_s = 0, recorded_cpu_s = 0;
  std::uint64_t as_written = 0, unrecorded = 0;
  for (auto _ : state) {
    const double c0 = cpu_seconds();
    const auto t0 = Clock::now();
    auto own = pipeline::refill(scratch.vault(), scratch.id(), output);
    const auto t1 = Clock::now();
    recorded_cpu_s += cpu_seconds() - c0;
    auto other = pipeline::refill(scratch.vault(), scratch.id(), derived);
    const auto t2 = Clock::now();
    auto raw = pipeline::read_file(output);
    const bool copied = raw && host::write_replace(copy, *raw).has_value();
    const auto t3 = Clock::now();
    if (!own || !other || !copied) {
      state.SkipWithError(!own ? own.error().c_str() : !other ? other.error().c_str() : "copy");
      return;
    }
    recorded_s += seconds(t0, t1);
    derived_s += seconds(t1, t2);
    copy_s += seconds(t2, t3);
    as_written = own->as_written;
    unrecorded = other->unrecorded;
    state.SetIterationTime(seconds(t0, t1));
  }
  const auto n = static_cast<double>(state.iterations());
  const auto size = static_cast<double>(output_bytes->size());
  state.counters["mb"] = size / (1 << 20);
  state.counters["placeholders"] = static_cast<double>(names.size());
  state.counters["as_written"] = static_cast<double>(as_written);
  state.counters["unrecorded"] = static_cast<double>(unrecorded);
  state.counters["recorded_ms"] = recorded_s / n * 1e3;
  state.counters["derived_ms"] = derived_s / n * 1e3;
  state.counters["read_write_ms"] = copy_s / n * 1e3;
  state.counters["recorded_ns_per_byte"] = recorded_s / n / size * 1e9;
  state.counters["derived_ns_per_byte"] = derived_s / n / size * 1e9;
  state.counters["recorded_over_read_write"] = recorded_s / copy_s;
  state.counters["recorded_cpu_ns_per_byte"] = recorded_cpu_s / n / size * 1e9;
}
BENCHMARK(BM_RefillText)
    ->Arg(2560)
    ->Arg(5120)
    ->Arg(10240)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);

}  // namespace
