#include "ui/overlay/overlay_display.h"

#include "core/clock.h"
#include "core/debug_text.h"
#include "events/event_catalogue.h"
#include "events/event_emitters.h"
#include "settings/settings_store.h"
#include "ui/overlay/overlay_control.h"
#include "ui/overlay/overlay_log.h"
#include "ui/overlay/overlay_placement.h"
#include "ui/overlay/overlay_window.h"

namespace quorvel::ui::overlay {
namespace {

constexpr desktop::LogicalSize kSmall{256, 50};
constexpr desktop::LogicalSize kLarge{400, 120};

}  // namespace

desktop::LogicalSize overlay_size(std::string_view state) {
  return state == "notice" || state == "streaming" ? kLarge : kSmall;
}

void show_overlay(const core::AppHandle& app, const std::string& state,
                  std::optional<settings::OverlayPosition> where) {
  const auto size = overlay_size(state);
  const auto window = overlay_window_to_show(app);
  if (!window) return;
  overlay_control(app)->next_generation();
  const core::Clock& clock = app.clock();

  auto started = clock.now();
  (void)window->set_size(size);
  const auto set_size = clock.since(started);

  started = clock.now();
  const auto position = compute_overlay_position(app, size, where);
  const auto pos_calc = clock.since(started);
  core::Clock::duration set_pos{0};
  if (position) {
    started = clock.now();
    (void)window->set_position(*position);
    set_pos = clock.since(started);
  }

  started = clock.now();
  (void)window->show();
  const auto show = clock.since(started);

  kOverlayLog.debug("overlay '{}': set_size={} pos_calc={} set_pos={} show={}", state,
                    core::format_duration(set_size), core::format_duration(pos_calc),
                    core::format_duration(set_pos), core::format_duration(show));
  events::emit_catalogued(app, "show-overlay", core::json::Json(state));
}

void show_recording_overlay(const core::AppHandle& app, const std::string& state) {
  show_recording_overlay(app, state, settings::load_settings(app));
}

void show_recording_overlay(const core::AppHandle& app, const std::string& state,
                            const settings::AppSettings& settings) {
  if (settings.overlay_style == settings::OverlayStyle::None) return;
  overlay_control(app)->set_dictation_state(state);
  app.run_on_main_thread([app, state, where = settings.overlay_position] { show_overlay(app, state, where); });
}

void hide_recording_overlay(const core::AppHandle& app) {
  const auto window = overlay_window(app);
  if (!window) return;
  const auto shared = overlay_control(app);
  shared->set_dictation_state(std::nullopt);
  const std::uint64_t generation = shared->generation();
  events::emit_hide_overlay(app);
  // The timer's thread holds the window weakly: a window it outlived at quit would otherwise be
  // destroyed there, off the main thread, which the web view does not survive.
  shared->timings().launch_timer(
      app, shared->timings().hide_delay,
      [app, weak = std::weak_ptr<desktop::Window>(window), shared, generation] {
        app.run_on_main_thread([weak, shared, generation] {
          if (shared->generation() != generation) {
            kOverlayLog.debug("Skipping stale overlay hide: a newer session is showing the overlay");
            return;
          }
          if (const auto window = weak.lock()) (void)window->hide();
        });
      });
}

void reposition_overlay(const core::AppHandle& app) {
  const auto window = overlay_window(app);
  if (!window) return;
  desktop::LogicalSize size = kSmall;
  const auto inner = window->inner_size();
  const auto scale = window->scale_factor();
  if (inner && scale && scale.value() > 0) {
    size = {inner.value().width / scale.value(), inner.value().height / scale.value()};
  }
  if (const auto position = compute_overlay_position(app, size)) (void)window->set_position(*position);
}

}  // namespace quorvel::ui::overlay
