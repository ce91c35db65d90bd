#pragma once

// The keyboard listener's event source on X11: XInput 2 raw key and button events from the root
// window (delivered whatever grabs are active), translated to virtual key codes and a flag word
// of the modifier keys held. X has no per-event filter, so the blocked hotkeys are swallowed by
// passive key grabs on the root window, rebuilt whenever the blocked set changes. The grabs are
// made on a second connection: the server withholds raw events from the client whose grab is
// active. A grab cannot
// tell left from right modifiers nor express fn, and modifier-only or mouse hotkeys are not
// grabbed (grabbing a modifier key would hold back every shortcut that uses it). A change of the
// blocked set returns once the grabs for it are in place.

#include <X11/Xlib.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "input/keys/raw_event_source.h"
#include "x11/x11_grab_masks.h"

namespace quorvel::platform::x11 {

class X11RawEventSource final : public kestrin_keys::RawEventSource {
 public:
  // `display_name` empty: the DISPLAY of the environment.
  explicit X11RawEventSource(std::string display_name = {});
  ~X11RawEventSource() override;

  // X asks no permission of its clients; what can fail is reported by open().
  bool trusted() override { return true; }
  std::optional<std::string> open(kestrin_keys::RawEventHandler& handler,
                                  std::shared_ptr<kestrin_keys::BlockedHotkeys> blocked) override;
  void run() override;
  bool valid() override { return !connection_lost_.load(); }
  void stop() override;
  // X never switches the source off.
  void reenable() override {}
  std::uint64_t current_flags() override;
  void close() override;

 private:
  void wake();
  void request_grabs();
  void handle_raw(int evtype, int detail);
  void emit(kestrin_keys::RawEventType type, std::uint16_t keycode = 0, std::int64_t button = 0);
  std::uint64_t flags_locked() const;
  void apply_grabs();
  void release_grabs();
  void read_initial_state();

  std::string display_name_;
  Display* display_ = nullptr;       // raw events
  Display* grab_display_ = nullptr;  // key grabs; the grabbed core events arrive here and are dropped
  int xi_opcode_ = 0;
  int wake_pipe_[2] = {-1, -1};
  std::atomic<bool> stop_requested_{false};
  std::atomic<bool> connection_lost_{false};
  kestrin_keys::RawEventHandler* handler_ = nullptr;
  std::shared_ptr<kestrin_keys::BlockedHotkeys> blocked_;
  std::optional<std::uint64_t> subscription_;
  ModifierMasks masks_;
  std::vector<std::pair<unsigned, unsigned>> grabs_;  // (X key code, modifier mask)

  std::mutex grabs_mutex_;
  std::condition_variable grabs_changed_;
  std::uint64_t grabs_requested_ = 0;
  std::uint64_t grabs_applied_ = 0;
  bool closed_ = false;

  mutable std::mutex state_mutex_;
  std::uint32_t held_ = 0;  // modifier bits of the modifier keys down
  bool caps_on_ = false;
};

}  // namespace quorvel::platform::x11
