// Discovery over temporary folders standing in for the installation's search folders.
#include "desktop/src/discovery.h"

#include <gtest/gtest.h>

#include "desktop/src/host.h"
#include "vault/tests/support/scratch.h"

namespace {

namespace fs = std::filesystem;
using discovery::OcrSource;
using discovery::PdfiumSource;
using vault_test::Scratch;

void touch(const fs::path& p) {
  fs::create_directories(p.parent_path());
  vault_test::spit(p, "x");
}

void complete_ner(const fs::path& dir) {
  touch(dir / "tokenizer.json");
  touch(dir / "onnx/model.onnx");
}

fs::path ner_dir(const fs::path& search) { return search / "models/gliner-x-base"; }
fs::path runtime_in(const fs::path& search, std::string_view folder) {
  return search / "models" / folder / "lib/libonnxruntime.so.1";
}

TEST(RuntimeFolderVersion, ReadsTheLastDashPart) {
  struct Case {
    std::string_view name;
    std::vector<std::uint32_t> version;
  };
  const Case CASES[] = {
      {"onnxruntime-linux-x64-1.20.1", {1, 20, 1}},
      {"onnxruntime-linux-x64-1.9.0", {1, 9, 0}},
      {"onnxruntime-custom", {}},
      {"onnxruntime", {}},       // no dash: the whole name, not a number
      {"7", {7}},                // no dash, a number
      {"onnxruntime-1..2", {}},  // an empty piece
      {"onnxruntime-1.2-", {}},  // nothing after the last dash
      {"onnxruntime-4294967295", {4294967295u}},
      {"onnxruntime-4294967296", {}},  // past 32 bits
      {"onnxruntime-1.x", {}},
      {"onnxruntime-1.2a", {}},
  };
  for (const Case& c : CASES) EXPECT_EQ(discovery::runtime_folder_version(c.name), c.version) << c.name;
}

TEST(FindOrtDylib, HighestVersionWinsAndPlainNamesFirst) {
  Scratch s;
  const fs::path d = s.path();
  touch(runtime_in(d, "onnxruntime-custom"));
  EXPECT_EQ(discovery::find_ort_dylib(d), runtime_in(d, "onnxruntime-custom"));
  touch(runtime_in(d, "onnxruntime-linux-x64-1.9.0"));
  touch(runtime_in(d, "onnxruntime-linux-x64-1.20.1"));
  fs::create_directories(d / "models/onnxruntime-linux-x64-9.0/lib");  // no library in it
  fs::create_directories(d / "models/other-2.0/lib");
  touch(d / "models/other-2.0/lib/libonnxruntime.so.1");  // not an "onnxruntime" folder
  EXPECT_EQ(discovery::find_ort_dylib(d), runtime_in(d, "onnxruntime-linux-x64-1.20.1"));
  touch(d / "models/libonnxruntime.so.1");
  EXPECT_EQ(discovery::find_ort_dylib(d), d / "models/libonnxruntime.so.1");
  touch(d / "libonnxruntime.so.1");
  EXPECT_EQ(discovery::find_ort_dylib(d), d / "libonnxruntime.so.1");
  EXPECT_EQ(discovery::find_ort_dylib(s.path() / "missing"), std::nullopt);
}

TEST(FindPdfium, FixedPlacesThenGreatestPath) {
  Scratch s;
  const fs::path d = s.path();
  touch(d / "models/pdfium-6000/bin/libpdfium.so");
  touch(d / "models/pdfium-5000/lib/libpdfium.so");
  EXPECT_EQ(discovery::find_pdfium(d), d / "models/pdfium-6000/bin/libpdfium.so");
  touch(d / "models/pdfium/libpdfium.so");
  EXPECT_EQ(discovery::find_pdfium(d), d / "models/pdfium/libpdfium.so");
  touch(d / "pdfium/libpdfium.so");
  EXPECT_EQ(discovery::find_pdfium(d), d / "pdfium/libpdfium.so");
}

// One discovery scenario: search folders made by `setup`, the environment's runtime given or not.
struct NerCase {
  std::string_view name;
  void (*setup)(const fs::path& a, const fs::path& b);
  bool env_runtime;
  OcrSource source;
  std::optional<std::string> model_in;    // "a" or "b": the chosen folder lies in that search folder
  std::optional<std::string> library_in;  // "a" or "b": the runtime "onnxruntime-x-1.0" of that folder
  std::optional<std::string> note;        // FOLDER, FOLDER_B: the model folder of the first, second folder
};

TEST(ResolveNer, DiscoveryScenarios) {
  const NerCase CASES[] = {
      {"complete model, no runtime anywhere",
       [](const fs::path& a, const fs::path&) { complete_ner(ner_dir(a)); }, false, OcrSource::None,
       std::nullopt, std::nullopt,
       "A model folder was found but the runtime library (libonnxruntime.so.1) is missing: FOLDER"},
      {"complete model, runtime from the environment",
       [](const fs::path& a, const fs::path&) { complete_ner(ner_dir(a)); }, true, OcrSource::Auto, "a",
       std::nullopt, std::nullopt},
      {"incomplete first, complete with runtime second",
       [](const fs::path& a, const fs::path& b) {
         touch(ner_dir(a) / "tokenizer.json");
         complete_ner(ner_dir(b));
         touch(runtime_in(b, "onnxruntime-x-1.0"));
       },
       false, OcrSource::Auto, "b", "b", std::nullopt},
      {"incomplete only",
       [](const fs::path& a, const fs::path&) { touch(ner_dir(a) / "onnx/model_quantized.onnx"); }, false,
       OcrSource::None, std::nullopt, std::nullopt,
       "A model folder was found but is incomplete (tokenizer.json required): FOLDER"},
      {"a runtime in another search folder does not make a model folder usable",
       [](const fs::path& a, const fs::path& b) {
         touch(runtime_in(a, "onnxruntime-x-1.0"));
         complete_ner(ner_dir(b));
       },
       false, OcrSource::None, std::nullopt, std::nullopt,
       "A model folder was found but the runtime library (libonnxruntime.so.1) is missing: FOLDER_B"},
      {"nothing: where a model goes and what it holds", [](const fs::path&, const fs::path&) {}, false,
       OcrSource::None, std::nullopt, std::nullopt,
       "No entity model was found (none is shipped with the app), so Latin-script names of people and "
       "organisations are found only from the must-redact list, titles and role words. To use a model, put "
       "a folder named gliner-x-base holding tokenizer.json and onnx/model.onnx (or "
       "onnx/model_quantized.onnx or onnx/model_f16_weights.onnx) at: FOLDER"},
  };
  for (const NerCase& c : CASES) {
    Scratch s;
    const fs::path a = s.path() / "a", b = s.path() / "b";
    fs::create_directories(a);
    fs::create_directories(b);
    c.setup(a, b);
    discovery::NerLookup lookup{{a, b}, std::nullopt, std::nullopt};
    if (c.env_runtime) lookup.ort_dylib = "/opt/ort/libonnxruntime.so.1";
    const auto r = discovery::resolve_ner({}, lookup);
    auto in = [&](const std::optional<std::string>& which) { return *which == "a" ? a : b; };
    EXPECT_EQ(r.source, c.source) << c.name;
    EXPECT_EQ(r.model_dir, c.model_in ? std::optional(ner_dir(in(c.model_in))) : std::nullopt) << c.name;
    EXPECT_EQ(r.ort_dylib,
              c.library_in ? std::optional(runtime_in(in(c.library_in), "onnxruntime-x-1.0")) : std::nullopt)
        << c.name;
    std::optional<std::string> note = c.note;
    if (note && note->find("FOLDER_B") != std::string::npos)
      note->replace(note->find("FOLDER_B"), 8, ner_dir(b).string());
    else if (note)
      note->replace(note->find("FOLDER"), 6, ner_dir(a).string());
    EXPECT_EQ(r.note, note) << c.name;
    EXPECT_EQ(r.default_dir, a / "models/gliner-x-base") << c.name;
  }
}

TEST(ResolveNer, SettingsAndEnvironment) {
  Scratch s;
  const fs::path d = s.path();
  complete_ner(ner_dir(d));
  touch(runtime_in(d, "onnxruntime-x-1.0"));
  const discovery::NerLookup lookup{{d}, std::nullopt, std::nullopt};

  settings::AppSettings off;
  off.ner_disabled = true;
  off.ner_model_dir = (d / "nowhere").string();
  const auto disabled = discovery::resolve_ner(off, lookup);
  EXPECT_EQ(disabled.source, OcrSource::Disabled);
  EXPECT_EQ(disabled.model_dir, std::nullopt);
  EXPECT_EQ(disabled.ort_dylib, std::nullopt);
  EXPECT_EQ(disabled.note, std::nullopt);

  settings::AppSettings spaced;
  spaced.ner_model_dir = ner_dir(d).string() + "  ";
  const auto as_written = discovery::resolve_ner(spaced, lookup);
  EXPECT_EQ(as_written.source, OcrSource::Explicit);
  EXPECT_EQ(as_written.model_dir, fs::path(*spaced.ner_model_dir));
  EXPECT_EQ(as_written.note,
            "The model folder is missing files it needs (tokenizer.json and one of onnx/model.onnx, "
            "onnx/model_f16_weights.onnx or onnx/model_quantized.onnx); detection will fail: " +
                *spaced.ner_model_dir);
  EXPECT_EQ(as_written.ort_dylib, runtime_in(d, "onnxruntime-x-1.0"));

  // The environment's folder; the settings' runtime wins over the search, the environment's runtime
  // leaves the choice to it.
  discovery::NerLookup env = lookup;
  env.model_dir = ner_dir(d).string();
  settings::AppSettings blank;
  blank.ner_model_dir = " \t";
  blank.ner_ort_dylib = "/chosen/libonnxruntime.so.1";
  const auto from_env = discovery::resolve_ner(blank, env);
  EXPECT_EQ(from_env.source, OcrSource::Env);
  EXPECT_EQ(from_env.note, std::nullopt);
  EXPECT_EQ(from_env.ort_dylib, fs::path("/chosen/libonnxruntime.so.1"));
  env.ort_dylib = "/env/libonnxruntime.so.1";
  EXPECT_EQ(discovery::resolve_ner({}, env).ort_dylib, std::nullopt);
}

// The note on an incomplete folder names what it lacks: the tokenizer, the model files (any one of
// which will do) or both; the OCR package files it does not hold.
TEST(ResolveNer, IncompleteFolderNotesNameOnlyWhatIsMissing) {
  const std::string any = "one of onnx/model.onnx, onnx/model_f16_weights.onnx or onnx/model_quantized.onnx";
  struct Case {
    std::vector<std::string_view> files;
    std::string missing;  // "" for a complete folder
  };
  const Case CASES[] = {
      {{"tokenizer.json"}, any},
      {{"tokenizer.json", "onnx/model.json", "model.onnx"}, any},
      {{"onnx/model_quantized.onnx"}, "tokenizer.json"},
      {{"onnx/model.onnx", "onnx/model_f16_weights.onnx"}, "tokenizer.json"},
      {{}, "tokenizer.json and " + any},
      {{"tokenizer.json", "onnx/model_f16_weights.onnx"}, ""},
  };
  for (const Case& c : CASES) {
    Scratch s;
    const fs::path m = s.path() / "model";
    fs::create_directories(m);
    for (const std::string_view f : c.files) touch(m / f);
    settings::AppSettings chosen;
    chosen.ner_model_dir = m.string();
    const auto r = discovery::resolve_ner(chosen, {{s.path()}, std::nullopt, std::nullopt});
    const std::optional<std::string> want =
        c.missing.empty() ? std::nullopt
                          : std::optional("The model folder is missing files it needs (" + c.missing +
                                          "); detection will fail: " + m.string());
    EXPECT_EQ(r.note, want) << c.missing;
    // The same folder found by the search.
    if (c.missing.empty()) continue;
    fs::create_directories(ner_dir(s.path()).parent_path());
    fs::rename(m, ner_dir(s.path()));
    EXPECT_EQ(discovery::resolve_ner({}, {{s.path()}, std::nullopt, std::nullopt}).note,
              "A model folder was found but is incomplete (" + c.missing +
                  " required): " + ner_dir(s.path()).string());
  }

  Scratch s;
  const fs::path o = s.path() / "ocr";
  touch(o / "det/inference.onnx");
  touch(o / "rec/inference.yml");
  touch(o / "ch_PP-OCRv4_det_infer.onnx");
  settings::AppSettings chosen;
  chosen.ocr_model_dir = o.string();
  EXPECT_EQ(discovery::resolve_ocr(chosen, {{s.path()}, std::nullopt, std::nullopt}, std::nullopt).note,
            "The OCR model folder is missing files it needs (det/inference.yml and rec/inference.onnx); "
            "reading a scanned page will fail: " +
                o.string());
}

TEST(ResolveOcr, SettingsEnvironmentAndSearch) {
  Scratch s;
  const fs::path a = s.path() / "a", b = s.path() / "b";
  touch(a / "models/ppocrv6-small/det/inference.onnx");  // incomplete: passed over silently
  touch(b / "models/ppocrv6-small/ch_PP-OCRv4_det_infer.onnx");
  touch(b / "models/ppocrv6-small/ch_PP-OCRv4_rec_infer.onnx");
  touch(b / "libonnxruntime.so.1");
  const discovery::NerLookup lookup{{a, b}, std::nullopt, std::nullopt};
  const auto found = discovery::resolve_ocr({}, lookup, std::nullopt);
  EXPECT_EQ(found.source, OcrSource::Auto);
  EXPECT_EQ(found.model_dir, b / "models/ppocrv6-small");
  EXPECT_EQ(found.ort_dylib, b / "libonnxruntime.so.1");
  EXPECT_EQ(found.note, std::nullopt);

  const auto env = discovery::resolve_ocr({}, lookup, (a / "models/ppocrv6-small").string());
  EXPECT_EQ(env.source, OcrSource::Env);
  EXPECT_EQ(env.note,
            "The OCR model folder is missing files it needs (det/inference.yml and rec/inference.onnx "
            "and rec/inference.yml); reading a scanned page will fail: " +
                (a / "models/ppocrv6-small").string());
  EXPECT_EQ(discovery::resolve_ocr({}, lookup, "  ").source, OcrSource::Auto);

  settings::AppSettings off;
  off.ocr_disabled = true;
  EXPECT_EQ(discovery::resolve_ocr(off, lookup, std::nullopt).source, OcrSource::Disabled);
  const auto none = discovery::resolve_ocr({}, {{a}, std::nullopt, std::nullopt}, std::nullopt);
  EXPECT_EQ(none.source, OcrSource::None);
  EXPECT_EQ(none.model_dir, std::nullopt);
}

TEST(ResolvePdfium, TrimmedFolderOrFileAndSearch) {
  Scratch s;
  const fs::path d = s.path();
  fs::create_directories(d / "libs");
  touch(d / "pdfium/libpdfium.so");
  struct Case {
    std::optional<std::string> setting;
    std::optional<std::string> env;
    std::optional<fs::path> path;
    PdfiumSource source;
  };
  const Case CASES[] = {
      {"  " + (d / "libs").string() + "  ", std::nullopt, d / "libs/libpdfium.so", PdfiumSource::Explicit},
      {" /opt/x/libpdfium.so ", "/env/libpdfium.so", fs::path("/opt/x/libpdfium.so"), PdfiumSource::Explicit},
      {"   ", " /env/libpdfium.so", fs::path("/env/libpdfium.so"), PdfiumSource::Env},
      {std::nullopt, std::nullopt, d / "pdfium/libpdfium.so", PdfiumSource::Auto},
  };
  for (const Case& c : CASES) {
    settings::AppSettings st;
    st.pdfium_path = c.setting;
    const auto r = discovery::resolve_pdfium(st, c.env, {d});
    EXPECT_EQ(r.path, c.path) << c.setting.value_or("(none)");
    EXPECT_EQ(r.source, c.source) << c.setting.value_or("(none)");
    EXPECT_EQ(r.default_dir, d / "pdfium");
  }
  const auto none = discovery::resolve_pdfium({}, std::nullopt, {d / "empty"});
  EXPECT_EQ(none.source, PdfiumSource::None);
  EXPECT_EQ(none.path, std::nullopt);
  EXPECT_EQ(discovery::resolve_pdfium({}, std::nullopt, {}).default_dir, std::nullopt);
}

TEST(InstallLayout, DefaultUnderDataFolderAndLibrariesBesideShare) {
  Scratch s;
  const fs::path prefix = s.path() / "usr";
  const fs::path bin = prefix / "bin", share = prefix / "share" / host::APP_ID;
  const fs::path data = s.path() / "data";
  fs::create_directories(bin);
  fs::create_directories(data);
  complete_ner(ner_dir(share));
  touch(prefix / "lib" / host::APP_ID / "libonnxruntime.so.1");
  touch(prefix / "lib" / host::APP_ID / "libpdfium.so");
  const discovery::NerLookup lookup{{bin, share, data}, std::nullopt, std::nullopt};

  const auto r = discovery::resolve_ner({}, lookup);
  EXPECT_EQ(r.default_dir, data / "models/gliner-x-base");
  EXPECT_EQ(r.source, OcrSource::Auto);
  EXPECT_EQ(r.model_dir, ner_dir(share));
  EXPECT_EQ(r.ort_dylib, prefix / "lib" / host::APP_ID / "libonnxruntime.so.1");
  EXPECT_EQ(discovery::find_pdfium(share), prefix / "lib" / host::APP_ID / "libpdfium.so");
  EXPECT_EQ(discovery::resolve_pdfium({}, std::nullopt, lookup.dirs).default_dir, data / "pdfium");
  EXPECT_EQ(discovery::find_bundle_framework(bin, "libpdfium.so"), std::nullopt);

  // A "bin" folder without the installation's share folder beside it is not an installation.
  const fs::path loose = s.path() / "loose/bin";
  fs::create_directories(loose);
  EXPECT_EQ(discovery::default_dir({loose, data}, "pdfium"), loose / "pdfium");
}

}  // namespace
