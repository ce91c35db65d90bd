#include "shortcut/keyboard_diagnostic.h"

#include <algorithm>

#include "core/command_registry.h"
#include "core/runtime.h"
#include "input/keys/keyboard_listener.h"
#include "shortcut/kestrin_keys_state.h"
#include "shortcut/secure_input/secure_input_state.h"
#include "shortcut/shortcut_log.h"

namespace quorvel::shortcut {

namespace {

namespace json = core::json;
namespace kk = kestrin_keys;
constexpr auto kDiagnosticPoll = std::chrono::milliseconds(10);

}  // namespace

json::Json to_json(const KeyboardDiagnosticReport& report) {
  json::Json out = json::Json::object();
  out["secure_input_enabled"] = report.secure_input_enabled;
  out["culprit_pid"] = report.culprit_pid ? json::Json(*report.culprit_pid) : json::Json(nullptr);
  out["culprit_name"] = report.culprit_name ? json::Json(*report.culprit_name) : json::Json(nullptr);
  out["key_down"] = report.key_down;
  out["key_up"] = report.key_up;
  out["flags_changed"] = report.flags_changed;
  out["mouse"] = report.mouse;
  out["duration_ms"] = report.duration_ms;
  return out;
}

std::uint32_t diagnostic_seconds(std::optional<std::uint32_t> requested) {
  return requested ? std::clamp<std::uint32_t>(*requested, 3, 30) : 10;
}

KeyboardDiagnosticReport count_key_events(const core::AppHandle& app, std::uint32_t seconds,
                                          const std::function<void()>& idle) {
  auto listener = kk::KeyboardListener::create(app.state<KestrinKeysSetup>()->options.make_source());
  if (!listener) throw core::CommandFailure("Failed to create keyboard listener: " + listener.error().message());
  const auto secure = app.state<SecureInputState>();
  auto& clock = app.clock();
  KeyboardDiagnosticReport report;
  const bool first_reading = secure->probe->enabled();
  const auto start = clock.now();
  const auto deadline = start + std::chrono::seconds(seconds);
  while (clock.now() < deadline) {
    auto event = listener.value()->try_recv();
    if (!event) {
      if (idle) {
        idle();
      } else {
        clock.sleep_for(kDiagnosticPoll);
      }
      continue;
    }
    if (!event->key) {
      ++report.flags_changed;
    } else if (is_mouse_key(*event->key)) {
      ++report.mouse;
    } else if (event->is_key_down) {
      ++report.key_down;
    } else {
      ++report.key_up;
    }
  }
  report.secure_input_enabled = first_reading || secure->probe->enabled();
  if (report.secure_input_enabled) {
    if (auto holder = secure->probe->find_holder()) {
      report.culprit_pid = holder->pid;
      report.culprit_name = holder->name;
    }
  }
  kSecureInputLog.info("keyboard diagnostic: secure_input={} key_down={} key_up={} flags_changed={} mouse={}",
                       report.secure_input_enabled, report.key_down, report.key_up, report.flags_changed,
                       report.mouse);
  const auto elapsed = clock.now() - start;
  report.duration_ms =
      elapsed.count() < 0
          ? 0
          : static_cast<std::uint32_t>(std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count());
  listener.value()->request_stop();
  return report;
}

core::Task<json::Json> run_keyboard_diagnostic(core::AppHandle app, std::optional<std::uint32_t> requested) {
  const auto seconds = diagnostic_seconds(requested);
  auto handle = app.runtime().spawn_blocking([app, seconds] { return count_key_events(app, seconds); });
  std::optional<std::string> failure;
  KeyboardDiagnosticReport report;
  try {
    // Named steps: GCC mishandles temporaries with destructors inside a co_await expression.
    core::Task<KeyboardDiagnosticReport> pending = handle.join();
    report = co_await std::move(pending);
  } catch (const core::JoinError& error) {
    try {
      if (error.cause()) std::rethrow_exception(error.cause());
      failure = std::string("Diagnostic task failed: ") + error.what();
    } catch (const core::CommandFailure& refused) {
      failure = refused.what();
    } catch (...) {
      failure = std::string("Diagnostic task failed: ") + error.what();
    }
  }
  if (failure) throw core::CommandFailure(*failure);
  co_return to_json(report);
}

}  // namespace quorvel::shortcut
