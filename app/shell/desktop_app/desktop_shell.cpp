#include "shell/desktop_app/desktop_shell.h"

#include <cstdlib>
#include <optional>
#include <string>

#include "core/debug_text.h"
#include "core/startup_values.h"
#include "core/utf8.h"
#include "shell/app_folders.h"
#include "shell/desktop_app/desktop_app.h"
#include "shell/desktop_app/desktop_app_log.h"
#include "shell/headless/headless_app.h"
#include "shell/portable_mode.h"

namespace quorvel::shell::desktop_app {
namespace {

std::string debug_text(const std::optional<std::string>& value) {
  return core::debug_optional(value ? std::optional<std::string>(core::utf8_lossy(*value)) : std::nullopt);
}

std::optional<std::string> environment_value(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? std::optional<std::string>(value) : std::nullopt;
}

}  // namespace

int run_desktop_shell(const CliArgs& args, bool headless) {
  kAppLog.info("Start-up: {}, headless: {}", to_debug_string(args), headless);
  const auto& portable = detect_portable_mode();
  const auto log_folder = resolve_log_folder();
  kAppLog.debug(
      "Start-up environment: GGML_METAL_NO_RESIDENCY={}, HF_HOME={}, startup_hf_home={}, portable={}, "
      "logs={}",
      debug_text(environment_value("GGML_METAL_NO_RESIDENCY")), debug_text(environment_value("HF_HOME")),
      debug_text(core::startup_hf_home().value_or(std::nullopt)),
      debug_text(portable ? std::optional<std::string>(portable->native()) : std::nullopt),
      debug_text(log_folder.path ? std::optional<std::string>(log_folder.path->native()) : std::nullopt));
  if (headless) return headless::run_headless_app(args);
  return desktop_app::run_desktop_app(args);
}

}  // namespace quorvel::shell::desktop_app
