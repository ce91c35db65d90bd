#pragma once

// The platform side of the keyboard listener: a source of raw input events, described in the
// virtual-key-code and flag-word terms of the listener (key codes of key.h, the flag bits
// below). A source runs on the listener's tap thread: open(), then run() until stop() or until
// the tap becomes invalid, then close(). Its handler answers per event whether to let it pass or
// to swallow it; a source that cannot withhold single events may use the blocked set given to
// open() to swallow them its own way.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "input/keys/blocked_hotkeys.h"

namespace quorvel::kestrin_keys {

namespace event_flags {
inline constexpr std::uint64_t kAlphaShift = 0x10000;  // caps lock on
inline constexpr std::uint64_t kShift = 0x20000;
inline constexpr std::uint64_t kControl = 0x40000;
inline constexpr std::uint64_t kAlternate = 0x80000;
inline constexpr std::uint64_t kCommand = 0x100000;
inline constexpr std::uint64_t kSecondaryFn = 0x800000;
}  // namespace event_flags

enum class RawEventType : std::uint8_t {
  LeftMouseDown = 1,
  LeftMouseUp = 2,
  RightMouseDown = 3,
  RightMouseUp = 4,
  KeyDown = 10,
  KeyUp = 11,
  FlagsChanged = 12,
  OtherMouseDown = 25,
  OtherMouseUp = 26,
  // The system switched the tap off; the handler re-enables it.
  TapDisabledByTimeout = 0xFE,
  TapDisabledByUserInput = 0xFF,
};

struct RawEvent {
  RawEventType type = RawEventType::KeyDown;
  // Virtual key code of key and flags-changed events.
  std::uint16_t keycode = 0;
  // The event's flag word (event_flags bits).
  std::uint64_t flags = 0;
  // Button number of other-mouse events (2 middle, 3 and 4 the side buttons).
  std::int64_t button = 0;
};

enum class TapVerdict : std::uint8_t { Pass, Swallow };

class RawEventHandler {
 public:
  virtual ~RawEventHandler() = default;
  virtual TapVerdict handle(const RawEvent& event) = 0;
};

class RawEventSource {
 public:
  virtual ~RawEventSource() = default;

  // Whether this process may watch the input at all; asked before any thread starts.
  virtual bool trusted() = 0;
  // Creates the tap delivering to `handler`; the reason text when it cannot.
  virtual std::optional<std::string> open(RawEventHandler& handler, std::shared_ptr<BlockedHotkeys> blocked) = 0;
  // Delivers events until stop() is called or the tap becomes invalid. A stop() that came
  // before run() makes the next run() return at once.
  virtual void run() = 0;
  // False once the tap can no longer deliver (run() then is not called again).
  virtual bool valid() = 0;
  // Any thread: makes run() return.
  virtual void stop() = 0;
  // Switches a tap the system disabled back on.
  virtual void reenable() = 0;
  // The combined modifier flags of all keyboards now.
  virtual std::uint64_t current_flags() = 0;
  // Tears the tap down after the last run().
  virtual void close() = 0;
};

using RawEventSourceFactory = std::function<std::unique_ptr<RawEventSource>()>;

}  // namespace quorvel::kestrin_keys
