#include "shell/rotating_log_file.h"

#include <algorithm>
#include <charconv>
#include <ctime>
#include <limits>
#include <optional>
#include <tuple>
#include <vector>

namespace quorvel::shell {
namespace {

namespace fs = std::filesystem;

bool regular_file_at(const fs::path& path) {
  std::error_code error;
  return fs::is_regular_file(fs::symlink_status(path, error)) && !error;
}

bool anything_at(const fs::path& path) {
  std::error_code error;
  return fs::exists(fs::symlink_status(path, error)) && !error;
}

// A rotated file of the log `name`: "<name>_<YYYY-MM-DD_HH-MM-SS>.log", optionally followed by
// ".bak" or ".bak.<counter>", as moved aside by a rotation within the same second.
struct RotatedName {
  std::string timestamp;
  long rank;  // order within one timestamp: .bak 0, .bak.N N, the plain name last
};

std::optional<RotatedName> parse_rotated_name(std::string_view file_name, std::string_view name) {
  constexpr std::string_view kShape = "dddd-dd-dd_dd-dd-dd";
  if (!file_name.starts_with(name) || file_name.substr(name.size()).substr(0, 1) != "_") return std::nullopt;
  file_name.remove_prefix(name.size() + 1);
  if (file_name.size() < kShape.size()) return std::nullopt;
  for (std::size_t i = 0; i < kShape.size(); ++i) {
    const bool digit = file_name[i] >= '0' && file_name[i] <= '9';
    if (kShape[i] == 'd' ? !digit : file_name[i] != kShape[i]) return std::nullopt;
  }
  RotatedName rotated{std::string(file_name.substr(0, kShape.size())), std::numeric_limits<long>::max()};
  std::string_view rest = file_name.substr(kShape.size());
  if (!rest.starts_with(".log")) return std::nullopt;
  rest.remove_prefix(4);
  if (rest.empty()) return rotated;
  if (!rest.starts_with(".bak")) return std::nullopt;
  rest.remove_prefix(4);
  rotated.rank = 0;
  if (rest.empty()) return rotated;
  if (!rest.starts_with('.') || rest.size() < 2 || rest.size() > 10) return std::nullopt;
  rest.remove_prefix(1);
  if (!std::all_of(rest.begin(), rest.end(), [](char c) { return c >= '0' && c <= '9'; })) return std::nullopt;
  const auto [end, error] = std::from_chars(rest.data(), rest.data() + rest.size(), rotated.rank);
  if (error != std::errc() || end != rest.data() + rest.size()) return std::nullopt;
  return rotated;
}

}  // namespace

std::string rotation_timestamp(std::chrono::system_clock::time_point time) {
  const std::time_t seconds = std::chrono::system_clock::to_time_t(time);
  std::tm local{};
  ::localtime_r(&seconds, &local);
  char buffer[32];
  std::strftime(buffer, sizeof buffer, "%Y-%m-%d_%H-%M-%S", &local);
  return buffer;
}

RotatingLogFile::RotatingLogFile(fs::path folder, std::string name, RotationPolicy policy, WallClock now)
    : folder_(std::move(folder)), name_(std::move(name)), policy_(policy), now_(std::move(now)) {}

RotatingLogFile::~RotatingLogFile() {
  if (file_ != nullptr) std::fclose(file_);
}

std::unique_ptr<RotatingLogFile> RotatingLogFile::open(fs::path folder, std::string name,
                                                       RotationPolicy policy, WallClock now,
                                                       std::string& error) {
  std::unique_ptr<RotatingLogFile> log(
      new RotatingLogFile(std::move(folder), std::move(name), policy, std::move(now)));
  if (!log->open_live()) {
    error = "cannot open " + log->live_path().string();
    return nullptr;
  }
  if (log->size_ >= policy.max_bytes) log->rotate();
  return log;
}

bool RotatingLogFile::open_live() {
  file_ = std::fopen(live_path().c_str(), "ab");
  if (file_ == nullptr) return false;
  std::error_code error;
  const auto size = fs::file_size(live_path(), error);
  size_ = error ? 0 : size;
  return true;
}

void RotatingLogFile::write(std::string_view bytes) {
  if (size_ > 0 && size_ + bytes.size() > policy_.max_bytes) rotate();
  if (file_ == nullptr) return;
  const std::size_t written = std::fwrite(bytes.data(), 1, bytes.size(), file_);
  std::fflush(file_);
  size_ += written;
}

void RotatingLogFile::rotate() {
  if (file_ != nullptr) {
    std::fclose(file_);
    file_ = nullptr;
  }
  prune_rotated();

  const fs::path rotated = folder_ / (name_ + "_" + rotation_timestamp(now_()) + ".log");
  std::error_code error;
  if (regular_file_at(rotated)) {
    fs::path aside = rotated.string() + ".bak";
    for (int counter = 1; anything_at(aside); ++counter)
      aside = rotated.string() + ".bak." + std::to_string(counter);
    fs::rename(rotated, aside, error);
  }
  fs::rename(live_path(), rotated, error);
  // When the rename failed the old live file is reopened and grows on; logging goes on either way.
  open_live();
}

void RotatingLogFile::prune_rotated() {
  // Oldest first: by timestamp; within one timestamp the files moved aside are older than the
  // plain name, and `.bak` older than `.bak.1`.
  std::vector<std::pair<RotatedName, fs::path>> rotated;
  std::error_code error;
  for (fs::directory_iterator it(folder_, error), end; !error && it != end; it.increment(error)) {
    const auto parsed = parse_rotated_name(it->path().filename().native(), name_);
    if (parsed && regular_file_at(it->path())) rotated.emplace_back(*parsed, it->path());
  }
  std::sort(rotated.begin(), rotated.end(), [](const auto& a, const auto& b) {
    return std::tie(a.first.timestamp, a.first.rank) < std::tie(b.first.timestamp, b.first.rank);
  });
  const std::size_t keep = policy_.keep_rotated > 0 ? policy_.keep_rotated - 1 : 0;
  for (std::size_t i = 0; i + keep < rotated.size(); ++i) fs::remove(rotated[i].second, error);
}

}  // namespace quorvel::shell
