// The binding works through the official C++ wrapper in its manual-init form: the wrapper's API table
// is set from the dlopen'ed library in `load`, so nothing here links against ONNX Runtime. Every call
// into the wrapper sits inside `guarded`, which turns its exceptions into `Error` values. The one
// environment and the loaded library are never released: sessions may outlive any owner we could
// give them, and unloading at exit would race the runtime's own threads.
#include "ner/src/ort.h"

#include <dlfcn.h>
#include <sys/mman.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <exception>
#include <map>
#include <mutex>
#include <set>
#include <string_view>
#include <unordered_map>
#include <utility>

#ifndef ORT_API_MANUAL_INIT
#error "the ort library is built with ORT_API_MANUAL_INIT"
#endif
#include <onnxruntime_cxx_api.h>
#include <onnxruntime_session_options_config_keys.h>

#include "engine/src/safe_library.h"

namespace ort {
namespace {

using AppendCpu = OrtStatus* (*)(OrtSessionOptions*, int);

// The library's own switch for its event uploader, which it reads from the process environment.
// `DisableTelemetryEvents` alone still lets the uploader resolve and post to its collector host.
constexpr const char* TELEMETRY_SWITCH = "ORT_DISABLE_TELEMETRY";

std::mutex g_mutex;
Runtime* g_runtime = nullptr;      // never freed: the library stays loaded for the process
AppendCpu g_append_cpu = nullptr;  // the CPU provider's registration, exported beside the API table
Ort::Env* g_env = nullptr;         // the one environment, made with the first session

error::Error load_error(std::string message) {
  return {error::ErrorCode::NotFound, {}, 0, std::move(message)};
}

std::unexpected<Error> fail(Error::Kind kind, std::string message) {
  return std::unexpected(Error{kind, std::move(message)});
}

// Runs `f`, turning the wrapper's (and the allocator's) exceptions into an error of `kind`.
template <class F>
auto guarded(Error::Kind kind, F&& f) -> Result<decltype(f())> {
  try {
    return f();
  } catch (const Ort::Exception& e) {
    return fail(kind, e.what());
  } catch (const std::exception& e) {
    return fail(kind, e.what());
  }
}

// The runtime logs nothing: the command-line tool's stderr stays clean and messages reach callers as
// errors instead.
void quiet_logger(void*, OrtLoggingLevel, const char*, const char*, const char*, const char*) {}

Result<Ort::Env*> environment() {
  std::lock_guard lock(g_mutex);
  if (!g_runtime) return fail(Error::Kind::Runtime, "ONNX Runtime is not loaded");
  if (!g_env) {
    auto env = guarded(Error::Kind::Runtime, [] {
      auto made = std::make_unique<Ort::Env>(ORT_LOGGING_LEVEL_ERROR, "zoreradi", quiet_logger, nullptr);
      made->DisableTelemetryEvents();  // no events recorded; the uploader itself is off (keep_telemetry_off)
      return made.release();
    });
    if (!env) return std::unexpected(env.error());
    g_env = *env;
  }
  return g_env;
}

// The block pool of the sessions that share one (`SessionOptions::shared_pool`). A model's activations
// are a few large tensors: blocks of at least POOL_MIN bytes are whole huge pages of mappings marked
// for the kernel's transparent huge pages. A request takes the front of the smallest free range that
// holds it, and a freed block joins the free ranges beside it; a new mapping is made only when no range
// is large enough. A page then touches fresh memory only on its first run, with 512 times fewer page
// faults, and one model reuses what another freed. Before a new block is mapped, free ranges (smallest
// first) are unmapped while the mapped total would pass one and a half times the most ever asked for
// at once. Smaller blocks come from malloc.
class BlockPool : public OrtAllocator {
 public:
  explicit BlockPool(const OrtMemoryInfo* info) : info_(info) {
    version = ORT_API_VERSION;
    OrtAllocator::Alloc = [](OrtAllocator* self, size_t size) {
      return static_cast<BlockPool*>(self)->take(size);
    };
    OrtAllocator::Free = [](OrtAllocator* self, void* p) { static_cast<BlockPool*>(self)->give(p); };
    OrtAllocator::Info = [](const OrtAllocator* self) { return static_cast<const BlockPool*>(self)->info_; };
    Reserve = nullptr;
    GetStats = nullptr;
    AllocOnStream = nullptr;
    Shrink = nullptr;
  }

 private:
  static constexpr std::size_t PAGE = std::size_t{2} << 20;  // a huge page
  static constexpr std::size_t POOL_MIN = std::size_t{1} << 20;
  static constexpr std::size_t ALIGN = 64;  // what the runtime's kernels expect of a small block

  struct Used {
    std::size_t capacity;
    std::size_t asked;
  };

