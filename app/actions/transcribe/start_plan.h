#pragma once

// The pure decisions of a dictation's start: whether it uses a remote service, the language
// hints and time-outs of a cloud stream, the idempotency key of a hosted session and the
// recorder's mode.

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "audio/recorder/vad_mode.h"
#include "orvana/text/llm/llm_config.h"
#include "settings/app_settings.h"

namespace quorvel::actions::transcribe {

// True for every speech provider other than local; for local, true when clean-up is enabled and
// its configuration resolves to an endpoint off this machine (host compared exactly, an
// unparsable URL counts as remote).
bool uses_remote_service(const settings::AppSettings& settings,
                         const std::optional<orvana::text::llm::LlmConfig>& cleanup_config);

// Empty or "auto" and any "zh…" → zh, en; exactly "en" → en; else the part before the first "-"
// and en.
std::vector<std::string> cloud_language_hints(std::string_view selected_language);

std::chrono::milliseconds clamp_finalize_timeout(std::uint64_t ms);  // 1,000..20,000 ms
std::chrono::milliseconds clamp_cleanup_timeout(std::uint64_t ms);   // 1,000..30,000 ms

// "app_" and two 64-bit values from `random` as 16 lower-case hexadecimal digits each.
std::string idempotency_key(const std::function<std::uint64_t()>& random);
// The same with a process-wide random source.
std::string idempotency_key();

// Standard when the provider is local and the detector is enabled, else Off; Standard becomes
// LongHangover when the model streams.
audio::VadMode recorder_mode(const settings::AppSettings& settings, bool model_streams);

}  // namespace quorvel::actions::transcribe
