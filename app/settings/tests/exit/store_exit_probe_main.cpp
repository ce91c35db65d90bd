// Opens the store at argv[1], changes a value and returns from main with the change unwritten
// (the automatic save is an hour away). With "blocked" as argv[2] the store's folder is first
// replaced by a plain file, so the write at exit fails. Log records go to stderr.

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string_view>

#include <spdlog/sinks/stdout_sinks.h>

#include "core/json_value.h"
#include "core/log.h"
#include "settings/key_value_store.h"

namespace fs = std::filesystem;
using quorvel::settings::KeyValueStore;

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s <store file> keep|blocked\n", argv[0]);
    return 2;
  }
  const fs::path path = argv[1];
  const bool blocked = std::string_view(argv[2]) == "blocked";

  // The store comes before logging, the order in which exit is hardest on it.
  auto store = KeyValueStore::open(path, {.autosave_delay = std::chrono::hours(1)});
  quorvel::core::log::add_sink(std::make_shared<spdlog::sinks::stderr_sink_mt>());

  store->set("settings", quorvel::core::json::Json{{"debug_mode", true}});
  if (blocked) {
    fs::remove_all(path.parent_path());
    std::ofstream(path.parent_path()) << "not a folder";
  }
  return 0;
}
