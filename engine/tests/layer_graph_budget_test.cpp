// Every architecture's graphs against the per-layer graph budget: a model of each stack with one layer
// more is loaded and run on the same audio, and no graph the run computes grows by more than the
// budget's nodes for that layer (core/limits/graph_budget.h), which sizes the graphs of the deepest
// stack a load accepts.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "canary_fixture.h"
#include "canary_qwen_fixture.h"
#include "cohere_fixture.h"
#include "computed_graph_nodes.h"
#include "core/limits/graph_budget.h"
#include "core/model/session.h"
#include "funasr_nano_fixture.h"
#include "gigaam_fixture.h"
#include "granite5_ctc_fixture.h"
#include "granite_nar_fixture.h"
#include "granite_speech_fixture.h"
#include "medasr_fixture.h"
#include "moonshine_fixture.h"
#include "moonshine_streaming_fixture.h"
#include "moss_fixture.h"
#include "parakeet_fixture.h"
#include "qwen3_asr_fixture.h"
#include "sensevoice_fixture.h"
#include "sortformer_fixture.h"
#include "testkit/bounded_run.h"
#include "testkit/loaded_model.h"
#include "voxtral_fixture.h"
#include "voxtral_realtime_fixture.h"
#include "whisper_fixture.h"
#include "zelcor.h"

