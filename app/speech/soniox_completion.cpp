#include "speech/soniox_completion.h"

#include <algorithm>
#include <variant>

#include <fmt/format.h>

#include "core/json_value.h"
#include "core/log.h"
#include "core/select.h"
#include "core/task.h"
#include "core/utf8.h"
#include "orvana/text/transcript_spacing.h"
#include "speech/soniox_log.h"
#include "speech/soniox_protocol.h"

namespace quorvel::speech {

namespace {

std::chrono::nanoseconds non_negative(std::chrono::nanoseconds d) { return std::max(d, std::chrono::nanoseconds{0}); }

// `value` / `unit` with up to as many decimals as the unit has digits, trailing zeros cut.
std::string scaled(std::int64_t value, std::int64_t unit, int digits, std::string_view suffix) {
  std::string text = std::to_string(value / unit);
  std::string fraction = fmt::format("{:0{}}", value % unit, digits);
  while (!fraction.empty() && fraction.back() == '0') fraction.pop_back();
  if (!fraction.empty()) text += "." + fraction;
  return text + std::string(suffix);
}

// The service's error carried by a text frame, if it is a reply that decodes.
std::optional<SpeechProviderError> error_in(const SocketFrame& frame) {
  if (frame.kind != SocketFrame::Kind::Text) return std::nullopt;
  try {
    return soniox_response_error(decode_soniox_reply(frame.data));
  } catch (const core::json::Error&) {
    return std::nullopt;
  }
}

bool ends_connection(const SocketFrame& frame) {
  return frame.kind == SocketFrame::Kind::Closed || frame.kind == SocketFrame::Kind::Failed;
}

}  // namespace

SonioxFinal soniox_final(const SonioxTranscript& transcript, core::Clock::time_point requested_at,
                         core::Clock::time_point now) {
  SonioxFinal final;
  final.text = orvana::text::normalize_transcript_spaces(transcript.final_text);
  final.finalize_latency = non_negative(now - requested_at);
  if (transcript.first_text_at) final.first_text_latency = non_negative(*transcript.first_text_at - transcript.started_at);
  final.audio_ms = audio_ms_of_bytes(transcript.audio_bytes_sent);
  final.accepted_final_tokens = transcript.accepted_final_tokens;
  final.dropped_duplicates = transcript.dropped_duplicates;
  final.overlapping_tokens = transcript.overlapping_tokens;
  final.endpoints = transcript.endpoints;
  final.reconnects = transcript.reconnects;
  return final;
}

std::string duration_text(std::chrono::nanoseconds d) {
  const std::int64_t ns = d.count();
  if (ns < 1'000) return std::to_string(ns) + "ns";
  if (ns < 1'000'000) return scaled(ns, 1'000, 3, "µs");
  if (ns < 1'000'000'000) return scaled(ns, 1'000'000, 6, "ms");
  return scaled(ns, 1'000'000'000, 9, "s");
}

std::string soniox_final_summary(const SonioxFinal& final, bool finalize_sent) {
  return fmt::format("Soniox final transcript: {} chars, {} ms audio, finalize {} ({}), reconnects {}",
                     core::utf8_code_points(final.text), final.audio_ms,
                     duration_text(final.finalize_latency),
                     finalize_sent ? "round trip" : "settled at endpoint", final.reconnects);
}

core::Task<void> optional_deadline(core::Clock& clock, std::optional<core::Clock::time_point> deadline) {
  if (!deadline) {
    while (true) co_await clock.sleep(std::chrono::hours(24));
  }
  const auto left = *deadline - clock.now();
  if (left > std::chrono::nanoseconds{0}) co_await clock.sleep(left);
}

FrameReader read_from(std::shared_ptr<SonioxSocket> socket) {
  return [socket = std::move(socket)] { return socket->read(); };
}

core::Task<SendFailure> explain_send_failure(FrameReader reader, std::string label, std::string send_error,
                                             core::Clock& clock, std::chrono::nanoseconds grace) {
  const auto deadline = clock.now() + grace;
  while (true) {
    const auto left = deadline - clock.now();
    if (left <= std::chrono::nanoseconds{0}) break;
    core::Task<SocketFrame> frame_read = reader();
    core::Task<void> timer = clock.sleep(left);
    auto next = co_await core::select(std::move(frame_read), std::move(timer));
    if (next.index() == 1) break;
    const SocketFrame& frame = std::get<0>(next);
    if (ends_connection(frame)) break;
    if (auto error = error_in(frame)) {
      const bool retryable =
          error->kind == SpeechProviderError::Kind::Network || error->kind == SpeechProviderError::Kind::Timeout;
      co_return SendFailure{retryable, std::move(*error)};
    }
  }
  co_return SendFailure{true, SpeechProviderError::network(label + ": " + send_error)};
}

core::Task<void> close_soniox_socket(std::shared_ptr<SonioxSocket> socket, FrameReader frames, core::Clock& clock,
                                     std::chrono::nanoseconds limit) {
  // Named steps: GCC mishandles temporaries inside a co_await expression.
  core::Task<std::optional<std::string>> end_of_audio = socket->send_text(std::string());
  co_await std::move(end_of_audio);
  const auto deadline = clock.now() + limit;
  bool ended = false;
  while (!ended) {
    const auto left = deadline - clock.now();
    if (left <= std::chrono::nanoseconds{0}) break;
    core::Task<SocketFrame> frame_read = frames();
    core::Task<void> timer = clock.sleep(left);
    auto next = co_await core::select(std::move(frame_read), std::move(timer));
    if (next.index() == 1) break;
    ended = ends_connection(std::get<0>(next));
  }
  if (!ended) co_await socket->close();
}

managers::transcription::CloudStreamFinal stream_final(SonioxFinal final) {
  return managers::transcription::CloudStreamFinal{
      .text = std::move(final.text),
      .reconnects = final.reconnects,
      .audio_ms = final.audio_ms,
      .finalize_latency = final.finalize_latency,
      .first_text_latency = final.first_text_latency,
      .accepted_final_tokens = final.accepted_final_tokens,
      .dropped_duplicates = final.dropped_duplicates,
      .overlapping_tokens = final.overlapping_tokens,
      .endpoints = final.endpoints,
  };
}

managers::transcription::SpeechProviderError stream_error(const SpeechProviderError& error) {
  using Out = managers::transcription::SpeechProviderError;
  switch (error.kind) {
    case SpeechProviderError::Kind::MissingApiKey: return Out::missing_api_key();
    case SpeechProviderError::Kind::Unauthorized: return Out::unauthorized(error.text);
    case SpeechProviderError::Kind::Quota: return Out::quota(error.text);
    case SpeechProviderError::Kind::Network: return Out::network(error.text);
    case SpeechProviderError::Kind::Provider: return Out::provider(error.text);
    case SpeechProviderError::Kind::Timeout: return Out::timeout();
    case SpeechProviderError::Kind::Cancelled: return Out::cancelled();
    case SpeechProviderError::Kind::Account: return Out::account(error.code, error.text);
  }
  return Out::provider(error.text);
}

void finish_soniox_session(const SonioxTranscript& transcript, FinalizeRequest request, core::Clock::time_point now) {
  SonioxFinal final = soniox_final(transcript, request.requested_at, now);
  if (core::log::enabled(kSonioxLog.target(), core::log::Level::Info)) {
    kSonioxLog.info("{}", soniox_final_summary(final, request.finalize_sent));
  }
  std::move(request.reply).send(stream_final(std::move(final)));
}

}  // namespace quorvel::speech
