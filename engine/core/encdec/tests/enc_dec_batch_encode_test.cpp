#include "core/encdec/enc_dec_batch_encode.h"

#include <gtest/gtest.h>

#include <vector>

#include "core/frontend/mel_frontend.h"
#include "core/model/session.h"
#include "testkit/loaded_model.h"
#include "zelcor.h"

namespace zelcor {
namespace {

using testkit::LogCapture;

// Four utterances: short, missing, too long for max_frames, and one whose encode fails.
struct BatchEncodeCase : ::testing::Test {
  BatchEncodeCase() : frontend(MelFrontendConfig{}) {
    encoding.frontend = &frontend;
    encoding.subsampling_factor = 2;
    encoding.max_frames = 40;  // 10 ms hops halved: 0.8 s
    encoding.max_audio_ms = 800;
    encoding.caller = "test run_batch";
    encoding.encode = [this](const std::vector<float>& mel, int32_t frames, EncDecEncoded& e,
                             int64_t* us) -> int {
      encoded_frames.push_back(frames);
      *us += 5;
      if (mel.size() != static_cast<size_t>(frontend.config().num_mels) * static_cast<size_t>(frames))
        return 1;
      if (encoded_frames.size() == 2) return ZELCOR_ERR_BACKEND;
      e.T_enc = frames / 2;
      e.encoded.assign(static_cast<size_t>(e.T_enc), 1.0f);
      return ZELCOR_OK;
    };
  }

  MelFrontend frontend;
  EncDecBatchEncoding encoding;
  std::vector<int32_t> encoded_frames;
  const std::vector<float> short_audio = std::vector<float>(3200, 0.1f);
  const std::vector<float> long_audio = std::vector<float>(16000, 0.1f);
  const std::vector<const float*> samples = {short_audio.data(), nullptr, long_audio.data(),
                                             short_audio.data()};
  const std::vector<int> counts = {3200, 3200, 16000, 3200};
};

TEST_F(BatchEncodeCase, EachUtteranceGetsItsOwnStatusAndTheEncodedOnesTheirOutput) {
  zelcor_session session;
  LogCapture log;
  EncDecBatchEncoded out;
  ASSERT_EQ(enc_dec_encode_batch(session, encoding, samples.data(), counts.data(), 4, out), ZELCOR_OK);
  EXPECT_EQ(out.statuses, (std::vector<int>{ZELCOR_OK, ZELCOR_ERR_INVALID_ARGUMENT, ZELCOR_ERR_INPUT_TOO_LONG,
                                            ZELCOR_ERR_INVALID_ARGUMENT}));
  EXPECT_EQ(out.ok_count, 1);
  ASSERT_EQ(out.utterances.size(), 4u);
  EXPECT_TRUE(out.utterances[0].ok);
  EXPECT_FALSE(out.utterances[3].ok);
  ASSERT_EQ(encoded_frames.size(), 2u);  // neither the missing nor the long one is encoded
  EXPECT_EQ(out.utterances[0].T_enc, encoded_frames[0] / 2);
  EXPECT_EQ(out.encode_us, 10);
  EXPECT_TRUE(log.contains("test run_batch: utterance 2 too long"));
}

TEST_F(BatchEncodeCase, AnAbortStopsBeforeAnyEncode) {
  zelcor_session session;
  session.abort_callback = [](void*) { return 1; };
  EncDecBatchEncoded out;
  EXPECT_EQ(enc_dec_encode_batch(session, encoding, samples.data(), counts.data(), 4, out),
            ZELCOR_ERR_ABORTED);
  EXPECT_TRUE(session.aborted);
  EXPECT_TRUE(encoded_frames.empty());
}

}  // namespace
}  // namespace zelcor
