#pragma once

// The environment of a worker child: an allow-list of the parent's variables (search path,
// home, user, locale, time zone, temporary folder, the engine's ZELCOR_, GGML_, OPENBLAS_ and
// OMP_ switches but no ZELCOR_TEST_ name, sanitizer options), never a credential, plus the
// worker's log level.

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quorvel::engine_supervisor {

// Whether the parent's variable `name` reaches the child.
bool passes_to_worker(std::string_view name);

// "OFF", "ERROR", "WARN", "INFO", "DEBUG" or "TRACE": the most verbose level this process logs
// the supervisor's records at, at this moment.
std::string_view current_worker_log_level();

// "NAME=value" entries: the allowed variables of `parent` (a null-terminated array such as
// environ), KESTRIN_TRANSCRIBE_WORKER_LOG=`log_level`, then `extra`.
std::vector<std::string> worker_environment(char* const* parent, std::string_view log_level,
                                            const std::vector<std::pair<std::string, std::string>>& extra);

}  // namespace quorvel::engine_supervisor
