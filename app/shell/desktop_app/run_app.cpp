#include "shell/desktop_app/run_app.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>

#include "core/startup_values.h"
#include "desktop/web_process_launch.h"
#include "shell/app_folders.h"
#include "shell/console_log_filter.h"
#include "shell/desktop_app/desktop_app_log.h"
#include "shell/desktop_app/desktop_shell.h"
#include "shell/logging_setup.h"
#include "shell/metal_residency.h"
#include "shell/portable_mode.h"

namespace quorvel::shell::desktop_app {

void run_app(const CliArgs& args) {
  // The order is fixed: portable mode changes HF_HOME, and the start-up hub home keeps the value from before.
  apply_metal_residency_switch();
  const char* hf_home = std::getenv("HF_HOME");
  core::store_startup_hf_home(hf_home != nullptr ? std::optional<std::string>(hf_home) : std::nullopt);
  detect_portable_mode();

  const bool headless = is_headless(args);
  // Before logging starts its thread: the switch for the web process the first window starts.
  if (!headless) quorvel::desktop::arm_web_process_jit_switch();
  // No web page exists before the desktop does; the desktop start adds the web-page target.
  install_logging(LoggingConfig{console_filter_from_environment(), headless, resolve_log_folder(),
                                [] { return std::chrono::system_clock::now(); }, nullptr});
  // The probe ran before logging existed; a marker it ignored for safety is recorded now.
  if (const auto& refusal = portable_mode_refusal()) kAppLog.warn("[portable] {}", *refusal);

  const int status = run_desktop_shell(args, headless);
  std::fflush(nullptr);
  std::exit(status);
}

}  // namespace quorvel::shell::desktop_app
