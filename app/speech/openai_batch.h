#pragma once

// One finished recording sent to an OpenAI-style audio transcription service as a 16-bit WAV
// in a multipart POST, and the speech-presence estimate run before uploading anything.
//
//   auto request = new_groq_batch_request(key, terms, settings.selected_language);
//   auto text = co_await transcribe_batch_request(request, samples);
//
// Log target quorvel_lib::orvana::speech::openai_batch.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/task_fwd.h"
#include "net/http_client.h"
#include "net/shared_http_client.h"
#include "speech/speech_provider_error.h"

namespace quorvel::speech {

struct BatchTranscriptionRequest {
  std::string base_url;  // without "/audio/transcriptions"
  std::string api_key;   // empty: no key
  std::string model;
  std::vector<std::string> terms;
  std::optional<std::string> language;  // none: automatic detection
};

inline constexpr std::string_view kGroqBaseUrl = "https://api.groq.com/openai/v1";
inline constexpr std::string_view kGroqWhisperModel = "whisper-large-v3-turbo";

BatchTranscriptionRequest new_groq_batch_request(std::string api_key, std::vector<std::string> terms,
                                                 std::string_view language);

// The form's language: none for "" and "auto", "zh" for every "zh…", else the part before "-".
std::optional<std::string> batch_language(std::string_view language);

// Terms joined by ", " while the prompt stays within 400 bytes; the first term that does not
// fit ends it.
std::string batch_prompt(const std::vector<std::string>& terms);

// min(audio seconds / 10 + 8 s, 60 s).
std::chrono::milliseconds batch_time_limit(std::size_t samples);

// A 44-byte RIFF header and the samples as 16-bit PCM, mono, 16 kHz.
std::string encode_wav(std::span<const float> samples);

// The first `limit` characters (Unicode scalar values) of `text`.
std::string first_chars(std::string_view text, std::size_t limit);

// The error of a reply outside 2xx, from its status and the first 200 characters of its body.
SpeechProviderError batch_status_error(int status, std::string_view body);

// Milliseconds of voiced audio in 20 ms frames, judged against the 10th-percentile frame.
std::uint64_t estimate_voiced_ms(std::span<const float> samples);

// The text (index 0) or the error.
using BatchResult = std::variant<std::string, SpeechProviderError>;

// The transcript, spacing normalized.
core::Task<BatchResult> transcribe_batch_request(BatchTranscriptionRequest request, std::vector<float> samples,
                                                 net::HttpClient& client = net::shared_http_client());

}  // namespace quorvel::speech
