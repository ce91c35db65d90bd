#include "speech/soniox_stream_start.h"

#include <utility>

namespace quorvel::speech {

managers::transcription::CloudAudioFeeder start_soniox_stream(core::Runtime& runtime, SonioxStreamParams params,
                                                              std::function<void(SonioxEvent)> on_event) {
  auto [commands, received] = core::unbounded_channel<managers::transcription::CloudSessionInput>();
  const auto finalize_timeout = params.finalize_timeout;
  SonioxSession session{
      .client = std::move(params.client),
      .credential = std::move(params.credential),
      .language_hints = std::move(params.language_hints),
      .context_terms = std::move(params.context_terms),
      .hosted = std::move(params.hosted),
      .finalize_timeout = finalize_timeout,
      .max_reconnects = params.max_reconnects,
      .on_event = std::move(on_event),
      .commands = std::move(received),
      .clock = runtime.clock_ptr(),
      .started_at = runtime.clock().now(),
      .timings = params.timings,
  };
  // Never joined: the session ends when its feeder finishes, cancels or is dropped.
  runtime.spawn(run_soniox_session(std::move(session)));
  return managers::transcription::CloudAudioFeeder(std::move(commands), finalize_timeout, runtime.clock_ptr());
}

}  // namespace quorvel::speech
