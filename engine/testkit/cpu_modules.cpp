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

constexpr const char* kPanelRules = "ggml_backend_cpu_f32_panel_rules";

struct ModuleFile {
  std::filesystem::path path;
  std::string name;  // "haswell" for libggml-cpu-haswell.so
};

std::vector<ModuleFile> module_files() {
  std::vector<ModuleFile> files;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(zelcor::backend_module_dir(), error)) {
    const std::string file = entry.path().filename().string();
    if (!file.starts_with(kPrefix) || !file.ends_with(kSuffix)) continue;
    files.push_back({entry.path(), file.substr(kPrefix.size(), file.size() - kPrefix.size() - kSuffix.size())});
  }
  return files;
}

std::vector<CpuModule> load_runnable_modules() {
  std::vector<std::pair<int, CpuModule>> scored;
  for (const ModuleFile& file : module_files()) {
    // Kept open for the whole process: the backends and their registry live in the module.
    void* handle = dlopen(file.path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) continue;
    auto score = reinterpret_cast<ScoreFn>(dlsym(handle, "ggml_backend_score"));
    auto init = reinterpret_cast<InitFn>(dlsym(handle, "ggml_backend_init"));
    const int value = score != nullptr && init != nullptr ? score() : 0;
    if (value <= 0) {
      dlclose(handle);
      continue;
    }
    scored.push_back({value, CpuModule{file.name, init()}});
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

const ggml_cpu_f32_panel_rules* cpu_module_panel_rules(const CpuModule& module) {
  if (module.reg == nullptr) return nullptr;
  return static_cast<const ggml_cpu_f32_panel_rules*>(ggml_backend_reg_get_proc_address(module.reg, kPanelRules));
}

std::vector<ModulePanelRules> every_cpu_module_panel_rules() {
  std::vector<ModulePanelRules> every;
  for (const ModuleFile& file : module_files()) {
    void* handle = dlopen(file.path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) continue;
    if (const auto* rules = static_cast<const ggml_cpu_f32_panel_rules*>(dlsym(handle, kPanelRules)))
      every.push_back({file.name, *rules});
    dlclose(handle);
  }
  return every;
}

}  // namespace zelcor::testkit
