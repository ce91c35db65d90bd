#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace zelcor::test {

// A fresh folder under the system temporary folder, removed with the object.
class ScratchDir {
 public:
  ScratchDir();
  ~ScratchDir();
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;
  std::filesystem::path file(const std::string& name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

void write_floats(const std::filesystem::path& path, const std::vector<float>& values);
std::vector<float> read_floats(const std::filesystem::path& path);
// Runs a shell command; fails the calling test when it exits non-zero.
void run_command(const std::string& command);

}  // namespace zelcor::test
