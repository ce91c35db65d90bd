#include "shell/logging_setup.h"

#include <cstdio>
#include <memory>

#include "core/log.h"
#include "shell/log_sinks.h"
#include "core/utf8.h"

namespace quorvel::shell {
namespace {

namespace qlog = quorvel::core::log;

std::unique_ptr<RotatingLogFile> open_log_file(const LoggingConfig& config) {
  std::string error;
  if (!config.log_folder.path) {
    error = config.log_folder.error;
  } else {
    std::error_code created;
    std::filesystem::create_directories(*config.log_folder.path, created);
    if (created) {
      error = "cannot create " + core::utf8_lossy(config.log_folder.path->native()) + ": " + created.message();
    } else if (auto file = RotatingLogFile::open(*config.log_folder.path, "quorvel", RotationPolicy{},
                                                 config.now, error)) {
      return file;
    }
  }
  std::fprintf(stderr, "quorvel: logging to the console only, no log file: %s\n", core::utf8_lossy(error).c_str());
  return nullptr;
}

}  // namespace

void install_logging(LoggingConfig config) {
  auto file = open_log_file(config);
  qlog::add_sink(
      std::make_shared<ConsoleLogSink>(std::move(config.console_filter), config.headless ? stderr : stdout));
  if (file) qlog::add_sink(std::make_shared<FileLogSink>(std::move(file)));
  if (config.emit_to_pages) qlog::add_sink(std::make_shared<PageLogSink>(std::move(config.emit_to_pages)));
}

}  // namespace quorvel::shell
