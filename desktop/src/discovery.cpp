#include "desktop/src/discovery.h"

// Every rule walks the search folders in order and asks the file system each time; "exists" means a
// regular file or folder after following links. Candidates from a folder listing are collected,
// sorted and the last taken, so the answer does not depend on the order the system lists them in.

#include <algorithm>
#include <charconv>
#include <initializer_list>
#include <system_error>
#include <utility>

#include "desktop/src/host.h"
#include "desktop/src/messages.h"
#include "engine/src/pdf/pdf.h"
#include "engine/src/unicode.h"
#include "ner/src/engine.h"
#include "ocr/src/ocr.h"

namespace discovery {
namespace fs = std::filesystem;
namespace {

bool is_file(const fs::path& p) {
  std::error_code ec;
  return fs::is_regular_file(p, ec);
}

bool is_folder(const fs::path& p) {
  std::error_code ec;
  return fs::is_directory(p, ec);
}

std::optional<fs::path> file_if(const fs::path& p) {
  if (is_file(p)) return p;
  return std::nullopt;
}

// The folders inside `dir` whose UTF-8 names begin with `prefix`; an unreadable listing gives what
// was read before it failed.
std::vector<fs::path> folders_named(const fs::path& dir, std::string_view prefix) {
  std::vector<fs::path> out;
  std::error_code ec;
  fs::directory_iterator it(dir, ec), end;
  for (; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (!unicode::is_valid_utf8(name) || !name.starts_with(prefix)) continue;
    if (is_folder(it->path())) out.push_back(it->path());
  }
  return out;
}

// What an incomplete entity-model folder lacks, for its note: "tokenizer.json", and the model files
// when it holds none of them.
std::string missing_ner_files(const fs::path& dir) {
  static_assert(std::size(ner::MODEL_FILES) == 3);
  const std::string any =
      messages::model_files_any(ner::MODEL_FILES[0], ner::MODEL_FILES[1], ner::MODEL_FILES[2]);
  std::vector<std::string_view> missing;
  if (!is_file(dir / "tokenizer.json")) missing.emplace_back("tokenizer.json");
  if (!ner::model_file(dir)) missing.emplace_back(any);
  return messages::and_list(missing);
}

// What an incomplete OCR model folder lacks of the package layout, for its note.
std::string missing_ocr_files(const fs::path& dir) {
  std::vector<std::string_view> missing;
  for (const std::string_view f : ocr::PACKAGE_FILES)
    if (!is_file(dir / f)) missing.push_back(f);
  return messages::and_list(missing);
}

fs::path models(const fs::path& dir, std::string_view folder) { return dir / MODELS_FOLDER / folder; }

// Whether `dir` is a path ending in the two components `a`/`b`.
bool ends_with(const fs::path& dir, std::string_view a, std::string_view b) {
  std::vector<std::string> parts;
  for (const auto& part : dir) {
    const std::string s = part.string();
    if (!s.empty() && s != "." && s != "/") parts.push_back(s);
  }
  return parts.size() >= 2 && parts[parts.size() - 2] == a && parts.back() == b;
}

// The executable's folder of an installation: `<prefix>/bin` with `<prefix>/share/<APP_ID>` beside.
bool installed_bin(const fs::path& dir) {
  fs::path d = dir;
  while (d.has_relative_path() && d.filename().empty()) d = d.parent_path();  // trailing separator
  return d.filename() == "bin" && is_folder(d.parent_path() / "share" / host::APP_ID);
}

// The runtime chosen for the entity model.
std::optional<fs::path> ner_runtime(const settings::AppSettings& settings, const NerLookup& lookup,
                                    const std::optional<fs::path>& discovered) {
  if (given(settings.ner_ort_dylib)) return fs::path(*settings.ner_ort_dylib);
  if (given(lookup.ort_dylib)) return std::nullopt;
  if (discovered) return discovered;
  for (const auto& dir : lookup.dirs)
    if (auto found = find_ort_dylib(dir)) return found;
  return std::nullopt;
}

std::optional<std::string> trimmed(const std::optional<std::string>& value) {
  if (!value) return std::nullopt;
  const std::string_view t = unicode::trim(*value);
  if (t.empty()) return std::nullopt;
  return std::string(t);
}

}  // namespace

std::string_view source_name(OcrSource source) {
  switch (source) {
    case OcrSource::Disabled:
      return "disabled";
    case OcrSource::Explicit:
      return "explicit";
    case OcrSource::Env:
      return "env";
    case OcrSource::Auto:
      return "auto";
    case OcrSource::None:
      break;
  }
  return "none";
}

std::string_view source_name(PdfiumSource source) {
  switch (source) {
    case PdfiumSource::Explicit:
      return "explicit";
    case PdfiumSource::Env:
      return "env";
    case PdfiumSource::Auto:
      return "auto";
    case PdfiumSource::None:
      break;
  }
  return "none";
}

bool given(const std::optional<std::string>& value) { return value && !unicode::trim(*value).empty(); }

std::optional<fs::path> default_dir(const std::vector<fs::path>& dirs, std::string_view relative) {
  if (dirs.empty()) return std::nullopt;
  const fs::path& base = installed_bin(dirs.front()) ? dirs.back() : dirs.front();
  return base / fs::path(std::string(relative));
}

ResolvedNer resolve_ner(const settings::AppSettings& settings, const NerLookup& lookup) {
  ResolvedNer r;
  r.default_dir = default_dir(lookup.dirs, std::string(MODELS_FOLDER) + "/" + std::string(NER_FOLDER));
  if (settings.ner_disabled) {
    r.source = OcrSource::Disabled;
    return r;
  }
  std::optional<std::string> candidate;
  if (given(settings.ner_model_dir)) {
    candidate = settings.ner_model_dir;
    r.source = OcrSource::Explicit;
  } else if (given(lookup.model_dir)) {
    candidate = lookup.model_dir;
    r.source = OcrSource::Env;
  }
  if (candidate) {
    r.model_dir = fs::path(*candidate);
    if (!model_dir_complete(*r.model_dir))
      r.note = messages::model_dir_incomplete(false, missing_ner_files(*r.model_dir), *candidate);
    r.ort_dylib = ner_runtime(settings, lookup, std::nullopt);
    return r;
  }
  r.source = OcrSource::None;
  Discovery d = discover_ner_bundle(lookup.dirs, given(lookup.ort_dylib));
  if (auto* found = std::get_if<Found>(&d)) {
    r.model_dir = found->model_dir;
    r.ort_dylib = ner_runtime(settings, lookup, found->ort_dylib);
    r.source = OcrSource::Auto;
  } else if (auto* problem = std::get_if<std::string>(&d)) {
    r.note = std::move(*problem);
  } else if (r.default_dir) {
    r.note = messages::ner_model_missing(host::display(*r.default_dir));
  }
  return r;
}

std::optional<fs::path> resolve_ort_dylib(const settings::AppSettings& settings, const NerLookup& lookup) {
  return ner_runtime(settings, lookup, std::nullopt);
}

ResolvedNer resolve_ocr(const settings::AppSettings& settings, const NerLookup& lookup,
                        const std::optional<std::string>& env_dir) {
  ResolvedNer r;
  r.default_dir = default_dir(lookup.dirs, std::string(MODELS_FOLDER) + "/" + std::string(OCR_FOLDER));
  if (settings.ocr_disabled) {
    r.source = OcrSource::Disabled;
    return r;
  }
  std::optional<std::string> candidate;
  if (given(settings.ocr_model_dir)) {
    candidate = settings.ocr_model_dir;
    r.source = OcrSource::Explicit;
  } else if (given(env_dir)) {
    candidate = env_dir;
    r.source = OcrSource::Env;
  }
  if (candidate) {
    r.model_dir = fs::path(*candidate);
    if (!ocr::model_dir_complete(*r.model_dir))
      r.note = messages::model_dir_incomplete(true, missing_ocr_files(*r.model_dir), *candidate);
    r.ort_dylib = resolve_ort_dylib(settings, lookup);
    return r;
  }
  for (const auto& dir : lookup.dirs) {
    const fs::path m = models(dir, OCR_FOLDER);
    if (!ocr::model_dir_complete(m)) continue;
    r.model_dir = m;
    r.ort_dylib = resolve_ort_dylib(settings, lookup);
    r.source = OcrSource::Auto;
    return r;
  }
  r.source = OcrSource::None;
  return r;
}

ResolvedPdfium resolve_pdfium(const settings::AppSettings& settings,
                              const std::optional<std::string>& env_path, const std::vector<fs::path>& dirs) {
  ResolvedPdfium r;
  r.default_dir = default_dir(dirs, PDFIUM_FOLDER);
  if (auto s = trimmed(settings.pdfium_path)) {
    r.path = fs::path(pdf::resolve_library_path(*s));
    r.source = PdfiumSource::Explicit;
  } else if (auto e = trimmed(env_path)) {
    r.path = fs::path(pdf::resolve_library_path(*e));
    r.source = PdfiumSource::Env;
  } else {
    r.source = PdfiumSource::None;
    for (const auto& dir : dirs) {
      if (auto found = find_pdfium(dir)) {
        r.path = std::move(found);
        r.source = PdfiumSource::Auto;
        break;
      }
    }
  }
  return r;
}

Discovery discover_ner_bundle(const std::vector<fs::path>& dirs, bool env_sets_runtime) {
  std::optional<std::string> problem;
  for (const auto& dir : dirs) {
    const fs::path m = models(dir, NER_FOLDER);
    if (!is_folder(m)) continue;
    if (!model_dir_complete(m)) {
      if (!problem) problem = messages::found_but_incomplete(missing_ner_files(m), host::display(m));
      continue;
    }
    std::optional<fs::path> library = find_ort_dylib(dir);
    for (auto it = dirs.begin(); !library && it != dirs.end(); ++it)
      library = find_bundle_framework(*it, ORT_LIBRARY);
    if (library || env_sets_runtime) return Found{m, std::move(library)};
    if (!problem) problem = messages::found_but_no_runtime(ORT_LIBRARY, host::display(m));
  }
  if (problem) return std::move(*problem);
  return std::monostate{};
}

std::optional<fs::path> find_ort_dylib(const fs::path& dir) {
  for (const fs::path& p : {dir / ORT_LIBRARY, dir / MODELS_FOLDER / ORT_LIBRARY})
    if (is_file(p)) return p;
  if (auto p = find_bundle_framework(dir, ORT_LIBRARY)) return p;
  std::vector<std::pair<std::vector<std::uint32_t>, fs::path>> found;
  for (const auto& folder : folders_named(dir / MODELS_FOLDER, "onnxruntime")) {
    const fs::path lib = folder / "lib" / ORT_LIBRARY;
    if (is_file(lib)) found.emplace_back(runtime_folder_version(folder.filename().string()), lib);
  }
  if (found.empty()) return std::nullopt;
  return std::max_element(found.begin(), found.end())->second;
}

std::optional<fs::path> find_pdfium(const fs::path& dir) {
  for (const fs::path& p :
       {dir / PDFIUM_FOLDER / PDFIUM_LIBRARY, dir / MODELS_FOLDER / PDFIUM_FOLDER / PDFIUM_LIBRARY})
    if (is_file(p)) return p;
  if (auto p = find_bundle_framework(dir, PDFIUM_LIBRARY)) return p;
  std::vector<fs::path> found;
  for (const auto& folder : folders_named(dir / MODELS_FOLDER, PDFIUM_FOLDER)) {
    for (std::string_view sub : {"bin", "lib"})
      if (auto p = file_if(folder / sub / PDFIUM_LIBRARY)) found.push_back(*p);
  }
  if (found.empty()) return std::nullopt;
  return *std::max_element(found.begin(), found.end());
}

std::optional<fs::path> find_bundle_framework(const fs::path& dir, std::string_view file) {
  if (!ends_with(dir, "share", host::APP_ID)) return std::nullopt;
  fs::path d = dir;
  while (d.has_relative_path() && d.filename().empty()) d = d.parent_path();
  return file_if(d.parent_path().parent_path() / "lib" / host::APP_ID / file);
}

std::vector<std::uint32_t> runtime_folder_version(std::string_view name) {
  const std::size_t dash = name.rfind('-');
  std::string_view rest = dash == std::string_view::npos ? name : name.substr(dash + 1);
  std::vector<std::uint32_t> version;
  for (;;) {
    const std::size_t dot = rest.find('.');
    const std::string_view piece = rest.substr(0, dot);
    std::uint32_t n = 0;
    const auto [end, ec] = std::from_chars(piece.data(), piece.data() + piece.size(), n);
    if (piece.empty() || ec != std::errc() || end != piece.data() + piece.size()) return {};
    version.push_back(n);
    if (dot == std::string_view::npos) return version;
    rest.remove_prefix(dot + 1);
  }
}

bool model_dir_complete(const fs::path& dir) {
  return is_file(dir / "tokenizer.json") && ner::model_file(dir).has_value();
}

}  // namespace discovery
