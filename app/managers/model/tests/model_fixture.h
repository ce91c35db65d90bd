#pragma once

// A temporary data folder, resource folder and hub cache root, an application handle that
// points at them and a settings store inside, and a capture of the log.

#include <unistd.h>
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/app_handle.h"
#include "core/events.h"
#include "core/log_capture.h"
#include "managers/model/model_manager.h"
#include "settings/secret_store.h"
#include "settings/settings_store.h"

namespace quorvel::managers::testing {

// A hub revision, as a commit hash.
inline const std::string kCommit = "0123456789abcdef0123456789abcdef01234567";

namespace fs = std::filesystem;

// The built-in rows' download base in tests; nothing is fetched from it.
inline constexpr const char* kTestMirror = "https://mirror.test";

inline void write_file(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

inline std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// A GGUF file with no tensors and the given string keys.
inline void write_gguf(const fs::path& path, const std::map<std::string, std::string>& strings) {
  std::string bytes = "GGUF";
  auto put = [&bytes](auto value) { bytes.append(reinterpret_cast<const char*>(&value), sizeof(value)); };
  auto text = [&](const std::string& value) {
    put(static_cast<std::uint64_t>(value.size()));
    bytes += value;
  };
  put(std::uint32_t{3});
  put(std::uint64_t{0});
  put(static_cast<std::uint64_t>(strings.size()));
  for (const auto& [key, value] : strings) {
    text(key);
    put(std::uint32_t{8});  // string
    text(value);
  }
  write_file(path, bytes);
}

class ModelFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    static std::atomic<int> counter = 0;
    root_ = fs::temp_directory_path() /
            ("quorvel-models-" + std::to_string(::getpid()) + "-" + std::to_string(counter++));
    fs::remove_all(root_);
    fs::create_directories(data_dir());
    fs::create_directories(resource_dir());
    env_["HOME"] = (root_ / "home").string();
    env_["HF_HOME"] = (root_ / "hf").string();
    hub_.env = [this](const char* name) -> std::optional<std::string> {
      const auto it = env_.find(name);
      if (it == env_.end()) return std::nullopt;
      return it->second;
    };
    app_ = core::AppHandle::create({.paths = {.app_data_dir = [this] { return data_dir(); },
                                              .resource_dir = [this] { return resource_dir(); }}});
    settings::SettingsContext context;
    context.store_path = root_ / "settings" / settings::kSettingsStoreFileName;
    context.keys =
        std::make_shared<settings::ProviderKeyVault>(std::make_shared<settings::InMemorySecretStore>());
    context.env = [](const char*) -> std::optional<std::string> { return std::nullopt; };
    app_.manage(std::make_shared<settings::SettingsContext>(context));
  }
  void TearDown() override {
    app_.events().flush();
    settings::flush_settings_store();
    std::error_code ignored;
    fs::remove_all(root_, ignored);
  }

  fs::path data_dir() const { return root_ / "data"; }
  fs::path models_dir() const { return data_dir() / "models"; }
  fs::path resource_dir() const { return root_ / "res"; }
  fs::path hub_root() const { return root_ / "hf" / "hub"; }

  // Every architecture counts as loadable here, and the built-in rows have a mirror: the whole
  // table is under test.
  std::shared_ptr<ModelManager> create() {
    return ModelManager::create(app_, {.hub = hub_, .loadable_architecture = {}, .builtin_mirror = kTestMirror});
  }

  // refs/<ref> naming `commit`, and snapshots/<commit>/<file> linked to blobs/<hash>.
  fs::path add_hub_file(const fs::path& root, const std::string& repo_id, const std::string& ref,
                        const std::string& commit, const std::string& file,
                        const std::string& content = "data") {
    const fs::path repo = root / hub_repo_folder_name(repo_id);
    write_file(repo / "refs" / ref, commit);
    const fs::path blob = repo / "blobs" / ("blob-" + commit + "-" + file);
    write_file(blob, content);
    const fs::path snapshot = repo / "snapshots" / commit / file;
    fs::create_directories(snapshot.parent_path());
    fs::create_symlink(blob, snapshot);
    return snapshot;
  }

  settings::AppSettings load() { return settings::load_settings(app_); }
  void save(const settings::AppSettings& s) { settings::save_settings(app_, s); }

  fs::path root_;
  std::map<std::string, std::string> env_;
  HubCacheEnvironment hub_;
  core::AppHandle app_ = core::AppHandle::create();
  std::shared_ptr<core::log::CapturingSink> log_ = std::make_shared<core::log::CapturingSink>();
  core::log::ScopedSink log_attached_{log_};
};

}  // namespace quorvel::managers::testing
