#pragma once
// Runs helper programs (pulseaudio, pactl, sox, espeak-ng, our own tools) without a shell.
#include <sys/types.h>

#include <filesystem>
#include <string>
#include <vector>

namespace quorvel::audio::testing {

// Starts argv[0] (looked up on PATH) with stdin from /dev/null and its stdout and stderr
// appended to `output` (or discarded when null); -1 when it cannot start.
pid_t start_program(const std::vector<std::string>& argv, const std::filesystem::path* output);

// Reaps `pid`; true when it exited with status 0.
bool wait_for_program(pid_t pid);

bool run_program(const std::vector<std::string>& argv, const std::filesystem::path* output);

// As run_program, with stdout written to `stdout_file` alone and stderr appended to `log`.
bool run_program_to_file(const std::vector<std::string>& argv, const std::filesystem::path& stdout_file,
                         const std::filesystem::path& log);

}  // namespace quorvel::audio::testing
