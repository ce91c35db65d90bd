#pragma once

#include <cstdio>
#include <memory>

namespace quorvel::audio {

struct StdioFileCloser {
  void operator()(std::FILE* file) const { std::fclose(file); }
};
// An open C stream, closed when dropped.
using StdioFile = std::unique_ptr<std::FILE, StdioFileCloser>;

}  // namespace quorvel::audio
