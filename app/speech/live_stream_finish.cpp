#include "speech/live_stream_finish.h"

#include <string>
#include <utility>

#include "core/debug_text.h"
#include "core/log.h"
#include "managers/transcription/live/live_stream_message.h"
#include "managers/transcription/text/transcript_postprocess.h"
#include "orvana/text/unicode_trim.h"

namespace quorvel::speech {

namespace {

namespace mt = managers::transcription;

constexpr core::log::Logger kLiveStreamLog{"quorvel_lib::orvana::speech::live_stream"};
constexpr std::string_view kStreamWorkerExited = "stream worker exited";

// What the local stream gave: a final outcome, or none when the recording needs its one pass.
std::optional<mt::TranscriptionOutcome> local_stream_outcome(mt::TranscriptionManager& manager,
                                                             const core::AppHandle& app,
                                                             const settings::AppSettings& settings,
                                                             core::Clock::duration reply_limit) {
  std::optional<mt::LiveFinalizeReply> reply;
  {
    std::optional<core::Sender<mt::LiveStreamMessage>> sender = manager.take_stream_sender();
    if (!sender) return std::nullopt;
    auto [request, answer] = core::oneshot<mt::LiveFinalizeReply>();
    if (!sender->send(mt::LiveStreamMessage{mt::LiveStreamMessage::Finalize{std::move(request)}})) {
      return std::nullopt;
    }
    core::TimedRecv<mt::LiveFinalizeReply> received = answer.recv_timeout(app.clock(), reply_limit);
    if (received.status == core::RecvStatus::Timeout) {
      kLiveStreamLog.warn(
          "Live transcription gave no final transcript within {}; transcribing the recording in one pass",
          core::debug(reply_limit));
      return std::nullopt;
    }
    reply = std::move(received.value);
  }
  if (!reply) return std::nullopt;
  // The worker ends right after its answer; joining it frees its slot for the next dictation.
  manager.wait_for_stream_worker();

  if (auto* stopped = std::get_if<mt::LiveFinalizeReply::Stopped>(&reply->value)) {
    return mt::TranscriptionOutcome(mt::TranscriptionError{stopped->reason});
  }
  auto* done = std::get_if<mt::LiveFinalizeReply::Done>(&reply->value);
  if (!done) return std::nullopt;
  const mt::LiveStreamResult& result = done->result;
  std::string text =
      mt::postprocess_transcription(result.text, settings, false, result.language_source, result.model_languages);
  manager.maybe_unload_immediately("streaming transcription", settings);
  if (orvana::text::trim_unicode_whitespace(text).empty()) return std::nullopt;
  return mt::TranscriptionOutcome(mt::Transcription{std::move(text), std::nullopt});
}

}  // namespace

mt::TranscriptionOutcome run_local_transcription_task(std::vector<float> samples, mt::TranscriptionManager& manager,
                                                      const core::AppHandle& app, const settings::AppSettings& settings,
                                                      core::Clock::duration reply_limit) {
  if (auto outcome = local_stream_outcome(manager, app, settings, reply_limit)) return std::move(*outcome);
  return manager.run_transcription(std::move(samples), settings);
}

std::optional<mt::CloudFinishReply> finish_live_stream_task(mt::TranscriptionManager& manager) {
  std::optional<core::Sender<mt::LiveStreamMessage>> sender = manager.take_stream_sender();
  if (!sender) return std::nullopt;
  const mt::CloudFinishReply exited(
      mt::CloudStreamFailure{{}, mt::SpeechProviderError::network(std::string(kStreamWorkerExited))});
  auto [request, answer] = core::oneshot<mt::CloudFinishReply>();
  if (!sender->send(mt::LiveStreamMessage{mt::LiveStreamMessage::FinalizeCloud{std::move(request)}})) {
    manager.wait_for_stream_worker();
    return exited;
  }
  std::optional<mt::CloudFinishReply> reply;
  try {
    reply = answer.recv_blocking();
  } catch (const core::ChannelClosed&) {
    reply = exited;
  }
  // The worker has answered or dropped the request, so it is ending: joining frees its slot.
  manager.wait_for_stream_worker();
  return reply;
}

}  // namespace quorvel::speech
