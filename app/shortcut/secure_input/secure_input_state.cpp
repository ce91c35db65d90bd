#include "shortcut/secure_input/secure_input_state.h"

#include <algorithm>
#include <cctype>
#include <thread>

#include "actions/action_map.h"
#include "events/event_emitters.h"
#include "input/keys/hotkey.h"
#include "settings/settings_store.h"
#include "shortcut/shortcut_log.h"

namespace quorvel::shortcut {

namespace {

namespace kk = kestrin_keys;
namespace json = core::json;
constexpr auto kSustainedAfter = std::chrono::seconds(3);

enum class Coverage { Immune, Uncovered, Candidate };

struct Candidate {
  std::string id;
  settings::ShortcutBinding shadow;
  bool widened = false;
};

Coverage classify(const std::string& id, const settings::ShortcutBinding& binding, Candidate& candidate) {
  const auto& text = binding.current_binding;
  auto parsed = kk::parse_hotkey(text);
  if (!parsed) {
    kSecureInputLog.warn("SecureInput fallback: '{}' has unparseable binding '{}', skipping", id, text);
    return Coverage::Uncovered;
  }
  const kk::Hotkey& hotkey = parsed.value();
  if (!hotkey.key) {
    kSecureInputLog.debug("SecureInput fallback: '{}' ('{}') is modifier-only — immune, no shadow needed", id,
                          text);
    return Coverage::Immune;
  }
  if (is_mouse_key(*hotkey.key)) {
    kSecureInputLog.debug("SecureInput fallback: '{}' ('{}') is mouse-based — immune, no shadow needed", id,
                          text);
    return Coverage::Immune;
  }
  if (hotkey.modifiers.contains(kk::Modifiers::FN)) {
    kSecureInputLog.warn("SecureInput fallback: '{}' ('{}') cannot be expressed via Carbon", id, text);
    return Coverage::Uncovered;
  }
  kk::Modifiers widened;
  candidate.widened = false;
  for (const auto& pair : kk::kModifierPairs) {
    if (!hotkey.modifiers.intersects(pair.both())) continue;
    widened = widened.with(pair.both());
    if (!hotkey.modifiers.contains(pair.both())) candidate.widened = true;
  }
  candidate.id = id;
  candidate.shadow = binding;
  candidate.shadow.current_binding = kk::to_hotkey_text(kk::Hotkey{widened, hotkey.key});
  return Coverage::Candidate;
}

}  // namespace

bool shortcuts_initialized(const core::AppHandle& app) { return app.try_state<ShortcutsInitialized>() != nullptr; }

bool is_mouse_key(kk::Key key) {
  std::string name(kk::display_name(key));
  std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::tolower(c); });
  return name.size() >= 5 && name.starts_with("mouse");
}

void check_secure_input(const core::AppHandle& app) {
  const auto state = app.state<SecureInputState>();
  {
    std::lock_guard check(state->check_lock);
    FallbackPlan previous;
    {
      std::lock_guard plan(state->plan_mutex);
      previous = std::exchange(state->plan, FallbackPlan{});
    }
    const auto settings = settings::load_settings(app);
    const bool sustained = state->sustained.load();
    const bool initialized = shortcuts_initialized(app);
    const bool wanted =
        sustained && initialized && settings.keyboard_implementation == settings::KeyboardImplementation::KestrinKeys;

    FallbackPlan next;
    std::vector<Candidate> candidates;
    std::size_t immune = 0;
    if (wanted) {
      for (const auto& [id, binding] : settings.bindings) {
        if (id == actions::kCancelBinding && !state->dictation_active.load()) continue;
        if (id == actions::kTranscribeWithPostProcessBinding && !settings.post_process_enabled) continue;
        Candidate candidate;
        switch (classify(id, binding, candidate)) {
          case Coverage::Immune:
            ++immune;
            break;
          case Coverage::Uncovered:
            next.uncovered_bindings.push_back(id);
            break;
          case Coverage::Candidate:
            candidates.push_back(std::move(candidate));
            break;
        }
      }
    }

    const auto kept = [&](const settings::ShortcutBinding& shadow) {
      return std::any_of(candidates.begin(), candidates.end(), [&](const Candidate& c) {
        return c.id == shadow.id && c.shadow.current_binding == shadow.current_binding;
      });
    };
    std::vector<settings::ShortcutBinding> removals;
    std::vector<settings::ShortcutBinding> keeping;
    for (const auto& shadow : previous.shadows) (kept(shadow) ? keeping : removals).push_back(shadow);
    if (!removals.empty()) {
      kSecureInputLog.info("SecureInput fallback reconciling: removing {} Carbon shadow(s), keeping {}",
                           removals.size(), keeping.size());
    }
    for (const auto& shadow : removals) {
      if (auto error = state->shadow_backend->unregister_binding(shadow)) {
        // Still registered: kept in the plan so the next check tries again.
        kSecureInputLog.warn("SecureInput fallback: failed to unregister '{}': {}", shadow.id, *error);
        next.shadows.push_back(shadow);
      }
    }

    for (const auto& candidate : candidates) {
      const auto& text = candidate.shadow.current_binding;
      const bool already = std::any_of(keeping.begin(), keeping.end(), [&](const settings::ShortcutBinding& s) {
        return s.id == candidate.id && s.current_binding == text;
      });
      if (already) {
        kSecureInputLog.debug(
            "SecureInput fallback: '{}' still registered via Carbon as '{}', left untouched", candidate.id,
            text);
      } else if (auto error = state->shadow_backend->register_binding(candidate.shadow)) {
        kSecureInputLog.warn("SecureInput fallback: could not cover '{}' ('{}'): {}", candidate.id, text,
                             *error);
        next.uncovered_bindings.push_back(candidate.id);
        continue;
      } else {
        kSecureInputLog.info("SecureInput fallback: '{}' registered via Carbon as '{}'{}", candidate.id, text,
                             candidate.widened ? " (widened to either side)" : "");
      }
      next.shadows.push_back(candidate.shadow);
      (candidate.widened ? next.degraded_bindings : next.covered_bindings).push_back(candidate.id);
    }

    if (wanted) {
      kSecureInputLog.info(
          "SecureInput fallback active: {} covered, {} degraded, {} uncovered, {} immune (user impact: {})",
          next.covered_bindings.size(), next.degraded_bindings.size(), next.uncovered_bindings.size(), immune,
          !next.degraded_bindings.empty() || !next.uncovered_bindings.empty());
    } else if (sustained && !initialized) {
      kSecureInputLog.debug("SecureInput fallback deferred until shortcuts are initialized");
    }
    std::lock_guard plan(state->plan_mutex);
    state->plan = std::move(next);
  }
  if (state->refresh_tray) state->refresh_tray();
  emit_secure_input_status(app);
}

