#pragma once

// The task that carries one dictation through the Soniox realtime service: it reserves a hosted
// session when the cloud relays the audio, connects, streams every PCM chunk it is sent, keeps
// the transcript, reconnects and replays all audio after a lost connection, and answers the
// finish request exactly once with the final transcript or a failure with the partial text.
//
//   auto [tx, rx] = core::unbounded_channel<CloudSessionInput>();
//   runtime.spawn(run_soniox_session(SonioxSession{.client = client, .credential = key, ...,
//                                                  .commands = std::move(rx)}));
//   tx.send({CloudSessionInput::Audio{pcm}});      // then Finish with a reply channel, or Cancel
//
// Log target quorvel_lib::orvana::speech::soniox.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "cloud/cloud_error.h"
#include "core/channel.h"
#include "core/clock.h"
#include "core/task.h"
#include "managers/transcription/live/cloud_session_input.h"
#include "net/http_client.h"
#include "settings/preferred_language.h"
#include "speech/hosted_session.h"
#include "speech/soniox_client.h"
#include "speech/soniox_transcript.h"

namespace quorvel::speech {

// Present when the cloud relays the audio: the reservation made before connecting.
struct HostedReservation {
  std::string access_token;
  std::string idempotency_key;
  std::shared_ptr<orvana::HostedSessionSlot> slot;
  settings::EnvLookup env = settings::process_environment();
  net::HttpClient* http = nullptr;  // none: the shared client
  // How the reserved session is finished when the dictation's record is released.
  orvana::HostedSessionSlot::Finish finish{};
};

struct SonioxSessionTimings {
  std::chrono::milliseconds reconnect_step{150};  // the n-th reconnect waits n steps
  std::chrono::milliseconds send_failure_grace{500};
  std::chrono::milliseconds close_drain_limit{2000};
};

struct SonioxSession {
  std::shared_ptr<SonioxClient> client;
  std::string credential;  // the user's key; replaced by the hosted token after a reservation
  std::vector<std::string> language_hints;
  std::vector<std::string> context_terms;
  std::optional<HostedReservation> hosted;
  std::chrono::milliseconds finalize_timeout{8000};
  std::uint32_t max_reconnects = 2;
  std::function<void(SonioxEvent)> on_event;  // called from the session task
  core::Receiver<managers::transcription::CloudSessionInput> commands;
  std::shared_ptr<core::Clock> clock;
  core::Clock::time_point started_at{};
  SonioxSessionTimings timings{};
};

// The session task; it ends after its answer, a Cancel or when every command sender is gone.
core::Task<void> run_soniox_session(SonioxSession session);

// The error of a refused reservation: a transport failure is a network error with its message;
// a status of 500-599 is a network error named by the code, except "free_budget_exhausted";
// every other refusal is the cloud's own error.
SpeechProviderError reservation_error(const cloud::CloudError& error);

}  // namespace quorvel::speech
