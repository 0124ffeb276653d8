#include "ner/src/ort.h"

#include <dlfcn.h>

#include <mutex>

#include <onnxruntime_c_api.h>

namespace ort {
namespace {

std::mutex g_mutex;
Runtime* g_runtime = nullptr;  // never freed: the library stays loaded for the process

error::Error load_error(std::string message) {
  return {error::ErrorCode::NotFound, {}, 0, std::move(message)};
}

}  // namespace

error::Result<const Runtime*> load(const std::string& library_path) {
  std::lock_guard lock(g_mutex);
  if (g_runtime) {
    if (g_runtime->path != library_path) {
      return std::unexpected(load_error("ONNX Runtime is already loaded from " + g_runtime->path));
    }
    return g_runtime;
  }
  void* lib = dlopen(library_path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!lib) {
    const char* why = dlerror();
    return std::unexpected(load_error("cannot load ONNX Runtime from " + library_path + ": " + (why ? why : "")));
  }
  using GetApiBase = const OrtApiBase* (*)();
  auto get_base = reinterpret_cast<GetApiBase>(dlsym(lib, "OrtGetApiBase"));
  if (!get_base) {
    dlclose(lib);
    return std::unexpected(load_error(library_path + " is not an ONNX Runtime library"));
  }
  const OrtApiBase* base = get_base();
  const OrtApi* api = base ? base->GetApi(ORT_API_VERSION) : nullptr;
  if (!api) {
    dlclose(lib);
    return std::unexpected(load_error("ONNX Runtime at " + library_path + " does not offer API version " +
                                      std::to_string(ORT_API_VERSION)));
  }
  g_runtime = new Runtime{api, base->GetVersionString(), library_path};
  return g_runtime;
}

}  // namespace ort
