// Loading the models and binding the libraries once per process, the status records and the
// commands. Bindings are once per process, so every case that binds runs in a child process; the
// staged build tree (share/<app id>, lib/<app id> linked to third_party/) is the installation and a
// temporary folder its data folder.
#include "desktop/src/models.h"

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "desktop/src/messages.h"
#include "desktop/src/progress.h"
#include "engine/src/pdf/pdf.h"
#include "ner/src/engine.h"
#include "ner/tests/support/python.h"
#include "ocr/src/ocr.h"
#include "vault/tests/support/scratch.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using vault_test::Scratch;

// ZR_TEST_DATA_DIR is <repo>/desktop/tests/data.
const fs::path REPO = fs::path(ZR_TEST_DATA_DIR).parent_path().parent_path().parent_path();
const fs::path PAGE_SCRIPT = REPO / "ocr/tests/support/ocr_models.py";
const fs::path TINY_GLINER = REPO / "ner/tests/support/tiny_gliner.py";
const fs::path THIRD_PARTY = ZR_THIRD_PARTY_DIR;

// The staged library folder of the build tree this test runs in: <build>/lib/<app id>.
fs::path staged_lib() {
  const fs::path exe = fs::read_symlink("/proc/self/exe");
  return exe.parent_path().parent_path() / "lib" / host::APP_ID;
}

// Runs `body` in a forked child process, so that its bindings are the process's first; "" is
// success, anything else the failure, which the parent reports.
std::string in_child(std::string (*body)()) {
  int pipe_fds[2];
  if (::pipe(pipe_fds) != 0) return "no pipe";
  std::fflush(nullptr);
  const pid_t pid = ::fork();
  if (pid < 0) return "no fork";
  if (pid == 0) {
    ::close(pipe_fds[0]);
    const std::string failure = body();
    for (std::size_t at = 0; at < failure.size();) {
      const ssize_t put = ::write(pipe_fds[1], failure.data() + at, failure.size() - at);
      if (put <= 0) break;
      at += static_cast<std::size_t>(put);
    }
    std::_Exit(failure.empty() ? 0 : 1);
  }
  ::close(pipe_fds[1]);
  std::string failure;
  char buffer[512];
  for (ssize_t got; (got = ::read(pipe_fds[0], buffer, sizeof buffer)) > 0;) failure.append(buffer, got);
  ::close(pipe_fds[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  if (!WIFEXITED(status)) return "the child did not exit: " + failure;
  if (WEXITSTATUS(status) != 0 && failure.empty()) return "the child failed without a message";
  return failure;
}

#define RUN_IN_CHILD(body) EXPECT_EQ(in_child(body), "")

json parsed(const std::string& text) { return json::parse(text); }

// ---- The load loop over a stand-in engine ----

struct Slot {
  states::Guarded<std::shared_ptr<const int>> engine;
  std::mutex gate;
  std::atomic<std::uint64_t> generation{0};
};

struct Resolved {
  std::optional<std::string> model_dir = "m";
};

// A loader that counts its loads and waits to be let go.
class SlowLoader {
 public:
  models::Result<std::optional<std::shared_ptr<const int>>> operator()(const Resolved&) {
    std::unique_lock lock(mutex_);
    ++started_;
    changed_.notify_all();
    changed_.wait(lock, [&] { return released_; });
    return std::make_shared<const int>(started_);
  }
  void wait_started(int n) {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return started_ >= n; });
  }
  void release() {
    std::lock_guard lock(mutex_);
    released_ = true;
    changed_.notify_all();
  }
  int started() {
    std::lock_guard lock(mutex_);
    return started_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  int started_ = 0;
  bool released_ = false;
};

auto take(Slot& slot, SlowLoader& loader) {
  return models::gated_load<int>(
      slot.engine, slot.gate, slot.generation, [] { return models::Result<Resolved>(Resolved{}); },
      [&](const Resolved& r) { return loader(r); });
}

TEST(GatedLoad, TwoCallersShareOneLoad) {
  Slot slot;
  SlowLoader loader;
  decltype(take(slot, loader)) first, second;
  std::thread a([&] { first = take(slot, loader); });
  loader.wait_started(1);
  std::thread b([&] { second = take(slot, loader); });
  std::this_thread::sleep_for(std::chrono::milliseconds(50));  // b reaches the gate and waits
  loader.release();
  a.join();
  b.join();
  ASSERT_TRUE(first && *first && second && *second);
  EXPECT_EQ((*first)->engine, (*second)->engine);
  EXPECT_TRUE((*first)->kept && (*second)->kept);
  EXPECT_EQ(loader.started(), 1);
  EXPECT_EQ(slot.engine.get(), (*first)->engine);
}

TEST(GatedLoad, ChangeDuringLoadKeepsTheSlotEmpty) {
  Slot slot;
  SlowLoader loader;
  decltype(take(slot, loader)) first;
  std::thread a([&] { first = take(slot, loader); });
  loader.wait_started(1);
  slot.generation.fetch_add(1);  // what configure_ner does while the load runs
  slot.engine.set(nullptr);
  loader.release();
  a.join();
  ASSERT_TRUE(first && *first && (*first)->engine);
  EXPECT_FALSE((*first)->kept);
  EXPECT_EQ(slot.engine.get(), nullptr);
  auto again = take(slot, loader);
  ASSERT_TRUE(again && *again);
  EXPECT_TRUE((*again)->kept);
  EXPECT_EQ(loader.started(), 2);
  EXPECT_EQ(slot.engine.get(), (*again)->engine);
}

TEST(GatedLoad, NoFolderAndFailuresLeaveTheSlotEmpty) {
  Slot slot;
  auto none = models::gated_load<int>(
      slot.engine, slot.gate, slot.generation,
      [] { return models::Result<Resolved>(Resolved{std::nullopt}); },
      [](const Resolved&) -> models::Result<std::optional<std::shared_ptr<const int>>> {
        return std::nullopt;
      });
  ASSERT_TRUE(none);
  EXPECT_FALSE(*none);
  auto failed = models::gated_load<int>(
      slot.engine, slot.gate, slot.generation, [] { return models::Result<Resolved>(Resolved{}); },
      [](const Resolved&) -> models::Result<std::optional<std::shared_ptr<const int>>> {
        return std::unexpected(std::string("broken"));
      });
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "broken");
  EXPECT_EQ(slot.engine.get(), nullptr);
}

