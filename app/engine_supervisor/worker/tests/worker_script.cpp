#include "engine_supervisor/worker/tests/worker_script.h"

#include <string>

WorkerScript parse_worker_script(const char* text, bool cpu_only) {
  WorkerScript script;
  script.cpu_only = cpu_only;
  std::string_view rest = text != nullptr ? text : "";
  while (!rest.empty()) {
    const auto comma = rest.find(',');
    const std::string_view word = rest.substr(0, comma);
    rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
    const auto equals = word.find('=');
    const std::string_view name = word.substr(0, equals);
    const std::string value(equals == std::string_view::npos ? std::string_view() : word.substr(equals + 1));
    if (name == "gpu") script.gpu = true;
    if (name == "crash-load-gpu") script.crash_load_gpu = true;
    if (name == "hang-load-gpu") script.hang_load_gpu = true;
    if (name == "hang-run-gpu") script.hang_run_gpu = true;
    if (name == "crash-run") script.crash_run = true;
    if (name == "crash-run-once") script.crash_run_once_marker = value;
    if (name == "count-runs") script.run_log = value;
    if (name == "load-gate") script.load_gate = value;
    if (name == "peer") script.peer = value;
    if (name == "max-audio-ms") script.max_audio_ms = std::stoll(value);
    if (name == "end-runs") script.run_status = std::stoi(value);
    if (name == "unannounced-limit") script.unannounced_limit = true;
  }
  return script;
}
