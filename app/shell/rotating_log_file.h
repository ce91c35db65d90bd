#pragma once

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace quorvel::shell {

// Size limit and how many rotated files stay beside the live file.
struct RotationPolicy {
  std::uintmax_t max_bytes = 2'000'000;
  std::size_t keep_rotated = 5;
};

// The live log `<folder>/<name>.log`. It is rotated when opened at or past the limit, and before a
// write that would take a non-empty live file past it: the oldest rotated files are pruned, the live
// file becomes `<name>_<YYYY-MM-DD_HH-MM-SS>.log` (local time), and a new live file starts. A rotated
// name already taken is first moved aside to `.bak` (then `.bak.1`, `.bak.2`, ...). Not thread-safe.
class RotatingLogFile {
 public:
  using WallClock = std::function<std::chrono::system_clock::time_point()>;

  // nullptr with `error` set when the live file cannot be opened.
  static std::unique_ptr<RotatingLogFile> open(std::filesystem::path folder, std::string name,
                                               RotationPolicy policy, WallClock now, std::string& error);
  ~RotatingLogFile();
  RotatingLogFile(const RotatingLogFile&) = delete;
  RotatingLogFile& operator=(const RotatingLogFile&) = delete;

  void write(std::string_view bytes);
  std::filesystem::path live_path() const { return folder_ / (name_ + ".log"); }

 private:
  RotatingLogFile(std::filesystem::path folder, std::string name, RotationPolicy policy, WallClock now);
  bool open_live();
  void rotate();
  void prune_rotated();

  std::filesystem::path folder_;
  std::string name_;
  RotationPolicy policy_;
  WallClock now_;
  std::FILE* file_ = nullptr;
  std::uintmax_t size_ = 0;
};

// Local time as YYYY-MM-DD_HH-MM-SS.
std::string rotation_timestamp(std::chrono::system_clock::time_point time);

}  // namespace quorvel::shell
