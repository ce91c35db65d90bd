// The engine's front end, encoder and CTC head on the trained tiny model against the outputs of the
// PyTorch model in double precision, stored beside the model for a few held-out utterances.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "tiny_gigaam_support.h"

namespace quorvel::tiny_gigaam {
namespace {

// The engine writes its tensor dumps into the folder named by ZELCOR_DUMP_DIR, read once per process,
// so one folder, set before the first engine call, serves every test of the process.
const std::filesystem::path& dump_dir() {
  static const TempDir dir("tiny_gigaam_dump_");
  static const bool exported = setenv("ZELCOR_DUMP_DIR", dir.path().c_str(), 1) == 0;
  static const std::filesystem::path none;
  return exported ? dir.path() : none;
}

const nlohmann::json& reference_index() {
  static const nlohmann::json index = [] {
    std::ifstream in(fixture_dir() / "reference" / "reference.json");
    return nlohmann::json::parse(in, nullptr, false);
  }();
  return index;
}

struct Difference {
  double max_abs = 0.0;
  double max_ref = 0.0;
};

// Engine values against reference values of the same layout.
Difference compare(const std::vector<float>& engine, const std::vector<float>& reference) {
  Difference d;
  for (size_t i = 0; i < reference.size(); ++i) {
    d.max_abs = std::max(d.max_abs, std::fabs(static_cast<double>(engine[i]) - reference[i]));
    d.max_ref = std::max(d.max_ref, std::fabs(static_cast<double>(reference[i])));
  }
  return d;
}

// A reference tensor and the engine dump that holds the same values in the same layout.
struct Stage {
  const char* reference_key;
  const char* dump_name;
  double tolerance;  // largest absolute difference allowed
};

// Tolerances: the engine computes in single precision with its own FFT and ggml kernels, the
// reference in double precision. Measured differences are about 1e-4 on the log-mel features (values
// up to 15), 3e-5 after subsampling (up to 50) and 1e-5 or less after the layers and on the
// log-probabilities; the bounds leave a margin of about ten.
constexpr Stage kStages[] = {
    {"mel", "frontend.mel.out", 1e-3},   {"subsample", "enc.subsample.out", 3e-4},
    {"block0", "enc.block.0.out", 1e-4}, {"enc", "dec.enc_out", 1e-4},
    {"logprobs", "ctc.log_probs", 2e-4},
};

class EngineMatchesReference : public ::testing::TestWithParam<size_t> {};

TEST_P(EngineMatchesReference, FrontEndEncoderAndLogProbabilities) {
  const std::filesystem::path& dumps = dump_dir();
  ASSERT_FALSE(dumps.empty());
  const nlohmann::json& index = reference_index();
  ASSERT_TRUE(index.is_object()) << "reference.json missing or malformed";
  const nlohmann::json& utt = index.at("utterances").at(GetParam());
  const std::filesystem::path dir = fixture_dir() / "reference";

  Recognizer recognizer;
  ASSERT_EQ(recognizer.load_status(), ZELCOR_OK);
  const std::vector<float> audio = read_wav(dir / utt.at("wav").get<std::string>());
  ASSERT_FALSE(audio.empty());
  ASSERT_EQ(recognizer.run(audio), ZELCOR_OK);

  for (const Stage& stage : kStages) {
    SCOPED_TRACE(stage.reference_key);
    const nlohmann::json& entry = utt.at(stage.reference_key);
    const std::vector<float> reference = read_f32(dir / entry.at("file").get<std::string>());
    size_t expected = 1;
    for (const auto& n : entry.at("shape")) expected *= n.get<size_t>();
    ASSERT_EQ(reference.size(), expected);
    const std::vector<float> engine = read_f32(dumps / (std::string(stage.dump_name) + ".f32"));
    ASSERT_EQ(engine.size(), reference.size()) << "engine dump " << stage.dump_name;
    const Difference d = compare(engine, reference);
    std::printf("%s %-9s max |engine - reference| = %.3g (values up to %.3g)\n",
                utt.at("wav").get<std::string>().c_str(), stage.reference_key, d.max_abs, d.max_ref);
    EXPECT_LE(d.max_abs, stage.tolerance);
  }
  EXPECT_EQ(recognizer.text(), utt.at("transcript").get<std::string>());
}

INSTANTIATE_TEST_SUITE_P(Utterances, EngineMatchesReference, ::testing::Range<size_t>(0, 3),
                         [](const auto& info) { return "utterance" + std::to_string(info.param); });

}  // namespace
}  // namespace quorvel::tiny_gigaam