  void* take(std::size_t size) {
    if (size == 0) return nullptr;
    if (size < POOL_MIN) {
      void* p = nullptr;
      return posix_memalign(&p, ALIGN, size) == 0 ? p : nullptr;
    }
    const std::size_t need = (size + PAGE - 1) / PAGE * PAGE;
    std::lock_guard lock(mutex_);
    asked_ += size;
    most_asked_ = std::max(most_asked_, asked_);
    std::uintptr_t at = 0;
    if (auto it = by_size_.lower_bound({need, 0}); it != by_size_.end()) {
      const auto [capacity, start] = *it;
      forget(start, capacity);
      if (capacity > need) keep(start + need, capacity - need);  // the rest stays free
      at = start;
    } else {
      const std::size_t bound = most_asked_ + most_asked_ / 2;
      while (!by_size_.empty() && mapped_ + need > bound) {
        const auto [capacity, start] = *by_size_.begin();
        forget(start, capacity);
        munmap(reinterpret_cast<void*>(start), capacity);
        mapped_ -= capacity;
      }
      void* block = map_block(need);
      if (!block) {
        asked_ -= size;
        return nullptr;
      }
      mapped_ += need;
      at = reinterpret_cast<std::uintptr_t>(block);
    }
    used_[at] = {need, size};
    return reinterpret_cast<void*>(at);
  }

  void give(void* p) {
    if (!p) return;
    std::unique_lock lock(mutex_);
    const auto it = used_.find(reinterpret_cast<std::uintptr_t>(p));
    if (it == used_.end()) {
      lock.unlock();
      std::free(p);
      return;
    }
    std::uintptr_t start = it->first;
    std::size_t capacity = it->second.capacity;
    asked_ -= it->second.asked;
    used_.erase(it);
    // Free neighbours join it, so a larger request finds one block.
    if (auto next = by_addr_.find(start + capacity); next != by_addr_.end()) {
      const std::size_t more = next->second;
      forget(start + capacity, more);
      capacity += more;
    }
    if (auto prev = by_addr_.lower_bound(start); prev != by_addr_.begin()) {
      --prev;
      if (prev->first + prev->second == start) {
        const auto [before, less] = *prev;
        forget(before, less);
        start = before;
        capacity += less;
      }
    }
    keep(start, capacity);
  }

  void keep(std::uintptr_t start, std::size_t capacity) {
    by_addr_.emplace(start, capacity);
    by_size_.emplace(capacity, start);
  }
  void forget(std::uintptr_t start, std::size_t capacity) {
    by_addr_.erase(start);
    by_size_.erase({capacity, start});
  }

