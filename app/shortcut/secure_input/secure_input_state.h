#pragma once

// Secure input: a state in which another program keeps key events from the keyboard hook. While
// it lasts 3 seconds or more, each affected binding gets a shadow on the shell back end (system
// shortcuts), so dictation can still be started, stopped and cancelled. The state is shared by
// the monitor thread, the checks run by binding changes and the status command:
//
//   app.manage(std::make_shared<SecureInputState>(probe, shadow_backend, [app] { sync_tray_state(app); }));
//   check_secure_input(app);                      // recompute and apply the shadows
//   auto status = secure_input_status(app);       // the JSON record the pages read
//
// On X11 the keyboard hook reads XInput raw events, which the server delivers whatever grabs
// other clients hold, so no program can blind it: X11SecureInputProbe always answers off.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/app_handle.h"
#include "core/json_value.h"
#include "core/runtime.h"
#include "input/keys/key.h"
#include "settings/app_settings.h"
#include "shortcut/shortcut_backend.h"

namespace quorvel::shortcut {

struct SecureInputHolder {
  std::int32_t pid = 0;
  std::string name;
};

// The system's answer and the program that holds secure input.
class SecureInputProbe {
 public:
  virtual ~SecureInputProbe() = default;
  virtual bool enabled() = 0;
  virtual std::optional<SecureInputHolder> find_holder() = 0;
};

class X11SecureInputProbe final : public SecureInputProbe {
 public:
  bool enabled() override { return false; }
  std::optional<SecureInputHolder> find_holder() override { return std::nullopt; }
};

struct FallbackPlan {
  // Registered on the shell back end: copies of the real bindings with the shadow's text.
  std::vector<settings::ShortcutBinding> shadows;
  std::vector<std::string> covered_bindings;
  std::vector<std::string> degraded_bindings;
  std::vector<std::string> uncovered_bindings;
};

struct SecureInputState {
  SecureInputState(std::shared_ptr<SecureInputProbe> probe, std::shared_ptr<ShortcutBackend> shadow_backend,
                   std::function<void()> refresh_tray)
      : probe(std::move(probe)), shadow_backend(std::move(shadow_backend)), refresh_tray(std::move(refresh_tray)) {}

  std::shared_ptr<SecureInputProbe> probe;
  std::shared_ptr<ShortcutBackend> shadow_backend;
  std::function<void()> refresh_tray;

  std::atomic<bool> enabled{false};
  std::atomic<bool> sustained{false};
  std::atomic<bool> recorder_blocked{false};
  std::atomic<bool> dictation_active{false};
  std::atomic<bool> monitor_started{false};

  std::mutex since_mutex;
  std::optional<std::chrono::steady_clock::time_point> enabled_since;
  std::mutex holder_mutex;
  std::optional<SecureInputHolder> holder;
  std::mutex plan_mutex;
  FallbackPlan plan;
  // Serialises whole checks.
  std::mutex check_lock;
};

// Managed by the start-up step once a shortcut back end runs.
struct ShortcutsInitialized {};
bool shortcuts_initialized(const core::AppHandle& app);

// Mouse buttons: display names of at least 5 characters beginning "mouse" (any case).
bool is_mouse_key(kestrin_keys::Key key);

// Recomputes the plan, reconciles the shadows on the shell back end, then refreshes the tray and
// emits "secure-input-changed". Needs a managed SecureInputState and SettingsContext.
void check_secure_input(const core::AppHandle& app);
// Runs check_secure_input on the runtime's blocking pool.
core::JoinHandle<void> schedule_secure_input_check(const core::AppHandle& app);

// The record of get_secure_input_status and "secure-input-changed".
core::json::Json secure_input_status(const core::AppHandle& app);
void emit_secure_input_status(const core::AppHandle& app);
// The tray's warning: capture refused, or sustained with a binding degraded or uncovered.
bool shortcuts_impaired(SecureInputState& state);

// One poll of the monitor at `now`; run_secure_input_monitor calls it every `interval`.
void poll_secure_input(const core::AppHandle& app, std::chrono::steady_clock::time_point now);
// Starts the monitor thread once per state (monitor_started); it ends with the application.
void start_secure_input_monitor(const core::AppHandle& app);
// The monitor thread's body: polls every `interval` for the rest of the run (until the
// application's shutdown has dropped the state).
void run_secure_input_monitor(const core::AppHandle& app, std::chrono::milliseconds interval = std::chrono::seconds(1));

}  // namespace quorvel::shortcut
