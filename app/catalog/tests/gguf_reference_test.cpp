// Fixtures of the test writer and the release's vocabulary files, read both by our reader and by
// the ggml release's Python GGUF reader (Debian's python with numpy), must give the same values.

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <functional>
#include <string>

#include "catalog/gguf_metadata.h"
#include "core/json_value.h"
#include "gguf_writer.h"

namespace quorvel::catalog {
namespace {

using gguf::ValueType;
using testing::GgufWriter;
namespace json = core::json;

std::string reference_output(const std::filesystem::path& file) {
  const std::string command = std::string("PYTHONPATH='") + QUORVEL_CATALOG_GGUF_PY_DIR +
                              "' /usr/bin/python3 '" + QUORVEL_CATALOG_REFERENCE_SCRIPT + "' '" +
                              file.string() + "'";
  std::string out;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (!pipe) return out;
  char buffer[4096];
  for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) out.append(buffer, n);
  EXPECT_EQ(::pclose(pipe), 0) << command;
  return out;
}

std::optional<std::string> text_of(const json::Value* v) {
  return v->is_null() ? std::nullopt : std::optional<std::string>(v->as_string());
}
std::optional<bool> flag_of(const json::Value* v) {
  return v->is_null() ? std::nullopt : std::optional<bool>(v->as_bool());
}

GgufMetadata reference_metadata(const std::filesystem::path& file) {
  const json::Value doc = json::parse(reference_output(file));
  GgufMetadata meta;
  meta.name = text_of(doc.find("name"));
  meta.architecture = text_of(doc.find("architecture"));
  meta.variant = text_of(doc.find("variant"));
  if (const json::Value* languages = doc.find("languages"); !languages->is_null()) {
    meta.languages.emplace();
    for (const json::Value& code : languages->items()) meta.languages->push_back(code.as_string());
  }
  meta.streaming = flag_of(doc.find("streaming"));
  meta.translate = flag_of(doc.find("translate"));
  meta.lang_detect = flag_of(doc.find("lang_detect"));
  meta.architecture_supported = meta.architecture && is_supported_architecture(*meta.architecture);
  return meta;
}

TEST(GgufReference, SameValuesAsTheReleaseReader) {
  const auto dir =
      std::filesystem::temp_directory_path() / ("catalog-reference-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  const std::pair<const char*, std::function<void(GgufWriter&)>> fixtures[] = {
      {"all kept keys", [](GgufWriter& w) { w.header(7).all_kept_keys(); }},
      {"integer flags",
       [](GgufWriter& w) {
         w.header(4).string_pair("general.architecture", "whisper");
         w.key("stt.capability.streaming", ValueType::Uint8).put<std::uint8_t>(1);
         w.key("stt.capability.translate", ValueType::Uint32).put<std::uint32_t>(0);
         w.key("stt.capability.lang_detect", ValueType::Uint16).put<std::uint16_t>(1);
       }},
      {"signed flags and string languages",
       [](GgufWriter& w) {
         w.header(3).key("stt.capability.streaming", ValueType::Int8).put<std::int8_t>(-1);
         w.key("stt.capability.translate", ValueType::Int32).put<std::int32_t>(0);
         w.string_pair("general.languages", "en");
       }},
      {"bad utf-8 and empty languages",
       [](GgufWriter& w) {
         w.header(3)
             .string_pair("general.name",
                          "Fancy\xFF"
                          "ASR\xE2\x82")
             .strings_pair("general.languages", {});
         w.key("general.alignment", ValueType::Uint32).put<std::uint32_t>(32);
       }},
      {"kept key after 100 KiB of tokens",
       [](GgufWriter& w) {
         w.header(3).array_key("tokenizer.ggml.tokens", ValueType::String, 100);
         for (int i = 0; i < 100; ++i) w.text(std::string(1016, 't'));
         w.array_key("tokenizer.ggml.scores", ValueType::Float32, 3).put(1.0f).put(2.0f).put(3.0f);
         w.string_pair("general.architecture", "moonshine_streaming");
       }},
  };
  for (const auto& [label, write] : fixtures) {
    GgufWriter w;
    write(w);
    const auto path = dir / "fixture.gguf";
    w.write(path);
    const auto ours = read_gguf_metadata(path);
    ASSERT_TRUE(ours) << label;
    EXPECT_EQ(*ours, reference_metadata(path)) << label;
  }
  // One release file (the Python reader takes seconds per large vocabulary).
  const auto vocab = std::filesystem::path(QUORVEL_CATALOG_VOCAB_DIR) / "ggml-vocab-llama-spm.gguf";
  EXPECT_EQ(read_gguf_metadata(vocab), reference_metadata(vocab));
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace quorvel::catalog
