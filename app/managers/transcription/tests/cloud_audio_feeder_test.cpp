// The cloud audio feeder: PCM conversion, chunking, the speech test and the finish deadline.

#include "managers/transcription/live/cloud_audio_feeder.h"

#include <gtest/gtest.h>

#include <cmath>
#include <future>
#include <limits>
#include <vector>

#include "core/clock.h"

namespace quorvel::managers::transcription {
namespace {

using namespace std::chrono_literals;

struct Session {
  core::Sender<CloudSessionInput> sender;
  core::Receiver<CloudSessionInput> receiver;
};

Session open_session() {
  auto [sender, receiver] = core::unbounded_channel<CloudSessionInput>();
  return {std::move(sender), std::move(receiver)};
}

// The byte sizes of the Audio messages queued so far.
std::vector<std::size_t> audio_sizes(core::Receiver<CloudSessionInput>& receiver) {
  std::vector<std::size_t> sizes;
  while (auto message = receiver.try_recv()) {
    if (auto* audio = std::get_if<CloudSessionInput::Audio>(&message->value)) sizes.push_back(audio->pcm.size());
  }
  return sizes;
}

// A block whose every sample is `amplitude`, so its RMS is |amplitude|.
std::vector<float> constant(std::size_t samples, float amplitude) { return std::vector<float>(samples, amplitude); }

TEST(CloudAudioFeederPcm, ClampsScalesAndRoundsHalfAwayFromZero) {
  struct Case {
    float sample;
    std::int16_t pcm;
  };
  const std::vector<Case> cases = {{1.5f, 32767},   {-1.5f, -32767}, {1.0f, 32767},
                                   {-1.0f, -32767}, {0.5f, 16384},   {-0.5f, -16384},
                                   {0.0f, 0},       {std::numeric_limits<float>::quiet_NaN(), 0},
                                   {std::numeric_limits<float>::infinity(), 32767}};
  for (const Case& c : cases) EXPECT_EQ(pcm16_sample(c.sample), c.pcm) << c.sample;
}

TEST(CloudAudioFeederPcm, SendsLittleEndianBytes) {
  auto session = open_session();
  CloudAudioFeeder feeder(session.sender, 1s);
  std::vector<float> block(1600, 0.0f);
  block[0] = -1.0f;  // -32767 = 0x8001
  block[1] = 0.5f;   // 16384 = 0x4000
  feeder.push(block);
  auto message = session.receiver.try_recv();
  ASSERT_TRUE(message);
  const auto& pcm = std::get<CloudSessionInput::Audio>(message->value).pcm;
  ASSERT_EQ(pcm.size(), 3200u);
  EXPECT_EQ((std::vector<std::uint8_t>(pcm.begin(), pcm.begin() + 4)), (std::vector<std::uint8_t>{0x01, 0x80, 0x00, 0x40}));
}

TEST(CloudAudioFeederChunks, SendAllPendingBytesOnceTheyReachAHundredMilliseconds) {
  struct Case {
    const char* name;
    std::size_t block;
    std::size_t blocks;
    std::vector<std::vector<std::size_t>> sent_after_each;  // chunk sizes sent by each push
  };
  std::vector<std::vector<std::size_t>> ten_blocks(10);
  ten_blocks[9] = {3200};
  std::vector<std::vector<std::size_t>> eight_blocks(8);
  eight_blocks[3] = {3840};
  eight_blocks[7] = {3840};
  const std::vector<Case> cases = {
      {"160-sample blocks", 160, 10, ten_blocks},
      {"480-sample blocks", 480, 8, eight_blocks},
      {"one second in one push", 16000, 1, {{32000}}},
      {"empty push", 0, 1, {{}}},
  };
  for (const Case& c : cases) {
    auto session = open_session();
    CloudAudioFeeder feeder(session.sender, 1s);
    for (std::size_t i = 0; i < c.blocks; ++i) {
      feeder.push(constant(c.block, 0.0f));
      EXPECT_EQ(audio_sizes(session.receiver), c.sent_after_each[i]) << c.name << ", push " << i;
    }
  }
}

TEST(CloudAudioFeederSpeech, JudgesEachTwentyMillisecondWindow) {
  struct Case {
    const char* name;
    std::vector<std::vector<float>> pushes;
    std::optional<std::uint64_t> last_speech_ms;
    float noise_floor;  // 0: not checked
    float tolerance = 1e-7f;
  };
  std::vector<std::vector<float>> quiet_then_speech;
  for (int i = 0; i < 10; ++i) quiet_then_speech.push_back(constant(320, 0.001f));
  quiet_then_speech.push_back(constant(320, 0.01f));
  std::vector<std::vector<float>> always_quiet;
  for (int i = 0; i < 50; ++i) always_quiet.push_back(constant(320, 0.003f));
  const std::vector<Case> cases = {
      {"silence", {constant(16000, 0.0f)}, std::nullopt, 0.00001f},
      {"loud window", {constant(320, 0.05f)}, 20, 0.002f * 1.005f},
      {"window across two pushes", {constant(160, 0.05f), constant(160, -0.05f)}, 20, 0.002f * 1.005f},
      {"incomplete window", {constant(319, 0.05f)}, std::nullopt, 0.002f},
      {"quiet speech over a rising floor", {constant(320, 0.01f)}, 20, 0.00201f},
      {"quiet speech over a low floor", quiet_then_speech, 220, 0.00105f, 0.00005f},
      {"below the quiet threshold", always_quiet, std::nullopt, 0.0f},
  };
  for (const Case& c : cases) {
    auto session = open_session();
    CloudAudioFeeder feeder(session.sender, 1s);
    for (const auto& block : c.pushes) feeder.push(block);
    EXPECT_EQ(feeder.last_speech_ms(), c.last_speech_ms) << c.name;
    if (c.noise_floor > 0.0f) {
      EXPECT_NEAR(feeder.noise_floor(), c.noise_floor, c.tolerance) << c.name;
    }
  }
}

TEST(CloudAudioFeederSpeech, LastSpeechFollowsTheLatestSpeechWindow) {
  auto session = open_session();
  CloudAudioFeeder feeder(session.sender, 1s);
  feeder.push(constant(320, 0.05f));
  feeder.push(constant(3200, 0.0f));
  feeder.push(constant(320, 0.05f));
  feeder.push(constant(640, 0.0f));
  EXPECT_EQ(feeder.last_speech_ms(), 240u);
}

TEST(CloudAudioFeederFinish, SendsThePendingBytesThenFinishAndReturnsTheAnswer) {
  auto session = open_session();
  CloudAudioFeeder feeder(std::move(session.sender), 1s);
  feeder.push(constant(320, 0.05f));  // 640 bytes pending
  auto answer = std::async(std::launch::async, [&] { return std::move(feeder).finish(); });

  auto audio = session.receiver.recv_blocking();
  ASSERT_TRUE(audio);
  EXPECT_EQ(std::get<CloudSessionInput::Audio>(audio->value).pcm.size(), 640u);
  auto finish = session.receiver.recv_blocking();
  ASSERT_TRUE(finish);
  auto& request = std::get<CloudSessionInput::Finish>(finish->value);
  EXPECT_EQ(request.last_speech_ms, 20u);
  std::move(request.reply).send(CloudStreamFinal{"hello", 1});

  const CloudFinishReply reply = answer.get();
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply.value(), (CloudStreamFinal{"hello", 1}));
  // The feeder's sender went with the finish.
  EXPECT_FALSE(session.receiver.recv_blocking());
}

TEST(CloudAudioFeederFinish, FinishWithAHundredBytesPendingSendsThemFirst) {
  auto session = open_session();
  CloudAudioFeeder feeder(session.sender, 1s);
  feeder.push(constant(50, 0.0f));
  // The session has gone after the pending bytes were queued: no answer can come.
  auto receiver = std::move(session.receiver);
  std::thread session_task([&] {
    auto audio = receiver.recv_blocking();
    EXPECT_EQ(std::get<CloudSessionInput::Audio>(audio->value).pcm.size(), 100u);
    auto finish = receiver.recv_blocking();
    EXPECT_TRUE(std::holds_alternative<CloudSessionInput::Finish>(finish->value));
    std::move(std::get<CloudSessionInput::Finish>(finish->value).reply)
        .send(CloudStreamFailure{"partial", SpeechProviderError::provider("bad gateway")});
  });
  const CloudFinishReply reply = std::move(feeder).finish();
  session_task.join();
  ASSERT_FALSE(reply);
  EXPECT_EQ(reply.error(), (CloudStreamFailure{"partial", SpeechProviderError::provider("bad gateway")}));
}

TEST(CloudAudioFeederFinish, AClosedSessionEndedUnexpectedly) {
  auto session = open_session();
  CloudAudioFeeder feeder(session.sender, 1s);
  { auto gone = std::move(session.receiver); }
  feeder.push(constant(2000, 0.1f));  // dropped silently
  const CloudFinishReply reply = std::move(feeder).finish();
  ASSERT_FALSE(reply);
  EXPECT_EQ(reply.error().error, SpeechProviderError::network("session ended unexpectedly"));
  EXPECT_EQ(reply.error().error.display(),
            "network error talking to the speech provider: session ended unexpectedly");
}

TEST(CloudAudioFeederFinish, NoAnswerByTheFinalizeTimeoutPlusTwoSecondsIsATimeout) {
  auto clock = std::make_shared<core::ManualClock>();
  auto session = open_session();
  CloudAudioFeeder feeder(session.sender, 500ms, clock);
  auto answer = std::async(std::launch::async, [&] { return std::move(feeder).finish(); });
  clock->wait_for_waiters(1);
  clock->advance(2499ms);
  EXPECT_EQ(answer.wait_for(0s), std::future_status::timeout);
  clock->advance(1ms);
  const CloudFinishReply reply = answer.get();
  ASSERT_FALSE(reply);
  EXPECT_EQ(reply.error().error, SpeechProviderError::timeout());
  EXPECT_EQ(reply.error().error.display(), "speech provider did not finish in time");
}

TEST(CloudAudioFeederFinish, AReplyChannelClosedWithoutAnswerIsATimeout) {
  auto session = open_session();
  CloudAudioFeeder feeder(std::move(session.sender), 1s);
  std::thread session_task([&] {
    auto finish = session.receiver.recv_blocking();
    auto dropped = std::move(std::get<CloudSessionInput::Finish>(finish->value).reply);
  });
  const CloudFinishReply reply = std::move(feeder).finish();
  session_task.join();
  ASSERT_FALSE(reply);
  EXPECT_EQ(reply.error().error, SpeechProviderError::timeout());
}

TEST(CloudAudioFeederCancel, TellsTheSessionToStopAndReleasesIt) {
  auto session = open_session();
  CloudAudioFeeder feeder(std::move(session.sender), 1s);
  feeder.push(constant(100, 0.2f));
  std::move(feeder).cancel();
  auto message = session.receiver.recv_blocking();
  ASSERT_TRUE(message);
  EXPECT_TRUE(std::holds_alternative<CloudSessionInput::Cancel>(message->value));
  EXPECT_FALSE(session.receiver.recv_blocking());
}

TEST(SpeechProviderErrorText, DisplayAndKindOfEachVariant) {
  struct Case {
    SpeechProviderError error;
    const char* display;
    const char* kind;
  };
  const std::vector<Case> cases = {
      {SpeechProviderError::missing_api_key(), "no API key configured for the speech provider", "missing_api_key"},
      {SpeechProviderError::unauthorized("401"), "speech provider rejected the API key: 401", "unauthorized"},
      {SpeechProviderError::quota("429"), "speech provider quota or rate limit: 429", "quota"},
      {SpeechProviderError::network("reset"), "network error talking to the speech provider: reset", "network"},
      {SpeechProviderError::provider("500"), "speech provider error: 500", "provider"},
      {SpeechProviderError::timeout(), "speech provider did not finish in time", "timeout"},
      {SpeechProviderError::cancelled(), "cancelled", "cancelled"},
      {SpeechProviderError::account("signin_required", "Sign in again"), "Quorvel Cloud: signin_required Sign in again",
       "signin_required"},
      {SpeechProviderError::other("no cloud stream is active"), "no cloud stream is active", "other"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.error.display(), c.display);
    EXPECT_EQ(c.error.kind(), c.kind);
  }
}

}  // namespace
}  // namespace quorvel::managers::transcription
