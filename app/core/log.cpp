#include "core/log.h"

#include <atomic>
#include <mutex>
#include <vector>

#include <spdlog/details/log_msg.h>

namespace quorvel::core::log {

namespace {

struct Registry {
  std::vector<std::pair<SinkId, SinkPtr>> sinks;
  Filter filter;
};

// Writers read an immutable snapshot; changes replace it under the mutex.
struct State {
  std::mutex change_mutex;
  std::atomic<std::shared_ptr<const Registry>> current{std::make_shared<const Registry>()};
  SinkId next_id = 1;

  template <typename F>
  void change(F&& edit) {
    std::lock_guard lock(change_mutex);
    auto copy = std::make_shared<Registry>(*current.load());
    edit(*copy);
    current.store(std::move(copy));
  }
};

// Never destroyed: detached threads (the engine supervisor's, the idle watcher's) may still log
// while the process exits, after function-local statics are gone.
State& state() {
  static State* const s = new State;
  return *s;
}

}  // namespace

std::string_view level_name(Level level) {
  switch (level) {
    case Level::Trace: return "TRACE";
    case Level::Debug: return "DEBUG";
    case Level::Info: return "INFO";
    case Level::Warn: return "WARN";
    case Level::Error: return "ERROR";
  }
  return "INFO";
}

spdlog::level::level_enum to_spdlog(Level level) {
  switch (level) {
    case Level::Trace: return spdlog::level::trace;
    case Level::Debug: return spdlog::level::debug;
    case Level::Info: return spdlog::level::info;
    case Level::Warn: return spdlog::level::warn;
    case Level::Error: return spdlog::level::err;
  }
  return spdlog::level::info;
}

SinkId add_sink(SinkPtr sink) {
  SinkId id = 0;
  state().change([&](Registry& r) {
    id = state().next_id++;
    r.sinks.emplace_back(id, std::move(sink));
  });
  return id;
}

void remove_sink(SinkId id) {
  state().change([&](Registry& r) { std::erase_if(r.sinks, [&](const auto& entry) { return entry.first == id; }); });
}

void set_filter(Filter filter) {
  state().change([&](Registry& r) { r.filter = std::move(filter); });
}

void set_max_verbosity(Level level) {
  set_filter([level](std::string_view, Level l) { return l >= level; });
}

bool enabled(std::string_view target, Level level) {
  auto registry = state().current.load();
  if (registry->sinks.empty()) return false;
  return !registry->filter || registry->filter(target, level);
}

void write(Level level, std::string_view target, std::string_view message) {
  auto registry = state().current.load();
  if (registry->sinks.empty() || (registry->filter && !registry->filter(target, level))) return;
  const auto spd_level = to_spdlog(level);
  spdlog::details::log_msg msg(spdlog::source_loc{}, spdlog::string_view_t(target.data(), target.size()), spd_level,
                               spdlog::string_view_t(message.data(), message.size()));
  for (const auto& [id, sink] : registry->sinks) {
    if (!sink->should_log(spd_level)) continue;
    try {
      sink->log(msg);
    } catch (...) {
      // A failing sink must not take the caller down; the other sinks still get the record.
    }
  }
}

}  // namespace quorvel::core::log
