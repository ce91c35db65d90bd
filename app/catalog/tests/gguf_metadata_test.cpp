#include "catalog/gguf_metadata.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <functional>
#include <optional>
#include <string>
#include <variant>

#include "catalog/gguf_head_parser.h"
#include "gguf_writer.h"

namespace quorvel::catalog {
namespace {

using gguf::ValueType;
using testing::GgufWriter;

class GgufFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = std::filesystem::temp_directory_path() /
           ("catalog-gguf-" + std::to_string(::getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  std::optional<GgufMetadata> read(const GgufWriter& writer) {
    const auto path = dir_ / "model.gguf";
    writer.write(path);
    return read_gguf_metadata(path);
  }

  std::filesystem::path dir_;
};

GgufMetadata full_record() {
  GgufMetadata meta;
  meta.architecture = "parakeet";
  meta.name = "Test Model";
  meta.languages = std::vector<std::string>{"en", "de"};
  meta.variant = "tdt";
  meta.streaming = true;
  meta.translate = false;
  meta.lang_detect = true;
  meta.architecture_supported = true;
  return meta;
}

TEST_F(GgufFiles, ReadsEveryKeptKey) {
  auto meta = read(GgufWriter().header(7).all_kept_keys());
  ASSERT_TRUE(meta);
  EXPECT_EQ(*meta, full_record());
}

TEST_F(GgufFiles, RejectsShortFilesWrongMagicAndVersions) {
  GgufWriter header_prefix;
  header_prefix.header(0);
  std::vector<std::uint8_t> short_bytes(header_prefix.bytes().begin(), header_prefix.bytes().begin() + 23);
  GgufWriter truncated;
  truncated.raw(std::string(short_bytes.begin(), short_bytes.end()));
  EXPECT_FALSE(read(truncated));

  GgufWriter wrong_magic;
  wrong_magic.raw("GGUG").put<std::uint32_t>(3).put<std::uint64_t>(0).put<std::uint64_t>(0).pad_to(64 * 1024);
  EXPECT_FALSE(read(wrong_magic));

  for (std::uint32_t version : {0u, 1u, 4u}) {
    EXPECT_FALSE(read(GgufWriter().header(7, version).all_kept_keys())) << version;
  }
  for (std::uint32_t version : {2u, 3u}) {
    EXPECT_TRUE(read(GgufWriter().header(7, version).all_kept_keys())) << version;
  }
  EXPECT_FALSE(read_gguf_metadata(dir_ / "missing.gguf"));
}

TEST_F(GgufFiles, EmptyMetadataGivesEmptyRecord) {
  auto meta = read(GgufWriter().header(0));
  ASSERT_TRUE(meta);
  EXPECT_EQ(*meta, GgufMetadata{});
}

TEST_F(GgufFiles, PairCountLimit) {
  // The seven kept keys come first, so the walk stops before the missing pairs.
  EXPECT_TRUE(read(GgufWriter().header(1'000'000).all_kept_keys()));
  EXPECT_FALSE(read(GgufWriter().header(1'000'001).all_kept_keys()));
}

TEST_F(GgufFiles, StopsOnceAllKeptKeysAreFound) {
  auto with_garbage = [](std::uint64_t kept_pairs) {
    GgufWriter w;
    w.header(kept_pairs + 1);
    w.all_kept_keys();
    w.key("tokenizer.ggml.model", static_cast<ValueType>(99));  // malformed after the kept keys
    return w.pad_to(60 * 1024, '\xAB');
  };
  auto meta = read(with_garbage(7));
  ASSERT_TRUE(meta);
  EXPECT_EQ(*meta, full_record());

  // With one kept key missing the walk reaches the malformed pair and the file is refused.
  GgufWriter six;
  six.header(7);
  six.string_pair("general.architecture", "parakeet").string_pair("general.name", "x");
  six.strings_pair("general.languages", {"en"}).string_pair("stt.variant", "tdt");
  six.bool_pair("stt.capability.streaming", true).bool_pair("stt.capability.translate", false);
  six.key("tokenizer.ggml.model", static_cast<ValueType>(99));
  EXPECT_FALSE(read(six));
}

TEST_F(GgufFiles, RepeatedKeyKeepsLaterValueAndCountsOnce) {
  GgufWriter w;
  w.header(9);
  w.string_pair("general.name", "First");
  w.all_kept_keys();  // names "Test Model": the eighth pair, seventh distinct key is the last of them
  w.key("junk", static_cast<ValueType>(99));
  auto meta = read(w);
  ASSERT_TRUE(meta);
  EXPECT_EQ(*meta, full_record());

  GgufWriter twice;
  twice.header(8).all_kept_keys().string_pair("general.name", "Later");
  // The seventh distinct key stops the walk, so the later repeat is never read.
  EXPECT_EQ(read(twice)->name, "Test Model");

  GgufWriter early;
  early.header(3).string_pair("general.name", "One").string_pair("general.name", "Two");
  early.string_pair("general.architecture", "whisper");
  EXPECT_EQ(read(early)->name, "Two");
}

TEST_F(GgufFiles, HeadGrowsPastLargeSkippedValues) {
  // A 5 MiB token list before the architecture key: read after the head grows.
  GgufWriter w;
  const std::uint64_t tokens = 5 * 1024;
  w.header(2).array_key("tokenizer.ggml.tokens", ValueType::String, tokens);
  const std::string token(1024 - 8, 't');
  for (std::uint64_t i = 0; i < tokens; ++i) w.text(token);
  w.string_pair("general.architecture", "whisper");
  auto meta = read(w);
  ASSERT_TRUE(meta);
  EXPECT_EQ(meta->architecture, "whisper");
  EXPECT_TRUE(meta->architecture_supported);
}

TEST_F(GgufFiles, HeadStopsGrowingAt16MiB) {
  auto after_skipped_string = [](std::size_t size) {
    GgufWriter w;
    w.header(2).key("tokenizer.chat_template", ValueType::String).text(std::string(size, 'x'));
    return w.string_pair("general.architecture", "whisper");
  };
  EXPECT_TRUE(read(after_skipped_string(15 * 1024 * 1024)));
  EXPECT_FALSE(read(after_skipped_string(16 * 1024 * 1024)));
}

TEST_F(GgufFiles, LanguageArrayLimits) {
  auto languages = [](std::size_t n) { return std::vector<std::string>(n, "en"); };
  auto at_limit = read(GgufWriter().header(1).strings_pair("general.languages", languages(4096)));
  ASSERT_TRUE(at_limit);
  EXPECT_EQ(at_limit->languages->size(), 4096u);

  EXPECT_FALSE(read(GgufWriter().header(1).strings_pair("general.languages", languages(4097))));

  GgufWriter skipped;
  skipped.header(2).strings_pair("tokenizer.ggml.tokens", languages(4097)).string_pair("general.name", "n");
  auto meta = read(skipped);
  ASSERT_TRUE(meta);
  EXPECT_EQ(meta->name, "n");
}

TEST_F(GgufFiles, LanguageValueShapes) {
  auto as_string =
      read(GgufWriter().header(2).string_pair("general.languages", "en").string_pair("general.name", "n"));
  ASSERT_TRUE(as_string);
  EXPECT_FALSE(as_string->languages);
  EXPECT_EQ(as_string->name, "n");

  auto empty = read(GgufWriter().header(1).strings_pair("general.languages", {}));
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->languages, std::vector<std::string>{});

  GgufWriter mixed;
  mixed.header(1)
      .array_key("general.languages", ValueType::Uint8, 2)
      .put<std::uint8_t>(1)
      .put<std::uint8_t>(2);
  auto numbers = read(mixed);
  ASSERT_TRUE(numbers);
  EXPECT_FALSE(numbers->languages);

  // An empty array of an unknown element type is accepted: no element is ever read.
  GgufWriter unknown_empty;
  unknown_empty.header(1).array_key("general.languages", static_cast<ValueType>(13), 0);
  EXPECT_TRUE(read(unknown_empty));
}

TEST_F(GgufFiles, CapabilityFlagTypes) {
  struct Case {
    const char* label;
    std::function<void(GgufWriter&)> value;  // writes type and value
    std::optional<bool> expected;
  };
  const Case cases[] = {
      {"bool 1", [](GgufWriter& w) { w.type(ValueType::Bool).put<std::uint8_t>(1); }, true},
      {"bool 0", [](GgufWriter& w) { w.type(ValueType::Bool).put<std::uint8_t>(0); }, false},
      {"uint8 1", [](GgufWriter& w) { w.type(ValueType::Uint8).put<std::uint8_t>(1); }, true},
      {"int8 -1", [](GgufWriter& w) { w.type(ValueType::Int8).put<std::int8_t>(-1); }, true},
      {"uint32 0", [](GgufWriter& w) { w.type(ValueType::Uint32).put<std::uint32_t>(0); }, false},
      {"int32 7", [](GgufWriter& w) { w.type(ValueType::Int32).put<std::int32_t>(7); }, true},
      {"uint16 1", [](GgufWriter& w) { w.type(ValueType::Uint16).put<std::uint16_t>(1); }, std::nullopt},
      {"int64 1", [](GgufWriter& w) { w.type(ValueType::Int64).put<std::int64_t>(1); }, std::nullopt},
      {"float32 1", [](GgufWriter& w) { w.type(ValueType::Float32).put<float>(1.0f); }, std::nullopt},
      {"string", [](GgufWriter& w) { w.type(ValueType::String).text("true"); }, std::nullopt},
  };
  for (const Case& c : cases) {
    GgufWriter w;
    w.header(1).text("stt.capability.streaming");
    c.value(w);
    auto meta = read(w);
    ASSERT_TRUE(meta) << c.label;
    EXPECT_EQ(meta->streaming, c.expected) << c.label;
  }
}

TEST_F(GgufFiles, SupportedArchitectures) {
  const std::pair<const char*, bool> cases[] = {
      {"parakeet", true},
      {"Parakeet", false},
      {"granite_speech5_ctc", false},
      {"moonshine_streaming", true},
      {"granite_nar", true},
      {"llama", false},
  };
  for (const auto& [arch, supported] : cases) {
    auto meta = read(GgufWriter().header(1).string_pair("general.architecture", arch));
    ASSERT_TRUE(meta) << arch;
    EXPECT_EQ(meta->architecture_supported, supported) << arch;
  }
  auto without = read(GgufWriter().header(1).string_pair("general.name", "n"));
  EXPECT_FALSE(without->architecture_supported);
  // Only a STRING value counts as the architecture.
  GgufWriter number;
  number.header(1).key("general.architecture", ValueType::Uint32).put<std::uint32_t>(1);
  EXPECT_FALSE(read(number)->architecture);
}

TEST_F(GgufFiles, HostileDeclarationsAreRefused) {
  GgufWriter huge_kept_array;
  huge_kept_array.header(1).array_key("general.languages", ValueType::Uint64, 16ull << 20);
  EXPECT_FALSE(read(huge_kept_array));

  GgufWriter huge_skipped_array;
  huge_skipped_array.header(1).array_key("tokenizer.scores", ValueType::Float64, 16ull << 20);
  EXPECT_FALSE(read(huge_skipped_array));

  GgufWriter huge_string;
  huge_string.header(1).key("general.name", ValueType::String).put<std::uint64_t>(60ull << 20).raw("abc");
  EXPECT_FALSE(read(huge_string));

  GgufWriter huge_key;
  huge_key.header(1).put<std::uint64_t>(~0ull).raw("general.name");
  EXPECT_FALSE(read(huge_key));

  GgufWriter cut_in_pair;
  cut_in_pair.header(2).string_pair("general.name", "n").text("general.archi");
  EXPECT_FALSE(read(cut_in_pair));
}

TEST_F(GgufFiles, BadUtf8InNameIsReplaced) {
  auto meta = read(GgufWriter().header(1).string_pair("general.name",
                                                      "Fancy\xFF"
                                                      "ASR"));
  ASSERT_TRUE(meta);
  EXPECT_EQ(meta->name,
            "Fancy\xEF\xBF\xBD"
            "ASR");
}

TEST(GgufHeadParser, AsksForTheBytesEachStepNeeds) {
  GgufWriter w;
  w.header(1).string_pair("general.name", "name");
  const auto& bytes = w.bytes();
  const std::pair<std::size_t, std::uint64_t> cases[] = {{0, 4},   {5, 8},   {10, 16},
                                                         {20, 24}, {30, 32}, {44, 48}};
  for (const auto& [size, needed] : cases) {
    auto result = gguf::parse_head(std::span(bytes.data(), size));
    ASSERT_TRUE(std::holds_alternative<gguf::NeedMoreData>(result)) << size;
    EXPECT_EQ(std::get<gguf::NeedMoreData>(result).needed, needed) << size;
  }
  EXPECT_TRUE(std::holds_alternative<GgufMetadata>(gguf::parse_head(bytes)));
}

TEST(GgufHeadParser, InvalidMessages) {
  struct Case {
    std::function<void(GgufWriter&)> pair;
    const char* message;
  };
  const Case cases[] = {
      {[](GgufWriter& w) { w.key("general.name", ValueType::String).put<std::uint64_t>((64ull << 20) + 1); },
       "string length too large"},
      {[](GgufWriter& w) { w.key("other", ValueType::String).put<std::uint64_t>((64ull << 20) + 1); },
       "string length too large"},
      {[](GgufWriter& w) { w.array_key("general.languages", ValueType::Array, 1); },
       "nested arrays are not allowed"},
      {[](GgufWriter& w) { w.array_key("other", ValueType::Array, 1); }, "nested arrays are not allowed"},
      {[](GgufWriter& w) { w.array_key("other", ValueType::Uint8, (16ull << 20) + 1); },
       "array length too large"},
      {[](GgufWriter& w) { w.array_key("general.languages", ValueType::String, (16ull << 20) + 1); },
       "array length too large"},
      {[](GgufWriter& w) { w.array_key("general.languages", ValueType::String, 4097); },
       "stored array length too large"},
      {[](GgufWriter& w) { w.key("general.name", static_cast<ValueType>(13)).put<std::uint8_t>(0); },
       "unknown value type"},
      {[](GgufWriter& w) { w.array_key("general.languages", static_cast<ValueType>(13), 1); },
       "unknown value type"},
      {[](GgufWriter& w) { w.array_key("other", static_cast<ValueType>(13), 1); },
       "unknown array element type"},
  };
  for (const Case& c : cases) {
    GgufWriter w;
    w.header(1);
    c.pair(w);
    auto result = gguf::parse_head(w.bytes());
    ASSERT_TRUE(std::holds_alternative<gguf::Invalid>(result)) << c.message;
    EXPECT_EQ(std::get<gguf::Invalid>(result).message, c.message);
  }
}

}  // namespace
}  // namespace quorvel::catalog
