#pragma once

// The keyboard diagnostic: listens to the keyboard hook for a few seconds with a listener of its
// own (the registered shortcuts stay active) and counts what arrives, with the secure-input state
// and its holder. Key identities are never kept.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "core/app_handle.h"
#include "core/json_value.h"
#include "core/task.h"

namespace quorvel::shortcut {

struct KeyboardDiagnosticReport {
  bool secure_input_enabled = false;
  std::optional<std::int32_t> culprit_pid;
  std::optional<std::string> culprit_name;
  std::uint32_t key_down = 0;
  std::uint32_t key_up = 0;
  std::uint32_t flags_changed = 0;
  std::uint32_t mouse = 0;
  std::uint32_t duration_ms = 0;
};

core::json::Json to_json(const KeyboardDiagnosticReport& report);

// 10 s without a request, else the request clamped to 3..30 s.
std::uint32_t diagnostic_seconds(std::optional<std::uint32_t> requested);

// Listens for `seconds` on the application's clock; `idle` runs whenever no event is waiting
// (by default a 10 ms sleep on that clock). Throws core::CommandFailure("Failed to create keyboard
// listener: {}"). Needs a managed KestrinKeysSetup and SecureInputState.
KeyboardDiagnosticReport count_key_events(const core::AppHandle& app, std::uint32_t seconds,
                                          const std::function<void()>& idle = {});

// The command's body: count_key_events on the blocking pool.
core::Task<core::json::Json> run_keyboard_diagnostic(core::AppHandle app, std::optional<std::uint32_t> requested);

}  // namespace quorvel::shortcut
