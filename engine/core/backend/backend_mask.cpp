#include "core/backend/backend_mask.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <string_view>

#include <ggml-backend.h>

#include "core/api/log.h"
#include "zelcor.h"

namespace zelcor {
namespace {

// Low 32 bits: the requested mask; bit 32: frozen.
constexpr uint64_t kFrozenBit = uint64_t{1} << 32;
std::atomic<uint64_t> g_mask_word{ZELCOR_BACKEND_MASK_ALL};

struct NamedBit {
  const char* name;
  uint32_t bit;
};

constexpr NamedBit kRegistryNames[] = {
    {"cpu", ZELCOR_BACKEND_MASK_CPU},       {"blas", ZELCOR_BACKEND_MASK_CPU},
    {"zendnn", ZELCOR_BACKEND_MASK_CPU},    {"metal", ZELCOR_BACKEND_MASK_METAL},
    {"vulkan", ZELCOR_BACKEND_MASK_VULKAN}, {"cuda", ZELCOR_BACKEND_MASK_CUDA},
    {"hip", ZELCOR_BACKEND_MASK_ROCM},
};

// The names ZELCOR_BACKENDS accepts besides "all", in the order the warning lists them.
constexpr NamedBit kEnvNames[] = {
    {"cpu", ZELCOR_BACKEND_MASK_CPU},       {"metal", ZELCOR_BACKEND_MASK_METAL},
    {"vulkan", ZELCOR_BACKEND_MASK_VULKAN}, {"cuda", ZELCOR_BACKEND_MASK_CUDA},
    {"rocm", ZELCOR_BACKEND_MASK_ROCM},     {"other", ZELCOR_BACKEND_MASK_OTHER},
};

bool equals_ignore_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

// "cpu" first, then the name of every further set bit, within 64 bytes.
std::string describe_mask(uint32_t mask) {
  if (mask == ZELCOR_BACKEND_MASK_ALL) return "all";
  char buffer[64];
  int used = std::snprintf(buffer, sizeof buffer, "cpu");
  for (const NamedBit& entry : kEnvNames) {
    if (entry.bit == ZELCOR_BACKEND_MASK_CPU || (mask & entry.bit) == 0) continue;
    if (used < 0 || static_cast<size_t>(used) >= sizeof buffer) break;
    used += std::snprintf(buffer + used, sizeof buffer - static_cast<size_t>(used), ",%s", entry.name);
  }
  return buffer;
}

uint32_t effective(uint32_t requested, uint32_t environment) {
  return (requested & environment) | ZELCOR_BACKEND_MASK_CPU;
}

// Installed before anything in the process can build ggml's registry.
struct FilterInstaller {
  FilterInstaller() { ggml_backend_reg_set_filter(&backend_allowed_filter); }
};
const FilterInstaller install_backend_filter;

}  // namespace

uint32_t backend_name_bit(const char* name) {
  const std::string_view text = name != nullptr ? name : "";
  for (const NamedBit& entry : kRegistryNames) {
    if (equals_ignore_case(text, entry.name)) return entry.bit;
  }
  return ZELCOR_BACKEND_MASK_OTHER;
}

uint32_t parse_backends_env() {
  const char* value = std::getenv("ZELCOR_BACKENDS");
  if (value == nullptr || value[0] == '\0') return ZELCOR_BACKEND_MASK_ALL;
  uint32_t mask = 0;
  bool unknown = false;
  const std::string_view text = value;
  size_t start = 0;
  while (start <= text.size()) {
    size_t end = text.find_first_of(", \t", start);
    if (end == std::string_view::npos) end = text.size();
    const std::string_view piece = text.substr(start, end - start);
    start = end + 1;
    if (piece.empty()) continue;
    if (equals_ignore_case(piece, "all")) {
      mask = ZELCOR_BACKEND_MASK_ALL;
      continue;
    }
    bool known = false;
    for (const NamedBit& entry : kEnvNames) {
      if (equals_ignore_case(piece, entry.name)) {
        mask |= entry.bit;
        known = true;
      }
    }
    unknown = unknown || !known;
  }
  if (unknown) {
    log_printf(ZELCOR_LOG_ERROR,
               "ZELCOR_BACKENDS='%s': unknown backend name(s) ignored; it now allows: %s "
               "(valid: cpu, metal, vulkan, cuda, rocm, other, all)",
               value, describe_mask(mask).c_str());
  }
  return mask;
}

uint32_t environment_backend_mask() {
  static std::once_flag once;
  static uint32_t mask = 0;
  std::call_once(once, [] { mask = parse_backends_env(); });
  return mask;
}

bool backend_allowed_filter(const char* name) {
  const uint64_t previous = g_mask_word.fetch_or(kFrozenBit);
  uint32_t allowed = ZELCOR_BACKEND_MASK_CPU;
  try {
    allowed = effective(static_cast<uint32_t>(previous), environment_backend_mask());
  } catch (...) {
    // Without the environment mask only the CPU is allowed.
  }
  if ((backend_name_bit(name) & allowed) != 0) return true;
  char message[160];
  std::snprintf(message, sizeof message, "backend '%s' not registered: excluded by allowed-backend mask",
                name != nullptr ? name : "(null)");
  log_to_callback_only(ZELCOR_LOG_DEBUG, message);
  return false;
}

int request_backend_mask(uint32_t requested) {
  uint64_t word = g_mask_word.load();
  for (;;) {
    if ((word & kFrozenBit) != 0) {
      const uint32_t environment = environment_backend_mask();
      const uint32_t fixed = effective(static_cast<uint32_t>(word), environment);
      const uint32_t wanted = effective(requested, environment);
      if (fixed == wanted) return ZELCOR_OK;
      log_printf(ZELCOR_LOG_ERROR,
                 "zelcor_init_backends_ex: allowed-backend mask is already fixed at 0x%08x (backends were "
                 "registered earlier in this process); cannot change it to 0x%08x",
                 fixed, wanted);
      return ZELCOR_ERR_BACKEND;
    }
    if (g_mask_word.compare_exchange_weak(word, requested)) return ZELCOR_OK;
  }
}

uint32_t allowed_backend_mask() {
  return effective(static_cast<uint32_t>(g_mask_word.load()), environment_backend_mask());
}

}  // namespace zelcor
