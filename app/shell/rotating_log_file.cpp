#include "shell/rotating_log_file.h"

#include <algorithm>
#include <ctime>
#include <limits>
#include <regex>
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

std::string escape_for_regex(std::string_view text) {
  std::string out;
  for (char c : text) {
    if (std::string_view("\\^$.|?*+()[]{}").find(c) != std::string_view::npos) out += '\\';
    out += c;
  }
  return out;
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
  const std::regex rotated_name(escape_for_regex(name_) +
                                R"(_(\d{4}-\d{2}-\d{2}_\d{2}-\d{2}-\d{2})\.log(\.bak(\.(\d{1,9}))?)?)");
  // Oldest first: by timestamp; within one timestamp the files moved aside are older than the
  // plain name, and `.bak` older than `.bak.1`.
  struct Rotated {
    std::string timestamp;
    long rank;
    fs::path path;
  };
  std::vector<Rotated> rotated;
  std::error_code error;
  for (fs::directory_iterator it(folder_, error), end; !error && it != end; it.increment(error)) {
    const std::string file_name = it->path().filename().string();
    std::smatch match;
    if (!std::regex_match(file_name, match, rotated_name) || !regular_file_at(it->path())) continue;
    const long rank = !match[2].matched  ? std::numeric_limits<long>::max()
                      : match[4].matched ? std::stol(match[4])
                                         : 0;
    rotated.push_back({match[1], rank, it->path()});
  }
  std::sort(rotated.begin(), rotated.end(), [](const auto& a, const auto& b) {
    return std::tie(a.timestamp, a.rank) < std::tie(b.timestamp, b.rank);
  });
  const std::size_t keep = policy_.keep_rotated > 0 ? policy_.keep_rotated - 1 : 0;
  for (std::size_t i = 0; i + keep < rotated.size(); ++i) fs::remove(rotated[i].path, error);
}

}  // namespace quorvel::shell
