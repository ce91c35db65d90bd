#pragma once

// The fixed configuration the webview shell starts from: identity and version, security
// settings, the development address, the updater's settings and the package identity. Built
// once at start-up, on a thread of its own with an 8 MiB stack, before any window exists.

#include <cstdint>
#include <string>
#include <vector>

#include "context/access_table.h"
#include "context/window_icon.h"
#include "core/json_value.h"

namespace quorvel::context {

struct SemanticVersion {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
  std::string pre_release;
  std::string build;
  bool operator==(const SemanticVersion&) const = default;
};

// "1.2.3", "1.2.3-beta.1+sha.5"; throws std::invalid_argument for any other text.
SemanticVersion parse_semantic_version(std::string_view text);

struct PackageIdentity {
  std::string name;
  SemanticVersion version;
  std::string version_text;  // what "plugin:app|version" answers
  std::string authors;
  std::string description;
  std::string package_name;  // the product name in lower case
};

struct UpdaterOptions {
  // HTTPS base of the update host; the endpoint path is fixed.
  std::string update_host;
  // The release-signing public key file (minisign), as its text; empty when none is configured.
  std::string public_key_file;
  // Update checks need both; a build without them checks for no updates.
  bool configured() const { return !update_host.empty() && !public_key_file.empty(); }
};

struct ShellConfig {
  std::string product_name;
  std::string main_binary_name;
  std::string version;
  std::string identifier;
  std::string content_security_policy;  // sent with every page
  bool local_file_protocol = true;      // serving recordings only (see local_file_protocol_scope)
  std::string dev_url;                  // development builds only
  std::string frontend_dist;
  core::json::Json plugins;  // {"updater": updater settings}
};

struct AppContext {
  ShellConfig config;
  PackageIdentity package;
  const AccessTable* access = nullptr;
  WindowIcon default_icon;
};

// {"endpoints": [host + "/darwin/latest.json"], "pubkey": base64 of the key file,
//  "windows": {"installMode": "passive"}}.
core::json::Json updater_settings(const UpdaterOptions& options);

std::string base64_encode(std::string_view bytes);
// Throws std::invalid_argument for text that is not standard base64.
std::string base64_decode(std::string_view text);

AppContext build_app_context(const UpdaterOptions& updater, std::string content_security_policy);

// Runs build_app_context on a thread with an 8 MiB stack and waits for it. Throws
// std::runtime_error("unable to create thread with 8MiB stack") when the thread cannot start;
// a failure inside the builder is rethrown.
AppContext build_app_context_on_large_stack(const UpdaterOptions& updater, std::string content_security_policy);

}  // namespace quorvel::context
