#include "speech/openai_batch.h"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "core/debug_text.h"
#include "core/json.h"
#include "core/log.h"
#include "core/task.h"
#include "core/utf8.h"
#include "managers/transcription/live/cloud_audio_feeder.h"
#include "net/status_text.h"
#include "orvana/text/transcript_spacing.h"

namespace quorvel::speech {

namespace {

constexpr core::log::Logger kOpenAiBatchLog{"quorvel_lib::orvana::speech::openai_batch"};

constexpr std::size_t kPromptBudget = 400;
constexpr std::size_t kSnippetChars = 200;
constexpr std::size_t kFrameSamples = 320;

void put_u32(std::string& out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}
void put_u16(std::string& out, std::uint16_t v) {
  out.push_back(static_cast<char>(v & 0xFF));
  out.push_back(static_cast<char>(v >> 8));
}

}  // namespace

BatchTranscriptionRequest new_groq_batch_request(std::string api_key, std::vector<std::string> terms,
                                                 std::string_view language) {
  return BatchTranscriptionRequest{std::string(kGroqBaseUrl), std::move(api_key), std::string(kGroqWhisperModel),
                                   std::move(terms), batch_language(language)};
}

std::optional<std::string> batch_language(std::string_view language) {
  if (language.empty() || language == "auto") return std::nullopt;
  if (language.starts_with("zh")) return "zh";
  return std::string(language.substr(0, language.find('-')));
}

std::string batch_prompt(const std::vector<std::string>& terms) {
  std::string prompt;
  for (const std::string& term : terms) {
    if (prompt.size() + 2 + term.size() > kPromptBudget) break;
    if (!prompt.empty()) prompt += ", ";
    prompt += term;
  }
  return prompt;
}

std::chrono::milliseconds batch_time_limit(std::size_t samples) {
  const double seconds = std::min(static_cast<double>(samples) / 16000.0 / 10.0 + 8.0, 60.0);
  return std::chrono::milliseconds(static_cast<std::int64_t>(std::llround(seconds * 1000.0)));
}

std::string encode_wav(std::span<const float> samples) {
  const auto data_size = static_cast<std::uint32_t>(samples.size() * 2);
  std::string out;
  out.reserve(44 + samples.size() * 2);
  out += "RIFF";
  put_u32(out, 36 + data_size);
  out += "WAVEfmt ";
  put_u32(out, 16);
  put_u16(out, 1);
  put_u16(out, 1);
  put_u32(out, 16000);
  put_u32(out, 32000);
  put_u16(out, 2);
  put_u16(out, 16);
  out += "data";
  put_u32(out, data_size);
  for (float s : samples) put_u16(out, static_cast<std::uint16_t>(managers::transcription::pcm16_sample(s)));
  return out;
}

std::string first_chars(std::string_view text, std::size_t limit) {
  std::size_t chars = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80 && chars++ == limit) return std::string(text.substr(0, i));
  }
  return std::string(text);
}

SpeechProviderError batch_status_error(int status, std::string_view body) {
  std::string snippet = first_chars(body, kSnippetChars);
  if (status == 401 || status == 403) return SpeechProviderError::unauthorized(std::move(snippet));
  if (status == 402 || status == 429) return SpeechProviderError::quota(std::move(snippet));
  const std::string text = net::status_text(status) + ": " + snippet;
  if (status == 408 || (status >= 500 && status <= 599)) return SpeechProviderError::network(text);
  return SpeechProviderError::provider(text);
}

std::uint64_t estimate_voiced_ms(std::span<const float> samples) {
  const std::size_t frames = samples.size() / kFrameSamples;
  if (frames == 0) return 0;
  std::vector<float> rms(frames);
  for (std::size_t f = 0; f < frames; ++f) {
    float sum = 0.0f;
    for (std::size_t i = 0; i < kFrameSamples; ++i) {
      const float s = samples[f * kFrameSamples + i];
      sum += s * s;
    }
    rms[f] = std::sqrt(sum / static_cast<float>(kFrameSamples));
  }
  std::vector<float> sorted = rms;
  std::sort(sorted.begin(), sorted.end());
  const float floor = sorted[frames / 10];
  const auto voiced = std::count_if(rms.begin(), rms.end(), [floor](float r) {
    return r >= 0.03f || (r >= 0.006f && r >= 2.5f * floor);
  });
  return static_cast<std::uint64_t>(voiced) * 20;
}

core::Task<BatchResult> transcribe_batch_request(BatchTranscriptionRequest request, std::vector<float> samples,
                                                 net::HttpClient& client) {
  if (request.api_key.empty()) co_return SpeechProviderError::missing_api_key();
  const double audio_seconds = static_cast<double>(samples.size()) / 16000.0;
  const auto started = std::chrono::steady_clock::now();

  net::MultipartForm form;
  form.file("file", encode_wav(samples), "dictation.wav", "audio/wav");
  form.text("model", request.model);
  form.text("response_format", "json");
  form.text("temperature", "0");
  if (request.language) form.text("language", *request.language);
  if (std::string prompt = batch_prompt(request.terms); !prompt.empty()) form.text("prompt", std::move(prompt));

  std::string base = request.base_url;
  while (!base.empty() && base.back() == '/') base.pop_back();
  net::HttpRequest http = net::HttpRequest::post(base + "/audio/transcriptions");
  http.set_header("Authorization", "Bearer " + request.api_key, net::HeaderPrivacy::Sensitive);
  http.set_form(std::move(form));
  http.timeout = batch_time_limit(samples.size());

  core::Task<net::HttpResult<net::HttpResponse>> sending = client.send(std::move(http));
  net::HttpResult<net::HttpResponse> reply = co_await std::move(sending);
  if (!reply) {
    if (reply.error().kind == net::HttpErrorKind::Timeout) co_return SpeechProviderError::timeout();
    co_return SpeechProviderError::network(reply.error().message);
  }
  const net::HttpResponse& response = reply.value();
  if (response.status() < 200 || response.status() > 299) {
    co_return batch_status_error(response.status(), response.body);
  }
  std::string text;
  try {
    const core::json::Value body = core::json::parse(response.body);
    core::json::StructReader fields(body, "struct TranscriptionResponse", {"text"});
    text = core::json::read_string(fields.required("text"));
  } catch (const core::json::Error&) {
    co_return SpeechProviderError::provider("unparseable transcription response");
  }
  if (core::log::enabled(kOpenAiBatchLog.target(), core::log::Level::Debug)) {
    kOpenAiBatchLog.debug("Batch transcription: {:.1f}s audio in {} ({} chars)", audio_seconds,
                          core::format_duration(std::chrono::steady_clock::now() - started),
                          core::utf8_code_points(text));
  }
  co_return orvana::text::normalize_transcript_spaces(text);
}

}  // namespace quorvel::speech