// A caller that finds the slot empty reports the model stage before it waits at the gate, so a
// detection that waits for another caller's load shows that the model is loading.
TEST(EnsureNer, AWaitingCallerAnnouncesTheModelStage) {
  Scratch s;
  const host::App app{s.path()};
  states::NerShared shared;
  ASSERT_TRUE(models::configure_ner(app, shared, "/somewhere", std::nullopt, false));
  std::mutex mutex;
  std::condition_variable changed;
  int started = 0;
  bool released = false;
  const models::NerLoader loader = [&](const host::Host&, const discovery::ResolvedNer&)
      -> models::Result<std::optional<std::shared_ptr<const ner::NerEngine>>> {
    std::unique_lock lock(mutex);
    ++started;
    changed.notify_all();
    changed.wait(lock, [&] { return released; });
    return std::unexpected(std::string("no engine here"));
  };
  std::thread a([&] { (void)models::ensure_ner(app, shared, loader); });
  {
    std::unique_lock lock(mutex);
    changed.wait(lock, [&] { return started >= 1; });
  }
  std::vector<progress::Stage> stages;
  std::thread b([&] {
    progress::scope(
        [&](const progress::Progress& p) {
          std::lock_guard lock(mutex);
          stages.push_back(p.stage);
          changed.notify_all();
        },
        [&] { (void)models::ensure_ner(app, shared, loader); });
  });
  bool announced = false;
  {
    std::unique_lock lock(mutex);
    announced = changed.wait_for(lock, std::chrono::seconds(20), [&] { return !stages.empty(); });
    released = true;
    changed.notify_all();
  }
  a.join();
  b.join();
  EXPECT_TRUE(announced) << "no stage reported while waiting for the other load";
  ASSERT_FALSE(stages.empty());
  EXPECT_EQ(stages.front(), progress::Stage::Model);
}

