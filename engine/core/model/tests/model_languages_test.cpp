#include <gguf.h>
#include <gtest/gtest.h>

#include "support/temp_folder.h"

#include <memory>
#include <string>
#include <vector>

#include "core/model/model.h"
#include "testkit/gguf_fixture.h"
#include "testkit/loaded_model.h"
#include "zelcor.h"

namespace zelcor {
namespace {


testkit::GgufPtr open_fixture(const testkit::GgufFixture& fixture, const std::string& name) {
  const std::string path = ::quorvel::test_support::process_temp_path("zelcor_languages_") + name + ".gguf";
  fixture.write(path);
  gguf_init_params params{};
  params.no_alloc = true;
  return testkit::GgufPtr(gguf_init_from_file(path.c_str(), params));
}

std::vector<std::string> texts(const char* const* list, int32_t n) {
  std::vector<std::string> out;
  for (int32_t i = 0; i < n; ++i) out.emplace_back(list[i]);
  return out;
}

TEST(ModelLanguagesTest, ListsReplaceTheModelsAndPointCapsAtThem) {
  testkit::GgufFixture f;
  f.set_str_array("general.languages", {"en", "de", "fr"})
      .set_str_array("stt.translation.target_languages", {"en"})
      .set_str_array("stt.translation.pairs", {"en>de", "de>en"});
  testkit::GgufPtr ctx = open_fixture(f, "all");
  ASSERT_NE(ctx, nullptr);
  zelcor_model model;
  model.set_languages({"xx"});
  ASSERT_EQ(read_language_lists(ctx.get(), model), ZELCOR_OK);
  ASSERT_EQ(model.caps.n_languages, 3);
  EXPECT_EQ(texts(model.caps.languages, model.caps.n_languages),
            (std::vector<std::string>{"en", "de", "fr"}));
  ASSERT_EQ(model.caps.n_translate_target_languages, 1);
  EXPECT_STREQ(model.caps.translate_target_languages[0], "en");
  EXPECT_EQ(model.translation_pairs, (std::vector<std::string>{"en>de", "de>en"}));

  // Capabilities reach the caller with the language arrays pointing into the model.
  zelcor_capabilities caps;
  zelcor_capabilities_init(&caps);
  ASSERT_EQ(zelcor_model_get_capabilities(&model, &caps), ZELCOR_OK);
  EXPECT_EQ(caps.struct_size, sizeof caps);
  EXPECT_EQ(caps.languages, model.language_ptrs.data());
  EXPECT_EQ(caps.n_languages, 3);
}

TEST(ModelLanguagesTest, AbsentListsKeepTheLoadersAndEmptyListsGiveNull) {
  testkit::GgufPtr none = open_fixture(testkit::GgufFixture().set_str("general.name", "x"), "none");
  zelcor_model model;
  model.set_languages({"en"});
  ASSERT_EQ(read_language_lists(none.get(), model), ZELCOR_OK);
  EXPECT_EQ(model.caps.n_languages, 1);
  EXPECT_TRUE(model.translation_pairs.empty());

  testkit::GgufPtr empty = open_fixture(testkit::GgufFixture().set_str_array("general.languages", {}), "empty");
  ASSERT_EQ(read_language_lists(empty.get(), model), ZELCOR_OK);
  EXPECT_EQ(model.caps.n_languages, 0);
  EXPECT_EQ(model.caps.languages, nullptr);
}

TEST(ModelLanguagesTest, WrongTypesAndNullContextAreRefused) {
  zelcor_model model;
  EXPECT_EQ(read_language_lists(nullptr, model), ZELCOR_ERR_INVALID_ARGUMENT);
  struct Case {
    const char* name;
    testkit::GgufFixture fixture;
    const char* logged;
  };
  const Case cases[] = {
      {"languages_str", testkit::GgufFixture().set_str("general.languages", "en"),
       "zelcor_model_load_file: general.languages is not an array of STRING"},
      {"targets_int", testkit::GgufFixture().set_i32_array("stt.translation.target_languages", {1}),
       "zelcor_model_load_file: stt.translation.target_languages is not an array of STRING"},
      {"pairs_u32", testkit::GgufFixture().set_u32("stt.translation.pairs", 1),
       "zelcor_model_load_file: stt.translation.pairs is not an array of STRING"},
      // A renamed key that the fuzzer found: a text where the pairs are read.
      {"pairs_text", testkit::GgufFixture().set_str("stt.translation.pairs", "reflect"),
       "zelcor_model_load_file: stt.translation.pairs is not an array of STRING"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testkit::GgufPtr ctx = open_fixture(c.fixture, c.name);
    testkit::LogCapture log;
    EXPECT_EQ(read_language_lists(ctx.get(), model), ZELCOR_ERR_GGUF_LOAD);
    EXPECT_EQ(log.lines(), std::vector<std::string>{c.logged});
  }
}

TEST(ModelLanguagesTest, TranslationPairs) {
  zelcor_model model;
  EXPECT_TRUE(model.supports_translation_pair("en", "fr")) << "no pair list passes";
  model.translation_pairs = {"en>de", "de>en"};
  struct Case {
    const char* language;
    const char* target;
    bool supported;
  };
  const Case cases[] = {
      {"en", "de", true},     {"de", "en", true},     {"en", "fr", false}, {"de", "de", false},
      {nullptr, "de", false}, {"en", nullptr, false}, {"", "de", false},   {"en", "", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(model.supports_translation_pair(c.language, c.target), c.supported)
        << (c.language ? c.language : "NULL") << ">" << (c.target ? c.target : "NULL");
  }
}

TEST(ModelLanguagesTest, CapabilityFlagsMustBeBool) {
  testkit::GgufFixture f;
  f.set_bool("stt.capability.translate", true).set_bool("stt.capability.streaming", false);
  testkit::GgufPtr ctx = open_fixture(f, "flags");
  zelcor_capabilities caps{};
  caps.supports_streaming = true;
  caps.supports_language_detect = true;
  ASSERT_EQ(read_capability_flags(ctx.get(), caps), ZELCOR_OK);
  EXPECT_TRUE(caps.supports_translate);
  EXPECT_TRUE(caps.supports_language_detect) << "absent keys keep the loader's value";
  EXPECT_FALSE(caps.supports_streaming);

  testkit::GgufPtr bad = open_fixture(testkit::GgufFixture().set_i32("stt.capability.lang_detect", 1), "flags_bad");
  testkit::LogCapture log;
  EXPECT_EQ(read_capability_flags(bad.get(), caps), ZELCOR_ERR_GGUF_LOAD);
  EXPECT_EQ(log.lines(),
            std::vector<std::string>{"zelcor_model_load_file: stt.capability.lang_detect is not a BOOL"});
  EXPECT_EQ(read_capability_flags(nullptr, caps), ZELCOR_ERR_INVALID_ARGUMENT);
}

}  // namespace
}  // namespace zelcor
