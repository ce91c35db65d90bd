// The fixture tool's command line: every option, the refusals, and that what it describes loads.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "models/parakeet/parakeet_model.h"
#include "parakeet_fixture.h"
#include "testkit/loaded_model.h"

namespace zelcor::parakeet::test {
namespace {

using fixture::ParakeetFixtureSpec;

TEST(ParakeetFixtureArguments, EveryOptionReachesTheModel) {
  ParakeetFixtureSpec spec;
  std::string output;
  ASSERT_EQ(fixture::parse_fixture_arguments({"--head", "rnnt", "--style", "chunked_limited", "--layers", "1",
                                              "--d-model", "32", "--heads", "4", "--mels", "16", "--prompts", "2",
                                              "--spk-kernels", "--diarizer", "--quant", "q8_0", "out.gguf"},
                                             spec, output),
            "");
  EXPECT_EQ(output, "out.gguf");
  const testkit::LoadedModel m(fixture::make_parakeet_fixture(spec));
  ASSERT_EQ(m.load_status, ZELCOR_OK);
  const auto& model = *static_cast<const ParakeetModel*>(m.model);
  EXPECT_EQ(model.hp.head_kind, HeadKind::Rnnt);
  EXPECT_EQ(model.hp.att_context_style, AttContextStyle::ChunkedLimited);
  EXPECT_TRUE(model.caps.supports_streaming);
  EXPECT_EQ(model.hp.n_layers, 1);
  EXPECT_EQ(model.hp.d_model, 32);
  EXPECT_EQ(model.hp.d_ff, 64);
  EXPECT_EQ(model.hp.n_heads, 4);
  EXPECT_EQ(model.hp.num_mels, 16);
  EXPECT_EQ(model.hp.num_prompts, 2);
  EXPECT_EQ(model.weights.speaker_kernels.size(), 2u);
  EXPECT_EQ(model.feature_bits & (uint64_t{1} << 6), uint64_t{1} << 6);
  EXPECT_EQ(model.weights.enc_blocks[0].layer.q_w->type, GGML_TYPE_Q8_0);
}

TEST(ParakeetFixtureArguments, Refusals) {
  const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
      {{}, "no output file"},
      {{"--head", "tdt"}, "no output file"},
      {{"--head", "aed", "o.gguf"}, "unknown head aed"},
      {{"--style", "chunked", "o.gguf"}, "unknown style chunked"},
      {{"--layers", "two", "o.gguf"}, "--layers takes a count, not two"},
      {{"--quant", "q2_k", "o.gguf"}, "unknown type q2_k"},
      {{"--mels"}, "--mels needs a value"},
      {{"--frames", "3", "o.gguf"}, "unknown option --frames"},
      {{"a.gguf", "b.gguf"}, "more than one output file: b.gguf"},
  };
  for (const auto& [args, error] : cases) {
    ParakeetFixtureSpec spec;
    std::string output;
    EXPECT_EQ(fixture::parse_fixture_arguments(args, spec, output), error);
  }
}

}  // namespace
}  // namespace zelcor::parakeet::test
