#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "input/keys/hotkey.h"

namespace quorvel::kestrin_keys {
namespace {

using M = Modifiers;

struct ParseCase {
  std::string text;
  std::uint32_t modifiers;
  std::optional<Key> key;
  std::string canonical;
};

class kk_text_parse : public ::testing::TestWithParam<ParseCase> {};

TEST_P(kk_text_parse, ParsesAndRendersCanonically) {
  const ParseCase& c = GetParam();
  auto parsed = parse_hotkey(c.text);
  ASSERT_TRUE(parsed) << c.text << ": " << parsed.error().message();
  EXPECT_EQ(parsed.value().modifiers.bits, c.modifiers) << c.text;
  EXPECT_EQ(parsed.value().key, c.key) << c.text;
  EXPECT_EQ(to_hotkey_text(parsed.value()), c.canonical) << c.text;
}

INSTANTIATE_TEST_SUITE_P(
    Texts, kk_text_parse,
    ::testing::Values(ParseCase{"Ctrl + Shift + A", 0xC6, Key::A, "ctrl+shift+a"},
                      ParseCase{"CTRL+SHIFT+A", 0xC6, Key::A, "ctrl+shift+a"},
                      ParseCase{"option+space", 0x108, Key::Space, "option+space"},
                      ParseCase{"alt+space", 0x108, Key::Space, "option+space"},
                      ParseCase{"ralt+space", M::OPT_RIGHT, Key::Space, "option_right+space"},
                      ParseCase{"rcmd", M::CMD_RIGHT, std::nullopt, "command_right"},
                      ParseCase{"fn", M::FN, std::nullopt, "fn"},
                      ParseCase{"Function+F5", M::FN, Key::F5, "fn+f5"},
                      ParseCase{"cmd+cmd_left", 0x21, std::nullopt, "command"},
                      ParseCase{"lctrl+lshift+k", M::CTRL_LEFT | M::SHIFT_LEFT, Key::K, "ctrl_left+shift_left+k"},
                      ParseCase{"del", 0, Key::ForwardDelete, "forwarddelete"},
                      ParseCase{"delete", 0, Key::Delete, "delete"},
                      ParseCase{"backspace", 0, Key::Delete, "delete"},
                      ParseCase{"ctrl++a", M::CTRL, Key::A, "ctrl+a"},
                      ParseCase{"+a", 0, Key::A, "a"},
                      ParseCase{"a+", 0, Key::A, "a"},
                      ParseCase{"\u00a0\u2003super+Left\u3000", M::CMD, Key::LeftArrow, "command+left"},
                      ParseCase{"ctrl+mouseleft", M::CTRL, Key::MouseLeft, "ctrl+mouseleft"},
                      ParseCase{"shift+keypadplus", M::SHIFT, Key::KeypadPlus, "shift+keypadplus"},
                      ParseCase{"英数", 0, Key::JisEisu, "eisu"},
                      ParseCase{"opt+§", M::OPT, Key::Section, "option+§"},
                      ParseCase{"Win_Right+Shift+Ctrl_Left+fn+minus", M::CMD_RIGHT | M::SHIFT | M::CTRL_LEFT | M::FN,
                                Key::Minus, "ctrl_left+shift+command_right+fn+-"}),
    [](const auto& info) { return std::to_string(info.index); });

void PrintTo(const ParseCase& c, std::ostream* os) { *os << '"' << c.text << '"'; }

struct ErrorCase {
  std::string text;
  ErrorKind kind;
  std::string message;
};

void PrintTo(const ErrorCase& c, std::ostream* os) { *os << '"' << c.text << '"'; }

class kk_text_errors : public ::testing::TestWithParam<ErrorCase> {};

TEST_P(kk_text_errors, FailWithTheirTexts) {
  const ErrorCase& c = GetParam();
  auto parsed = parse_hotkey(c.text);
  ASSERT_FALSE(parsed) << c.text;
  EXPECT_EQ(parsed.error().kind(), c.kind) << c.text;
  EXPECT_EQ(parsed.error().message(), c.message) << c.text;
}

INSTANTIATE_TEST_SUITE_P(
    Texts, kk_text_errors,
    ::testing::Values(
        ErrorCase{"a+b", ErrorKind::InvalidHotkeyFormat,
                  "Invalid hotkey format: Multiple keys specified: already have a key, found 'b'"},
        ErrorCase{"ctrl+ a + B ", ErrorKind::InvalidHotkeyFormat,
                  "Invalid hotkey format: Multiple keys specified: already have a key, found 'B'"},
        ErrorCase{"ctrl+Foo", ErrorKind::UnknownKey, "Unknown key: Foo"},
        ErrorCase{"Foo+Bar", ErrorKind::UnknownKey, "Unknown key: Foo"},
        ErrorCase{"ctrl+keypad+", ErrorKind::UnknownKey, "Unknown key: keypad"},
        ErrorCase{"", ErrorKind::EmptyHotkey, "Hotkey cannot be empty (must have at least a key or modifiers)"},
        ErrorCase{"   ", ErrorKind::EmptyHotkey, "Hotkey cannot be empty (must have at least a key or modifiers)"},
        ErrorCase{"+", ErrorKind::EmptyHotkey, "Hotkey cannot be empty (must have at least a key or modifiers)"},
        ErrorCase{" + + ", ErrorKind::EmptyHotkey, "Hotkey cannot be empty (must have at least a key or modifiers)"}),
    [](const auto& info) { return std::to_string(info.index); });

TEST(kk_text, EveryKeyRoundTripsWithSampleModifierSets) {
  const std::uint32_t sets[] = {0,      M::OPT,      M::OPT_LEFT,      M::OPT_RIGHT, M::CTRL | M::SHIFT,
                                M::CMD, M::CMD_RIGHT, M::FN | M::CTRL_LEFT, 0x1FF};
  ASSERT_EQ(all_keys().size(), 126u);
  for (Key key : all_keys()) {
    for (std::uint32_t bits : sets) {
      const Hotkey hotkey{Modifiers(bits), key};
      const std::string text = to_hotkey_text(hotkey);
      auto parsed = parse_hotkey(text);
      ASSERT_TRUE(parsed) << text << ": " << parsed.error().message();
      EXPECT_EQ(parsed.value(), hotkey) << text;
    }
  }
  for (std::uint32_t bits : sets) {
    if (bits == 0) continue;
    const Hotkey modifiers_only{Modifiers(bits), std::nullopt};
    auto parsed = parse_hotkey(to_hotkey_text(modifiers_only));
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed.value(), modifiers_only);
  }
}

TEST(kk_text, AcceptedTextsNameOnlyTheirKey) {
  for (Key key : all_keys()) {
    for (std::string_view text : accepted_texts(key)) EXPECT_EQ(key_from_text(text), key) << text;
  }
}

TEST(kk_text, ModifiersMatchTable) {
  struct Case {
    std::uint32_t registered;
    std::uint32_t current;
    bool match;
  };
  const Case cases[] = {
      {0x108, 0x100, true},  {0x8, 0x100, false},  {0x8, 0x108, true},   {0x0, 0x2, false},
      {0x10, 0x0, false},    {0x21, 0x21, true},   {0x108, 0x10A, false}, {0x0, 0x0, true},
      {0x18, 0x8, false},    {0x108, 0x8, true},   {0x100, 0x108, true},  {0xC6, 0x82, true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(modifiers_match(Modifiers(c.registered), Modifiers(c.current)), c.match)
        << std::hex << c.registered << " against " << c.current;
  }
}

TEST(kk_text, DisplayForms) {
  EXPECT_EQ(display(Hotkey{Modifiers(M::CMD_LEFT | M::FN), Key::Space}), "SuperLeft+Fn+Space");
  EXPECT_EQ(display(Hotkey{Modifiers(0), std::nullopt}), "(none)");
  EXPECT_EQ(display(Hotkey{Modifiers(M::OPT), Key::Space}), "Alt+Space");
  EXPECT_EQ(display(Hotkey{Modifiers(0), Key::LeftArrow}), "Left");
  EXPECT_EQ(display(Hotkey{Modifiers(M::CTRL_RIGHT | M::SHIFT | M::OPT_LEFT), std::nullopt}),
            "CtrlRight+AltLeft+Shift");
  EXPECT_EQ(debug_text(Hotkey{Modifiers(M::OPT), Key::Space}),
            "Hotkey { modifiers: OPT_LEFT | OPT_RIGHT, key: Some(Space) }");
  EXPECT_EQ(debug_text(HotkeyId{3}), "HotkeyId(3)");
}

TEST(kk_text, KeycodeTable) {
  struct Case {
    std::uint16_t code;
    std::optional<Key> key;
  };
  const Case cases[] = {{0x00, Key::A},     {0x31, Key::Space},     {57, Key::CapsLock},     {0x75, Key::ForwardDelete},
                        {0x33, Key::Delete}, {0x72, Key::Insert},   {0x0A, Key::Section},    {0x4C, Key::KeypadEnter},
                        {176, Key::Dictation}, {54, std::nullopt},   {55, std::nullopt},      {56, std::nullopt},
                        {58, std::nullopt},  {59, std::nullopt},    {60, std::nullopt},      {61, std::nullopt},
                        {62, std::nullopt},  {63, std::nullopt},    {177, std::nullopt},     {0xFFFF, std::nullopt}};
  for (const Case& c : cases) EXPECT_EQ(keycode_to_key(c.code), c.key) << c.code;
  for (Key key : all_keys()) {
    if (auto code = key_to_keycode(key)) {
      EXPECT_EQ(keycode_to_key(*code), key) << debug_name(key);
    }
  }
}

TEST(kk_text, ErrorTexts) {
  EXPECT_EQ(KestrinKeysError::hotkey_not_found(HotkeyId{7}).message(), "Hotkey with id HotkeyId(7) not found");
  EXPECT_EQ(KestrinKeysError::event_tap_creation("Failed to create run loop source").message(),
            "Failed to create event tap: Failed to create run loop source");
  EXPECT_EQ(KestrinKeysError::timeout().message(), "Operation timed out");
  EXPECT_EQ(KestrinKeysError::event_loop_not_running().message(), "Event loop not running");
  EXPECT_EQ(KestrinKeysError::mutex_poisoned().message(), "Internal error: Mutex poisoned");
}

}  // namespace
}  // namespace quorvel::kestrin_keys
