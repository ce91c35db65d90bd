// The fixed decoder prompt of a loaded model's vocabulary.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cohere_fixture.h"
#include "models/cohere/cohere_model.h"
#include "models/cohere/cohere_prompt.h"
#include "testkit/loaded_model.h"

namespace zelcor::cohere::test {
namespace {

struct PromptCase {
  const char* language;
  int32_t language_id;
};

TEST(CoherePrompt, TenPiecesWithTheLanguageTwice) {
  testkit::LoadedModel m(fixture::make_cohere_fixture({}));
  ASSERT_EQ(m.load_status, ZELCOR_OK);
  const Tokenizer& vocab = static_cast<const CohereModel*>(m.model)->vocab;
  // Ids of the fixture's vocabulary: "▁" 2, context 3, transcript 4, emotion 5, en 6, de 7, then 8 to 11.
  for (const PromptCase c : {PromptCase{nullptr, 6}, PromptCase{"en", 6}, PromptCase{"de", 7}}) {
    std::vector<int32_t> ids;
    std::string missing;
    ASSERT_TRUE(cohere_prompt_ids(vocab, c.language, ids, missing));
    EXPECT_EQ(ids, (std::vector<int32_t>{2, 3, 4, 5, c.language_id, c.language_id, 8, 9, 10, 11}));
  }
}

TEST(CoherePrompt, AnUnknownLanguageNamesItsPiece) {
  testkit::LoadedModel m(fixture::make_cohere_fixture({}));
  ASSERT_EQ(m.load_status, ZELCOR_OK);
  std::vector<int32_t> ids{1};
  std::string missing;
  EXPECT_FALSE(cohere_prompt_ids(static_cast<const CohereModel*>(m.model)->vocab, "xx", ids, missing));
  EXPECT_EQ(missing, "<|xx|>");
  EXPECT_TRUE(ids.empty());
}

}  // namespace
}  // namespace zelcor::cohere::test
