#pragma once

// The focused application as the desktop's accessibility bus tells it, where the compositor
// names no focused window (GNOME and KDE on Wayland): its name, whether its focused object is a
// terminal, and that object's text, whose change after a paste shows the paste arrived when the
// clipboard cannot tell which program read it. The platform layer implements the source.
//
//   if (auto target = source->focused(); target && target->terminal) chord = PasteChord::CtrlShiftV;
//   const auto before = target->text->mark();  // ... paste ...; arrived: mark() != before

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace quorvel::input {

// Where a text stands: its length and the caret's offset, in characters.
struct TextMark {
  std::int32_t characters = 0;
  std::int32_t caret = 0;
  friend bool operator==(const TextMark&, const TextMark&) = default;
};

class TargetText {
 public:
  virtual ~TargetText() = default;
  // The text's mark now; none when it cannot be read (the object or its application went away).
  virtual std::optional<TextMark> mark() = 0;
};

struct FocusedTarget {
  // The application's name on the accessibility bus ("xfce4-terminal", "gedit").
  std::string application;
  // The focused object is a terminal.
  bool terminal = false;
  // The focused object's text; null when it shows none.
  std::shared_ptr<TargetText> text{};
};

class FocusedTargetSource {
 public:
  virtual ~FocusedTargetSource() = default;
  // The application with the keyboard focus and its focused object; none when nothing tells
  // (no accessibility bus, an application that is not on it, or no single focused object).
  virtual std::optional<FocusedTarget> focused() = 0;
};

}  // namespace quorvel::input
