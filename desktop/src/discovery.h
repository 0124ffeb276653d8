// Which entity-model folder, OCR model folder, ONNX Runtime library and PDFium library the programs
// use, and where each choice came from: the settings, an environment variable, or the installation's
// search folders. Only the file system is read; loading and binding are the callers' (models.h).
//
// Search folders are walked in the order given (the installation's before the data folder). Inside
// one search folder D the files are looked for in fixed places: D/"models"/"gliner-x-base" (entity
// model), D/"models"/"ppocrv6-small" (OCR), "libonnxruntime.so.1" in D, D/"models", the installation's
// library folder, or the "lib" folder of a D/"models"/"onnxruntime*" runtime folder (highest version
// wins), and "libpdfium.so" in D/"pdfium", D/"models"/"pdfium", the library folder or a
// D/"models"/"pdfium*" folder's "bin" or "lib". The installation's library folder of a search folder
// `<prefix>/share/<APP_ID>` is `<prefix>/lib/<APP_ID>`.
//
// Nothing here fails and nothing is cached: every call looks again, so a model copied into place is
// found by the next call. A folder that cannot be listed contributes nothing; entry names that are
// not UTF-8 are passed over. Notes are finished texts in the message language. Thread-safe.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "desktop/src/settings.h"

namespace discovery {

inline constexpr std::string_view MODELS_FOLDER = "models";
inline constexpr std::string_view NER_FOLDER = "gliner-x-base";
inline constexpr std::string_view OCR_FOLDER = "ppocrv6-small";
inline constexpr std::string_view PDFIUM_FOLDER = "pdfium";
inline constexpr std::string_view ORT_LIBRARY = "libonnxruntime.so.1";
inline constexpr std::string_view PDFIUM_LIBRARY = "libpdfium.so";

// What the environment tells the entity-model resolution.
struct NerLookup {
  std::vector<std::filesystem::path> dirs;  // the search folders, in order
  std::optional<std::string> model_dir;     // ZORERADI_NER_MODEL_DIR, when given
  std::optional<std::string> ort_dylib;     // ORT_DYLIB_PATH as first read by the process, when given
};

// Where a model folder came from.
enum class OcrSource : std::uint8_t { Disabled = 0, Explicit = 1, Env = 2, Auto = 3, None = 4 };
// "disabled", "explicit", "env", "auto" or "none".
std::string_view source_name(OcrSource source);

// A resolved model (entity model or OCR models).
struct ResolvedNer {
  std::optional<std::filesystem::path> model_dir;    // the model folder chosen
  std::optional<std::filesystem::path> ort_dylib;    // none: the runtime is left to its own choice
  std::optional<std::string> note;                   // the problem found, for the user
  std::optional<std::filesystem::path> default_dir;  // where the model is looked for by default
  OcrSource source = OcrSource::None;

  bool operator==(const ResolvedNer&) const = default;
};

enum class PdfiumSource : std::uint8_t { Explicit = 0, Env = 1, Auto = 2, None = 3 };
// "explicit", "env", "auto" or "none".
std::string_view source_name(PdfiumSource source);

struct ResolvedPdfium {
  std::optional<std::filesystem::path> path;  // none: the PDF engine tries the system's library
  std::optional<std::filesystem::path> default_dir;
  PdfiumSource source = PdfiumSource::None;

  bool operator==(const ResolvedPdfium&) const = default;
};

// A usable entity-model folder found by the search, with the runtime found for it.
struct Found {
  std::filesystem::path model_dir;
  std::optional<std::filesystem::path> ort_dylib;
  bool operator==(const Found&) const = default;
};
// The search's answer: found, the first problem met (a finished text), or nothing.
using Discovery = std::variant<std::monostate, Found, std::string>;

// Present and not made only of white space.
bool given(const std::optional<std::string>& value);

// The entity model: disabled, else the settings' folder, else the environment's, else the search.
// A given folder is used exactly as written, even when incomplete (the note says so). When the search
// finds nothing, the note says where to put a model folder and what it holds.
ResolvedNer resolve_ner(const settings::AppSettings& settings, const NerLookup& lookup);
// The OCR models: disabled, else the settings' folder, else `env_dir` (ZORERADI_OCR_MODEL_DIR), else
// the first complete folder of the search.
ResolvedNer resolve_ocr(const settings::AppSettings& settings, const NerLookup& lookup,
                        const std::optional<std::string>& env_dir);
// PDFium: the settings' path, else `env_path` (ZORERADI_PDFIUM_PATH), both trimmed, a folder standing
// for its "libpdfium.so" (not checked); else the search.
ResolvedPdfium resolve_pdfium(const settings::AppSettings& settings,
                              const std::optional<std::string>& env_path,
                              const std::vector<std::filesystem::path>& dirs);
// The runtime library of the OCR models: the settings' choice, else none when the environment sets
// it, else the first found in the search folders.
std::optional<std::filesystem::path> resolve_ort_dylib(const settings::AppSettings& settings,
                                                       const NerLookup& lookup);

// The search for a complete entity-model folder with a runtime library (or with none when
// `env_sets_runtime`); the first problem met when no folder is usable.
Discovery discover_ner_bundle(const std::vector<std::filesystem::path>& dirs, bool env_sets_runtime);

// The runtime library inside one search folder.
std::optional<std::filesystem::path> find_ort_dylib(const std::filesystem::path& dir);
// The PDFium library inside one search folder.
std::optional<std::filesystem::path> find_pdfium(const std::filesystem::path& dir);
// `<prefix>/lib/<APP_ID>/<file>` for a search folder `<prefix>/share/<APP_ID>`, when it is a file.
std::optional<std::filesystem::path> find_bundle_framework(const std::filesystem::path& dir,
                                                           std::string_view file);
// The version of a runtime folder: the numbers of the part after its last "-", or the empty list
// when a piece is not an unsigned 32-bit decimal number. Lists compare as std::vector does.
std::vector<std::uint32_t> runtime_folder_version(std::string_view name);
// "tokenizer.json" and one of the model files are there.
bool model_dir_complete(const std::filesystem::path& dir);

// The folder where a component is looked for by default: under the first search folder, or under the
// last one (the data folder) when the first is the `bin` folder of an installation; none without
// search folders.
std::optional<std::filesystem::path> default_dir(const std::vector<std::filesystem::path>& dirs,
                                                 std::string_view relative);

}  // namespace discovery
