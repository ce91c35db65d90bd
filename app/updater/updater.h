#pragma once

// Looks for a newer release, downloads it and installs it. The endpoint answers one manifest:
//   {"version": "0.2.0", "notes": "…", "pub_date": "2026-05-01T10:00:00Z",
//    "url": "https://…/quorvel-0.2.0", "signature": base64 of the artifact's minisign signature file}
// A download is streamed into the downloads folder and handed over only after its signature
// verified with the configured release key. An installation copies it beside the program file,
// checks the copy again and renames it over the program, and only where the program's folder is
// the user's to write (a portable or unpacked copy). Elsewhere the verified download stays in the
// downloads folder and the installation reports where.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "core/json_value.h"
#include "core/task.h"
#include "net/http_client.h"

namespace quorvel::updater {

// A failed check, download or installation; the text says why.
class UpdateError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct UpdaterConfig {
  std::string endpoint;
  // The release key as the shell configuration carries it: base64 of the minisign key file.
  // A setting of the installation, never built in; an empty key makes every check fail.
  std::string public_key;
  std::string current_version;
  // Release builds accept https addresses only (endpoint and artifact).
  bool require_https = true;
  // The file an installation replaces, and the folder downloads are written to.
  std::filesystem::path program_file;
  std::filesystem::path downloads_dir;
  // Whether the user may write into a folder; by default access(2) answers.
  std::function<bool(const std::filesystem::path& folder)> folder_writable;
};

struct UpdateInfo {
  std::string version;
  std::string current_version;
  std::string date;
  std::string body;
  core::json::Json raw_json;
  std::string url;
  std::string signature;  // the signature file's text
};

// Download progress, as the page's progress channel receives it.
struct DownloadProgress {
  enum class Kind { Started, Progress, Finished } kind;
  std::optional<std::uint64_t> content_length;  // Started, when the server said
  std::uint64_t chunk_length = 0;                // Progress
};

// True when `candidate` is a later semantic version than `current`; throws UpdateError when
// either is no semantic version.
bool is_newer_version(const std::string& candidate, const std::string& current);

// The update a manifest's text offers over `current_version`, none when it is not newer; throws
// UpdateError for a manifest that cannot be read or an address outside https when it is required.
std::optional<UpdateInfo> read_update_manifest(std::string_view body, const std::string& current_version,
                                               bool require_https);

class Updater {
 public:
  // Throws UpdateError for a key that is missing or cannot be read.
  Updater(UpdaterConfig config, net::HttpClient& client);

  // None when the manifest's version is not newer than the running one.
  core::Task<std::optional<UpdateInfo>> check();
  // The verified artifact's file in the downloads folder. `progress` runs on the transfer
  // thread. A failed, cut or unverified download leaves no file behind.
  core::Task<std::filesystem::path> download(UpdateInfo update, std::function<void(const DownloadProgress&)> progress);
  // Replaces the program file with the downloaded one and returns its path; throws UpdateError
  // (with the kept download's path when the program's folder is not writable) and changes
  // nothing on failure.
  std::filesystem::path install(const UpdateInfo& update, const std::filesystem::path& download) const;

  const UpdaterConfig& config() const { return config_; }

 private:
  void verify(const UpdateInfo& update, const std::filesystem::path& file) const;

  UpdaterConfig config_;
  net::HttpClient& client_;
  std::string key_file_;
};

}  // namespace quorvel::updater
