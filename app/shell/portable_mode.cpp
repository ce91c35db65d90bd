#include "shell/portable_mode.h"

#include <sys/stat.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>
#include <string_view>

#include "shell/utf8_text.h"

namespace quorvel::shell {
namespace {

namespace fs = std::filesystem;

constexpr std::array<std::string_view, 3> kAcceptedMarkers{"Quorvel Portable Mode", "Orvana Portable Mode",
                                                           "Kestrin Portable Mode"};
constexpr std::string_view kUpgradedMarker = "Quorvel Portable Mode";

enum class Marker { absent, accepted, empty, rejected };

// Only a regular file counts: a folder, link or other node named `portable` is never a marker.
Marker read_marker(const fs::path& path) {
  std::error_code error;
  const auto status = fs::symlink_status(path, error);
  if (error || status.type() == fs::file_type::not_found) return Marker::absent;
  if (status.type() != fs::file_type::regular) return Marker::rejected;
  std::ifstream in(path, std::ios::binary);
  if (!in) return Marker::rejected;
  const std::string content{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  if (in.bad() || !is_valid_utf8(content)) return Marker::rejected;
  const std::string_view trimmed = trim_unicode_whitespace(content);
  if (trimmed.empty()) return Marker::empty;
  for (const auto accepted : kAcceptedMarkers)
    if (trimmed.starts_with(accepted)) return Marker::accepted;
  return Marker::rejected;
}

// Files beside the executable redirect every stored file, so they are trusted only when no other
// user can place them there.
bool writable_by_others(const fs::path& folder) {
  struct stat info {};
  if (::stat(folder.c_str(), &info) != 0) return true;
  return (info.st_mode & (S_IWGRP | S_IWOTH)) != 0;
}

bool exists_at(const fs::path& path) {
  std::error_code error;
  return fs::exists(fs::symlink_status(path, error)) && !error;
}

}  // namespace

std::optional<fs::path> probe_portable_mode(const fs::path& executable, std::ostream& diagnostics) {
  if (executable.empty() || !executable.has_parent_path()) return std::nullopt;
  const fs::path folder = executable.parent_path();
  const fs::path marker_path = folder / "portable";
  const fs::path data = folder / "Data";

  const Marker marker = read_marker(marker_path);
  if (marker == Marker::absent) return std::nullopt;
  if (writable_by_others(folder)) {
    diagnostics << "[portable] ignoring the portable marker: " << utf8_lossy(folder.native())
                << " is writable by other users\n";
    return std::nullopt;
  }
  if (marker == Marker::rejected) return std::nullopt;
  if (marker == Marker::empty) {
    if (!exists_at(data)) return std::nullopt;
    diagnostics << "[portable] upgrading legacy empty marker to magic string\n";
    std::ofstream out(marker_path, std::ios::binary | std::ios::trunc);
    out << kUpgradedMarker;
  }

  std::error_code error;
  if (!fs::exists(data, error)) {
    fs::create_directories(data, error);
    if (error) return std::nullopt;
  }
  const fs::path hub_home = data / "huggingface";
  if (::setenv("HF_HOME", hub_home.c_str(), 1) != 0) {
    std::perror("failed to set HF_HOME");
    std::abort();
  }
  diagnostics << "[portable] data dir: " << utf8_lossy(data.native()) << "\n";
  diagnostics << "[portable] Hugging Face home: " << utf8_lossy(hub_home.native()) << "\n";
  return data;
}

const std::optional<fs::path>& detect_portable_mode() {
  static const std::optional<fs::path> result = [] {
    std::error_code error;
    const fs::path executable = fs::read_symlink("/proc/self/exe", error);
    if (error) return std::optional<fs::path>();
    return probe_portable_mode(executable, std::cerr);
  }();
  return result;
}

}  // namespace quorvel::shell
