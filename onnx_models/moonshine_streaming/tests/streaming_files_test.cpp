#include "moonshine_streaming/streaming_files.h"

#include <gtest/gtest.h>

namespace quorvel::onnx {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kRequired = R"("depth": 2, "decoder_dim": 4, "vocab_size": 10)";

TEST(StreamingConfig, IntegersAreTakenAndEverythingElseReadsAsZero) {
  const auto config = parse_streaming_config(
      std::string("{") + std::string(kRequired) +
      R"(, "encoder_dim": 4, "nheads": 2.0, "head_dim": "8", "bos_id": 1, "eos_id": 2, "c1": null,
          "d_model_frontend": 3, "c2": 18446744073709551615, "frame_len": 9223372036854775807})");
  ASSERT_TRUE(config.ok()) << config.error().display();
  EXPECT_EQ(config.value().encoder_dim, 4);
  EXPECT_EQ(config.value().nheads, 0);
  EXPECT_EQ(config.value().head_dim, 0);
  EXPECT_EQ(config.value().c1, 0);
  EXPECT_EQ(config.value().c2, 0);
  EXPECT_EQ(config.value().frame_len, 9223372036854775807);
  EXPECT_EQ(config.value().d_model_frontend, 3);
  EXPECT_EQ(config.value().eos_id, 2);
}

TEST(StreamingConfig, MaxSeqLenZeroOrUnreadableBecomes448) {
  const std::pair<std::string_view, std::int64_t> cases[] = {
      {"", 448}, {R"(, "max_seq_len": 0)", 448}, {R"(, "max_seq_len": 1.5)", 448},
      {R"(, "max_seq_len": "9")", 448}, {R"(, "max_seq_len": 12)", 12}};
  for (const auto& [extra, expected] : cases) {
    const auto config = parse_streaming_config("{" + std::string(kRequired) + std::string(extra) + "}");
    ASSERT_TRUE(config.ok()) << extra;
    EXPECT_EQ(config.value().max_seq_len, expected) << extra;
  }
}

TEST(StreamingConfig, RequiredSizesAndSignsAreChecked) {
  const std::string invalid = "config error: Invalid streaming config: depth, decoder_dim, and vocab_size must be > 0";
  const std::pair<std::string_view, std::string> cases[] = {
      {R"({"decoder_dim": 4, "vocab_size": 10})", invalid},
      {R"({"depth": 2, "decoder_dim": 0, "vocab_size": 10})", invalid},
      {R"({"depth": 2, "decoder_dim": 4, "vocab_size": 1.0})", invalid},
      {R"([1])", invalid},
      {R"({"depth": 2, "decoder_dim": 4, "vocab_size": 10, "head_dim": -1})",
       "config error: Invalid streaming config: head_dim must not be negative"},
      {R"({"depth": -2, "decoder_dim": 4, "vocab_size": 10})",
       "config error: Invalid streaming config: depth must not be negative"},
  };
  for (const auto& [text, error] : cases) {
    const auto config = parse_streaming_config(text);
    ASSERT_FALSE(config.ok()) << text;
    EXPECT_EQ(config.error().display(), error) << text;
  }
  const auto not_json = parse_streaming_config("{\"depth\": }");
  ASSERT_FALSE(not_json.ok());
  EXPECT_NE(not_json.error().detail.find("line 1, column 11"), std::string::npos) << not_json.error().detail;
  // The fuzzer's file: a number beyond a double's range escaped the reader as an exception.
  const auto overflow = parse_streaming_config(R"({"depth": 2, "decoder_dim": 4, "vocab_size": 777777e47777})");
  ASSERT_FALSE(overflow.ok());
  EXPECT_EQ(overflow.error().kind, WrapError::Kind::Config);
  EXPECT_NE(overflow.error().detail.find("number overflow"), std::string::npos) << overflow.error().detail;
}

// Values whose products would overflow or size huge buffers are refused before any allocation.
TEST(StreamingConfig, SizesThatMultiplyIntoBuffersAreBounded) {
  const std::pair<std::string_view, std::string> cases[] = {
      {R"(, "nheads": 4294967296, "head_dim": 4294967296)", "depth x nheads x head_dim"},
      {R"(, "nheads": 4096, "head_dim": 4096)", "depth x nheads x head_dim"},
      {R"(, "d_model_frontend": 4611686018427387904)", "d_model_frontend x 4"},
      {R"(, "c1": 4194305)", "c1 x 4"},
      {R"(, "encoder_dim": 16777217)", "encoder_dim"},
  };
  for (const auto& [extra, name] : cases) {
    const auto config = parse_streaming_config("{" + std::string(kRequired) + std::string(extra) + "}");
    ASSERT_FALSE(config.ok()) << extra;
    EXPECT_EQ(config.error().display(),
              "config error: Invalid streaming config: " + name + " exceeds 16777216") << extra;
  }
  const auto vocabulary = parse_streaming_config(R"({"depth": 2, "decoder_dim": 4, "vocab_size": 9223372036854775807})");
  ASSERT_FALSE(vocabulary.ok());
  EXPECT_EQ(vocabulary.error().display(), "config error: Invalid streaming config: vocab_size exceeds 16777216");
  const auto largest = parse_streaming_config(
      "{" + std::string(kRequired) + R"(, "nheads": 2048, "head_dim": 4096, "c1": 4194304, "encoder_dim": 16777216})");
  EXPECT_TRUE(largest.ok()) << largest.error().display();
}

TEST(TokenizerBin, LengthPrefixedEntries) {
  std::string long_entry = "\x85\x02" + std::string(261, 'x');
  const struct {
    std::string bytes;
    std::vector<std::size_t> lengths;
  } cases[] = {
      {long_entry, {261}},
      {std::string("\x01" "a" "\x00" "\x02" "bc", 6), {1, 0, 2}},
      {std::string("\x01" "a" "\x05" "abc"), {1}},        // the last entry runs past the end
      {std::string("\x01" "a" "\x85"), {1}},              // its second length byte is missing
      {long_entry.substr(0, 200), {}},
  };
  for (const auto& c : cases) {
    const auto tokens = parse_tokenizer_bin(c.bytes);
    if (c.lengths.empty()) {
      ASSERT_FALSE(tokens.ok());
      EXPECT_EQ(tokens.error(), WrapError::config("No tokens found in tokenizer.bin"));
      continue;
    }
    ASSERT_TRUE(tokens.ok());
    std::vector<std::size_t> lengths;
    for (const auto& token : tokens.value()) lengths.push_back(token.size());
    EXPECT_EQ(lengths, c.lengths);
  }
  EXPECT_EQ(parse_tokenizer_bin("").error(), WrapError::config("No tokens found in tokenizer.bin"));
}

TEST(ComponentFiles, OrtBeforeOnnxAndQuantizedBeforePlain) {
  const fs::path folder = "/m";
  EXPECT_EQ(component_candidates(folder, "encoder", std::nullopt),
            (std::vector<fs::path>{"/m/encoder.ort", "/m/encoder.onnx"}));
  EXPECT_EQ(component_candidates(folder, "encoder", std::string("int8")),
            (std::vector<fs::path>{"/m/encoder.int8.ort", "/m/encoder.ort", "/m/encoder.int8.onnx", "/m/encoder.onnx"}));
}

}  // namespace
}  // namespace quorvel::onnx