  // `size` bytes (a multiple of PAGE) at a PAGE boundary, or null.
  static void* map_block(std::size_t size) {
    void* raw = mmap(nullptr, size + PAGE, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (raw == MAP_FAILED) return nullptr;
    const auto start = reinterpret_cast<std::uintptr_t>(raw);
    const std::uintptr_t aligned = (start + PAGE - 1) / PAGE * PAGE;
    if (aligned > start) munmap(raw, aligned - start);
    const std::uintptr_t end = start + size + PAGE;
    if (end > aligned + size) munmap(reinterpret_cast<void*>(aligned + size), end - aligned - size);
    void* block = reinterpret_cast<void*>(aligned);
    madvise(block, size, MADV_HUGEPAGE);  // a hint: without it the block still works in small pages
    return block;
  }

  const OrtMemoryInfo* info_;
  std::mutex mutex_;
  // Free ranges by start and by (size, start); touching ranges are always joined.
  std::map<std::uintptr_t, std::size_t> by_addr_;
  std::set<std::pair<std::size_t, std::uintptr_t>> by_size_;
  std::unordered_map<std::uintptr_t, Used> used_;  // pooled blocks handed out, by start
  std::size_t mapped_ = 0, asked_ = 0, most_asked_ = 0;
};

BlockPool* g_pool = nullptr;  // registered with the environment on first use; never freed

// Registers the block pool with the environment once. Call with g_mutex held.
void register_pool(Ort::Env& env) {
  if (g_pool) return;
  OrtMemoryInfo* info = nullptr;
  Ort::ThrowOnError(Ort::GetApi().CreateCpuMemoryInfo(OrtDeviceAllocator, OrtMemTypeDefault, &info));
  auto pool = std::make_unique<BlockPool>(info);
  Ort::ThrowOnError(Ort::GetApi().RegisterAllocator(env, pool.get()));
  g_pool = pool.release();
}

ElementType element_type(ONNXTensorElementDataType t) {
  switch (t) {
    case ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT:
      return ElementType::Float;
    case ONNX_TENSOR_ELEMENT_DATA_TYPE_INT64:
      return ElementType::Int64;
    case ONNX_TENSOR_ELEMENT_DATA_TYPE_BOOL:
      return ElementType::Bool;
    default:
      return ElementType::Other;
  }
}

ONNXTensorElementDataType onnx_type(ElementType t) {
  switch (t) {
    case ElementType::Float:
      return ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT;
    case ElementType::Int64:
      return ONNX_TENSOR_ELEMENT_DATA_TYPE_INT64;
    case ElementType::Bool:
      return ONNX_TENSOR_ELEMENT_DATA_TYPE_BOOL;
    case ElementType::Other:
      break;
  }
  return ONNX_TENSOR_ELEMENT_DATA_TYPE_UNDEFINED;
}

std::size_t element_size(ElementType t) {
  switch (t) {
    case ElementType::Float:
      return sizeof(float);
    case ElementType::Int64:
      return sizeof(std::int64_t);
    case ElementType::Bool:
      return 1;
    case ElementType::Other:
      break;
  }
  return 0;
}

ValueInfo value_info(std::string name, const Ort::TypeInfo& type) {
  ValueInfo v;
  v.name = std::move(name);
  v.is_tensor = type.GetONNXType() == ONNX_TYPE_TENSOR;
  if (v.is_tensor) {
    auto info = type.GetTensorTypeAndShapeInfo();
    v.type = element_type(info.GetElementType());
    v.shape = info.GetShape();
  }
  return v;
}

// The number of elements of `shape`; none for a negative dimension or an overflowing product.
std::optional<std::size_t> element_count(std::span<const std::int64_t> shape) {
  std::size_t n = 1;
  for (std::int64_t d : shape) {
    if (d < 0) return std::nullopt;
    const auto u = static_cast<std::size_t>(d);
    if (u != 0 && n > SIZE_MAX / u) return std::nullopt;
    n *= u;
  }
  return n;
}

}  // namespace

void keep_telemetry_off() {
  const char* now = std::getenv(TELEMETRY_SWITCH);
  if (now && std::string_view(now) == "1") return;
  setenv(TELEMETRY_SWITCH, "1", 1);
}

error::Result<const Runtime*> load(const std::string& library_path) {
  keep_telemetry_off();
  std::lock_guard lock(g_mutex);
  if (g_runtime) {
    if (g_runtime->path != library_path) {
      return std::unexpected(load_error("ONNX Runtime is already loaded from " + g_runtime->path));
    }
    return g_runtime;
  }
  auto file = safe_library::trusted_path(library_path);
  if (!file) return std::unexpected(load_error("cannot load ONNX Runtime: " + file.error()));
  void* lib = dlopen(file->c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!lib) {
    const char* why = dlerror();
    return std::unexpected(
        load_error("cannot load ONNX Runtime from " + library_path + ": " + (why ? why : "")));
  }
  using GetApiBase = const OrtApiBase* (*)();
  auto get_base = reinterpret_cast<GetApiBase>(dlsym(lib, "OrtGetApiBase"));
  auto append_cpu = reinterpret_cast<AppendCpu>(dlsym(lib, "OrtSessionOptionsAppendExecutionProvider_CPU"));
  if (!get_base || !append_cpu) {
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
  Ort::InitApi(api);
  g_append_cpu = append_cpu;
  g_runtime = new Runtime{api, base->GetVersionString(), library_path};
  return g_runtime;
}

const Runtime* loaded() {
  std::lock_guard lock(g_mutex);
  return g_runtime;
}

Input Input::f32(std::string name, std::vector<std::int64_t> shape, std::span<const float> values) {
  return {std::move(name), std::move(shape), ElementType::Float, values.data(), values.size()};
}

Input Input::i64(std::string name, std::vector<std::int64_t> shape, std::span<const std::int64_t> values) {
  return {std::move(name), std::move(shape), ElementType::Int64, values.data(), values.size()};
}

Input Input::boolean(std::string name, std::vector<std::int64_t> shape,
                     std::span<const std::uint8_t> values) {
  return {std::move(name), std::move(shape), ElementType::Bool, values.data(), values.size()};
}

struct Session::Impl {
  Ort::Session session{nullptr};
  std::vector<ValueInfo> inputs;
  std::vector<ValueInfo> outputs;
};

Session::Session(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Session::Session(Session&&) noexcept = default;
Session& Session::operator=(Session&&) noexcept = default;
Session::~Session() = default;

const std::vector<ValueInfo>& Session::inputs() const { return impl_->inputs; }
const std::vector<ValueInfo>& Session::outputs() const { return impl_->outputs; }

Result<Session> Session::open(const std::filesystem::path& model, const SessionOptions& options) {
  auto env = environment();
  if (!env) return std::unexpected(env.error());
  AppendCpu append_cpu;
  {
    std::lock_guard lock(g_mutex);
    append_cpu = g_append_cpu;
  }

  auto built = guarded(Error::Kind::Runtime, [&] {
    Ort::SessionOptions so;
    so.SetIntraOpNumThreads(static_cast<int>(std::clamp<std::size_t>(options.threads, 1, INT_MAX)));
    so.SetGraphOptimizationLevel(ORT_ENABLE_ALL);
    if (!options.cpu_mem_arena) so.DisableCpuMemArena();
    if (!options.mem_pattern) so.DisableMemPattern();
    if (!options.spinning) so.AddConfigEntry(kOrtSessionOptionsConfigAllowIntraOpSpinning, "0");
    if (options.shared_pool) {
      {
        std::lock_guard lock(g_mutex);
        register_pool(**env);
      }
      so.AddConfigEntry(kOrtSessionOptionsConfigUseEnvAllocators, "1");
    }
    Ort::ThrowOnError(append_cpu(so, options.cpu_mem_arena ? 1 : 0));
    return so;
  });
  if (!built) return std::unexpected(built.error());

  auto impl = std::make_unique<Impl>();
  auto made = guarded(Error::Kind::Model, [&] {
    impl->session = Ort::Session(**env, model.c_str(), *built);
    return true;
  });
  if (!made) return std::unexpected(made.error());

  auto listed = guarded(Error::Kind::Runtime, [&] {
    Ort::AllocatorWithDefaultOptions allocator;
    const Ort::Session& s = impl->session;
    for (std::size_t i = 0; i < s.GetInputCount(); ++i)
      impl->inputs.push_back(value_info(s.GetInputNameAllocated(i, allocator).get(), s.GetInputTypeInfo(i)));
    for (std::size_t i = 0; i < s.GetOutputCount(); ++i)
      impl->outputs.push_back(
          value_info(s.GetOutputNameAllocated(i, allocator).get(), s.GetOutputTypeInfo(i)));
    return true;
  });
  if (!listed) return std::unexpected(listed.error());
  return Session(std::move(impl));
}

Result<std::optional<std::string>> Session::metadata(std::string_view key) const {
  return guarded(Error::Kind::Runtime, [&]() -> std::optional<std::string> {
    Ort::AllocatorWithDefaultOptions allocator;
    const std::string k(key);
    auto value = impl_->session.GetModelMetadata().LookupCustomMetadataMapAllocated(k.c_str(), allocator);
    if (!value) return std::nullopt;
    return std::string(value.get());
  });
}

Result<std::vector<Tensor>> Session::run(std::span<const Input> inputs,
                                         std::span<const std::string> outputs) const {
  for (const Input& in : inputs) {
    const auto n = element_count(in.shape);
    if (!n || *n != in.count || element_size(in.type) == 0) {
      return fail(Error::Kind::Runtime, "input '" + in.name + "' holds " + std::to_string(in.count) +
                                            " values for the shape " + shape_text(in.shape));
    }
  }
  std::string refused;  // an output asked for that is not a float tensor
  auto tensors = guarded(Error::Kind::Runtime, [&] {
    const auto memory = Ort::MemoryInfo::CreateCpu(OrtArenaAllocator, OrtMemTypeDefault);
    std::vector<Ort::Value> values;
    std::vector<const char*> in_names, out_names;
    for (const Input& in : inputs) {
      // The runtime only reads input buffers; its interface is not const-qualified.
      values.push_back(Ort::Value::CreateTensor(memory, const_cast<void*>(in.data),
                                                in.count * element_size(in.type), in.shape.data(),
                                                in.shape.size(), onnx_type(in.type)));
      in_names.push_back(in.name.c_str());
    }
    for (const std::string& name : outputs) out_names.push_back(name.c_str());
    auto results = impl_->session.Run(Ort::RunOptions{nullptr}, in_names.data(), values.data(), values.size(),
                                      out_names.data(), out_names.size());
    std::vector<Tensor> tensors;
    for (std::size_t i = 0; i < results.size(); ++i) {
      const Ort::Value& v = results[i];
      if (!v.IsTensor() ||
          v.GetTensorTypeAndShapeInfo().GetElementType() != ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT) {
        refused = outputs[i];
        break;
      }
      auto info = v.GetTensorTypeAndShapeInfo();
      const float* data = v.GetTensorData<float>();
      Tensor t;
      t.shape = info.GetShape();
      t.values.assign(data, data + info.GetElementCount());
      tensors.push_back(std::move(t));
    }
    return tensors;
  });
  if (tensors && !refused.empty())
    return fail(Error::Kind::Runtime, "output '" + refused + "' is not a float tensor");
  return tensors;
}

std::string shape_text(std::span<const std::int64_t> shape) {
  std::string s = "[";
  for (std::size_t i = 0; i < shape.size(); ++i) {
    if (i) s += ", ";
    s += std::to_string(shape[i]);
  }
  return s + "]";
}

}  // namespace ort
