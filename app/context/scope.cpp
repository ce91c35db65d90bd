#include "context/scope.h"

#include <system_error>

#include "context/capabilities.h"

namespace quorvel::context {

namespace fs = std::filesystem;

namespace {

bool match_from(std::string_view p, std::string_view t, bool star_crosses_slash) {
  while (!p.empty()) {
    if (p.substr(0, 3) == "**/") {
      // Zero folders, or one more character of any kind.
      if (match_from(p.substr(3), t, star_crosses_slash)) return true;
      for (std::size_t i = 0; i < t.size(); ++i) {
        if (t[i] == '/' && match_from(p.substr(3), t.substr(i + 1), star_crosses_slash)) return true;
      }
      return false;
    }
    if (p.substr(0, 2) == "**") {
      for (std::size_t i = 0; i <= t.size(); ++i) {
        if (match_from(p.substr(2), t.substr(i), star_crosses_slash)) return true;
      }
      return false;
    }
    if (p.front() == '*') {
      for (std::size_t i = 0; i <= t.size(); ++i) {
        if (match_from(p.substr(1), t.substr(i), star_crosses_slash)) return true;
        if (i < t.size() && t[i] == '/' && !star_crosses_slash) return false;
      }
      return false;
    }
    if (t.empty() || p.front() != t.front()) return false;
    p.remove_prefix(1);
    t.remove_prefix(1);
  }
  return t.empty();
}

fs::path real_location(const fs::path& path) {
  std::error_code error;
  fs::path real = fs::weakly_canonical(path, error);
  return error ? fs::path() : real;
}

}  // namespace

bool glob_match(std::string_view pattern, std::string_view text) { return match_from(pattern, text, false); }

PathScope::PathScope(std::vector<std::string> patterns, std::map<std::string, fs::path> folders) {
  for (std::string& pattern : patterns) {
    for (const auto& [placeholder, folder] : folders) {
      if (pattern.rfind(placeholder, 0) == 0) {
        pattern = real_location(folder).generic_string() + pattern.substr(placeholder.size());
      }
    }
    patterns_.push_back(std::move(pattern));
  }
}

bool PathScope::allows(const fs::path& path) const {
  if (!path.is_absolute()) return false;
  for (const fs::path& part : path) {
    if (part == "..") return false;
  }
  const fs::path real = real_location(path);
  if (real.empty()) return false;
  std::string text = real.generic_string();
  if (text.size() > 1 && text.back() == '/') text.pop_back();
  for (const std::string& pattern : patterns_) {
    if (glob_match(pattern, text)) return true;
  }
  return false;
}

UrlScope::UrlScope(std::vector<std::string> patterns) : patterns_(std::move(patterns)) {}

bool UrlScope::allows(std::string_view address) const {
  for (const std::string& pattern : patterns_) {
    if (match_from(pattern, address, true)) return true;
  }
  return false;
}

PathScope file_system_scope(const fs::path& resource_dir, const fs::path& app_data_dir) {
  return PathScope({"$RESOURCE", "$RESOURCE/**", "$APPDATA", "$APPDATA/**/*"},
                   {{"$RESOURCE", resource_dir}, {"$APPDATA", app_data_dir}});
}

PathScope local_file_protocol_scope(const fs::path& app_data_dir) {
  return PathScope({"$APPDATA/recordings/*"}, {{"$APPDATA", app_data_dir}});
}

UrlScope opener_scope() {
  static const UrlScope scope = [] {
    const ResolvedCapabilities resolved = resolve_capabilities(application_capabilities());
    std::vector<std::string> patterns;
    for (const ScopeEntry& entry : resolved.global_scope_allow.at("opener")) {
      if (entry.kind == "url") patterns.push_back(entry.pattern);
    }
    return UrlScope(std::move(patterns));
  }();
  return scope;
}

}  // namespace quorvel::context
