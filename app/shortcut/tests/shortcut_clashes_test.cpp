// The list of refused shortcuts and how the tray names them.

#include "shortcut/shortcut_clashes.h"

#include <gtest/gtest.h>

namespace quorvel::shortcut {
namespace {

TEST(ShortcutClashes, ABindingHasItsLatestRefusalOnlyUntilItIsRegistered) {
  int changes = 0;
  ShortcutClashes clashes([&] { ++changes; });
  EXPECT_TRUE(clashes.refused({"transcribe", "option+space", "held"}));
  EXPECT_FALSE(clashes.refused({"transcribe", "option+space", "held"})) << "the same refusal is no change";
  EXPECT_TRUE(clashes.refused({"transcribe", "ctrl+alt+space", "held too"}));
  EXPECT_TRUE(clashes.refused({"transcribe_with_post_process", "option+shift+space", "held"}));
  EXPECT_EQ(clashes.list(), (std::vector<ShortcutClash>{{"transcribe", "ctrl+alt+space", "held too"},
                                                        {"transcribe_with_post_process", "option+shift+space", "held"}}));
  EXPECT_TRUE(clashes.registered("transcribe"));
  EXPECT_FALSE(clashes.registered("transcribe"));
  EXPECT_EQ(clashes.list().size(), 1u);
  EXPECT_EQ(changes, 0) << "the list itself announces nothing; the note functions do";
}

TEST(ShortcutClashes, ABindingWithoutKeysStaysListedThroughItsRegistrationUntilTheDesktopGivesKeys) {
  ShortcutClashes clashes;
  const ShortcutClash keyless{"transcribe", "ctrl+alt+space", "the desktop bound no keys",
                              ClashKind::KeysLeftToDesktop, "quorvel_transcribe", "quorvel --toggle-transcription"};
  EXPECT_TRUE(clashes.refused(keyless));
  EXPECT_FALSE(clashes.registered("transcribe")) << "registered without keys is still without keys";
  EXPECT_EQ(clashes.list(), std::vector<ShortcutClash>{keyless});
  EXPECT_TRUE(clashes.cleared("transcribe", ClashKind::KeysLeftToDesktop));
  EXPECT_TRUE(clashes.list().empty());
}

TEST(ShortcutClashes, TheTrayNamesShortcutsAsLinuxDesktopsDo) {
  const std::pair<const char*, const char*> cases[] = {
      {"option+space", "Alt+Space"},         {"ctrl+alt+space", "Ctrl+Alt+Space"},
      {"command+shift+d", "Super+Shift+D"},  {"ctrl+f5", "Ctrl+F5"},
      {"option_right+space", "Right Alt+Space"}, {"", ""},
  };
  for (const auto& [text, label] : cases) EXPECT_EQ(shortcut_label(text), label) << text;
}

}  // namespace
}  // namespace quorvel::shortcut
