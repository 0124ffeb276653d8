// The ONNX Runtime binding shared by the entity model and the OCR runners.
//
// The library is loaded at run time with dlopen from a path the caller resolves, once per process; the
// C API table it hands out lives as long as the process. Thread-safe.
#pragma once

#include <string>

#include "engine/src/error.h"

struct OrtApi;

namespace ort {

struct Runtime {
  const OrtApi* api = nullptr;  // the C API at the version our headers were written for
  std::string version;          // the library's own version string, e.g. "1.31.1"
  std::string path;             // the file it was loaded from
};

// Loads ONNX Runtime from `library_path` the first time; later calls return the same runtime.
// Fails when the file cannot be loaded, lacks the API entry point or is too old for our headers, or
// when a different path is asked for after a library was loaded.
error::Result<const Runtime*> load(const std::string& library_path);

}  // namespace ort
