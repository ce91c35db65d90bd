#pragma once

// Opens a folder or file with the desktop's default handler (the file manager for a folder).
// Found by commands as shared state; tests manage a fake.

#include <filesystem>
#include <string>

namespace quorvel::commands {

class PathOpener {
 public:
  virtual ~PathOpener() = default;
  // Throws std::runtime_error whose text says why the path could not be opened.
  virtual void open_path(const std::string& path) = 0;
};

// Runs the desktop's opener program by its absolute path, with the path as its one argument,
// and waits for it: "failed to start {program}: {reason}" or "{program} exited with status {n}".
class ProgramPathOpener final : public PathOpener {
 public:
  explicit ProgramPathOpener(std::filesystem::path program = "/usr/bin/xdg-open");
  void open_path(const std::string& path) override;

 private:
  std::filesystem::path program_;
};

}  // namespace quorvel::commands
