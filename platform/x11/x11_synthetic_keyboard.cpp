#include "x11/x11_synthetic_keyboard.h"

#include <X11/XKBlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <fmt/format.h>

#include "core/log.h"
#include "x11/x11_error_trap.h"

namespace quorvel::platform::x11 {
namespace {

constexpr core::log::Logger kLog{"quorvel_lib::platform::x11::keyboard"};

bool is_down(const char keys[32], unsigned code) { return (keys[code / 8] & (1 << (code % 8))) != 0; }

}  // namespace

std::variant<std::unique_ptr<X11SyntheticKeyboard>, std::string> X11SyntheticKeyboard::open(
    const std::string& display_name) {
  install_x11_error_handler();
  Display* display = XOpenDisplay(display_name.empty() ? nullptr : display_name.c_str());
  if (!display) return fmt::format("Cannot open the X display '{}'", display_name);
  survive_connection_loss(display, nullptr);
  int event_base = 0, error_base = 0, major = 0, minor = 0;
  if (!XTestQueryExtension(display, &event_base, &error_base, &major, &minor)) {
    XCloseDisplay(display);
    return std::string("The X server has no XTest extension for synthetic input");
  }
  std::unique_ptr<X11SyntheticKeyboard> keyboard(new X11SyntheticKeyboard(display));
  keyboard->release_left_over();
  return keyboard;
}

std::variant<std::unique_ptr<input::SyntheticKeyboard>, std::string> open_synthetic_input_system(
    const std::string& display_name) {
  auto opened = X11SyntheticKeyboard::open(display_name);
  if (auto* failure = std::get_if<std::string>(&opened)) return "XTest: " + *failure;
  return std::unique_ptr<input::SyntheticKeyboard>(std::move(std::get<std::unique_ptr<X11SyntheticKeyboard>>(opened)));
}

X11SyntheticKeyboard::X11SyntheticKeyboard(Display* display)
    : display_(display),
      pressed_(display),
      control_(XKeysymToKeycode(display, XK_Control_L)),
      shift_(XKeysymToKeycode(display, XK_Shift_L)),
      insert_(XKeysymToKeycode(display, XK_Insert)) {}

X11SyntheticKeyboard::~X11SyntheticKeyboard() { XCloseDisplay(display_); }

std::optional<std::string> X11SyntheticKeyboard::send(unsigned keycode, bool press) {
  if (keycode == 0) return std::string("the key has no key code in this keymap");
  X11ErrorTrap trap(display_);
  // Recorded before it goes down, on this connection: the server sees the record first.
  if (press) pressed_.pressing(keycode);
  if (!XTestFakeKeyEvent(display_, keycode, press ? True : False, CurrentTime)) {
    return std::string("the X server refused the synthetic key event");
  }
  if (!press) pressed_.released(keycode);
  if (const int error = trap.sync(); error != Success) return fmt::format("X error {}", error);
  return std::nullopt;
}

void X11SyntheticKeyboard::release_left_over() {
  const std::vector<unsigned> left = pressed_.take_left_over();
  if (left.empty()) return;
  char keys[32] = {};
  XQueryKeymap(display_, keys);
  X11ErrorTrap trap(display_);
  for (const unsigned code : left) {
    if (!is_down(keys, code)) continue;
    kLog.info("Releasing key {}, which an earlier run pressed and left held", code);
    XTestFakeKeyEvent(display_, code, False, CurrentTime);
  }
  if (const int error = trap.sync(); error != Success) kLog.warn("Keys left held could not be released: X error {}", error);
}

std::optional<std::string> X11SyntheticKeyboard::press(input::ChordModifier modifier) {
  return send(modifier == input::ChordModifier::Control ? control_ : shift_, true);
}

std::optional<std::string> X11SyntheticKeyboard::release(input::ChordModifier modifier) {
  return send(modifier == input::ChordModifier::Control ? control_ : shift_, false);
}

std::optional<std::string> X11SyntheticKeyboard::click(std::uint32_t keycode) {
  if (auto error = send(keycode, true)) return error;
  return send(keycode, false);
}

std::optional<std::string> X11SyntheticKeyboard::release_key(std::uint32_t keycode) { return send(keycode, false); }

std::vector<input::HeldKey> X11SyntheticKeyboard::held_keys() {
  char keys[32] = {};
  XQueryKeymap(display_, keys);
  XModifierKeymap* map = XGetModifierMapping(display_);
  const auto modifier_of = [&](unsigned code) {
    for (int index = 0; map && index < 8; ++index) {
      for (int i = 0; i < map->max_keypermod; ++i) {
        if (map->modifiermap[index * map->max_keypermod + i] != code) continue;
        if (index == ControlMapIndex) return input::HeldKey::Modifier::Control;
        if (index == ShiftMapIndex) return input::HeldKey::Modifier::Shift;
        return input::HeldKey::Modifier::Other;
      }
    }
    return input::HeldKey::Modifier::Plain;
  };
  std::vector<input::HeldKey> held;
  for (unsigned code = 8; code < 256; ++code) {
    if (is_down(keys, code)) held.push_back({code, modifier_of(code)});
  }
  if (map) XFreeModifiermap(map);
  return held;
}

std::variant<std::uint32_t, std::string> lookup_layout_v_keycode(const std::string& display_name) {
  install_x11_error_handler();
  Display* display = XOpenDisplay(display_name.empty() ? nullptr : display_name.c_str());
  if (!display) return fmt::format("Cannot open the X display '{}'", display_name);
  survive_connection_loss(display, nullptr);
  XkbStateRec state{};
  const unsigned group = XkbGetState(display, XkbUseCoreKbd, &state) == Success ? state.group : 0;
  int min_code = 0, max_code = 0;
  XDisplayKeycodes(display, &min_code, &max_code);
  auto result = find_v_keycode(min_code, max_code, [&](int code) {
    return XkbKeycodeToKeysym(display, static_cast<KeyCode>(code), static_cast<int>(group), 0);
  });
  XCloseDisplay(display);
  return result;
}

std::variant<std::uint32_t, std::string> find_v_keycode(int min_code, int max_code,
                                                        const std::function<KeySym(int)>& keysym_of) {
  for (int code = min_code; code <= max_code; ++code) {
    if (keysym_of(code) == XK_v) return static_cast<std::uint32_t>(code);
  }
  return std::string("no key types \"v\" in the current keyboard layout");
}

}  // namespace quorvel::platform::x11
