// Debug dumps of a run: with ZELCOR_DUMP_DIR set before a run, whatever ran before it in the process,
// the front end, the encoder taps and the decoder inputs are written under their names.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "gigaam_fixture.h"
#include "gigaam_test_support.h"
#include "zelcor.h"

namespace zelcor::gigaam::test {
namespace {

namespace fs = std::filesystem;

// The dump directory is set for the test only, so the tests after it run without dumping.
class GigaamDumps : public testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(dir);
    setenv("ZELCOR_DUMP_DIR", dir.c_str(), 1);
  }
  void TearDown() override {
    unsetenv("ZELCOR_DUMP_DIR");
    std::error_code ignored;
    fs::remove_all(dir, ignored);
  }
  const fs::path dir = fs::temp_directory_path() / ("gigaam_dump_" + std::to_string(getpid()));
};

TEST_F(GigaamDumps, ARunWritesTheFrontEndTheTapsAndTheDecoderInput) {
  fixture::GigaamFixtureSpec spec;
  spec.n_layers = 4;
  spec.head_kind = "rnnt";
  LoadedModel m(fixture::make_gigaam_fixture(spec));
  ASSERT_EQ(m.load_status, ZELCOR_OK);
  const std::vector<float> audio = noise_audio(8000, 8);
  // A run without the variable writes nothing and does not keep dumping off for the runs after it.
  unsetenv("ZELCOR_DUMP_DIR");
  ASSERT_EQ(zelcor_run(m.session, audio.data(), 8000, nullptr), ZELCOR_OK);
  EXPECT_TRUE(fs::is_empty(dir));
  setenv("ZELCOR_DUMP_DIR", dir.c_str(), 1);
  ASSERT_EQ(zelcor_run(m.session, audio.data(), 8000, nullptr), ZELCOR_OK);

  for (const char* name : {"frontend.mel.out", "enc.mel.in", "enc.subsample.out", "enc.block.0.after_attn",
                           "enc.block.0.after_conv", "enc.block.0.out", "enc.block.1.out", "enc.block.3.out",
                           "enc.out", "rnnt.encoded", "dec.enc_out"}) {
    EXPECT_TRUE(fs::exists(dir / (std::string(name) + ".f32"))) << name;
    EXPECT_TRUE(fs::exists(dir / (std::string(name) + ".json"))) << name;
  }
  EXPECT_FALSE(fs::exists(dir / "enc.block.2.out.f32"));
  // 8000 samples: 48 mel frames of 16 bands.
  EXPECT_EQ(fs::file_size(dir / "frontend.mel.out.f32"), 48u * 16u * sizeof(float));
}

}  // namespace
}  // namespace zelcor::gigaam::test
