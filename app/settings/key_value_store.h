#pragma once

// A JSON file of named values kept in memory, with automatic saving.
//
//   auto store = KeyValueStore::open("/data/settings_store.json");  // the same object for the same path
//   store->set("settings", value);   // the file is written 100 ms after the last change
//   store->get("settings");          // a copy, or none
//   store->flush();                  // writes now
//
// The file holds one JSON object whose members are the named values. It is read only when the
// store is created; a file that is not a JSON object is renamed aside to
// "<name>.corrupt-<unix seconds>" with a warning and the store starts empty. Writes go to a
// temporary file in the same folder that is then renamed over the file, so a crash never
// leaves a partial file. A failed write is logged at error level and retried by the next save.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "core/clock.h"
#include "core/json_value.h"
#include "settings/key_value_store_options.h"

namespace quorvel::settings {

class KeyValueStore {
 public:
  // The process-wide store of this path, created on first use. Paths are compared as given
  // after making them absolute.
  static std::shared_ptr<KeyValueStore> open(const std::filesystem::path& path, const KeyValueStoreOptions& options = {});

  // Writes every store opened through open() that has unwritten changes; for the exit paths.
  // Process exit closes these stores by itself, before logging is torn down.
  static void flush_all();

  // A store of its own, not shared through open().
  KeyValueStore(std::filesystem::path path, KeyValueStoreOptions options);
  // Closes the store.
  ~KeyValueStore();
  KeyValueStore(const KeyValueStore&) = delete;
  KeyValueStore& operator=(const KeyValueStore&) = delete;

  const std::filesystem::path& path() const noexcept { return path_; }

  std::optional<core::json::Json> get(const std::string& name) const;
  void set(const std::string& name, core::json::Json value);

  // Writes the contents now when they changed since the last write; false when the write failed.
  bool flush();

  // Stops automatic saving and writes pending changes. Later changes are written only by
  // flush(). A failed write is logged and the contents stay in memory.
  void close();

  // Number of set() calls so far.
  std::uint64_t revision() const;
  // Number of get() calls so far.
  std::uint64_t reads() const;
  // Number of successful file writes so far.
  std::uint64_t writes() const;

 private:
  void load_file();
  bool write_snapshot();
  void autosave_loop();

  std::filesystem::path path_;
  KeyValueStoreOptions options_;

  mutable std::mutex mutex_;
  std::condition_variable changed_;
  core::json::Json contents_ = core::json::Json::object();
  std::uint64_t revision_ = 0;
  std::uint64_t saved_revision_ = 0;
  std::uint64_t writes_ = 0;
  mutable std::uint64_t reads_ = 0;
  std::optional<core::Clock::time_point> save_due_;
  bool stopping_ = false;

  std::mutex write_mutex_;  // one file write at a time
  std::mutex close_mutex_;  // one join of the autosave thread
  std::thread autosave_;
};

}  // namespace quorvel::settings
