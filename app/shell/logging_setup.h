#pragma once

#include "shell/app_folders.h"
#include "shell/console_log_filter.h"
#include "shell/log_sinks.h"
#include "shell/rotating_log_file.h"

namespace quorvel::shell {

struct LoggingConfig {
  ConsoleLogFilter console_filter;
  bool headless = false;      // the console writes to standard error instead of standard output
  ResolvedFolder log_folder;  // where `quorvel.log` lives
  RotatingLogFile::WallClock now;
  PageEventEmitter emit_to_pages;  // when set, records also go to the web pages
};

// Installs the console, file and (with an emitter) web-page targets for the rest of the process. Every record
// reaches the targets, each filtering on its own. When the log folder cannot be named, created or opened, the
// file target is dropped with a note on standard error and logging goes on with the console.
void install_logging(LoggingConfig config);

}  // namespace quorvel::shell
