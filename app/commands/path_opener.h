#pragma once

// Opens a folder or file with the desktop's default handler (the file manager for a folder).
// Found by commands as shared state; tests manage a fake.

#include <chrono>
#include <filesystem>
#include <string>

namespace quorvel::commands {

class PathOpener {
 public:
  virtual ~PathOpener() = default;
  // Throws std::runtime_error whose text says why the path could not be opened.
  virtual void open_path(const std::string& path) = 0;
};

// Runs the desktop's opener program by its absolute path, with the path as its one argument:
// "failed to start {program}: {reason}", or "{program} exited with status {n}" when it fails
// within `settle`. Where the opener runs the handler in the foreground (xdg-open without a known
// desktop), a program still running after `settle` counts as opened and is reaped in the
// background, so the caller (the main thread) is never held until the handler is closed.
class ProgramPathOpener final : public PathOpener {
 public:
  static constexpr std::chrono::milliseconds kSettleTime{3000};

  explicit ProgramPathOpener(std::filesystem::path program = "/usr/bin/xdg-open",
                             std::chrono::milliseconds settle = kSettleTime);
  void open_path(const std::string& path) override;

 private:
  std::filesystem::path program_;
  std::chrono::milliseconds settle_;
};

}  // namespace quorvel::commands
