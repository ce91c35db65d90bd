// The shell back end of a Wayland session: hotkey texts in the portal's trigger form, and the
// refusal and the settings page's notice where no portal offers global shortcuts.

#include <gtest/gtest.h>

#include "core/command_registry.h"
#include "shortcut/portal_shortcuts.h"
#include "shortcut/shortcut_commands.h"

namespace quorvel::shortcut {
namespace {

TEST(PortalShortcutsTest, HotkeyTextsBecomePortalTriggers) {
  struct Case {
    const char* text;
    const char* trigger;
  };
  const Case cases[] = {
      {"ctrl+alt+space", "CTRL+ALT+space"},     {"option+space", "ALT+space"},
      {"shift+super+a", "SHIFT+LOGO+a"},        {"ctrl_right+shift_left+F5", "CTRL+SHIFT+F5"},
      {"escape", "Escape"},                     {"cmd+7", "LOGO+7"},
      {"ctrl+pageup", "CTRL+Page_Up"},          {"alt+backspace", "ALT+BackSpace"},
      {"ctrl+[", "CTRL+bracketleft"},           {"ctrl+alt+Return", "CTRL+ALT+Return"},
  };
  for (const auto& c : cases) {
    const auto trigger = portal_trigger(c.text);
    ASSERT_EQ(trigger.index(), 0u) << c.text << ": " << *std::get<ShortcutError>(trigger);
    EXPECT_EQ(std::get<std::string>(trigger), c.trigger) << c.text;
  }
}

TEST(PortalShortcutsTest, TextsThePortalCannotTakeAreRefusedBeforeBinding) {
  PortalShortcuts backend(nullptr, [](std::string_view, std::string_view, bool) {});
  EXPECT_TRUE(backend.validate_text("fn+space"));
  EXPECT_TRUE(backend.validate_text("ctrl+shift"));
  EXPECT_TRUE(backend.validate_text("   "));
  EXPECT_TRUE(backend.validate_text("ctrl+playpause"));
  EXPECT_EQ(backend.validate_text("ctrl+alt+space"), std::nullopt);
}

TEST(PortalShortcutsTest, WithoutAPortalEachBindingNamesTheCommandToBindInstead) {
  PortalShortcuts backend(nullptr, [](std::string_view, std::string_view, bool) {});
  const struct {
    const char* id;
    const char* command;
  } cases[] = {{"transcribe", "\"quorvel --toggle-transcription\""},
               {"transcribe_with_post_process", "\"quorvel --toggle-post-process\""},
               {"cancel", "\"quorvel --cancel\""}};
  for (const auto& c : cases) {
    settings::ShortcutBinding binding;
    binding.id = c.id;
    binding.current_binding = "ctrl+alt+space";
    const auto refused = backend.register_binding(binding);
    ASSERT_TRUE(refused) << c.id;
    EXPECT_NE(refused->find("This desktop offers applications no global shortcuts"), std::string::npos) << *refused;
    EXPECT_NE(refused->find(c.command), std::string::npos) << *refused;
  }
}

// The settings page asks for the notice at start-up: null until a start finds no portal, then
// the three commands to bind.
TEST(PortalShortcutsTest, AStartWithoutAPortalLeavesTheNoticeNamingEveryCommand) {
  core::AppHandle app = core::AppHandle::create();
  core::CommandRegistry registry;
  register_shortcut_commands(registry);
  const auto notice = [&] {
    core::CommandOutcome reply;
    registry.dispatch({"get_system_shortcuts_notice", core::json::parse("{}"), std::nullopt, "main", app},
                      [&](core::CommandOutcome outcome) { reply = std::move(outcome); });
    EXPECT_TRUE(reply.ok) << reply.error;
    return reply.value;
  };
  EXPECT_TRUE(notice().is_null());

  EXPECT_EQ(open_portal_shortcuts(app, nullptr), "no session bus for the desktop portal");
  const auto text = notice();
  ASSERT_TRUE(text.is_string()) << text.dump();
  for (const char* command : {"\"quorvel --toggle-transcription\"", "\"quorvel --toggle-post-process\"",
                              "\"quorvel --cancel\""}) {
    EXPECT_NE(text.get<std::string>().find(command), std::string::npos) << text.dump();
  }
  app.shutdown();
}

}  // namespace
}  // namespace quorvel::shortcut
