#include "actions/transcribe/start_plan.h"

#include <algorithm>
#include <cstdio>
#include <mutex>
#include <random>

namespace quorvel::actions::transcribe {

bool uses_remote_service(const settings::AppSettings& settings,
                         const std::optional<orvana::text::llm::LlmConfig>& cleanup_config) {
  if (settings.speech_provider != settings::SpeechProviderId::Local) return true;
  if (!settings.cleanup_enabled || !cleanup_config) return false;
  return !orvana::text::llm::llm_endpoint_is_local(*cleanup_config);
}

std::vector<std::string> cloud_language_hints(std::string_view selected_language) {
  if (selected_language.empty() || selected_language == "auto" || selected_language.starts_with("zh")) {
    return {"zh", "en"};
  }
  if (selected_language == "en") return {"en"};
  return {std::string(selected_language.substr(0, selected_language.find('-'))), "en"};
}

namespace {
std::chrono::milliseconds clamp_ms(std::uint64_t ms, std::uint64_t low, std::uint64_t high) {
  return std::chrono::milliseconds(static_cast<std::int64_t>(std::clamp(ms, low, high)));
}
}  // namespace

std::chrono::milliseconds clamp_finalize_timeout(std::uint64_t ms) { return clamp_ms(ms, 1000, 20000); }
std::chrono::milliseconds clamp_cleanup_timeout(std::uint64_t ms) { return clamp_ms(ms, 1000, 30000); }

std::string idempotency_key(const std::function<std::uint64_t()>& random) {
  char text[4 + 32 + 1];
  const auto high = static_cast<unsigned long long>(random());
  const auto low = static_cast<unsigned long long>(random());
  std::snprintf(text, sizeof text, "app_%016llx%016llx", high, low);
  return text;
}

std::string idempotency_key() {
  static std::mutex mutex;
  static std::mt19937_64 engine{std::random_device{}()};
  return idempotency_key([] {
    std::lock_guard lock(mutex);
    return engine();
  });
}

audio::VadMode recorder_mode(const settings::AppSettings& settings, bool model_streams) {
  if (settings.speech_provider != settings::SpeechProviderId::Local || !settings.vad_enabled) {
    return audio::VadMode::Off;
  }
  return model_streams ? audio::VadMode::LongHangover : audio::VadMode::Standard;
}

}  // namespace quorvel::actions::transcribe
