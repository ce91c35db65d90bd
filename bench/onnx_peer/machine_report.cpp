#include "machine_report.h"

#include <link.h>
#include <sched.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <thread>

#include <ggml-backend.h>

#include "avx2_only_cpu.h"
#include "core/backend/backend_modules.h"

namespace zelcor::bench {
namespace {

std::string first_line_with(const char* path, const std::string& prefix) {
  std::ifstream in(path);
  for (std::string line; std::getline(in, line);)
    if (line.compare(0, prefix.size(), prefix) == 0) return line;
  return "";
}

// The loaded shared object whose file name starts with "libggml-cpu-".
std::string loaded_cpu_module() {
  std::string found;
  dl_iterate_phdr(
      [](dl_phdr_info* info, size_t, void* out) {
        if (info->dlpi_name == nullptr) return 0;
        const std::string file = std::filesystem::path(info->dlpi_name).filename().string();
        if (file.rfind("libggml-cpu-", 0) != 0) return 0;
        *static_cast<std::string*>(out) = file;
        return 1;
      },
      &found);
  return found.empty() ? "(none found)" : found;
}

std::string cpu_features() {
  std::string features;
  if (ggml_backend_reg_t cpu = ggml_backend_reg_by_name("CPU")) {
    using GetFeatures = ggml_backend_feature* (*)(ggml_backend_reg_t);
    auto get = reinterpret_cast<GetFeatures>(ggml_backend_reg_get_proc_address(cpu, "ggml_backend_get_features"));
    for (ggml_backend_feature* f = get != nullptr ? get(cpu) : nullptr; f != nullptr && f->name != nullptr; ++f)
      features += std::string(features.empty() ? "" : " ") + f->name + "=" + f->value;
  }
  return features.empty() ? "(no feature list)" : features;
}

int affinity_cpus() {
  cpu_set_t set;
  CPU_ZERO(&set);
  return sched_getaffinity(0, sizeof(set), &set) == 0 ? CPU_COUNT(&set) : 0;
}

}  // namespace

MachineLoad machine_load() {
  MachineLoad load;
  load.average = std::atof(first_line_with("/proc/loadavg", "").c_str());
  load.loaded = load.average > static_cast<double>(std::thread::hardware_concurrency());
  return load;
}

std::string machine_report() {
  zelcor::load_backend_modules();
  std::string model = first_line_with("/proc/cpuinfo", "model name");
  if (const size_t colon = model.find(':'); colon != std::string::npos) model = model.substr(colon + 2);
  const MachineLoad load = machine_load();
  char text[512];
  std::snprintf(text, sizeof(text),
                "# cpu: %s, %u hardware threads, %d in this process's affinity, load average %.2f%s\n"
                "# ggml cpu module: %s\n# ggml cpu features: ",
                model.c_str(), std::thread::hardware_concurrency(), affinity_cpus(), load.average,
                load.loaded ? " (loaded: above the hardware threads)" : "", loaded_cpu_module().c_str());
  return text + cpu_features() + "\n" + avx2_only_cpu_report();
}

}  // namespace zelcor::bench
