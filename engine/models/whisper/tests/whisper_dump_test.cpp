// Debug dumps of a run: with ZELCOR_DUMP_DIR set before a run, the first window's encoder
// taps, its first attempt's prompt taps and the logits of its 20th step are written.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "testkit/loaded_model.h"
#include "whisper_fixture.h"
#include "zelcor.h"

namespace zelcor::whisper::test {
namespace {

namespace fs = std::filesystem;

TEST(WhisperDumps, ARunWritesTheEncoderAndDecoderTaps) {
  const fs::path dir = fs::temp_directory_path() / ("whisper_dump_" + std::to_string(getpid()));
  fs::create_directories(dir);
  setenv("ZELCOR_DUMP_DIR", dir.c_str(), 1);

  // A seeded decoder without a script runs its attempt to the step limit.
  testkit::LoadedModel m(fixture::make_whisper_fixture({}));
  ASSERT_EQ(m.load_status, ZELCOR_OK);
  zelcor_whisper_run_ext ext;
  zelcor_whisper_run_ext_init(&ext);
  ext.temperature_inc = 0.0f;
  zelcor_run_params p;
  zelcor_run_params_init(&p);
  p.timestamps = ZELCOR_TIMESTAMPS_NONE;
  p.language = "en";
  p.ext = reinterpret_cast<const zelcor_ext_header*>(&ext);
  const std::vector<float> audio = testkit::seeded_values(3, 16000, 0.1f);
  ASSERT_EQ(zelcor_run(m.session, audio.data(), static_cast<int>(audio.size()), &p), ZELCOR_OK);

  for (const char* name : {"enc.mel.in", "enc.conv1.out", "enc.conv2.out", "enc.pos_emb", "enc.embed.out",
                           "enc.block.0.out", "enc.block.1.out", "enc.final", "dec.token_emb", "dec.pos_emb",
                           "dec.embed_sum", "dec.block.0.out", "dec.block.1.out", "dec.out_before_head",
                           "dec.logits_raw", "dec.logits", "dec.logits_raw.gen20"}) {
    EXPECT_TRUE(fs::exists(dir / (std::string(name) + ".f32"))) << name;
    EXPECT_TRUE(fs::exists(dir / (std::string(name) + ".json"))) << name;
  }
  // 80 mels x 3000 frames in; the prompt [sot, en, transcribe, notimestamps] has 4 rows of logits.
  EXPECT_EQ(fs::file_size(dir / "enc.mel.in.f32"), 80u * 3000u * sizeof(float));
  EXPECT_EQ(fs::file_size(dir / "dec.logits.f32"), 51865u * 4u * sizeof(float));
  EXPECT_EQ(fs::file_size(dir / "dec.logits_raw.gen20.f32"), 51865u * sizeof(float));

  std::error_code ignored;
  unsetenv("ZELCOR_DUMP_DIR");
  fs::remove_all(dir, ignored);
}

}  // namespace
}  // namespace zelcor::whisper::test