// ---- Commands without a binding ----

TEST(ConfigureNer, BlankStoresNullAndEveryCallEmptiesTheSlot) {
  Scratch s;
  const host::App app{s.path()};
  states::NerShared shared;
  shared.hits->put("k", {});
  auto r = models::configure_ner(app, shared, "   ", std::nullopt, false);
  ASSERT_TRUE(r) << r.error();
  const json j = parsed(r->to_json());
  EXPECT_TRUE(j["modelDir"].is_null());
  EXPECT_TRUE(j["loadMs"].is_null());
  EXPECT_EQ(j["source"], "none");
  EXPECT_EQ(shared.generation.load(), 1u);
  EXPECT_EQ(shared.hits->size(), 0u);
  auto stored = host::host(app)->load_settings();
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->ner_model_dir, std::nullopt);

  // The same values again still move the generation on and empty the cache.
  shared.hits->put("k", {});
  ASSERT_TRUE(models::configure_ner(app, shared, std::nullopt, std::nullopt, false));
  EXPECT_EQ(shared.generation.load(), 2u);
  EXPECT_EQ(shared.hits->size(), 0u);

  // Kept as given, not trimmed.
  auto spaced = models::configure_ner(app, shared, " /x/model ", " /x/lib.so", false);
  ASSERT_TRUE(spaced);
  EXPECT_EQ(spaced->model_dir, " /x/model ");
  EXPECT_EQ(spaced->ort_dylib, " /x/lib.so");
  EXPECT_EQ(spaced->source, "explicit");
  EXPECT_EQ(spaced->effective_model_dir, " /x/model ");
}

TEST(LoadNer, DisabledAnswersItsNoteWithATime) {
  Scratch s;
  const host::App app{s.path()};
  states::NerShared shared;
  ASSERT_TRUE(models::configure_ner(app, shared, "/somewhere", std::nullopt, true));
  auto r = models::load_ner(app, shared);
  ASSERT_TRUE(r) << r.error();
  EXPECT_FALSE(r->loaded);
  EXPECT_EQ(r->source, "disabled");
  EXPECT_TRUE(r->load_ms.has_value());
  EXPECT_EQ(r->note, "识别模型已停用。");
  EXPECT_EQ(r->effective_model_dir, std::nullopt);
}

TEST(StatusRecords, KeysInOrderAndSettingsErrors) {
  Scratch s;
  const host::App app{s.path()};
  states::NerShared ner;
  states::OcrShared ocr;
  auto n = models::get_ner_status(app, ner);
  ASSERT_TRUE(n);
  auto keys_of = [](const std::string& text) {
    const auto j = nlohmann::ordered_json::parse(text);
    std::vector<std::string> keys;
    for (const auto& [k, v] : j.items()) keys.push_back(k);
    return keys;
  };
  EXPECT_EQ(keys_of(n->to_json()),
            (std::vector<std::string>{"modelDir", "ortDylib", "disabled", "source", "effectiveModelDir",
                                      "effectiveOrtDylib", "defaultModelDir", "loaded", "loadMs", "note"}));
  auto p = models::get_pdf_status(app);
  ASSERT_TRUE(p);
  EXPECT_EQ(keys_of(p->to_json()),
            (std::vector<std::string>{"library", "source", "effectiveLibrary", "defaultDir", "bound",
                                      "boundTo", "rasterOnly", "note"}));
  auto o = models::get_ocr_status(app, ocr);
  ASSERT_TRUE(o);
  EXPECT_EQ(o->to_json().substr(0, 12), "{\"modelDir\":");

  // A broken settings file fails every status and configure command, and nothing is written.
  vault_test::spit(s.path() / "settings.json", "{");
  EXPECT_FALSE(models::get_ner_status(app, ner));
  EXPECT_FALSE(models::get_ocr_status(app, ocr));
  EXPECT_FALSE(models::get_pdf_status(app));
  EXPECT_FALSE(models::configure_pdf(app, "/x"));
  EXPECT_FALSE(models::configure_ner(app, ner, std::nullopt, std::nullopt, false));
  EXPECT_EQ(ner.generation.load(), 0u);
  EXPECT_EQ(vault_test::slurp(s.path() / "settings.json"), "{");
}

