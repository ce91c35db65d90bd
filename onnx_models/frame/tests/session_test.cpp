#include "frame/session.h"

#include <fstream>
#include <memory>

#include <gtest/gtest.h>

#include "core/log_capture.h"
#include "frame/accelerator.h"
#include "support/temp_folder.h"
#include "testing/graph_writer.h"

namespace quorvel::onnx {
namespace {

namespace fs = std::filesystem;
using core::log::Level;

const fs::path kWriter = fs::path(QUORVEL_TEST_SOURCE_DIR) / "make_frame_models.py";

// Metadata keys of the identity graph, one per case of the tables below.
const std::vector<std::string> kMetadata = {
    "space_seven= 7",  "plus_seven=+7",        "empty=",         "too_large=2147483648",
    "too_small=-2147483649", "minus=-",        "floats= 1.5, -2", "trailing_comma=1,2,",
    "not_float=x",      "single=3.25",         "empty_floats=",
};

class SessionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    set_ort_accelerator(Accelerator::Auto);
    QUORVEL_REQUIRE_GRAPHS(testing::write_graphs(kWriter, folder_.path(), kMetadata));
  }
  void TearDown() override { set_ort_accelerator(Accelerator::Auto); }

  OnnxSession open() {
    auto session = create_session(model());
    if (!session.ok()) ADD_FAILURE() << session.error().message;
    return std::move(session).value();
  }
  fs::path model() const { return folder_.path() / "identity.onnx"; }

  test_support::TempFolder folder_;
};

TEST_F(SessionTest, LogsEveryInputAndOutputWithItsType) {
  auto capture = std::make_shared<core::log::CapturingSink>();
  core::log::ScopedSink attached(capture);
  const OnnxSession session = open();
  EXPECT_EQ(session_input_names(session), (std::vector<std::string>{"x", "lengths"}));
  EXPECT_EQ(capture->messages(Level::Info),
            (std::vector<std::string>{"Model input: name=x, type=tensor(float)[1,-1]",
                                      "Model input: name=lengths, type=tensor(int64)[1]",
                                      "Model output: name=y, type=tensor(float)[1,-1]",
                                      "Model output: name=lengths_out, type=tensor(int64)[1]"}));
  EXPECT_TRUE(capture->messages(Level::Warn).empty());
}

TEST_F(SessionTest, TheSessionRunsOnTheCpu) {
  OnnxSession session = open();
  const Ort::MemoryInfo memory = Ort::MemoryInfo::CreateCpu(OrtDeviceAllocator, OrtMemTypeDefault);
  std::vector<float> samples = {0.25f, -1.5f, 3.0f};
  std::vector<std::int64_t> lengths = {3};
  const std::int64_t sample_shape[] = {1, 3};
  const std::int64_t length_shape[] = {1};
  Ort::Value inputs[] = {Ort::Value::CreateTensor<float>(memory, samples.data(), samples.size(), sample_shape, 2),
                         Ort::Value::CreateTensor<std::int64_t>(memory, lengths.data(), 1, length_shape, 1)};
  const char* input_names[] = {"x", "lengths"};
  const char* output_names[] = {"y"};
  auto outputs = session.session.Run(Ort::RunOptions{nullptr}, input_names, inputs, 2, output_names, 1);
  const float* y = outputs[0].GetTensorData<float>();
  EXPECT_EQ(std::vector<float>(y, y + 3), samples);
}

TEST_F(SessionTest, AnAcceleratorThisBuildLacksWarnsOncePerSessionAndFallsBackToTheCpu) {
  const std::pair<Accelerator, std::string_view> cases[] = {
      {Accelerator::Cuda, "CUDA"}, {Accelerator::DirectMl, "DirectML"}, {Accelerator::Rocm, "ROCm"}};
  for (const auto& [accelerator, provider] : cases) {
    SCOPED_TRACE(std::string(provider));
    set_ort_accelerator(accelerator);
    auto capture = std::make_shared<core::log::CapturingSink>();
    core::log::ScopedSink attached(capture);
    EXPECT_TRUE(create_session(model()).ok());
    EXPECT_TRUE(create_session(model()).ok());
    const std::string warning = std::string(provider) +
                                " execution provider support is not part of this build; the session falls back to the CPU";
    EXPECT_EQ(capture->messages(Level::Warn), (std::vector<std::string>{warning, warning}));
  }
  for (const Accelerator quiet : {Accelerator::Auto, Accelerator::Cpu}) {
    set_ort_accelerator(quiet);
    auto capture = std::make_shared<core::log::CapturingSink>();
    core::log::ScopedSink attached(capture);
    EXPECT_TRUE(create_session(model()).ok());
    EXPECT_TRUE(capture->messages(Level::Warn).empty());
  }
}

