#pragma once

// A program left running while a test talks to it: its standard output is read line by line with
// a deadline (a failure bound, not a pause), and the end of the object ends the program.

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace quorvel::shell {

class RunningProgram {
 public:
  // `arguments` starts with argv[0]; the environment is exactly `environment`. Throws when the
  // program cannot be started.
  RunningProgram(const std::filesystem::path& program, const std::vector<std::string>& arguments,
                 const std::map<std::string, std::string>& environment);
  ~RunningProgram();
  RunningProgram(const RunningProgram&) = delete;
  RunningProgram& operator=(const RunningProgram&) = delete;

  pid_t pid() const { return pid_; }
  // Reads lines until one contains `text`, which is returned; none when the output ends or the
  // limit passes first. Every line read is kept in output().
  std::optional<std::string> wait_for_line(const std::string& text,
                                           std::chrono::milliseconds limit = std::chrono::seconds(60));
  const std::string& output() const { return output_; }
  // Reads the output to its end and then waits for the program; its exit status (or 128 + the
  // signal's number), none when the output does not end within the limit.
  std::optional<int> wait_for_exit(std::chrono::milliseconds limit = std::chrono::seconds(60));
  // Sends `signal` and waits for the end; the exit status, or 128 + the signal's number.
  int stop(int signal);

 private:
  int reap();

  pid_t pid_ = -1;
  int out_fd_ = -1;
  std::string pending_;
  std::string output_;
};

}  // namespace quorvel::shell
