// Shortcut texts the shell back end refuses before asking the system, and the parser's verdict.

#include "shortcut/shell_shortcut_text.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quorvel::shortcut {
namespace {

constexpr const char* kFn = "The fn key is not supported by system shortcuts";
constexpr const char* kMainKey =
    "System shortcuts must include a main key (letter, number, F-key, etc.) in addition to modifiers";

TEST(ShellShortcutText, RefusesWhatSystemHotkeysCannotExpress) {
  int parsed = 0;
  const ShellShortcutParseCheck parse = [&](const std::string& text) -> std::optional<std::string> {
    ++parsed;
    if (text.find("bogus") != std::string::npos) return "Unknown key 'bogus'";
    return std::nullopt;
  };
  struct Row {
    std::string text;
    ShortcutError error;
  };
  const std::vector<Row> rows = {
      {"", "Shortcut cannot be empty"},
      {" \t ", "Shortcut cannot be empty"},
      {"fn+space", kFn},
      {"ctrl + Function + a", kFn},
      {"shift+option", kMainKey},
      {"Ctrl+ SUPER", kMainKey},
      {"ctrl+bogus", "Failed to parse shortcut 'ctrl+bogus': Unknown key 'bogus'"},
      {"option+space", std::nullopt},
      {"ctrl+", std::nullopt},  // the empty part is a key for the parser to judge
      {"shift+functionkey", std::nullopt},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(validate_shell_shortcut(row.text, parse), row.error) << "'" << row.text << "'";
  }
  EXPECT_EQ(parsed, 4);  // only texts that passed the checks reach the parser
}

}  // namespace
}  // namespace quorvel::shortcut
