#include "cpu_modules.h"

#include <dlfcn.h>

#include <algorithm>
#include <filesystem>
#include <utility>

#include "core/backend/backend_modules.h"
#include "core/batch/thread_rules.h"

namespace zelcor::testkit {
namespace {

using ScoreFn = int (*)();
using InitFn = ggml_backend_reg_t (*)();

constexpr std::string_view kPrefix = "libggml-cpu-";
constexpr std::string_view kSuffix = ".so";

std::vector<CpuModule> load_runnable_modules() {
  std::vector<std::pair<int, CpuModule>> scored;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(zelcor::backend_module_dir(), error)) {
    const std::string file = entry.path().filename().string();
    if (!file.starts_with(kPrefix) || !file.ends_with(kSuffix)) continue;
    // Kept open for the whole process: the backends and their registry live in the module.
    void* handle = dlopen(entry.path().c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) continue;
    auto score = reinterpret_cast<ScoreFn>(dlsym(handle, "ggml_backend_score"));
    auto init = reinterpret_cast<InitFn>(dlsym(handle, "ggml_backend_init"));
    const int value = score != nullptr && init != nullptr ? score() : 0;
    if (value <= 0) {
      dlclose(handle);
      continue;
    }
    const std::string name = file.substr(kPrefix.size(), file.size() - kPrefix.size() - kSuffix.size());
    scored.push_back({value, CpuModule{name, init()}});
  }
  std::sort(scored.begin(), scored.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
  std::vector<CpuModule> modules;
  for (auto& [value, module] : scored)
    if (module.reg != nullptr) modules.push_back(std::move(module));
  return modules;
}

}  // namespace

const std::vector<CpuModule>& runnable_cpu_modules() {
  static const std::vector<CpuModule> modules = load_runnable_modules();
  return modules;
}

ggml_backend_t cpu_module_backend_init(const CpuModule& module, int n_threads) {
  if (module.reg == nullptr || ggml_backend_reg_dev_count(module.reg) == 0) return nullptr;
  ggml_backend_t backend = ggml_backend_dev_init(ggml_backend_reg_dev_get(module.reg, 0), nullptr);
  if (backend != nullptr && n_threads > 0) zelcor::set_backend_threads(backend, n_threads);
  return backend;
}

}  // namespace zelcor::testkit
