#include "history_replay/soniox_replay.h"

#include <algorithm>
#include <span>

#include "actions/transcribe/start_plan.h"
#include "core/task.h"
#include "speech/soniox_stream_start.h"

namespace quorvel::history_replay {

namespace {

namespace mt = managers::transcription;

constexpr std::size_t kReplayBlock = 1600;  // 100 ms at 16 kHz

mt::CloudFinishReply feed_recording(mt::CloudAudioFeeder& feeder, const std::vector<float>& samples) {
  const std::span<const float> all(samples);
  for (std::size_t at = 0; at < all.size(); at += kReplayBlock) {
    feeder.push(all.subspan(at, std::min(kReplayBlock, all.size() - at)));
  }
  return std::move(feeder).finish();
}

}  // namespace

std::chrono::milliseconds replay_finalize_timeout(std::size_t samples) {
  const double seconds = std::min(static_cast<double>(samples) / 16000.0 * 1.3 + 10.0, 600.0);
  return std::chrono::milliseconds(static_cast<std::int64_t>(seconds * 1000.0));
}

core::Task<SonioxReplayResult> replay_through_soniox(std::shared_ptr<speech::SonioxClient> client,
                                                     core::Runtime& runtime, std::string credential,
                                                     std::optional<speech::HostedReservation> hosted,
                                                     std::vector<float> samples, std::vector<std::string> terms,
                                                     std::string selected_language) {
  speech::SonioxStreamParams params;
  params.client = std::move(client);
  params.credential = std::move(credential);
  params.hosted = std::move(hosted);
  params.language_hints = actions::transcribe::cloud_language_hints(selected_language);
  params.context_terms = std::move(terms);
  params.finalize_timeout = replay_finalize_timeout(samples.size());
  auto feeder = std::make_shared<mt::CloudAudioFeeder>(
      speech::start_soniox_stream(runtime, std::move(params), [](speech::SonioxEvent) {}));
  auto recording = std::make_shared<const std::vector<float>>(std::move(samples));
  core::JoinHandle<mt::CloudFinishReply> fed =
      runtime.spawn_blocking([feeder, recording] { return feed_recording(*feeder, *recording); });

  std::optional<mt::CloudFinishReply> reply;
  try {
    reply = co_await fed.join();
  } catch (const core::JoinError&) {
  }
  SonioxReplayResult result(std::in_place_index<1>, mt::SpeechProviderError::network("replay task failed"));
  if (reply && *reply) {
    result.emplace<0>(std::move(reply->value().text));
  } else if (reply) {
    result.emplace<1>(reply->error().error);
  }
  co_return result;
}

}  // namespace quorvel::history_replay