TEST(ConfigureOcr, StoresAndEmptiesTheSlot) {
  Scratch s;
  const host::App app{s.path()};
  states::OcrShared shared;
  auto r = models::configure_ocr(app, shared, " ", true);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->model_dir, std::nullopt);
  EXPECT_TRUE(r->disabled);
  EXPECT_EQ(r->source, "disabled");
  EXPECT_FALSE(r->loaded);
  auto e = models::ensure_ocr(app, shared);
  ASSERT_TRUE(e);
  EXPECT_FALSE(*e);
}

// ---- Bindings, each in a fresh process ----

std::string pdf_status_and_restart_note() {
  Scratch s;
  const host::App app{s.path()};
  auto before = models::get_pdf_status(app);
  if (!before || before->bound || before->note) return "an unbound engine is not bound false without a note";
  if (before->source != "auto" || before->effective_library != (staged_lib() / "libpdfium.so").string())
    return "the staged library was not found beside share/<app id>: " +
           before->effective_library.value_or("-");

  const fs::path folder = s.path() / "other";
  fs::create_directories(folder);
  auto configured = models::configure_pdf(app, folder.string());
  if (!configured || configured->library != folder.string() ||
      configured->effective_library != (folder / "libpdfium.so").string() || configured->note)
    return "configure_pdf with a folder does not show the folder's library";
  if (!models::configure_pdf(app, std::nullopt)) return "configure_pdf to automatic failed";

  auto h = host::host(app);
  auto bound = h->ensure_pdf();
  if (!bound || !*bound) return "the staged PDFium did not bind: " + (bound ? std::string() : bound.error());
  auto after = models::configure_pdf(app, folder.string());
  if (!after || !after->bound || after->bound_to != (staged_lib() / "libpdfium.so").string())
    return "the bound library is not shown";
  if (after->note != "The PDF runtime library location changed; restart the app for it to take effect.")
    return "no restart note once bound to another library";
  auto refused = h->ensure_pdf();
  if (refused) return "binding another library after the first succeeded";

  // Nothing resolved: whether an engine is bound.
  const host::Host bare = host::Host::make(s.path() / "d", s.path() / "c", {s.path() / "empty"});
  auto whether = bare.ensure_pdf();
  if (!whether || !*whether) return "ensure_pdf with nothing resolved does not answer the binding";
  return "";
}

TEST(PdfBinding, StatusConfigureAndRestartNote) { RUN_IN_CHILD(pdf_status_and_restart_note); }

std::string nothing_resolved_unbound() {
  Scratch s;
  const host::Host bare = host::Host::make(s.path() / "d", s.path() / "c", {s.path() / "empty"});
  auto whether = bare.ensure_pdf();
  if (!whether || *whether) return "ensure_pdf with nothing resolved and nothing bound is not false";
  return "";
}

TEST(PdfBinding, NothingResolvedNothingBound) { RUN_IN_CHILD(nothing_resolved_unbound); }

std::string pdfium_in_writable_folder() {
  Scratch s;
  const fs::path folder = s.path() / "shared";
  fs::create_directories(folder);
  fs::copy_file(THIRD_PARTY / "pdfium/libpdfium.so", folder / "libpdfium.so");
  ::chmod(folder.c_str(), 0777);
  const host::App app{s.path()};
  if (!models::configure_pdf(app, folder.string())) return "configure_pdf failed";
  auto r = host::host(app)->ensure_pdf();
  if (r) return "a library in a folder others can write was loaded";
  const std::string want = (folder / "libpdfium.so").string() + " is writable by other users";
  if (r.error().find(want) == std::string::npos) return "the refusal does not name the path: " + r.error();
  if (pdf::PdfEngine::current()) return "the refusal left an engine bound";
  return "";
}