TEST_F(SessionTest, AMissingFileFailsWithTheNoSuchFileKind) {
  const auto result = create_session("/x/y.onnx");
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error().code, ORT_NO_SUCHFILE);
  EXPECT_EQ(result.error().message, "File at `/x/y.onnx` does not exist");
  EXPECT_EQ(WrapError::inference(result.error().message).display(), "inference error: File at `/x/y.onnx` does not exist");
}

TEST_F(SessionTest, ACorruptFileCarriesOnnxruntimesText) {
  const fs::path corrupt = folder_.path() / "corrupt.onnx";
  std::ofstream(corrupt) << "this is not a protobuf model";
  const auto result = create_session(corrupt);
  ASSERT_FALSE(result.ok());
  EXPECT_NE(result.error().code, ORT_OK);
  EXPECT_NE(result.error().message.find("corrupt.onnx"), std::string::npos) << result.error().message;
}

struct IntegerMetadataCase {
  std::string key;
  std::optional<std::int32_t> fallback;
  std::optional<std::int32_t> value;
  std::string error;  // empty when the parse succeeds
};

TEST_F(SessionTest, IntegerMetadataParsesStrictly) {
  const OnnxSession session = open();
  const IntegerMetadataCase cases[] = {
      {"space_seven", {}, {}, "config error: failed to parse 'space_seven': invalid digit found in string"},
      {"plus_seven", {}, 7, ""},
      {"empty", {}, {}, "config error: failed to parse 'empty': cannot parse integer from empty string"},
      {"too_large", {}, {}, "config error: failed to parse 'too_large': number too large to fit in target type"},
      {"too_small", {}, {}, "config error: failed to parse 'too_small': number too small to fit in target type"},
      {"minus", {}, {}, "config error: failed to parse 'minus': invalid digit found in string"},
      {"plus_seven", 3, 7, ""},
      {"missing", 7, 7, ""},
      {"missing", {}, {}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.key);
    const auto result = parse_metadata_value(session, c.key, c.fallback);
    if (c.error.empty()) {
      ASSERT_TRUE(result.ok()) << result.error().display();
      EXPECT_EQ(result.value(), c.value);
    } else {
      ASSERT_FALSE(result.ok());
      EXPECT_EQ(result.error().kind, WrapError::Kind::Config);
      EXPECT_EQ(result.error().display(), c.error);
    }
  }
}

struct FloatMetadataCase {
  std::string key;
  std::optional<std::vector<float>> values;
  std::string error;
};

TEST_F(SessionTest, FloatListMetadataSplitsAtCommasAndTrimsPieces) {
  const OnnxSession session = open();
  const FloatMetadataCase cases[] = {
      {"floats", std::vector<float>{1.5f, -2.0f}, ""},
      {"single", std::vector<float>{3.25f}, ""},
      {"missing", std::nullopt, ""},
      {"trailing_comma", {}, "config error: failed to parse floats in 'trailing_comma': cannot parse float from empty string"},
      {"empty_floats", {}, "config error: failed to parse floats in 'empty_floats': cannot parse float from empty string"},
      {"not_float", {}, "config error: failed to parse floats in 'not_float': invalid float literal"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.key);
    const auto result = parse_metadata_floats(session, c.key);
    if (c.error.empty()) {
      ASSERT_TRUE(result.ok()) << result.error().display();
      EXPECT_EQ(result.value(), c.values);
    } else {
      ASSERT_FALSE(result.ok());
      EXPECT_EQ(result.error().display(), c.error);
    }
  }
}

TEST_F(SessionTest, AKeyWithANulCharacterIsAReadFailure) {
  const OnnxSession session = open();
  const std::string key("bad\0key", 7);
  const auto raw = read_model_metadata(session, key);
  ASSERT_FALSE(raw.ok());
  const auto parsed = parse_metadata_value(session, key, 1);
  ASSERT_FALSE(parsed.ok());
  EXPECT_TRUE(parsed.error().detail.starts_with("failed to read metadata 'bad")) << parsed.error().detail;
  EXPECT_NE(parsed.error().detail.find("Attempted to pass invalid string to C: "), std::string::npos);
}

}  // namespace
}  // namespace quorvel::onnx
