// The ONNX Runtime binding shared by the entity model and the OCR runners (library `ort`).
//
// The library is loaded at run time with dlopen from a path the caller resolves, once per process; the
// C API table it hands out lives as long as the process. Sessions are built from model files in the one
// environment of the process, whose logger prints nothing. ONNX Runtime types stay inside ort.cpp: callers
// see names, shapes and float, int64 or bool values, and every runtime failure comes back as an
// `ort::Error` value carrying the runtime's message (its exceptions never leave the binding).
//
// Thread-safety: `load` and `Session::open` may be called from any thread; a built `Session` is
// immutable and `run` may be called on it from several threads at once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "engine/src/error.h"

struct OrtApi;

namespace ort {

struct Runtime {
  const OrtApi* api = nullptr;  // the C API at the version our headers were written for
  std::string version;          // the library's own version string, e.g. "1.31.1"
  std::string path;             // the file it was loaded from
};

// Keeps the runtime's telemetry uploader off in this process (it would look up and post to a host on
// the network): sets ORT_DISABLE_TELEMETRY=1 in the environment unless it is already so. Changing the
// environment is unsafe while other threads read it, so a program calls this first thing in main;
// `load` calls it too, where it then changes nothing.
void keep_telemetry_off();

// Loads ONNX Runtime from `library_path` the first time; later calls return the same runtime.
// Fails when the file cannot be loaded, lacks the API entry point or is too old for our headers, when
// it or its folder is writable by another account (safe_library), or when a different path is asked
// for after a library was loaded. A bare file name is left to the loader's search.
error::Result<const Runtime*> load(const std::string& library_path);

// The runtime `load` loaded, or null before the first successful load.
const Runtime* loaded();

// A runtime failure. `Model` only for a model file the runtime cannot read or build (Session::open);
// everything else (no library loaded, options, metadata, tensors, runs) is `Runtime`.
struct Error {
  enum class Kind { Runtime, Model };
  Kind kind = Kind::Runtime;
  std::string message;  // the runtime's own message, or ours where the binding refuses

  bool operator==(const Error&) const = default;
};

template <class T>
using Result = std::expected<T, Error>;

enum class ElementType { Float, Int64, Bool, Other };

// The declared type of a model input or output.
struct ValueInfo {
  std::string name;
  bool is_tensor = false;                 // false for sequences, maps and the like
  ElementType type = ElementType::Other;  // meaningful for tensors only
  std::vector<std::int64_t> shape;        // declared dimensions; an open one is not positive (-1)
};

struct SessionOptions {
  std::size_t threads = 1;    // intra-op threads; 0 counts as 1
  bool cpu_mem_arena = true;  // false: the CPU provider allocates without its memory arena
  bool mem_pattern = true;  // false: no buffers planned ahead per input shape (less memory when shapes vary)
  bool spinning = true;     // false: idle pool threads sleep at once instead of spinning for more work
  // true: the session's working memory comes from the process's block pool (see ort.cpp), shared with
  // every other session opened so; its blocks are kept between runs and models instead of an arena each.
  bool shared_pool = false;
};

// A tensor handed to `Session::run`. The values are borrowed for the call, row-major; their count must
// be the product of the shape.
struct Input {
  std::string name;
  std::vector<std::int64_t> shape;
  ElementType type = ElementType::Float;
  const void* data = nullptr;
  std::size_t count = 0;

  static Input f32(std::string name, std::vector<std::int64_t> shape, std::span<const float> values);
  static Input i64(std::string name, std::vector<std::int64_t> shape, std::span<const std::int64_t> values);
  // One byte per element, 0 false and 1 true.
  static Input boolean(std::string name, std::vector<std::int64_t> shape,
                       std::span<const std::uint8_t> values);
};

// A float tensor read back from a run: its shape and a copy of its values (row-major).
struct Tensor {
  std::vector<std::int64_t> shape;
  std::vector<float> values;
};

// An inference session over one model file, on the CPU provider with every graph optimisation.
class Session {
 public:
  // Builds a session from `model`. Kind Runtime: no runtime loaded, or the options cannot be set; kind
  // Model: the runtime cannot read or build the model (its message, without the path).
  static Result<Session> open(const std::filesystem::path& model, const SessionOptions& options);

  Session(Session&&) noexcept;
  Session& operator=(Session&&) noexcept;
  ~Session();
  // One session per model load: sharing goes through references.
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  const std::vector<ValueInfo>& inputs() const;
  const std::vector<ValueInfo>& outputs() const;

  // The model's custom metadata under `key`; none when the key is missing.
  Result<std::optional<std::string>> metadata(std::string_view key) const;

  // Runs the model on `inputs` and returns the outputs named in `outputs`, in that order. Fails when
  // the runtime refuses the inputs or the run, or when an output asked for is not a float tensor.
  Result<std::vector<Tensor>> run(std::span<const Input> inputs, std::span<const std::string> outputs) const;

 private:
  struct Impl;
  explicit Session(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// Dimensions as "[1, 97, 6625]".
std::string shape_text(std::span<const std::int64_t> shape);

}  // namespace ort
