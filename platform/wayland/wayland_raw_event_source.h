#pragma once

// The keyboard listener's event source in a Wayland session: a compositor shows an application
// only the keys typed into its own windows, so the source cannot open, and the keyboard-hook back
// end gives way to system shortcuts (the desktop portal's).

#include "input/keys/raw_event_source.h"

namespace quorvel::platform::wayland {

class WaylandRawEventSource final : public kestrin_keys::RawEventSource {
 public:
  static constexpr const char* kRefusal =
      "a Wayland compositor shows no application the keys typed into other windows";

  bool trusted() override { return true; }
  std::optional<std::string> open(kestrin_keys::RawEventHandler&, std::shared_ptr<kestrin_keys::BlockedHotkeys>) override {
    return std::string(kRefusal);
  }
  void run() override {}
  bool valid() override { return false; }
  void stop() override {}
  void reenable() override {}
  std::uint64_t current_flags() override { return 0; }
  void close() override {}
};

}  // namespace quorvel::platform::wayland
