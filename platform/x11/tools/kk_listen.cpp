// kk-listen: prints every event of the keyboard listener on this X display until interrupted.
//   kk-listen [--block HOTKEY]...   withholds the given hotkeys from other applications

#include <csignal>
#include <cstdio>
#include <memory>
#include <string>

#include "input/keys/keyboard_listener.h"
#include "x11/x11_raw_event_source.h"

namespace kk = quorvel::kestrin_keys;

namespace {

volatile std::sig_atomic_t interrupted = 0;

void on_signal(int) { interrupted = 1; }

}  // namespace

int main(int argc, char** argv) {
  auto blocked = std::make_shared<kk::BlockedHotkeys>();
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--block" && i + 1 < argc) {
      auto hotkey = kk::parse_hotkey(argv[++i]);
      if (!hotkey) {
        std::fprintf(stderr, "kk-listen: %s\n", hotkey.error().message().c_str());
        return 2;
      }
      blocked->add(hotkey.value());
    } else {
      std::fprintf(stderr, "usage: kk-listen [--block HOTKEY]...\n");
      return 2;
    }
  }
  std::signal(SIGINT, on_signal);
  std::signal(SIGTERM, on_signal);

  auto listener = kk::KeyboardListener::create(std::make_unique<quorvel::platform::x11::X11RawEventSource>(), blocked);
  if (!listener) {
    std::fprintf(stderr, "kk-listen: %s\n", listener.error().message().c_str());
    return 1;
  }
  std::printf("listening; Ctrl+C ends\n");
  std::fflush(stdout);
  while (!interrupted) {
    auto event = listener.value()->recv_timeout(std::chrono::milliseconds(200));
    if (!event) {
      if (event.error().kind() == kk::ErrorKind::EventLoopNotRunning) return 1;
      continue;
    }
    const kk::KeyEvent& e = event.value();
    std::printf("%-4s key=%-14s modifiers=%-24s changed=%s\n", e.is_key_down ? "down" : "up",
                kk::debug_text(e.key).c_str(), kk::display(e.modifiers).c_str(),
                e.changed_modifier ? kk::debug_text(*e.changed_modifier).c_str() : "-");
    std::fflush(stdout);
  }
  return 0;
}