core::JoinHandle<void> schedule_secure_input_check(const core::AppHandle& app) {
  return app.runtime().spawn_blocking([app] { check_secure_input(app); });
}

json::Json secure_input_status(const core::AppHandle& app) {
  const auto state = app.state<SecureInputState>();
  const bool enabled = state->probe->enabled();
  std::optional<SecureInputHolder> holder;
  {
    std::lock_guard lock(state->holder_mutex);
    holder = state->holder;
  }
  json::Json status = json::Json::object();
  status["enabled"] = enabled;
  std::lock_guard lock(state->plan_mutex);
  status["sustained"] = state->sustained.load();
  status["culprit_pid"] = holder ? json::Json(holder->pid) : json::Json(nullptr);
  status["culprit_name"] = holder ? json::Json(holder->name) : json::Json(nullptr);
  status["fallback_active"] = !state->plan.shadows.empty();
  status["covered_bindings"] = state->plan.covered_bindings;
  status["degraded_bindings"] = state->plan.degraded_bindings;
  status["uncovered_bindings"] = state->plan.uncovered_bindings;
  status["recorder_blocked"] = state->recorder_blocked.load();
  return status;
}

void emit_secure_input_status(const core::AppHandle& app) {
  if (!events::emit_secure_input_changed(app, secure_input_status(app))) {
    kSecureInputLog.error("Failed to emit secure-input-changed: {}", "the event was refused");
  }
}

bool shortcuts_impaired(SecureInputState& state) {
  if (state.recorder_blocked.load()) return true;
  if (!state.sustained.load()) return false;
  std::lock_guard lock(state.plan_mutex);
  return !state.plan.degraded_bindings.empty() || !state.plan.uncovered_bindings.empty();
}

void poll_secure_input(const core::AppHandle& app, std::chrono::steady_clock::time_point now) {
  const auto state = app.state<SecureInputState>();
  const bool on = state->probe->enabled();
  const bool was_on = state->enabled.exchange(on);
  const auto refresh_and_emit = [&] {
    if (state->refresh_tray) state->refresh_tray();
    emit_secure_input_status(app);
  };
  if (on) {
    if (!was_on) {
      auto holder = state->probe->find_holder();
      if (holder) {
        kSecureInputLog.info("SecureInput ENABLED (held by pid {} '{}')", holder->pid, holder->name);
      } else {
        kSecureInputLog.info("SecureInput ENABLED (no visible holder)");
      }
      {
        std::lock_guard lock(state->since_mutex);
        state->enabled_since = now;
      }
      std::lock_guard lock(state->holder_mutex);
      state->holder = std::move(holder);
    }
    if (state->sustained.load()) return;
    {
      std::lock_guard lock(state->since_mutex);
      if (!state->enabled_since || now < *state->enabled_since || now - *state->enabled_since < kSustainedAfter) return;
    }
    kSecureInputLog.warn("SecureInput held for {}s — keyed shortcuts are blocked; activating fallback",
                         kSustainedAfter.count());
    state->sustained.store(true);
    check_secure_input(app);
    return;
  }

  const bool was_blocked = state->recorder_blocked.exchange(false);
  if (was_on) {
    kSecureInputLog.info("SecureInput DISABLED");
    {
      std::lock_guard lock(state->since_mutex);
      state->enabled_since.reset();
    }
    {
      std::lock_guard lock(state->holder_mutex);
      state->holder.reset();
    }
    if (state->sustained.exchange(false)) {
      check_secure_input(app);
    } else {
      refresh_and_emit();
    }
    return;
  }
  if (state->sustained.exchange(false)) {
    check_secure_input(app);
  } else if (was_blocked) {
    refresh_and_emit();
  }
}

void run_secure_input_monitor(const core::AppHandle& app, std::chrono::milliseconds interval) {
  kSecureInputLog.info("secure-input monitor started");
  for (;;) {
    app.clock().sleep_for(interval);
    // The application's shutdown drops its states: the monitor ends with them.
    if (!app.try_state<SecureInputState>()) return;
    poll_secure_input(app, app.clock().now());
  }
}

void start_secure_input_monitor(const core::AppHandle& app) {
  if (app.state<SecureInputState>()->monitor_started.exchange(true)) return;
  std::thread([app] { run_secure_input_monitor(app); }).detach();
}

}  // namespace quorvel::shortcut
