// Debug dumps of a run: with ZELCOR_DUMP_DIR set before a run, the encoder and prompt taps
// are written, and the first token comes from the full logits instead of the device argmax.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "cohere_fixture.h"
#include "labelled_model.h"
#include "models/cohere/cohere_arch.h"
#include "models/cohere/cohere_model.h"
#include "testkit/loaded_model.h"
#include "zelcor.h"

namespace zelcor::cohere::test {
namespace {

namespace fs = std::filesystem;

TEST(CohereDumps, ARunWritesTheTapsReadsItsFirstTokenFromTheLogitsAndBatchesRunSerially) {
  const fs::path dir = fs::temp_directory_path() / ("cohere_dump_" + std::to_string(getpid()));
  fs::create_directories(dir);
  setenv("ZELCOR_DUMP_DIR", dir.c_str(), 1);

  fixture::CohereFixtureSpec spec;
  spec.script = {fixture::kFirstOrdinaryId + 1, fixture::kFirstOrdinaryId, fixture::kEosId};
  const std::vector<float> audio = testkit::seeded_values(4, 16000, 0.2f);
  // A batch while dumping, on a GPU kind, takes the serial way and every item is a single run.
  {
    LabelledModel placed(fixture::make_cohere_fixture(spec), ZELCOR_DEVICE_KIND_VULKAN);
    ASSERT_EQ(placed.loaded.load_status, ZELCOR_OK);
    auto& session = *static_cast<CohereSession*>(placed.loaded.session);
    session.batch_results.clear();
    const float* samples[] = {audio.data(), nullptr, audio.data()};
    const int counts[] = {16000, 0, 8000};
    EXPECT_EQ(cohere_ops().run_batch(placed.loaded.session, samples, counts, 3, nullptr), ZELCOR_OK);
    ASSERT_EQ(session.batch_results.size(), 3u);
    EXPECT_EQ(session.batch_results[0].full_text, "the hi");
    EXPECT_EQ(session.batch_results[1].status, ZELCOR_ERR_INVALID_ARGUMENT);
    EXPECT_EQ(session.batch_results[2].full_text, "the hi");
    EXPECT_EQ(session.cache.batch, 1);
  }

  testkit::LoadedModel m(fixture::make_cohere_fixture(spec));
  ASSERT_EQ(m.load_status, ZELCOR_OK);
  ASSERT_EQ(zelcor_run(m.session, audio.data(), 16000, nullptr), ZELCOR_OK);
  EXPECT_EQ(static_cast<const CohereSession*>(m.session)->full_text, "the hi");

  for (const char* name : {"enc.mel.in", "enc.pos_emb", "enc.pre_encode.out", "enc.block.0.out", "enc.block.1.out",
                           "enc.final", "enc_dec_proj.out", "dec.token_emb", "dec.pos_emb", "dec.embed_norm",
                           "dec.block.0.out", "dec.block.1.out", "dec.out_before_head", "dec.logits_raw",
                           "dec.logits"}) {
    EXPECT_TRUE(fs::exists(dir / (std::string(name) + ".f32"))) << name;
    EXPECT_TRUE(fs::exists(dir / (std::string(name) + ".json"))) << name;
  }
  // The prompt's logits: 24 pieces at each of its 10 positions.
  EXPECT_EQ(fs::file_size(dir / "dec.logits.f32"), 24u * 10u * sizeof(float));

  std::error_code ignored;
  unsetenv("ZELCOR_DUMP_DIR");
  fs::remove_all(dir, ignored);
}

}  // namespace
}  // namespace zelcor::cohere::test
