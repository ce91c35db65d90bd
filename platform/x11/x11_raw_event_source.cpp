#include "x11/x11_raw_event_source.h"

#include <X11/XKBlib.h>
#include <X11/extensions/XInput2.h>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <fmt/format.h>

#include "core/log.h"
#include "input/keys/tap_state.h"
#include "x11/x11_error_trap.h"
#include "x11/x11_keymap.h"

namespace quorvel::platform::x11 {

namespace {

constexpr quorvel::core::log::Logger kLog{"quorvel_lib::platform::x11::keyboard"};

namespace kk = quorvel::kestrin_keys;
namespace f = kk::event_flags;


}  // namespace

X11RawEventSource::X11RawEventSource(std::string display_name) : display_name_(std::move(display_name)) {}

X11RawEventSource::~X11RawEventSource() { close(); }

std::optional<std::string> X11RawEventSource::open(kk::RawEventHandler& handler,
                                                   std::shared_ptr<kk::BlockedHotkeys> blocked) {
  install_x11_error_handler();
  display_ = XOpenDisplay(display_name_.empty() ? nullptr : display_name_.c_str());
  if (!display_) {
    const char* env = std::getenv("DISPLAY");
    const std::string name = display_name_.empty() ? (env ? env : "") : display_name_;
    return fmt::format("Cannot open the X display '{}'", name);
  }
  survive_connection_loss(display_, &connection_lost_);

  int event_base = 0, error_base = 0;
  if (!XQueryExtension(display_, "XInputExtension", &xi_opcode_, &event_base, &error_base)) {
    close();
    return "The X server has no XInput extension";
  }
  int major = 2, minor = 2;
  if (XIQueryVersion(display_, &major, &minor) != Success) {
    close();
    return "The X server's XInput extension is older than 2.2";
  }

  unsigned char mask_bits[XIMaskLen(XI_LASTEVENT)] = {};
  XIEventMask mask{XIAllMasterDevices, sizeof mask_bits, mask_bits};
  XISetMask(mask_bits, XI_RawKeyPress);
  XISetMask(mask_bits, XI_RawKeyRelease);
  XISetMask(mask_bits, XI_RawButtonPress);
  XISetMask(mask_bits, XI_RawButtonRelease);
  XISelectEvents(display_, DefaultRootWindow(display_), &mask, 1);

  grab_display_ = XOpenDisplay(display_name_.empty() ? nullptr : display_name_.c_str());
  if (!grab_display_) {
    close();
    return "Cannot open a second connection to the X display";
  }
  survive_connection_loss(grab_display_, &connection_lost_);
  if (::pipe2(wake_pipe_, O_CLOEXEC | O_NONBLOCK) != 0) {
    close();
    return fmt::format("Cannot create the wake-up pipe: {}", std::strerror(errno));
  }
  masks_ = read_modifier_masks(display_);
  read_initial_state();
  handler_ = &handler;
  blocked_ = std::move(blocked);
  if (blocked_) {
    subscription_ = blocked_->subscribe([this] { request_grabs(); });
    apply_grabs();
  }
  XSync(display_, False);
  return std::nullopt;
}

void X11RawEventSource::read_initial_state() {
  char keys[32] = {};
  XQueryKeymap(display_, keys);
  std::lock_guard lock(state_mutex_);
  for (unsigned code = 8; code < 256; ++code) {
    if ((keys[code / 8] & (1 << (code % 8))) == 0) continue;
    const auto vk = virtual_keycode_of_modifier_keysym(XkbKeycodeToKeysym(display_, static_cast<KeyCode>(code), 0, 0));
    if (vk && *vk != 57) held_ |= kk::modifier_bit_of_keycode(*vk);
  }
  XkbStateRec state{};
  if (XkbGetState(display_, XkbUseCoreKbd, &state) == Success) caps_on_ = (state.locked_mods & LockMask) != 0;
}

void X11RawEventSource::wake() {
  if (wake_pipe_[1] >= 0) {
    const char byte = 1;
    // A full pipe already holds a wake-up.
    [[maybe_unused]] const ssize_t n = ::write(wake_pipe_[1], &byte, 1);
  }
}

void X11RawEventSource::request_grabs() {
  std::unique_lock lock(grabs_mutex_);
  const std::uint64_t target = ++grabs_requested_;
  wake();
  grabs_changed_.wait(lock, [&] { return grabs_applied_ >= target || closed_; });
}

void X11RawEventSource::stop() {
  stop_requested_.store(true);
  wake();
}

void X11RawEventSource::run() {
  if (!display_) return;
  const int x_fd = ConnectionNumber(display_);
  const int grab_fd = ConnectionNumber(grab_display_);
  while (!connection_lost_.load()) {
    while (!connection_lost_.load() && XPending(grab_display_) > 0) {
      XEvent grabbed;
      XNextEvent(grab_display_, &grabbed);
    }
    while (!connection_lost_.load() && XPending(display_) > 0) {
      XEvent event;
      XNextEvent(display_, &event);
      XGenericEventCookie* cookie = &event.xcookie;
      if (cookie->type != GenericEvent || cookie->extension != xi_opcode_) continue;
      if (!XGetEventData(display_, cookie)) continue;
      const auto* raw = static_cast<const XIRawEvent*>(cookie->data);
      handle_raw(raw->evtype, raw->detail);
      XFreeEventData(display_, cookie);
    }
    if (stop_requested_.exchange(false)) return;
    std::uint64_t requested = 0;
    {
      std::lock_guard lock(grabs_mutex_);
      requested = grabs_requested_;
    }
    if (requested > grabs_applied_) {
      apply_grabs();
      std::lock_guard lock(grabs_mutex_);
      grabs_applied_ = requested;
      grabs_changed_.notify_all();
      continue;
    }
    if (connection_lost_.load()) return;
    pollfd fds[3] = {{x_fd, POLLIN, 0}, {wake_pipe_[0], POLLIN, 0}, {grab_fd, POLLIN, 0}};
    if (::poll(fds, 3, -1) < 0 && errno != EINTR) return;
    if (fds[1].revents & POLLIN) {
      char buffer[64];
      while (::read(wake_pipe_[0], buffer, sizeof buffer) > 0) {
      }
    }
    if ((fds[0].revents | fds[2].revents) & (POLLERR | POLLHUP)) {
      connection_lost_.store(true);
      return;
    }
  }
}

void X11RawEventSource::handle_raw(int evtype, int detail) {
  using T = kk::RawEventType;
  const bool press = evtype == XI_RawKeyPress || evtype == XI_RawButtonPress;
  if (evtype == XI_RawButtonPress || evtype == XI_RawButtonRelease) {
    switch (detail) {
      case 1:
        emit(press ? T::LeftMouseDown : T::LeftMouseUp);
        break;
      case 3:
        emit(press ? T::RightMouseDown : T::RightMouseUp);
        break;
      case 2:
        emit(press ? T::OtherMouseDown : T::OtherMouseUp, 0, 2);
        break;
      case 8:
        emit(press ? T::OtherMouseDown : T::OtherMouseUp, 0, 3);
        break;
      case 9:
        emit(press ? T::OtherMouseDown : T::OtherMouseUp, 0, 4);
        break;
      default:
        break;  // wheel steps and other buttons
    }
    return;
  }

  const auto code = static_cast<KeyCode>(detail);
  if (const auto vk = virtual_keycode_of_modifier_keysym(XkbKeycodeToKeysym(display_, code, 0, 0))) {
    {
      std::lock_guard lock(state_mutex_);
      if (*vk == 57) {
        if (!press) return;  // caps lock reports its toggles only
        caps_on_ = !caps_on_;
      } else {
        const std::uint32_t bit = kk::modifier_bit_of_keycode(*vk);
        const bool held = (held_ & bit) != 0;
        if (press == held) return;  // a repeat, or a release the tap never saw pressed
        held_ = press ? (held_ | bit) : (held_ & ~bit);
      }
    }
    emit(T::FlagsChanged, *vk);
    return;
  }
  if (const auto vk = virtual_keycode_of_position(code)) emit(press ? T::KeyDown : T::KeyUp, *vk);
}

void X11RawEventSource::emit(kk::RawEventType type, std::uint16_t keycode, std::int64_t button) {
  kk::RawEvent event{type, keycode, 0, button};
  {
    std::lock_guard lock(state_mutex_);
    event.flags = flags_locked();
  }
  // Grabs do the swallowing; the verdict has no use here.
  handler_->handle(event);
}

std::uint64_t X11RawEventSource::flags_locked() const {
  using M = kk::Modifiers;
  std::uint64_t flags = 0;
  if (held_ & M::CTRL) flags |= f::kControl;
  if (held_ & M::SHIFT) flags |= f::kShift;
  if (held_ & M::OPT) flags |= f::kAlternate;
  if (held_ & M::CMD) flags |= f::kCommand;
  if (caps_on_) flags |= f::kAlphaShift;
  return flags;
}

std::uint64_t X11RawEventSource::current_flags() {
  std::lock_guard lock(state_mutex_);
  return flags_locked();
}

void X11RawEventSource::apply_grabs() {
  release_grabs();
  if (!blocked_) return;
  const Window root = DefaultRootWindow(grab_display_);
  std::vector<kk::Hotkey> refused;
  for (const kk::Hotkey& hotkey : blocked_->snapshot()) {
    if (!hotkey.key || hotkey.modifiers.contains(kk::Modifiers::FN)) continue;
    const auto vk = kk::key_to_keycode(*hotkey.key);
    const auto x_code = vk ? x_keycode_of_virtual(*vk) : std::nullopt;
    if (!x_code) continue;
    std::vector<unsigned> variants;
    for (unsigned mask : x_masks_of(hotkey.modifiers, masks_)) {
      for (unsigned variant : lock_variants(mask, masks_)) variants.push_back(variant);
    }
    for (unsigned variant : variants) {
      X11ErrorTrap trap(grab_display_);
      XGrabKey(grab_display_, static_cast<int>(*x_code), variant, root, False, GrabModeAsync, GrabModeAsync);
      if (const int error = trap.sync(); error != Success) {
        kLog.warn("Cannot withhold {} from other applications: X error {}", kk::display(hotkey), error);
        if (error == BadAccess && (refused.empty() || !(refused.back() == hotkey))) refused.push_back(hotkey);
        continue;
      }
      grabs_.emplace_back(*x_code, variant);
    }
  }
  blocked_->set_refused(std::move(refused));
  XFlush(grab_display_);
}

void X11RawEventSource::release_grabs() {
  if (!grab_display_) return;
  const Window root = DefaultRootWindow(grab_display_);
  for (const auto& [code, mask] : grabs_) XUngrabKey(grab_display_, static_cast<int>(code), mask, root);
  grabs_.clear();
}

void X11RawEventSource::close() {
  // A change of the blocked set that waits for grabs no loop will apply anymore ends first: it
  // holds the subscription lock that unsubscribing takes.
  {
    std::lock_guard lock(grabs_mutex_);
    closed_ = true;
    grabs_changed_.notify_all();
  }
  if (subscription_ && blocked_) blocked_->unsubscribe(*subscription_);
  subscription_.reset();
  // A broken connection is closed too: its exit handler keeps Xlib from ending the process.
  if (grab_display_) {
    if (!connection_lost_.load()) release_grabs();
    XCloseDisplay(grab_display_);
    grab_display_ = nullptr;
  }
  if (display_) {
    XCloseDisplay(display_);
    display_ = nullptr;
  }
  for (int& fd : wake_pipe_) {
    if (fd >= 0) ::close(fd);
    fd = -1;
  }
  handler_ = nullptr;
}

}  // namespace quorvel::platform::x11
