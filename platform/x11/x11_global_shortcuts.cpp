#include "x11/x11_global_shortcuts.h"

#include <X11/XKBlib.h>

#include <vector>

#include <fmt/format.h>

#include "x11/x11_error_trap.h"
#include "x11/x11_keymap.h"

namespace quorvel::platform::x11 {

namespace kk = quorvel::kestrin_keys;

namespace {

kk::Modifiers either_side(kk::Modifiers m) {
  kk::Modifiers out;
  for (const kk::ModifierPair& pair : kk::kModifierPairs) {
    if (m.intersects(pair.both())) out = out.with(pair.both());
  }
  return out;
}

}  // namespace

std::variant<std::unique_ptr<X11GlobalShortcuts>, std::string> X11GlobalShortcuts::open(
    const std::string& display_name, ShortcutDispatcher dispatcher) {
  install_x11_error_handler();
  Display* display = XOpenDisplay(display_name.empty() ? nullptr : display_name.c_str());
  if (!display) return fmt::format("Cannot open the X display '{}'", display_name);
  survive_connection_loss(display, nullptr);
  auto thread = X11ConnectionThread::create();
  if (auto* failure = std::get_if<std::string>(&thread)) {
    XCloseDisplay(display);
    return *failure;
  }
  if (!dispatcher) dispatcher = [](std::function<void()> call) { call(); };
  return std::unique_ptr<X11GlobalShortcuts>(new X11GlobalShortcuts(
      display, std::move(std::get<std::unique_ptr<X11ConnectionThread>>(thread)), std::move(dispatcher)));
}

X11GlobalShortcuts::X11GlobalShortcuts(Display* display, std::unique_ptr<X11ConnectionThread> thread,
                                       ShortcutDispatcher dispatcher)
    : display_(display), thread_(std::move(thread)), dispatcher_(std::move(dispatcher)) {
  masks_ = read_modifier_masks(display_);
  // Held keys then repeat their presses only, with no release between them.
  XkbSetDetectableAutoRepeat(display_, True, nullptr);
  XSelectInput(display_, DefaultRootWindow(display_), KeyPressMask | KeyReleaseMask);
  XSync(display_, False);
  thread_->start(display_, [this](XEvent& event) {
    if (event.type == KeyPress || event.type == KeyRelease) handle_key(event.xkey, event.type == KeyPress);
  });
}

X11GlobalShortcuts::~X11GlobalShortcuts() {
  thread_->stop();
  XCloseDisplay(display_);
}

std::variant<GlobalShortcut, std::string> X11GlobalShortcuts::parse(const std::string& text) const {
  auto hotkey = kk::parse_hotkey(text);
  if (!hotkey) return hotkey.error().message();
  const kk::Hotkey& h = hotkey.value();
  if (h.modifiers.contains(kk::Modifiers::FN)) return std::string("The fn key cannot be part of a system shortcut");
  if (!h.key) return std::string("A system shortcut needs a key besides its modifiers");
  const auto vk = kk::key_to_keycode(*h.key);
  const auto x_code = vk ? x_keycode_of_virtual(*vk) : std::nullopt;
  if (!x_code) return fmt::format("{} cannot be the key of a system shortcut", kk::display_name(*h.key));
  GlobalShortcut shortcut;
  shortcut.hotkey = kk::Hotkey{either_side(h.modifiers), h.key};
  shortcut.x_keycode = *x_code;
  shortcut.mask = x_mask_of(h.modifiers, masks_);
  shortcut.id = (shortcut.mask << 8) | shortcut.x_keycode;
  return shortcut;
}

std::string X11GlobalShortcuts::render(const GlobalShortcut& shortcut) {
  static constexpr std::pair<std::uint32_t, std::string_view> kWords[] = {
      {kk::Modifiers::CTRL, "Ctrl"}, {kk::Modifiers::OPT, "Alt"}, {kk::Modifiers::SHIFT, "Shift"},
      {kk::Modifiers::CMD, "Super"}};
  std::string out;
  for (const auto& [bits, word] : kWords) {
    if (shortcut.hotkey.modifiers.intersects(bits)) out += fmt::format("{}+", word);
  }
  if (shortcut.hotkey.key) out += kk::display_name(*shortcut.hotkey.key);
  return out;
}

bool X11GlobalShortcuts::is_registered(const GlobalShortcut& shortcut) const {
  std::lock_guard lock(mutex_);
  return registered_.contains(shortcut.id);
}

std::optional<std::string> X11GlobalShortcuts::register_shortcut(const GlobalShortcut& shortcut,
                                                                 ShortcutHandler handler) {
  {
    std::lock_guard lock(mutex_);
    if (registered_.contains(shortcut.id)) return fmt::format("Shortcut '{}' is already registered", render(shortcut));
  }
  std::optional<std::string> failure;
  thread_->run([&] {
    const Window root = DefaultRootWindow(display_);
    std::vector<unsigned> grabbed;
    for (unsigned variant : lock_variants(shortcut.mask, masks_)) {
      X11ErrorTrap trap(display_);
      XGrabKey(display_, static_cast<int>(shortcut.x_keycode), variant, root, False, GrabModeAsync, GrabModeAsync);
      const int error = trap.sync();
      if (error == Success) {
        grabbed.push_back(variant);
        continue;
      }
      for (unsigned done : grabbed) XUngrabKey(display_, static_cast<int>(shortcut.x_keycode), done, root);
      XSync(display_, False);
      failure = error == BadAccess
                    ? fmt::format("Another application already holds the shortcut '{}'", render(shortcut))
                    : fmt::format("The X server refused the shortcut '{}' (error {})", render(shortcut), error);
      return;
    }
  });
  if (failure) return failure;
  std::lock_guard lock(mutex_);
  registered_[shortcut.id] = {shortcut, std::make_shared<ShortcutHandler>(std::move(handler))};
  return std::nullopt;
}

std::optional<std::string> X11GlobalShortcuts::unregister_shortcut(const GlobalShortcut& shortcut) {
  {
    std::lock_guard lock(mutex_);
    if (registered_.erase(shortcut.id) == 0) return fmt::format("Shortcut '{}' is not registered", render(shortcut));
    for (auto it = pressed_.begin(); it != pressed_.end();) {
      it = it->second == shortcut.id ? pressed_.erase(it) : std::next(it);
    }
  }
  thread_->run([&] {
    const Window root = DefaultRootWindow(display_);
    for (unsigned variant : lock_variants(shortcut.mask, masks_)) {
      XUngrabKey(display_, static_cast<int>(shortcut.x_keycode), variant, root);
    }
    XSync(display_, False);
  });
  return std::nullopt;
}

void X11GlobalShortcuts::handle_key(const XKeyEvent& event, bool press) {
  GlobalShortcut shortcut;
  std::shared_ptr<ShortcutHandler> handler;
  {
    std::lock_guard lock(mutex_);
    if (press) {
      if (pressed_.contains(event.keycode)) return;  // key repeat
      const std::uint32_t id = (significant_state(event.state, masks_) << 8) | event.keycode;
      const auto found = registered_.find(id);
      if (found == registered_.end()) return;
      pressed_[event.keycode] = id;
      shortcut = found->second.first;
      handler = found->second.second;
    } else {
      const auto held = pressed_.find(event.keycode);
      if (held == pressed_.end()) return;
      const auto found = registered_.find(held->second);
      pressed_.erase(held);
      if (found == registered_.end()) return;
      shortcut = found->second.first;
      handler = found->second.second;
    }
  }
  const ShortcutState state = press ? ShortcutState::Pressed : ShortcutState::Released;
  dispatcher_([handler, shortcut, state] { (*handler)(shortcut, state); });
}

}  // namespace quorvel::platform::x11
