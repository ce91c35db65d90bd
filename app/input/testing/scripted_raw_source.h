#pragma once

// A raw event source driven by a test: inject() hands an event to the listener's handler on the
// tap thread and returns its verdict. Trust, open failure and the current flag word are set
// before the listener is created.

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "input/keys/raw_event_source.h"

namespace quorvel::kestrin_keys::testing {

// What the test sees of a source after the listener owns it.
struct ScriptedSourceState {
  std::mutex mutex;
  std::condition_variable changed;
  bool trusted = true;
  std::optional<std::string> open_failure;
  std::uint64_t current_flags = 0;
  bool opened = false;
  bool closed = false;
  bool stop_requested = false;
  bool invalid = false;
  int reenables = 0;
  RawEventHandler* handler = nullptr;
  struct Pending {
    RawEvent event;
    std::optional<TapVerdict> verdict;
  };
  std::deque<std::shared_ptr<Pending>> pending;
};

class ScriptedRawSource final : public RawEventSource {
 public:
  explicit ScriptedRawSource(std::shared_ptr<ScriptedSourceState> state) : state_(std::move(state)) {}

  bool trusted() override;
  std::optional<std::string> open(RawEventHandler& handler, std::shared_ptr<BlockedHotkeys> blocked) override;
  void run() override;
  bool valid() override;
  void stop() override;
  void reenable() override;
  std::uint64_t current_flags() override;
  void close() override;

 private:
  std::shared_ptr<ScriptedSourceState> state_;
};

// The test's handle: makes sources for a listener and injects events into the one that runs.
class ScriptedTap {
 public:
  ScriptedTap() : state_(std::make_shared<ScriptedSourceState>()) {}

  RawEventSourceFactory factory() const;
  std::unique_ptr<RawEventSource> make_source() const;

  // Runs the event through the listener's handler on the tap thread; its verdict.
  TapVerdict inject(const RawEvent& event);
  // Makes the tap invalid, as when the system removes it: the tap thread ends.
  void invalidate();

  void set_trusted(bool trusted);
  void set_open_failure(std::string reason);
  void set_current_flags(std::uint64_t flags);
  int reenables() const;
  bool opened() const;
  bool closed() const;
  // Blocks until the tap thread has torn the tap down.
  void wait_closed() const;

 private:
  std::shared_ptr<ScriptedSourceState> state_;
};

// Event shorthands in virtual key codes and flag words.
RawEvent key_down(std::uint16_t keycode, std::uint64_t flags = 0);
RawEvent key_up(std::uint16_t keycode, std::uint64_t flags = 0);
RawEvent flags_changed(std::uint16_t keycode, std::uint64_t flags);
RawEvent mouse(RawEventType type, std::uint64_t flags = 0, std::int64_t button = 0);

}  // namespace quorvel::kestrin_keys::testing
