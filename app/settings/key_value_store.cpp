#include "settings/key_value_store.h"

#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <stdexcept>
#include <system_error>
#include <vector>

#include "core/json_write.h"
#include "core/log.h"
#include "settings/atomic_file.h"
#include "settings/settings_log.h"

namespace quorvel::settings {

namespace json = core::json;
namespace fs = std::filesystem;

namespace {

struct Registry {
  std::mutex mutex;
  std::map<fs::path, std::shared_ptr<KeyValueStore>> stores;
};

Registry& registry();

// Stops every shared store's automatic saving and writes what is pending, once.
void close_shared_stores() {
  std::vector<std::shared_ptr<KeyValueStore>> stores;
  {
    auto& r = registry();
    std::lock_guard lock(r.mutex);
    for (const auto& [path, store] : r.stores) stores.push_back(store);
  }
  for (const auto& store : stores) store->close();
}

// Never destroyed, so a store stays usable by code that runs during exit. The shared stores are
// closed by an exit handler registered after the log facade came to life: handlers and static
// destructors run in reverse order, so the stores' last writes, and the errors they may log,
// come before logging is torn down.
Registry& registry() {
  static Registry* instance = [] {
    core::log::enabled(kSettingsLog.target(), core::log::Level::Error);
    auto* created = new Registry;
    std::atexit(close_shared_stores);
    return created;
  }();
  return *instance;
}

}  // namespace

std::shared_ptr<KeyValueStore> KeyValueStore::open(const fs::path& path, const KeyValueStoreOptions& options) {
  const fs::path key = fs::absolute(path).lexically_normal();
  auto& r = registry();
  std::lock_guard lock(r.mutex);
  auto it = r.stores.find(key);
  if (it == r.stores.end()) it = r.stores.emplace(key, std::make_shared<KeyValueStore>(key, options)).first;
  return it->second;
}

void KeyValueStore::flush_all() {
  std::vector<std::shared_ptr<KeyValueStore>> stores;
  {
    auto& r = registry();
    std::lock_guard lock(r.mutex);
    for (const auto& [path, store] : r.stores) stores.push_back(store);
  }
  for (const auto& store : stores) store->flush();
}

KeyValueStore::KeyValueStore(fs::path path, KeyValueStoreOptions options)
    : path_(std::move(path)), options_(std::move(options)) {
  load_file();
  autosave_ = std::thread([this] { autosave_loop(); });
}

KeyValueStore::~KeyValueStore() { close(); }

void KeyValueStore::close() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  changed_.notify_all();
  {
    std::lock_guard lock(close_mutex_);
    if (autosave_.joinable()) autosave_.join();
  }
  flush();
}

void KeyValueStore::load_file() {
  std::error_code ec;
  if (!fs::exists(path_, ec)) {
    if (ec) throw std::runtime_error("cannot inspect " + path_.string() + ": " + ec.message());
    return;
  }
  if (!fs::is_regular_file(path_, ec)) throw std::runtime_error(path_.string() + " is not a regular file");
  std::ifstream in(path_, std::ios::binary);
  if (!in) throw std::runtime_error("cannot open " + path_.string());
  std::ostringstream text;
  text << in.rdbuf();
  if (in.bad()) throw std::runtime_error("cannot read " + path_.string());

  std::string problem;
  try {
    json::ParseOptions parse_options;
    parse_options.reject_duplicate_keys = false;
    const json::Value value = json::parse(text.str(), parse_options);
    if (value.is_object()) {
      contents_ = value.to_json();
      return;
    }
    problem = "the file does not hold a JSON object";
  } catch (const json::Error& e) {
    problem = e.what();
  }
  const auto seconds =
      std::chrono::duration_cast<std::chrono::seconds>(options_.clock->system_now().time_since_epoch()).count();
  const auto aside = set_corrupt_file_aside(path_, seconds);
  if (const auto* error = std::get_if<std::error_code>(&aside)) {
    kSettingsLog.warn("Store file {} cannot be read ({}) nor moved aside ({}); starting empty",
                      path_.string(), problem, error->message());
  } else {
    kSettingsLog.warn("Store file {} cannot be read ({}); moved it to {} and starting empty", path_.string(),
                      problem, std::get<fs::path>(aside).string());
  }
}

std::optional<json::Json> KeyValueStore::get(const std::string& name) const {
  std::lock_guard lock(mutex_);
  ++reads_;
  auto it = contents_.find(name);
  if (it == contents_.end()) return std::nullopt;
  return *it;
}

void KeyValueStore::set(const std::string& name, json::Json value) {
  {
    std::lock_guard lock(mutex_);
    contents_[name] = std::move(value);
    ++revision_;
    save_due_ = options_.clock->now() + options_.autosave_delay;
  }
  changed_.notify_all();
}

std::uint64_t KeyValueStore::revision() const {
  std::lock_guard lock(mutex_);
  return revision_;
}

std::uint64_t KeyValueStore::reads() const {
  std::lock_guard lock(mutex_);
  return reads_;
}

std::uint64_t KeyValueStore::writes() const {
  std::lock_guard lock(mutex_);
  return writes_;
}

bool KeyValueStore::flush() { return write_snapshot(); }

bool KeyValueStore::write_snapshot() {
  std::lock_guard write_lock(write_mutex_);
  json::Json snapshot;
  std::uint64_t revision = 0;
  {
    std::lock_guard lock(mutex_);
    if (revision_ == saved_revision_) return true;
    snapshot = contents_;
    revision = revision_;
  }
  try {
    write_file_atomically(path_, json::write_pretty(snapshot));
  } catch (const std::exception& e) {
    kSettingsLog.error("Failed to write store file {}: {}", path_.string(), e.what());
    return false;
  }
  std::lock_guard lock(mutex_);
  saved_revision_ = std::max(saved_revision_, revision);
  ++writes_;
  if (saved_revision_ == revision_) save_due_.reset();
  return true;
}

void KeyValueStore::autosave_loop() {
  std::unique_lock lock(mutex_);
  while (true) {
    changed_.wait(lock, [&] { return stopping_ || save_due_.has_value(); });
    if (stopping_) return;
    const auto due = *save_due_;
    options_.clock->wait_until(lock, changed_, due, [&] { return stopping_ || save_due_ != due; });
    if (stopping_) return;
    if (save_due_ != due || options_.clock->now() < due) continue;
    save_due_.reset();
    lock.unlock();
    write_snapshot();
    lock.lock();
  }
}

}  // namespace quorvel::settings