namespace zelcor {
namespace {

// A stack of an architecture and the file of a model whose stack has `layers` layers.
struct Stack {
  const char* name;
  int32_t layers;  // the smaller of the two depths compared
  std::function<testkit::GgufFixture(uint32_t layers)> file;
};

void PrintTo(const Stack& s, std::ostream* os) { *os << s.name; }

// The node counts of the graphs one run of `file` on half a second of audio computes; the run is
// stopped at its 16th abort poll.
std::vector<int> run_graph_nodes(const testkit::GgufFixture& file) {
  testkit::LoadedModel loaded(file);
  EXPECT_EQ(loaded.load_status, ZELCOR_OK);
  EXPECT_EQ(loaded.session_status, ZELCOR_OK);
  if (loaded.session == nullptr) return {};
  const int rate = testkit::model_sample_rate(loaded.model);
  std::vector<float> audio(static_cast<size_t>(rate / 2));
  for (size_t i = 0; i < audio.size(); ++i)
    audio[i] =
        0.3f * std::sin(2.0f * 3.14159265f * 440.0f * static_cast<float>(i) / static_cast<float>(rate));
  int left = 16;
  loaded.session->abort_callback = &testkit::stop_after_polls;
  loaded.session->abort_user_data = &left;
  test::begin_recording_graph_nodes();
  const zelcor_status run = zelcor_run(loaded.session, audio.data(), static_cast<int>(audio.size()), nullptr);
  std::vector<int> nodes = test::end_recording_graph_nodes();
  loaded.session->abort_callback = nullptr;
  EXPECT_THAT(
      run, testing::AnyOf(ZELCOR_OK, ZELCOR_ERR_ABORTED, ZELCOR_ERR_OUTPUT_TRUNCATED, ZELCOR_ERR_REPETITION));
  return nodes;
}

// A fixture spec of defaults but for one layer count.
template <typename Spec>
Spec with(uint32_t Spec::*layers, uint32_t n) {
  Spec spec;
  spec.*layers = n;
  return spec;
}

class LayerGraphBudget : public testing::TestWithParam<Stack> {};

// The graphs of the two runs are computed in the same order; of those both runs computed, each grows
// by at most the budget of a layer, and some grows at all (the stack is in a graph).
TEST_P(LayerGraphBudget, ALayerAddsAtMostItsBudgetToEveryGraph) {
  const Stack& stack = GetParam();
  const std::vector<int> shallow = run_graph_nodes(stack.file(static_cast<uint32_t>(stack.layers)));
  const std::vector<int> deep = run_graph_nodes(stack.file(static_cast<uint32_t>(stack.layers + 1)));
  const size_t common = std::min(shallow.size(), deep.size());
  ASSERT_GT(common, 0u) << "no graph was computed";
  int grown = 0;
  for (size_t i = 0; i < common; ++i) {
    SCOPED_TRACE("graph " + std::to_string(i));
    EXPECT_LE(deep[i] - shallow[i], static_cast<int>(kLayerNodes));
    grown = std::max(grown, deep[i] - shallow[i]);
  }
  RecordProperty("largest_growth", grown);
  EXPECT_GT(grown, 0) << "no graph holds the stack";
}

testkit::GgufFixture whisper_file(uint32_t enc, uint32_t dec) {
  whisper::fixture::WhisperFixtureSpec s;
  s.enc_n_layers = enc;
  s.dec_n_layers = dec;
  s.d_model = 8;
  s.ffn_dim = 32;
  s.max_target_positions = 32;
  s.window_samples = 16000;
  s.window_frames = 100;
  s.max_source_positions = 50;
  return whisper::fixture::make_whisper_fixture(s);
}

testkit::GgufFixture moonshine_streaming_file(uint32_t enc, uint32_t dec) {
  moonshine_streaming::fixture::MoonshineStreamingFixtureSpec s;
  s.enc_n_layers = enc;
  s.dec_n_layers = dec;
  s.max_position_embeddings = 64;
  s.sliding_windows.clear();
  for (uint32_t l = 0; l < enc; ++l) s.sliding_windows.insert(s.sliding_windows.end(), {3, 2});
  return moonshine_streaming::fixture::make_moonshine_streaming_fixture(s);
}

const Stack kStacks[] = {
    {"canary_encoder", 2,
     [](uint32_t n) {
       return canary::fixture::make_canary_fixture(
           with(&canary::fixture::CanaryFixtureSpec::enc_n_layers, n));
     }},
    {"canary_decoder", 2,
     [](uint32_t n) {
       return canary::fixture::make_canary_fixture(
           with(&canary::fixture::CanaryFixtureSpec::dec_n_layers, n));
     }},
    {"canary_qwen_encoder", 2,
     [](uint32_t n) {
       return canary_qwen::fixture::make_canary_qwen_fixture(
           with(&canary_qwen::fixture::CanaryQwenFixtureSpec::enc_n_layers, n));
     }},
    {"canary_qwen_decoder", 2,
     [](uint32_t n) {
       return canary_qwen::fixture::make_canary_qwen_fixture(
           with(&canary_qwen::fixture::CanaryQwenFixtureSpec::dec_n_layers, n));
     }},
    {"cohere_encoder", 2,
     [](uint32_t n) {
       return cohere::fixture::make_cohere_fixture(
           with(&cohere::fixture::CohereFixtureSpec::enc_n_layers, n));
     }},
    {"cohere_decoder", 2,
     [](uint32_t n) {
       return cohere::fixture::make_cohere_fixture(
           with(&cohere::fixture::CohereFixtureSpec::dec_n_layers, n));
     }},
    {"funasr_nano_encoder", 2,
     [](uint32_t n) {
       return funasr_nano::fixture::make_funasr_nano_fixture(
                  with(&funasr_nano::fixture::FunAsrNanoFixtureSpec::n_blocks, n))
           .file;
     }},
    {"funasr_nano_decoder", 2,
     [](uint32_t n) {
       return funasr_nano::fixture::make_funasr_nano_fixture(
                  with(&funasr_nano::fixture::FunAsrNanoFixtureSpec::dec_layers, n))
           .file;
     }},
    {"gigaam_encoder", 2,
     [](uint32_t n) {
       return gigaam::fixture::make_gigaam_fixture(with(&gigaam::fixture::GigaamFixtureSpec::n_layers, n));
     }},
    {"granite_speech_encoder", 2,
     [](uint32_t n) {
       return granite::fixture::make_granite_speech_fixture(
                  with(&granite::fixture::GraniteSpeechFixtureSpec::enc_layers, n))
           .file;
     }},
    {"granite_speech_projector", 1,
     [](uint32_t n) {
       return granite::fixture::make_granite_speech_fixture(
                  with(&granite::fixture::GraniteSpeechFixtureSpec::proj_layers, n))
           .file;
     }},
    {"granite_speech_decoder", 2,
     [](uint32_t n) {
       return granite::fixture::make_granite_speech_fixture(
                  with(&granite::fixture::GraniteSpeechFixtureSpec::dec_layers, n))
           .file;
     }},
    {"granite5_ctc_encoder", 2,
     [](uint32_t n) {
       return granite5_ctc::fixture::make_granite5_ctc_fixture(
           with(&granite5_ctc::fixture::Granite5CtcFixtureSpec::n_layers, n));
     }},
    {"granite_nar_encoder", 2,
     [](uint32_t n) {
       return granite_nar::fixture::make_granite_nar_fixture(
                  with(&granite_nar::fixture::GraniteNarFixtureSpec::n_layers, n))
           .gguf;
     }},
    {"granite_nar_projector", 1,
     [](uint32_t n) {
       return granite_nar::fixture::make_granite_nar_fixture(
                  with(&granite_nar::fixture::GraniteNarFixtureSpec::prj_n_layers, n))
           .gguf;
     }},
    {"granite_nar_decoder", 2,
     [](uint32_t n) {
       granite_nar::fixture::GraniteNarFixtureSpec s;
       s.dec.n_layer = n;
       return granite_nar::fixture::make_granite_nar_fixture(s).gguf;
     }},
    {"medasr_encoder", 2,
     [](uint32_t n) {
       return medasr::fixture::make_medasr_fixture(with(&medasr::fixture::MedAsrFixtureSpec::n_layers, n));
     }},
    {"moonshine_encoder", 1,
     [](uint32_t n) {
       return moonshine::fixture::make_moonshine_fixture(
           with(&moonshine::fixture::MoonshineFixtureSpec::enc_n_layers, n));
     }},
    {"moonshine_decoder", 2,
     [](uint32_t n) {
       return moonshine::fixture::make_moonshine_fixture(
           with(&moonshine::fixture::MoonshineFixtureSpec::dec_n_layers, n));
     }},
    {"moonshine_streaming_encoder", 2, [](uint32_t n) { return moonshine_streaming_file(n, 1); }},
    {"moonshine_streaming_decoder", 1, [](uint32_t n) { return moonshine_streaming_file(2, n); }},
    {"moss_encoder", 2,
     [](uint32_t n) {
       return moss::fixture::make_moss_fixture(with(&moss::fixture::MossFixtureSpec::enc_n_layers, n)).file;
     }},
    {"moss_decoder", 2,
     [](uint32_t n) {
       moss::fixture::MossFixtureSpec s;
       s.decoder.n_layer = n;
       return moss::fixture::make_moss_fixture(s).file;
     }},
    {"parakeet_encoder", 2,
     [](uint32_t n) {
       return parakeet::fixture::make_parakeet_fixture(
           with(&parakeet::fixture::ParakeetFixtureSpec::n_layers, n));
     }},
    {"qwen3_asr_encoder", 2,
     [](uint32_t n) {
       return qwen3_asr::fixture::make_qwen3_asr_fixture(
                  with(&qwen3_asr::fixture::Qwen3AsrFixtureSpec::enc_layers, n))
           .file;
     }},
    {"qwen3_asr_decoder", 2,
     [](uint32_t n) {
       return qwen3_asr::fixture::make_qwen3_asr_fixture(
                  with(&qwen3_asr::fixture::Qwen3AsrFixtureSpec::dec_layers, n))
           .file;
     }},
    {"sensevoice_encoder", 3,
     [](uint32_t n) {
       return sensevoice::fixture::make_sensevoice_fixture(
           with(&sensevoice::fixture::SenseVoiceFixtureSpec::n_blocks, n));
     }},
    {"sortformer_encoder", 2,
     [](uint32_t n) {
       return sortformer::fixture::make_sortformer_fixture(
           with(&sortformer::fixture::SortformerFixtureSpec::enc_n_layers, n));
     }},
    {"sortformer_transformer", 2,
     [](uint32_t n) {
       return sortformer::fixture::make_sortformer_fixture(
           with(&sortformer::fixture::SortformerFixtureSpec::tf_n_layers, n));
     }},
    {"voxtral_encoder", 2,
     [](uint32_t n) {
       return voxtral::fixture::make_voxtral_fixture(
                  with(&voxtral::fixture::VoxtralFixtureSpec::enc_n_layers, n))
           .file;
     }},
    {"voxtral_decoder", 2,
     [](uint32_t n) {
       voxtral::fixture::VoxtralFixtureSpec s;
       s.decoder.n_layer = n;
       return voxtral::fixture::make_voxtral_fixture(s).file;
     }},
    {"voxtral_realtime_encoder", 2,
     [](uint32_t n) {
       return voxtral_realtime::fixture::make_voxtral_realtime_fixture(
                  with(&voxtral_realtime::fixture::VoxtralRealtimeFixtureSpec::enc_layers, n))
           .file;
     }},
    {"voxtral_realtime_decoder", 2,
     [](uint32_t n) {
       return voxtral_realtime::fixture::make_voxtral_realtime_fixture(
                  with(&voxtral_realtime::fixture::VoxtralRealtimeFixtureSpec::dec_layers, n))
           .file;
     }},
    {"whisper_encoder", 1, [](uint32_t n) { return whisper_file(n, 1); }},
    {"whisper_decoder", 1, [](uint32_t n) { return whisper_file(1, n); }},
};

INSTANTIATE_TEST_SUITE_P(Stacks, LayerGraphBudget, testing::ValuesIn(kStacks),
                         [](const testing::TestParamInfo<Stack>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
}  // namespace zelcor