TEST(SafeLibraries, PdfiumInAFolderOthersCanWrite) { RUN_IN_CHILD(pdfium_in_writable_folder); }

std::string runtime_chosen_then_changed() {
  if (std::getenv("ORT_DYLIB_PATH")) return "";  // the runtime is the environment's here
  Scratch s;
  const host::App app{s.path()};
  const fs::path model = s.path() / "tiny";
  if (!test_support::run_python(TINY_GLINER, {model.string()}).empty()) return "the tiny model was not made";
  const std::string a = (staged_lib() / "libonnxruntime.so.1").string();
  const std::string b = (s.path() / "elsewhere/libonnxruntime.so.1").string();
  states::NerShared shared;

  auto first = models::configure_ner(app, shared, model.string(), a, false);
  if (!first || first->note) return "a first choice has a note";
  auto loaded = models::load_ner(app, shared);
  if (!loaded) return "the first load failed: " + loaded.error();
  if (!loaded->loaded || !loaded->load_ms || loaded->note) return "the first load is not shown as loaded";
  if (host::bound_runtime() != a) return "the bound label is not the chosen path";
  if (std::getenv("ORT_DYLIB_PATH")) return "loading changed the environment";
  auto handle = models::ensure_ner(app, shared);
  if (!handle || !*handle || (*handle)->hits != shared.hits) return "the loaded engine is not shared";

  auto changed = models::configure_ner(app, shared, model.string(), b, false);
  if (!changed || changed->note != "运行库路径已更改，重启应用后生效。" || changed->loaded)
    return "another runtime does not give the restart note";
  auto refused = models::load_ner(app, shared);
  if (refused ||
      refused.error() != "The runtime library path changed; restart the app for it to take effect.")
    return "a load with another runtime is not refused with the restart text";

  auto back = models::configure_ner(app, shared, model.string(), a, false);
  if (!back || back->note) return "the first runtime again still has a note";
  auto again = models::load_ner(app, shared);
  if (!again || !again->loaded) return "a load with the first runtime again failed";
  return "";
}

TEST(RuntimeBinding, ChosenThenChangedThenBack) { RUN_IN_CHILD(runtime_chosen_then_changed); }

std::string ort_in_writable_folder() {
  if (std::getenv("ORT_DYLIB_PATH")) return "";
  Scratch s;
  const fs::path folder = s.path() / "shared";
  fs::create_directories(folder);
  fs::copy_file(THIRD_PARTY / "onnxruntime/lib/libonnxruntime.so.1", folder / "libonnxruntime.so.1");
  ::chmod(folder.c_str(), 0777);
  auto r = host::host(host::App{s.path()})->bind_runtime(folder / "libonnxruntime.so.1");
  if (r) return "a runtime in a folder others can write was loaded";
  if (r.error().find((folder / "libonnxruntime.so.1").string() + " is writable by other users") ==
      std::string::npos)
    return "the refusal does not name the path: " + r.error();
  if (host::bound_runtime()) return "a refused load fixed the runtime's label";
  return "";
}

TEST(SafeLibraries, RuntimeInAFolderOthersCanWrite) { RUN_IN_CHILD(ort_in_writable_folder); }

