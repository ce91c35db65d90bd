#include "input/paste/paste_keycode.h"

#include "core/channel.h"
#include "core/log.h"

namespace quorvel::input {

namespace {

constexpr core::log::Logger kPasteKeycodeLog{"quorvel_lib::input::x11"};

using LookupResult = std::variant<std::uint32_t, std::string>;

}  // namespace

std::uint32_t resolve_paste_keycode(const LayoutKeycodeLookup& lookup, const MainThreadAccess& main_thread,
                                    std::uint32_t fallback, const PasteKeycodeOptions& options) {
  LookupResult result;
  if (main_thread.is_main_thread()) {
    result = lookup();
  } else {
    auto [tx, rx] = core::oneshot<LookupResult>();
    auto sender = std::make_shared<core::OneshotSender<LookupResult>>(std::move(tx));
    // A late answer finds the receiver gone and is dropped.
    const bool queued = main_thread.post([sender, lookup] { std::move(*sender).send(lookup()); });
    sender.reset();
    if (!queued) {
      result = std::string("the main thread did not answer in time");
    } else {
      auto answer = rx.recv_timeout(*options.clock, options.main_thread_wait);
      if (answer.value) {
        result = std::move(*answer.value);
      } else {
        result = std::string("the main thread did not answer in time");
      }
    }
  }
  if (const auto* error = std::get_if<std::string>(&result)) {
    kPasteKeycodeLog.warn(
        "Could not resolve Ctrl+V for the active keyboard layout ({}); using the US V key code {}", *error,
        fallback);
    return fallback;
  }
  const std::uint32_t code = std::get<std::uint32_t>(result);
  kPasteKeycodeLog.debug("Resolved Ctrl+V for the active keyboard layout to key code {}", code);
  return code;
}

}  // namespace quorvel::input
