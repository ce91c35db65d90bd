// The batched run against single runs, its serial paths, and the items it cannot decode.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "models/voxtral_realtime/voxtral_realtime_batch.h"
#include "testkit/loaded_model.h"
#include "voxtral_realtime_test_support.h"

namespace zelcor::voxtral_realtime::test {
namespace {

using fixture::make_voxtral_realtime_fixture;
using fixture::VoxtralRealtimeFixture;
using fixture::VoxtralRealtimeFixtureSpec;

struct Clips {
  std::vector<std::vector<float>> audio;
  std::vector<const float*> pointers;
  std::vector<int> counts;

  explicit Clips(const std::vector<int>& lengths) {
    for (size_t i = 0; i < lengths.size(); ++i) audio.push_back(tone(lengths[i], 300.0 + 150.0 * i));
    for (size_t i = 0; i < lengths.size(); ++i) {
      pointers.push_back(lengths[i] > 0 ? audio[i].data() : nullptr);
      counts.push_back(lengths[i]);
    }
  }
  int size() const { return static_cast<int>(counts.size()); }
};

std::vector<std::string> single_texts(LoadedRealtime& m, const Clips& clips) {
  const zelcor_run_params params = drafts_params(0);
  std::vector<std::string> texts;
  for (int i = 0; i < clips.size(); ++i) {
    EXPECT_EQ(zelcor_run(m.session_handle, clips.pointers[i], clips.counts[i], &params), ZELCOR_OK);
    texts.push_back(m.session().full_text);
  }
  return texts;
}

VoxtralRealtimeFixtureSpec scripted_spec() {
  VoxtralRealtimeFixtureSpec spec;
  spec.script = ids_of(make_voxtral_realtime_fixture(), {"[STREAMING_PAD]", " hello", " world", ".", "</s>"});
  return spec;
}

TEST(VoxtralRealtimeBatch, ItemsOfDifferentLengthsGiveTheirSingleRunTexts) {
  struct Case {
    const char* name;
    bool scripted;
    bool flash;  // off: the serial path
  };
  for (const Case& c : {Case{"scripted decoder", true, true}, Case{"random decoder", false, true},
                        Case{"serial without flash attention", false, false}}) {
    SCOPED_TRACE(c.name);
    const VoxtralRealtimeFixture fx =
        make_voxtral_realtime_fixture(c.scripted ? scripted_spec() : VoxtralRealtimeFixtureSpec{});
    LoadedRealtime m(fx.file);
    ASSERT_EQ(m.session_status, ZELCOR_OK);
    m.session().decoder_flash = c.flash;
    const Clips clips({16000, 7000});
    const std::vector<std::string> want = single_texts(m, clips);
    const zelcor_run_params params = drafts_params(0);
    ASSERT_EQ(run_batch(m.session_handle, clips.pointers.data(), clips.counts.data(), clips.size(), &params),
              ZELCOR_OK);
    const auto& results = m.session().batch_results;
    ASSERT_EQ(results.size(), 2u);
    for (size_t i = 0; i < 2; ++i) {
      EXPECT_EQ(results[i].status, ZELCOR_OK);
      EXPECT_TRUE(results[i].has_result);
      EXPECT_EQ(results[i].full_text, want[i]) << "item " << i;
      ASSERT_EQ(results[i].segments.size(), 1u);
      EXPECT_EQ(results[i].segments[0].t1_ms, clips.counts[i] / 16);
    }
    if (c.scripted) {
      EXPECT_EQ(want[0], "hello world.");
      EXPECT_EQ(results[0].decode_us, results[1].decode_us) << "the batch's time shared by its items";
    }
  }
}

TEST(VoxtralRealtimeBatch, ItemsItCannotDecodeCarryTheirStatus) {
  VoxtralRealtimeFixtureSpec spec = scripted_spec();
  spec.dec_max_positions = 90;  // 0.5 s needs 80 positions, 2 s 98
  const VoxtralRealtimeFixture fx = make_voxtral_realtime_fixture(spec);
  LoadedRealtime m(fx.file);
  ASSERT_EQ(m.session_status, ZELCOR_OK);
  const Clips clips({8000, 0, 32000});
  testkit::LogCapture log;
  ASSERT_EQ(run_batch(m.session_handle, clips.pointers.data(), clips.counts.data(), clips.size(), nullptr),
            ZELCOR_OK);
  const auto& results = m.session().batch_results;
  ASSERT_EQ(results.size(), 3u);
  EXPECT_EQ(results[0].status, ZELCOR_OK);
  EXPECT_EQ(results[0].full_text, "hello world.");
  EXPECT_EQ(results[1].status, ZELCOR_ERR_INVALID_ARGUMENT);
  EXPECT_FALSE(results[1].has_result);
  EXPECT_EQ(results[2].status, ZELCOR_ERR_INPUT_TOO_LONG);
  EXPECT_TRUE(
      log.contains("voxtral_realtime run_batch: utterance 2 input too long — 98 audio tokens exceed the "
                   "model's 90-token absolute position cap"));
}

int abort_after_first_item(void* user_data) {
  return static_cast<zelcor_session*>(user_data)->batch_results.empty() ? 0 : 1;
}

TEST(VoxtralRealtimeBatch, SerialRunsStopAtAnAbortWithTheItemsSoFar) {
  const VoxtralRealtimeFixture fx = make_voxtral_realtime_fixture(scripted_spec());
  LoadedRealtime m(fx.file);
  ASSERT_EQ(m.session_status, ZELCOR_OK);
  m.session().abort_callback = &abort_after_first_item;
  m.session().abort_user_data = m.session_handle;
  const Clips clips({8000, 8000, 8000});
  EXPECT_EQ(run_utterances_serially(m.session_handle, clips.pointers.data(), clips.counts.data(),
                                    clips.size(), nullptr),
            ZELCOR_ERR_ABORTED);
  ASSERT_EQ(m.session().batch_results.size(), 1u);
  EXPECT_EQ(m.session().batch_results[0].full_text, "hello world.");
}

TEST(VoxtralRealtimeBatch, AModelWithoutAFrontEndRefusesTheWholeBatch) {
  const VoxtralRealtimeFixture fx = make_voxtral_realtime_fixture(scripted_spec());
  LoadedRealtime m(fx.file);
  ASSERT_EQ(m.session_status, ZELCOR_OK);
  std::unique_ptr<MelFrontend> kept = std::move(const_cast<VoxtralRealtimeModel&>(m.model()).frontend);
  const Clips clips({8000, 8000});
  EXPECT_EQ(run_batch(m.session_handle, clips.pointers.data(), clips.counts.data(), clips.size(), nullptr),
            ZELCOR_ERR_INVALID_ARGUMENT);
  EXPECT_TRUE(m.session().batch_results.empty());
  const_cast<VoxtralRealtimeModel&>(m.model()).frontend = std::move(kept);
}

}  // namespace
}  // namespace zelcor::voxtral_realtime::test
