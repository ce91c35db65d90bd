#include "shell/portable_mode.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>
#include <string_view>

#include "core/utf8.h"

namespace quorvel::shell {
namespace {

namespace fs = std::filesystem;

constexpr std::array<std::string_view, 3> kAcceptedMarkers{"Quorvel Portable Mode", "Orvana Portable Mode",
                                                           "Kestrin Portable Mode"};
constexpr std::string_view kUpgradedMarker = "Quorvel Portable Mode";

// A folder or other node that is no file (links followed) is never an accepted marker.
bool marker_accepted(const fs::path& path) {
  std::error_code error;
  if (!fs::is_regular_file(fs::status(path, error))) return false;
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  const std::string content{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  if (in.bad() || !core::is_valid_utf8(content)) return false;
  const std::string_view trimmed = core::trim_unicode_whitespace(content);
  for (const auto accepted : kAcceptedMarkers)
    if (trimmed.starts_with(accepted)) return true;
  return false;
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
  const auto status = fs::symlink_status(path, error);
  return !error && fs::exists(status);
}

// Overwrites the marker in place; a failure (a folder named `portable`, no permission) is ignored.
// A link is not followed, so the upgrade never writes to a file elsewhere.
void upgrade_marker(const fs::path& path) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_TRUNC | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return;
  [[maybe_unused]] const auto written = ::write(fd, kUpgradedMarker.data(), kUpgradedMarker.size());
  ::close(fd);
}

const PortableProbe& running_probe() {
  static const PortableProbe result = [] {
    std::error_code error;
    const fs::path executable = fs::read_symlink("/proc/self/exe", error);
    if (error) return PortableProbe{};
    return probe_portable_mode(executable, std::cerr);
  }();
  return result;
}

}  // namespace

PortableProbe probe_portable_mode(const fs::path& executable, std::ostream& diagnostics) {
  if (executable.empty() || !executable.has_parent_path()) return {};
  const fs::path folder = executable.parent_path();
  const fs::path marker = folder / "portable";
  const fs::path data = folder / "Data";

  if (!exists_at(marker)) return {};
  if (writable_by_others(folder)) {
    std::string refusal =
        "ignoring the portable marker: " + core::utf8_lossy(folder.native()) + " is writable by other users";
    diagnostics << "[portable] " << refusal << "\n";
    return PortableProbe{std::nullopt, std::move(refusal)};
  }
  if (!marker_accepted(marker)) {
    if (!exists_at(data)) return {};
    diagnostics << "[portable] upgrading legacy empty marker to magic string\n";
    upgrade_marker(marker);
  }

  std::error_code error;
  if (!fs::exists(data, error)) {
    fs::create_directories(data, error);
    if (error) return {};
  }
  const fs::path hub_home = data / "huggingface";
  if (::setenv("HF_HOME", hub_home.c_str(), 1) != 0) {
    std::perror("failed to set HF_HOME");
    std::abort();
  }
  diagnostics << "[portable] data dir: " << core::utf8_lossy(data.native()) << "\n";
  diagnostics << "[portable] Hugging Face home: " << core::utf8_lossy(hub_home.native()) << "\n";
  return PortableProbe{data, std::nullopt};
}

const std::optional<fs::path>& detect_portable_mode() { return running_probe().folder; }

const std::optional<std::string>& portable_mode_refusal() { return running_probe().refusal; }

}  // namespace quorvel::shell