// A model folder whose files were cut short or emptied after it was chosen: each load fails with the
// load-failure text, nothing is kept, and the mended folder loads on the next call.
std::string damaged_model_files() {
  if (std::getenv("ORT_DYLIB_PATH")) return "";
  Scratch s;
  const host::App app{s.path()};
  const fs::path model = s.path() / "tiny";
  if (!test_support::run_python(TINY_GLINER, {model.string()}).empty()) return "the tiny model was not made";
  const std::string runtime = (staged_lib() / "libonnxruntime.so.1").string();
  states::NerShared shared;
  if (!models::configure_ner(app, shared, model.string(), runtime, false)) return "configure_ner failed";
  const auto onnx = ner::model_file(model);
  if (!onnx) return "the tiny model has no model file";
  const std::string prefix = messages::model_load_failed(false, true, "");
  struct Case {
    const char* name;
    fs::path file;
    std::size_t keep;  // bytes left
  };
  for (const Case& c :
       {Case{"model cut in half", *onnx, fs::file_size(*onnx) / 2}, Case{"model emptied", *onnx, 0},
        Case{"tokenizer cut short", model / "tokenizer.json", 100}}) {
    const std::string whole = vault_test::slurp(c.file);
    vault_test::spit(c.file, whole.substr(0, c.keep));
    auto failed = models::load_ner(app, shared);
    if (failed) return std::string(c.name) + ": the damaged folder loaded";
    if (!failed.error().starts_with(prefix)) return std::string(c.name) + ": " + failed.error();
    auto status = models::get_ner_status(app, shared);
    if (!status || status->loaded) return std::string(c.name) + ": a failed load was kept";
    vault_test::spit(c.file, whole);
    auto mended = models::load_ner(app, shared);
    if (!mended || !mended->loaded)
      return std::string(c.name) + ": the mended folder did not load: " + (mended ? "" : mended.error());
    // The next damage must be seen by a fresh load, not hidden by the engine now kept.
    if (!models::configure_ner(app, shared, model.string(), runtime, false)) return "configure_ner failed";
  }
  return "";
}

TEST(ModelFiles, DamagedFilesFailTheLoadAndMendedOnesLoad) { RUN_IN_CHILD(damaged_model_files); }

// The real runtimes through the resolvers of the staged tree: PDFium binds from lib/<app id>, the
// runtime found there loads the OCR models staged in share/<app id>, and they read a drawn line.
std::string real_runtimes_in_the_staged_tree() {
  if (std::getenv("ORT_DYLIB_PATH")) return "";
  Scratch s;
  const host::App app{s.path()};
  auto h = host::host(app);
  if (!h) return h.error();
  auto pdf = h->ensure_pdf();
  if (!pdf || !*pdf) return "PDFium did not bind: " + (pdf ? std::string() : pdf.error());
  if (pdf::PdfEngine::bound_to() != (staged_lib() / "libpdfium.so").string()) return "not the staged PDFium";

  // The downloaded folder as it is: its recogniser reads the character list beside it.
  const fs::path models =
      staged_lib().parent_path().parent_path() / "share" / host::APP_ID / "models/ppocrv6-small";
  states::OcrShared shared;
  auto status = models::get_ocr_status(app, shared);
  if (!status || status->source != "auto" || status->effective_model_dir != models.string())
    return "the staged OCR models were not found";
  auto engine = models::ensure_ocr(app, shared);
  if (!engine) return "the OCR models did not load: " + engine.error();
  if (!*engine || shared.engine.get() != **engine) return "the OCR engine is not shared";
  if (host::bound_runtime() != (staged_lib() / "libonnxruntime.so.1").string())
    return "the runtime was not the staged one: " + host::bound_runtime().value_or("-");

  const fs::path raw = s.path() / "page.raw";
  if (!test_support::run_python(PAGE_SCRIPT,
                                {"page", raw.string(), "900", "200", "text:60,60,56,Hello World"})
           .empty())
    return "the page was not drawn";
  std::ifstream in(raw, std::ios::binary);
  image::Rgb page;
  page.width = 900;
  page.height = 200;
  page.data.assign(std::istreambuf_iterator<char>(in), {});
  auto lines = (**engine)->recognize(page);
  if (!lines || lines->size() != 1) return "not one line read";
  if ((*lines)[0].text.find("Hello") == std::string::npos) return "read: " + (*lines)[0].text;
  return "";
}

TEST(RealRuntimes, LoadThroughTheStagedTree) { RUN_IN_CHILD(real_runtimes_in_the_staged_tree); }

}  // namespace
