#include "core/model/arch_registry.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <mutex>
#include <vector>

#include "models/models.h"

namespace zelcor {
namespace {

constexpr std::array<const char*, 19> kKnownNames = {
    "parakeet",  "cohere_asr",          "canary",     "qwen3_asr",   "voxtral",
    "voxtral_realtime", "canary_qwen",  "whisper",    "moonshine",   "moonshine_streaming",
    "sensevoice", "funasr_nano",        "gigaam",     "granite_speech", "granite_speech_nar",
    "medasr",    "moss",                "sortformer", "granite_speech5_ctc"};

int known_index(std::string_view name) {
  for (size_t i = 0; i < kKnownNames.size(); ++i) {
    if (name == kKnownNames[i]) return static_cast<int>(i);
  }
  return -1;
}

struct Registry {
  Registry() {
    for (const arch_ops* ops : built_in_architectures()) {
      const int index = known_index(ops->name);
      if (index >= 0) {
        known[static_cast<size_t>(index)] = ops;
      } else {
        others.push_back(ops);
      }
    }
  }

  std::mutex mutex;
  std::array<const arch_ops*, kKnownNames.size()> known{};
  std::vector<const arch_ops*> others;
};

Registry& registry() {
  static Registry instance;
  return instance;
}

std::atomic<LegacyWhisperLoader> g_legacy_loader{built_in_legacy_whisper_loader()};

const arch_ops* find_locked(Registry& r, std::string_view name) {
  for (const arch_ops* ops : r.known) {
    if (ops != nullptr && name == ops->name) return ops;
  }
  for (const arch_ops* ops : r.others) {
    if (name == ops->name) return ops;
  }
  return nullptr;
}

}  // namespace

std::span<const char* const> known_architecture_names() { return kKnownNames; }

bool register_architecture(const arch_ops* ops) {
  if (ops == nullptr || ops->name == nullptr) return false;
  Registry& r = registry();
  std::lock_guard lock(r.mutex);
  if (find_locked(r, ops->name) != nullptr) return false;
  const int index = known_index(ops->name);
  if (index >= 0) {
    r.known[static_cast<size_t>(index)] = ops;
  } else {
    r.others.push_back(ops);
  }
  return true;
}

void unregister_architecture(const arch_ops* ops) {
  Registry& r = registry();
  std::lock_guard lock(r.mutex);
  for (const arch_ops*& slot : r.known) {
    if (slot == ops) slot = nullptr;
  }
  std::erase(r.others, ops);
}

const arch_ops* find_architecture(std::string_view name) {
  Registry& r = registry();
  std::lock_guard lock(r.mutex);
  return find_locked(r, name);
}

ArchRegistration::ArchRegistration(const arch_ops* ops) : ops_(ops), registered_(register_architecture(ops)) {}

ArchRegistration::~ArchRegistration() {
  if (registered_) unregister_architecture(ops_);
}

void set_legacy_whisper_loader(LegacyWhisperLoader loader) { g_legacy_loader.store(loader); }

LegacyWhisperLoader legacy_whisper_loader() { return g_legacy_loader.load(); }

}  // namespace zelcor
