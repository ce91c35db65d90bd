#pragma once

// A settings store in a fresh temporary folder, an in-memory secret store that can be told to
// fail, and a capture of the settings log records.

#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/json_value.h"
#include "core/log_capture.h"
#include "settings/key_value_store.h"
#include "settings/settings_store.h"

namespace quorvel::settings::testing {

// Fails the next `fail_reads` reads and every write while `fail_writes` is set; counts the calls
// made while a thread held the settings lock.
class FlakySecretStore final : public SecretStore {
 public:
  Parsed<std::optional<std::string>> read_secret(std::string_view id) override {
    note_call();
    ++reads;
    if (fail_reads > 0) {
      --fail_reads;
      return Parsed<std::optional<std::string>>::failure("Keychain read failed: locked");
    }
    return inner.read_secret(id);
  }
  std::optional<std::string> write_secret(std::string_view id, std::string_view text) override {
    note_call();
    if (before_write) before_write();
    if (fail_writes) return "Keychain write failed: no service";
    return inner.write_secret(id, text);
  }
  std::optional<std::string> delete_secret(std::string_view id) override {
    note_call();
    if (fail_writes) return "Keychain delete failed: no service";
    return inner.delete_secret(id);
  }

  void note_call() {
    ++calls;
    if (settings_lock_held()) ++calls_under_lock;
  }

  InMemorySecretStore inner;
  std::function<void()> before_write;  // set before the calls start
  std::atomic<int> calls = 0;
  std::atomic<int> calls_under_lock = 0;
  std::atomic<int> fail_reads = 0;
  std::atomic<int> reads = 0;
  std::atomic<bool> fail_writes = false;
};

class SettingsStoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    static std::atomic<int> counter = 0;
    dir_ = std::filesystem::temp_directory_path() /
           ("quorvel-settings-" + std::to_string(::getpid()) + "-" + std::to_string(counter++));
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_);
    secrets_ = std::make_shared<FlakySecretStore>();
    context_.store_path = settings_store_path(std::nullopt, dir_);
    context_.keys = std::make_shared<ProviderKeyVault>(secrets_);
    context_.env = [](const char*) -> std::optional<std::string> { return std::nullopt; };
  }
  void TearDown() override {
    try {
      store()->flush();  // nothing left for the autosave to write into the removed folder
    } catch (const std::exception&) {
      // the test made the store unopenable
    }
    std::filesystem::remove_all(dir_);
  }

  // A new run: the same secret store, but nothing cached about it.
  void restart_key_cache() { context_.keys = std::make_shared<ProviderKeyVault>(secrets_); }

  void install_fixture(const std::string& name) {
    std::filesystem::copy_file(std::filesystem::path(QUORVEL_SETTINGS_FIXTURES) / name, context_.store_path);
  }

  std::shared_ptr<KeyValueStore> store() const { return KeyValueStore::open(context_.store_path); }
  core::json::Json stored() const { return store()->get(kSettingsStoreKey).value_or(nullptr); }

  std::string file_text() const {
    std::ifstream in(context_.store_path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }

  std::vector<std::string> warnings() const { return capture_->messages(core::log::Level::Warn); }
  std::vector<std::string> debugs() const { return capture_->messages(core::log::Level::Debug); }
  std::vector<std::string> errors() const { return capture_->messages(core::log::Level::Error); }

  std::filesystem::path dir_;
  std::shared_ptr<FlakySecretStore> secrets_;
  SettingsContext context_;
  std::shared_ptr<core::log::CapturingSink> capture_ = std::make_shared<core::log::CapturingSink>();
  core::log::ScopedSink attached_{capture_};
};

}  // namespace quorvel::settings::testing
