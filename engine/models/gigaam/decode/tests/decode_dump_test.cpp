// The decoder's debug dumps, written into a temporary ZELCOR_DUMP_DIR set before the process's
// first dump call: the encoder rows per utterance and the CTC logits and log-probabilities.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "core/backend/tensor_dump.h"
#include "core/model/session.h"
#include "core/text/tokenizer.h"
#include "head_fixtures.h"
#include "models/gigaam/decode/gigaam_decode.h"
#include "naive_decoders.h"
#include "support/skip_policy.h"

namespace zelcor::gigaam::test {
namespace {

namespace fs = std::filesystem;

fs::path g_dump_dir;

std::vector<float> read_floats(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<float> values(bytes.size() / sizeof(float));
  std::memcpy(values.data(), bytes.data(), values.size() * sizeof(float));
  return values;
}

std::string read_text(const fs::path& path) {
  std::ifstream in(path);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

class DecodeDumpTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(debug_dump_init());
    for (const auto& entry : fs::directory_iterator(g_dump_dir)) fs::remove_all(entry.path());
    tokenizer_.kind = TokenizerKind::Raw;
    tokenizer_.pieces = {"a", "b", "c", "d", "e", "f", "<blank>"};
  }

  Tokenizer tokenizer_;
};

TEST_F(DecodeDumpTest, CtcWritesEncoderRowsLogitsAndLogProbs) {
  const Head head = random_ctc_head(31, 5, 7);
  const std::vector<float> rows = random_rows(32, 6, 5, 1.0f);
  zelcor_session session;
  ASSERT_EQ(decode_gigaam(session, head.host, head.dims, tokenizer_, rows.data(), 6, 5, -1), 0);

  EXPECT_EQ(read_floats(g_dump_dir / "dec.enc_out.f32"), rows);
  const std::string enc_json = read_text(g_dump_dir / "dec.enc_out.json");
  EXPECT_NE(enc_json.find("\"stage\": \"decoder.enc_out\""), std::string::npos);
  EXPECT_NE(enc_json.find("\"shape\": [6, 5]"), std::string::npos);

  const std::vector<float> log_probs = read_floats(g_dump_dir / "ctc.log_probs.f32");
  const std::vector<double> expected = naive_ctc_log_probs(head.host, head.dims, rows, 6);
  ASSERT_EQ(log_probs.size(), expected.size());
  for (size_t i = 0; i < expected.size(); ++i) EXPECT_NEAR(log_probs[i], expected[i], 1e-5) << i;
  EXPECT_NE(read_text(g_dump_dir / "ctc.log_probs.json").find("\"stage\": \"decoder.ctc.log_probs\""),
            std::string::npos);

  // Raw logits differ from the log-probabilities by one constant per frame.
  const std::vector<float> logits = read_floats(g_dump_dir / "ctc.logits.raw.f32");
  ASSERT_EQ(logits.size(), expected.size());
  for (size_t t = 0; t < 6; ++t) {
    const double shift = logits[t * 7] - log_probs[t * 7];
    for (size_t k = 1; k < 7; ++k) EXPECT_NEAR(logits[t * 7 + k] - log_probs[t * 7 + k], shift, 1e-5);
  }
  EXPECT_NE(read_text(g_dump_dir / "ctc.logits.raw.json").find("\"stage\": \"decoder.ctc.logits_raw\""),
            std::string::npos);
}

TEST_F(DecodeDumpTest, BatchedUtteranceNamesItsRows) {
  const Head head = hot_frame_rnnt_head(3);
  const std::vector<float> rows = hot_rows(4, 3, {{1, 0}});
  zelcor_session session;
  ASSERT_EQ(decode_gigaam(session, head.host, head.dims, tokenizer_, rows.data(), 4, 3, 2), 0);
  EXPECT_EQ(read_floats(g_dump_dir / "dec.enc_out.b2.f32"), rows);
  EXPECT_FALSE(fs::exists(g_dump_dir / "dec.enc_out.f32"));
  EXPECT_FALSE(fs::exists(g_dump_dir / "ctc.log_probs.f32"));
}

}  // namespace
}  // namespace zelcor::gigaam::test

int main(int argc, char** argv) {
  char pattern[] = "/tmp/zelcor_gigaam_dump_XXXXXX";
  if (::mkdtemp(pattern) == nullptr) return 2;
  zelcor::gigaam::test::g_dump_dir = pattern;
  ::setenv("ZELCOR_DUMP_DIR", pattern, 1);
  testing::InitGoogleTest(&argc, argv);
  const int result = quorvel::test_support::run_all_tests();
  std::error_code ec;
  std::filesystem::remove_all(zelcor::gigaam::test::g_dump_dir, ec);
  return result;
}
