// Prompts: ids from the clock that never repeat, updates, deletes with the last-prompt rule and
// the moving selection, and selection.

#include "core/json_value.h"
#include "post_process/prompt_commands.h"

#include "post_process_fixture.h"

namespace quorvel::post_process {
namespace {

namespace json = core::json;

using namespace std::chrono_literals;
using settings::LLMPrompt;
using testing::PostProcessFixture;

std::vector<std::string> ids_of(const settings::AppSettings& s) {
  std::vector<std::string> ids;
  for (const auto& p : s.post_process_prompts) ids.push_back(p.id);
  return ids;
}

class PromptCommands : public PostProcessFixture {
 protected:
  void SetUp() override {
    PostProcessFixture::SetUp();
    clock_->set_system_now(std::chrono::system_clock::time_point(1'700'000'000'123ms));
  }
  void set_prompts(std::vector<LLMPrompt> prompts, std::optional<std::string> selected) {
    settings::update_settings(app_, [&](settings::AppSettings& s) {
      s.post_process_prompts = prompts;
      s.post_process_selected_prompt_id = selected;
    });
  }
};

TEST_F(PromptCommands, AddedPromptsGetDistinctIdsFromTheClock) {
  const json::Json first = result("add_post_process_prompt", {{"name", "Tidy"}, {"prompt", "Fix ${output}"}});
  EXPECT_EQ(first.dump(), R"({"id":"prompt_1700000000123","name":"Tidy","prompt":"Fix ${output}"})");
  const json::Json second = result("add_post_process_prompt", {{"name", "Tidy"}, {"prompt", ""}});
  EXPECT_EQ(second["id"], "prompt_1700000000124") << "same millisecond: the next free one";
  clock_->advance(5s);
  EXPECT_EQ(result("add_post_process_prompt", {{"name", ""}, {"prompt", ""}})["id"], "prompt_1700000005123");
  EXPECT_EQ(ids_of(stored()), (std::vector<std::string>{"default_improve_transcriptions", "prompt_1700000000123",
                                                        "prompt_1700000000124", "prompt_1700000005123"}));
}

TEST(NewPromptId, SkipsEveryTakenMillisecond) {
  const auto now = std::chrono::system_clock::time_point(42ms);
  EXPECT_EQ(new_prompt_id({}, now), "prompt_42");
  EXPECT_EQ(new_prompt_id({{"prompt_42", "", ""}, {"prompt_43", "", ""}, {"prompt_45", "", ""}}, now), "prompt_44");
}

TEST_F(PromptCommands, UpdateAndSelectNeedAnExistingPrompt) {
  set_prompts({{"a", "A", "pa"}, {"b", "B", "pb"}}, "a");
  EXPECT_TRUE(result("update_post_process_prompt", {{"id", "b"}, {"name", ""}, {"prompt", " new "}}).is_null());
  EXPECT_EQ(stored().post_process_prompts[1], (LLMPrompt{"b", "", " new "}));
  EXPECT_EQ(error("update_post_process_prompt", {{"id", "c"}, {"name", "x"}, {"prompt", "y"}}),
            "Prompt with id 'c' not found");
  result("set_post_process_selected_prompt", {{"id", "b"}});
  EXPECT_EQ(stored().post_process_selected_prompt_id, "b");
  EXPECT_EQ(error("set_post_process_selected_prompt", {{"id", "c"}}), "Prompt with id 'c' not found");
  EXPECT_EQ(stored().post_process_selected_prompt_id, "b");
}

TEST_F(PromptCommands, DeleteKeepsAtLeastOnePromptAndMovesTheSelection) {
  struct Case {
    const char* name;
    std::vector<LLMPrompt> prompts;
    std::optional<std::string> selected;
    const char* id;
    std::optional<std::string> error;
    std::vector<std::string> ids_after;
    std::optional<std::string> selected_after;
  } cases[] = {
      {"only prompt", {{"a", "A", ""}}, "a", "a", "Cannot delete the last prompt", {"a"}, "a"},
      {"only prompt, unknown id", {{"a", "A", ""}}, "a", "zz", "Cannot delete the last prompt", {"a"}, "a"},
      {"no prompt", {}, std::nullopt, "a", "Cannot delete the last prompt", {}, std::nullopt},
      {"unknown id", {{"a", "A", ""}, {"b", "B", ""}}, "a", "zz", "Prompt with id 'zz' not found", {"a", "b"}, "a"},
      {"selected one", {{"a", "A", ""}, {"b", "B", ""}, {"c", "C", ""}}, "b", "b", std::nullopt, {"a", "c"}, "a"},
      {"selected first", {{"a", "A", ""}, {"b", "B", ""}}, "a", "a", std::nullopt, {"b"}, "b"},
      {"another one", {{"a", "A", ""}, {"b", "B", ""}, {"c", "C", ""}}, "c", "a", std::nullopt, {"b", "c"}, "c"},
      {"no selection", {{"a", "A", ""}, {"b", "B", ""}}, std::nullopt, "b", std::nullopt, {"a"}, std::nullopt},
      // Ids of earlier versions may repeat: one delete removes one prompt, never the last one.
      {"repeated id", {{"d", "1", ""}, {"d", "2", ""}}, "d", "d", std::nullopt, {"d"}, "d"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    set_prompts(c.prompts, c.selected);
    core::CommandOutcome outcome = call("delete_post_process_prompt", {{"id", c.id}});
    EXPECT_EQ(outcome.ok ? std::nullopt : std::optional<std::string>(outcome.error), c.error);
    const settings::AppSettings s = stored();
    EXPECT_EQ(ids_of(s), c.ids_after);
    EXPECT_EQ(s.post_process_selected_prompt_id, c.selected_after);
  }
  EXPECT_EQ(stored().post_process_prompts[0].name, "2") << "the first of the repeated ids went";
}

}  // namespace
}  // namespace quorvel::post_process
