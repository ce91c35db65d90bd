// The commands the main page sends at every start, and those of the shortcut editor and the
// overlay's cancel, answer with their missing-state texts in a core that lacks their services
// (such as the browser tests' core), instead of stopping it.
#include <gtest/gtest.h>

#include <future>

#include "commands/all_commands.h"
#include "core/json.h"

namespace quorvel::commands {
namespace {

TEST(StartupCommandsTest, AnswerWithoutTheirServices) {
  const auto dispatcher = make_command_dispatcher();
  const auto app = core::AppHandle::create();
  const struct {
    const char* command;
    const char* field;
    const char* args = "{}";
  } cases[] = {
      {"initialize_input_system", "syntheticInput"},
      {"initialize_shortcuts", "shortcutServices"},
      {"get_secure_input_status", "secureInput"},
      {"change_binding", "shortcutServices", R"({"id": "transcribe", "binding": "ctrl+space"})"},
      {"reset_binding", "shortcutServices", R"({"id": "transcribe"})"},
      {"suspend_all_bindings", "shortcutServices"},
      {"resume_all_bindings", "shortcutServices"},
      {"change_keyboard_implementation_setting", "shortcutServices", R"({"implementation": "shell"})"},
      {"cancel_operation", "dictationShortcuts"},
  };
  for (const auto& c : cases) {
    std::promise<core::CommandOutcome> reply;
    ASSERT_TRUE(dispatcher->dispatch(core::Invocation{c.command, core::json::parse(c.args), std::nullopt, "main", app},
                                     [&](core::CommandOutcome outcome) { reply.set_value(std::move(outcome)); }));
    const core::CommandOutcome outcome = reply.get_future().get();
    EXPECT_FALSE(outcome.ok) << c.command;
    EXPECT_EQ(outcome.error, core::missing_state_text(c.field, c.command));
  }
}

}  // namespace
}  // namespace quorvel::commands
