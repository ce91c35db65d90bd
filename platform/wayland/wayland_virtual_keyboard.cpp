#include "wayland/wayland_virtual_keyboard.h"

#include <sys/mman.h>
#include <unistd.h>

#include <wayland-client.h>
#include <xkbcommon/xkbcommon.h>

#include <chrono>
#include <cstdlib>
#include <cstring>

#include "virtual-keyboard-unstable-v1-client-protocol.h"

namespace quorvel::platform::wayland {
namespace {

constexpr std::uint32_t kEvdevToXkb = 8;

std::uint32_t now_ms() {
  return static_cast<std::uint32_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch()).count());
}

// The keymap text in a sealed-size memory file, as the protocol hands it over; -1 on failure.
int keymap_file(const std::string& text) {
  const int fd = ::memfd_create("quorvel-keymap", MFD_CLOEXEC);
  if (fd < 0) return -1;
  const std::size_t size = text.size() + 1;
  if (::write(fd, text.c_str(), size) != static_cast<ssize_t>(size)) {
    ::close(fd);
    return -1;
  }
  return fd;
}

}  // namespace

std::variant<std::unique_ptr<WaylandVirtualKeyboard>, std::string> WaylandVirtualKeyboard::open(
    std::shared_ptr<WaylandConnection> connection) {
  const auto& globals = connection->globals();
  if (!globals.virtual_keyboards) return std::string("the compositor offers no virtual keyboard");
  if (!globals.seat) return std::string("the compositor announces no seat");
  xkb_context* context = xkb_context_new(XKB_CONTEXT_NO_FLAGS);
  if (!context) return std::string("no keymap context");
  const xkb_rule_names names{"evdev", "pc105", "us", "", ""};
  xkb_keymap* keymap = xkb_keymap_new_from_names(context, &names, XKB_KEYMAP_COMPILE_NO_FLAGS);
  if (!keymap) {
    xkb_context_unref(context);
    return std::string("the US keymap cannot be compiled (xkb-data missing?)");
  }
  char* text = xkb_keymap_get_as_string(keymap, XKB_KEYMAP_FORMAT_TEXT_V1);
  const std::string keymap_text = text ? text : "";
  std::free(text);
  const int fd = keymap_file(keymap_text);
  if (fd < 0) {
    xkb_keymap_unref(keymap);
    xkb_context_unref(context);
    return std::string("the keymap cannot be handed over: ") + std::strerror(errno);
  }
  std::unique_ptr<WaylandVirtualKeyboard> keyboard(
      new WaylandVirtualKeyboard(connection, context, keymap, xkb_state_new(keymap)));
  bool ok = false;
  connection->run([&] {
    keyboard->keyboard_ = zwp_virtual_keyboard_manager_v1_create_virtual_keyboard(globals.virtual_keyboards, globals.seat);
    zwp_virtual_keyboard_v1_keymap(keyboard->keyboard_, WL_KEYBOARD_KEYMAP_FORMAT_XKB_V1, fd,
                                   static_cast<std::uint32_t>(keymap_text.size() + 1));
    // A compositor that refuses the keyboard closes the connection here.
    ok = wl_display_roundtrip(connection->display()) >= 0;
  });
  ::close(fd);
  if (!ok) return std::string("the compositor refused the virtual keyboard");
  return keyboard;
}

WaylandVirtualKeyboard::WaylandVirtualKeyboard(std::shared_ptr<WaylandConnection> connection, xkb_context* context,
                                               xkb_keymap* keymap, xkb_state* state)
    : connection_(std::move(connection)), context_(context), keymap_(keymap), state_(state) {}

WaylandVirtualKeyboard::~WaylandVirtualKeyboard() {
  connection_->run([&] {
    if (keyboard_) zwp_virtual_keyboard_v1_destroy(keyboard_);
    wl_display_roundtrip(connection_->display());
  });
  xkb_state_unref(state_);
  xkb_keymap_unref(keymap_);
  xkb_context_unref(context_);
}

std::optional<std::string> WaylandVirtualKeyboard::send(std::uint32_t keycode, bool pressed) {
  std::lock_guard lock(mutex_);
  if (connection_->lost()) return std::string("the compositor closed the connection");
  xkb_state_update_key(state_, keycode + kEvdevToXkb, pressed ? XKB_KEY_DOWN : XKB_KEY_UP);
  const auto depressed = xkb_state_serialize_mods(state_, XKB_STATE_MODS_DEPRESSED);
  const auto latched = xkb_state_serialize_mods(state_, XKB_STATE_MODS_LATCHED);
  const auto locked = xkb_state_serialize_mods(state_, XKB_STATE_MODS_LOCKED);
  const auto group = xkb_state_serialize_layout(state_, XKB_STATE_LAYOUT_EFFECTIVE);
  bool sent = false;
  connection_->run([&] {
    zwp_virtual_keyboard_v1_key(keyboard_, now_ms(), keycode,
                                pressed ? WL_KEYBOARD_KEY_STATE_PRESSED : WL_KEYBOARD_KEY_STATE_RELEASED);
    zwp_virtual_keyboard_v1_modifiers(keyboard_, depressed, latched, locked, group);
    sent = wl_display_flush(connection_->display()) >= 0 || errno == EAGAIN;
  });
  if (!sent || connection_->lost()) return std::string("the compositor closed the connection");
  return std::nullopt;
}

std::optional<std::string> WaylandVirtualKeyboard::press(input::ChordModifier modifier) {
  return send(modifier == input::ChordModifier::Control ? kLeftControl : kLeftShift, true);
}

std::optional<std::string> WaylandVirtualKeyboard::release(input::ChordModifier modifier) {
  return send(modifier == input::ChordModifier::Control ? kLeftControl : kLeftShift, false);
}

std::optional<std::string> WaylandVirtualKeyboard::click(std::uint32_t keycode) {
  if (auto error = send(keycode, true)) return error;
  return send(keycode, false);
}

std::optional<std::string> WaylandVirtualKeyboard::release_key(std::uint32_t keycode) { return send(keycode, false); }

}  // namespace quorvel::platform::wayland
