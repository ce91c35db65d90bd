// The engine's front end, encoder and head on the trained tiny models against the outputs of the
// PyTorch models in double precision, stored beside each model for a few held-out utterances: the CTC
// log-probabilities, and the token ids and frames of PyTorch's greedy transducer search.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <tuple>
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

nlohmann::json read_index(Head head) {
  std::ifstream in(reference_dir(head) / "reference.json");
  return nlohmann::json::parse(in, nullptr, false);
}

const nlohmann::json& reference_index(Head head) {
  static const nlohmann::json ctc = read_index(Head::kCtc);
  static const nlohmann::json transducer = read_index(Head::kTransducer);
  return head == Head::kCtc ? ctc : transducer;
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
constexpr Stage kEncoderStages[] = {
    {"mel", "frontend.mel.out", 1e-3},
    {"subsample", "enc.subsample.out", 3e-4},
    {"block0", "enc.block.0.out", 1e-4},
    {"enc", "dec.enc_out", 1e-4},
};
constexpr Stage kCtcStage = {"logprobs", "ctc.log_probs", 2e-4};


void expect_stage_matches(Head head, const nlohmann::json& utt, const std::filesystem::path& dir,
                          const std::filesystem::path& dumps, const Stage& stage) {
  SCOPED_TRACE(stage.reference_key);
  const nlohmann::json& entry = utt.at(stage.reference_key);
  const std::vector<float> reference = read_f32(dir / entry.at("file").get<std::string>());
  size_t expected = 1;
  for (const auto& n : entry.at("shape")) expected *= n.get<size_t>();
  ASSERT_EQ(reference.size(), expected);
  const std::vector<float> engine = read_f32(dumps / (std::string(stage.dump_name) + ".f32"));
  ASSERT_EQ(engine.size(), reference.size()) << "engine dump " << stage.dump_name;
  const Difference d = compare(engine, reference);
  std::printf("%s %s %-9s max |engine - reference| = %.3g (values up to %.3g)\n",
              head_name(head), utt.at("wav").get<std::string>().c_str(),
              stage.reference_key, d.max_abs, d.max_ref);
  EXPECT_LE(d.max_abs, stage.tolerance);
}

class EngineMatchesReference : public ::testing::TestWithParam<std::tuple<Head, size_t>> {};

TEST_P(EngineMatchesReference, FrontEndEncoderAndHead) {
  const auto [head, utterance] = GetParam();
  const std::filesystem::path& dumps = dump_dir();
  ASSERT_FALSE(dumps.empty());
  const nlohmann::json& index = reference_index(head);
  ASSERT_TRUE(index.is_object()) << "reference.json missing or malformed for " << head_name(head);
  const nlohmann::json& utt = index.at("utterances").at(utterance);
  const std::filesystem::path dir = reference_dir(head);

  Recognizer recognizer(head);
  ASSERT_EQ(recognizer.load_status(), ZELCOR_OK);
  const std::vector<float> audio = read_wav(dir / utt.at("wav").get<std::string>());
  ASSERT_FALSE(audio.empty());
  ASSERT_EQ(recognizer.run(audio), ZELCOR_OK);

  for (const Stage& stage : kEncoderStages) expect_stage_matches(head, utt, dir, dumps, stage);
  if (head == Head::kCtc) {
    expect_stage_matches(head, utt, dir, dumps, kCtcStage);
  } else {
    ASSERT_GT(utt.at("min_logit_margin").get<double>(), kMinTransducerLogitMargin)
        << "a reference decision is too close to call";
    const auto ids = utt.at("ids").get<std::vector<int32_t>>();
    ASSERT_FALSE(ids.empty());
    EXPECT_EQ(token_mismatch(recognizer.tokens(), ids, utt.at("frames").get<std::vector<int64_t>>()), "");
  }
  EXPECT_EQ(recognizer.text(), utt.at("transcript").get<std::string>());
}

INSTANTIATE_TEST_SUITE_P(Utterances, EngineMatchesReference,
                         ::testing::Combine(::testing::Values(Head::kCtc, Head::kTransducer),
                                            ::testing::Range<size_t>(0, 3)),
                         [](const auto& info) {
                           return std::string(head_name(std::get<0>(info.param))) + "_utterance" +
                                  std::to_string(std::get<1>(info.param));
                         });

}  // namespace
}  // namespace quorvel::tiny_gigaam
